"""Props, each exported to its own .glb: the ice-cream van, his cart, a crate, a shelf
unit, a locker, a fluorescent ceiling lamp, the doors with their frames, and what the player
holds: the gun in the right hand, the torch in the left, the sledgehammer.

Props placed as level blocks (crate, shelf, locker) are made in the unit box the blocks
scale (1 x 1 x 1 around the origin), so a block of any size keeps its proportions roughly;
the torch fits the unit cylinder (2 high, radius 0.5) its object scales. The van and the
gun are in metres, in the frame of the objects they dress.

    blender -b --factory-startup --python art/models/props.py -- <out dir> <texture dir>
"""
import math
import os
import sys

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common as C  # noqa: E402

D = C.deg


def only(fn, name):
    C.reset()
    C._materials.clear()
    objs = fn()
    joined = C.join(name, objs)
    print("triangles", name, C.triangles(joined))
    C.export(name + ".glb")


def van():
    """The ice-cream van: a boxy body, a cab in front (-y), serving hatch, stripes, wheels,
    a cone on the roof. Frame of the level's Van object: the body from z = -0.2, the wheels'
    centres at z = -0.35 (the ground at -0.7)."""
    paint = C.material("VanPaint", (0.92, 0.9, 0.84), 0.45, tex="metal_blue")
    cream = C.material("Cream", (0.95, 0.9, 0.8), 0.5)
    pink = C.material("Stripe", (0.85, 0.3, 0.45), 0.5)
    glass = C.material("Glass", (0.05, 0.07, 0.08), 0.1, metal=0.2)
    tyre = C.material("Tyre", (0.03, 0.03, 0.03), 0.9)
    chrome = C.material("Chrome", (0.7, 0.7, 0.72), 0.25, metal=1.0)
    lamp = C.material("Headlamp", (1, 0.95, 0.8), 0.2, emission=(1, 0.9, 0.7), strength=2.0)
    cone = C.material("Cone", (0.8, 0.6, 0.3), 0.7, tex="wood")
    scoop = C.material("Scoop", (0.95, 0.7, 0.78), 0.5)
    o = []
    o.append(C.box("Body", (1.8, 3.3, 1.45), (0, 0.3, 0.58), paint, bevel=0.06))
    o.append(C.box("Cab", (1.75, 1.0, 0.95), (0, -1.55, 0.28), paint, bevel=0.08))
    o.append(C.box("Windscreen", (1.6, 0.05, 0.45), (0, -2.03, 0.5), glass, rot=(D(-12), 0, 0)))
    for x in (0.9, -0.9):
        o.append(C.box("SideWindow", (0.03, 0.6, 0.35), (x, -1.55, 0.5), glass))
    o.append(C.box("Hatch", (0.03, 1.6, 0.7), (0.905, 0.4, 0.75), glass))
    o.append(C.box("Awning", (0.25, 1.8, 0.05), (1.0, 0.4, 1.15), pink, rot=(0, D(-15), 0)))
    o.append(C.box("Counter", (0.18, 1.7, 0.05), (0.98, 0.4, 0.38), chrome))
    for x in (0.91, -0.91):
        o.append(C.box("StripeLow", (0.02, 3.2, 0.12), (x, 0.3, 0.12), pink))
        o.append(C.box("StripeHigh", (0.02, 3.2, 0.05), (x, 0.3, 1.25), pink))
    o.append(C.box("Bumper", (1.85, 0.12, 0.15), (0, -2.07, -0.05), chrome))
    o.append(C.box("RearBumper", (1.85, 0.12, 0.15), (0, 1.97, -0.05), chrome))
    for x in (0.6, -0.6):
        o.append(C.box("Headlight", (0.28, 0.04, 0.14), (x, -2.06, 0.2), lamp))
    for x in (0.85, -0.85):
        for y in (-1.3, 1.3):
            o.append(C.cyl("Wheel", 0.35, 0.24, (x, y, -0.35), tyre, rot=(0, D(90), 0), verts=20))
            o.append(C.cyl("Hub", 0.17, 0.26, (x, y, -0.35), chrome, rot=(0, D(90), 0), verts=12))
    for y in (-1.3, 1.3):
        o.append(C.box("Arch", (1.82, 0.8, 0.08), (0, y, 0.02), paint))
    o.append(C.cyl("RoofCone", 0.22, 0.7, (0, 0.6, 1.65), cone, rot=(D(180), 0, 0), verts=16, radius2=0.02))
    o.append(C.sphere("RoofScoop", 0.26, (0, 0.6, 2.05), scoop, segments=16, rings=10))
    o.append(C.box("Sign", (0.05, 1.2, 0.3), (0, -0.6, 1.45), cream))
    return o


def cart():
    """His push cart: an insulated box on two wheels, an umbrella pole, brass bells."""
    white = C.material("CartPaint", (0.9, 0.88, 0.82), 0.5, tex="metal_red")
    chrome = C.material("Chrome", (0.7, 0.7, 0.72), 0.25, metal=1.0)
    tyre = C.material("Tyre", (0.03, 0.03, 0.03), 0.9)
    brass = C.material("Brass", (0.8, 0.6, 0.25), 0.3, metal=1.0)
    canopy = C.material("Canopy", (0.85, 0.3, 0.4), 0.7, tex="cloth_white")
    o = [C.box("Box", (0.9, 0.6, 0.6), (0, 0, 0.65), white, bevel=0.03),
         C.box("Lid", (0.92, 0.62, 0.05), (0, 0, 0.98), chrome)]
    for x in (0.42, -0.42):
        o.append(C.cyl("Wheel", 0.2, 0.06, (x, 0.1, 0.2), tyre, rot=(0, D(90), 0), verts=16))
    o.append(C.cyl("Handle", 0.015, 0.9, (0, 0.5, 0.95), chrome, rot=(0, D(90), 0), verts=8))
    o.append(C.cyl("Pole", 0.015, 1.2, (0.3, -0.2, 1.6), chrome, verts=8))
    o.append(C.cyl("Umbrella", 0.6, 0.25, (0.3, -0.2, 2.25), canopy, verts=12, radius2=0.02))
    for i in range(3):
        o.append(C.sphere("Bell", 0.035, (-0.3 + i * 0.08, 0.32, 1.05), brass, scale=(1, 1, 1.2), segments=10,
                          rings=6))
    return o


def crate():
    """A wooden crate in the unit box: planks, a frame and corner boards."""
    wood = C.material("CrateWood", (0.85, 0.75, 0.6), 0.8, tex="wood")
    dark = C.material("CrateFrame", (0.55, 0.45, 0.35), 0.8, tex="wood")
    o = [C.box("Core", (0.94, 0.94, 0.94), (0, 0, 0), wood)]
    for a in (-0.47, 0.47):
        for b in (-0.47, 0.47):
            o.append(C.box("EdgeZ", (0.08, 0.08, 1.0), (a, b, 0), dark))
            o.append(C.box("EdgeX", (1.0, 0.08, 0.08), (0, a, b), dark))
            o.append(C.box("EdgeY", (0.08, 1.0, 0.08), (a, 0, b), dark))
    for s in (-0.48, 0.48):
        o.append(C.box("Brace", (0.06, 1.25, 0.06), (s, 0, 0), dark, rot=(D(45), 0, 0)))
    return o


def shelf():
    """Steel shelving in the unit box: four uprights, five shelves, boxes on them."""
    metal = C.material("ShelfMetal", (0.8, 0.8, 0.8), 0.5, metal=0.6, tex="metal_green")
    card = C.material("Cardboard", (0.75, 0.6, 0.42), 0.9)
    tins = C.material("Tins", (0.8, 0.2, 0.15), 0.4, metal=0.5)
    o = []
    for x in (-0.47, 0.47):
        for y in (-0.45, 0.45):
            o.append(C.box("Upright", (0.05, 0.05, 1.0), (x, y, 0), metal))
    for i in range(5):
        z = -0.48 + i * 0.24
        o.append(C.box("Shelf", (1.0, 0.96, 0.02), (0, 0, z), metal))
        if i < 4:
            for k in range(3):
                w = 0.18 + 0.08 * ((i + k) % 2)
                mat = card if (i + k) % 3 else tins
                o.append(C.box("Stock", (w, 0.5, 0.14 + 0.04 * (k % 2)), (-0.3 + k * 0.3, 0.05 * (k - 1),
                                                                           z + 0.09 + 0.02 * (k % 2)), mat))
    return o


def locker():
    """A steel locker in the unit box: body, a door with vents and a handle."""
    body = C.material("LockerPaint", (1, 1, 1), 0.55, metal=0.4, tex="metal_blue")
    dark = C.material("Vent", (0.05, 0.05, 0.05), 0.8)
    chrome = C.material("Chrome", (0.7, 0.7, 0.72), 0.25, metal=1.0)
    o = [C.box("Body", (1.0, 1.0, 1.0), (0, 0, 0), body, bevel=0.01),
         C.box("Door", (0.9, 0.02, 0.94), (0, -0.505, 0), body)]
    for i in range(5):
        o.append(C.box("Slot", (0.5, 0.02, 0.015), (0, -0.52, 0.38 - i * 0.04), dark))
    o.append(C.box("Handle", (0.04, 0.04, 0.12), (0.35, -0.53, 0.0), chrome))
    return o


def lamp():
    """A fluorescent fitting for the ceiling: a steel housing and a glowing tube under it,
    in metres around the lamp's point of light."""
    housing = C.material("Housing", (0.75, 0.76, 0.74), 0.5, metal=0.5)
    tube = C.material("Tube", (0.9, 1.0, 0.97), 0.2, emission=(0.75, 1.0, 0.92), strength=2.5)
    return [C.box("Housing", (0.22, 1.25, 0.06), (0, 0, 0.1), housing),
            C.cyl("Tube", 0.025, 1.15, (0, 0, 0.04), tube, rot=(D(90), 0, 0), verts=10),
            C.cyl("WireA", 0.004, 0.5, (0, 0.5, 0.38), housing, verts=4),
            C.cyl("WireB", 0.004, 0.5, (0, -0.5, 0.38), housing, verts=4)]


def gun():
    """The player's pistol, pointing along -y (the game's +z), in metres."""
    steel = C.material("Gunmetal", (0.25, 0.26, 0.28), 0.35, metal=1.0)
    grip = C.material("Grip", (0.12, 0.09, 0.07), 0.8, tex="wood")
    return [C.box("Slide", (0.03, 0.17, 0.035), (0, -0.04, 0.022), steel, bevel=0.003),
            C.box("Frame", (0.028, 0.13, 0.02), (0, -0.03, -0.002), steel),
            C.box("Grip", (0.028, 0.045, 0.09), (0, 0.025, -0.045), grip, rot=(D(-15), 0, 0), bevel=0.004),
            C.cyl("Muzzle", 0.007, 0.01, (0, -0.126, 0.025), steel, rot=(D(90), 0, 0), verts=8),
            C.box("Guard", (0.006, 0.04, 0.025), (0, -0.01, -0.02), steel)] + hand()


def hand():
    """The player's right hand round the grip, in a dark work glove, and the cuff of a sleeve
    running back out of view."""
    glove = C.material("WorkGlove", (0.16, 0.15, 0.14), 0.85, tex="cloth_white")
    sleeve = C.material("Sleeve", (0.12, 0.16, 0.22), 0.9, tex="cloth_white")
    o = [C.sphere("Palm", 0.03, (0.012, 0.03, -0.045), glove, scale=(0.9, 1.2, 1.5), segments=12, rings=8)]
    for i in range(4):
        o.append(C.cyl("Finger", 0.0085, 0.045, (-0.006, 0.008, -0.018 - i * 0.019), glove, rot=(0, D(90), 0),
                       verts=8, scale=(1, 1, 1)))
    o.append(C.cyl("Thumb", 0.009, 0.05, (0.02, -0.005, -0.012), glove, rot=(D(70), 0, D(20)), verts=8))
    o.append(C.cyl("Wrist", 0.026, 0.06, (0.012, 0.07, -0.075), glove, rot=(D(60), 0, 0), verts=12))
    o.append(C.cyl("Cuff", 0.036, 0.2, (0.012, 0.16, -0.13), sleeve, rot=(D(60), 0, 0), verts=14))
    return o


def torch():
    """A heavy rubber torch in the unit cylinder (2 high along z, radius 0.5): the head up."""
    rubber = C.material("Rubber", (0.08, 0.08, 0.09), 0.7)
    ring = C.material("Ring", (0.6, 0.6, 0.62), 0.3, metal=1.0)
    lens = C.material("Lens", (1, 1, 0.9), 0.1, emission=(1, 0.95, 0.8), strength=1.5)
    return [C.cyl("Body", 0.42, 1.5, (0, 0, -0.25), rubber, verts=16),
            C.cyl("Head", 0.5, 0.45, (0, 0, 0.72), rubber, verts=16, radius2=0.62),
            C.cyl("Ring", 0.64, 0.06, (0, 0, 0.96), ring, verts=16),
            C.cyl("Lens", 0.58, 0.02, (0, 0, 0.99), lens, verts=16),
            C.box("Switch", (0.2, 0.12, 0.25), (0, -0.43, 0.1), ring)]


def fist(glove, sleeve, radius, side):
    """A gloved hand closed round a handle of `radius` along y at the origin, and the sleeve's
    cuff running back out of view. `side` 1 is the left hand (Blender's +x is the game's left),
    -1 the right."""
    o = []
    for i, y in enumerate((-0.03, -0.011, 0.008, 0.026)):
        o.append(C.torus("Finger", radius + 0.009, 0.0095 - 0.0006 * abs(i - 1.5), (0, y, 0), glove,
                         rot=(D(90), 0, 0), major_seg=14, minor_seg=6))
    o.append(C.sphere("Back", 0.032, (side * (radius + 0.016), 0.0, 0.008), glove, scale=(0.7, 1.35, 1.0),
                      segments=12, rings=8))
    o.append(C.cyl("Thumb", 0.0095, 0.045, (-side * 0.006, -0.032, radius + 0.006), glove, rot=(D(90), 0, 0),
                   verts=8))
    o.append(C.cyl("Wrist", 0.027, 0.08, (side * (radius + 0.02), 0.07, -0.03), glove,
                   rot=(D(65), 0, side * D(-25)), verts=12))
    o.append(C.cyl("Cuff", 0.038, 0.26, (side * (radius + 0.06), 0.19, -0.1), sleeve,
                   rot=(D(65), 0, side * D(-25)), verts=14))
    return o


def gear_materials():
    glove = C.material("WorkGlove", (0.16, 0.15, 0.14), 0.85, tex="cloth_white")
    sleeve = C.material("Sleeve", (0.12, 0.16, 0.22), 0.9, tex="cloth_white")
    return glove, sleeve


def torch_held():
    """The torch in the player's left hand, in metres: the lens at the origin (the point the
    beam shines from), the body running back along +y to the hand."""
    rubber = C.material("Rubber", (0.08, 0.08, 0.09), 0.7)
    ring = C.material("Ring", (0.6, 0.6, 0.62), 0.3, metal=1.0)
    lens = C.material("Lens", (1, 1, 0.9), 0.1, emission=(1, 0.95, 0.8), strength=2.0)
    glove, sleeve = gear_materials()
    o = [C.cyl("Head", 0.034, 0.07, (0, 0.035, 0), rubber, rot=(D(90), 0, 0), verts=16, radius2=0.026),
         C.cyl("Ring", 0.036, 0.008, (0, 0.003, 0), ring, rot=(D(90), 0, 0), verts=16),
         C.cyl("Lens", 0.031, 0.004, (0, 0.0, 0), lens, rot=(D(90), 0, 0), verts=16),
         C.cyl("Body", 0.022, 0.2, (0, 0.17, 0), rubber, rot=(D(90), 0, 0), verts=14),
         C.box("Switch", (0.012, 0.03, 0.008), (0, 0.1, 0.024), ring)]
    for part in fist(glove, sleeve, 0.022, 1):
        part.location.y += 0.16
        o.append(part)
    return o


def hammer():
    """The sledgehammer, held in the player's right hand at the origin: the shaft runs forward
    (-y) to the steel head."""
    shaft = C.material("HammerShaft", (0.75, 0.58, 0.38), 0.7, tex="wood")
    steel = C.material("HammerHead", (0.2, 0.21, 0.22), 0.45, metal=1.0)
    tape = C.material("GripTape", (0.05, 0.05, 0.05), 0.9)
    glove, sleeve = gear_materials()
    o = [C.cyl("Shaft", 0.017, 0.86, (0, -0.33, 0), shaft, rot=(D(90), 0, 0), verts=12, scale=(1, 1.25, 1)),
         C.cyl("Grip", 0.02, 0.16, (0, 0.02, 0), tape, rot=(D(90), 0, 0), verts=12, scale=(1, 1.2, 1)),
         C.box("Head", (0.085, 0.085, 0.24), (0, -0.74, 0.0), steel, bevel=0.01),
         C.box("Wedge", (0.02, 0.03, 0.01), (0, -0.74, 0.125), steel)]
    for z in (-0.12, 0.12):
        o.append(C.cyl("Face", 0.048, 0.014, (0, -0.74, z), steel, verts=12))
    o += fist(glove, sleeve, 0.02, -1)
    return o


def door(width, height, thick, paint, tex, handle_y=1.0, planks=False, handles=True):
    """A door leaf hung at its hinge edge (the origin), running along +x for `width`, from
    the floor up, with a lever handle on both faces near the free edge (without `handles`
    the level keeps its own, which glows to be found)."""
    body = C.material(paint + "Door", *DOOR_PAINT[paint], tex=tex)
    trim = C.material(paint + "Trim", *DOOR_TRIM[paint], tex=tex)
    chrome = C.material("Chrome", (0.7, 0.7, 0.72), 0.25, metal=1.0)
    o = [C.box("Leaf", (width, thick, height), (width / 2, 0, height / 2), body, bevel=0.004)]
    if planks:
        for i in range(3):
            z = 0.3 + i * (height - 0.6) / 2
            o.append(C.box("Ledge", (width - 0.1, thick + 0.03, 0.12), (width / 2, 0, z), trim))
        o.append(C.box("Brace", (0.1, thick + 0.02, (height - 0.6) * 1.05), (width / 2, 0, height / 2), trim,
                       rot=(0, D(math.degrees(math.atan2(width - 0.2, height - 0.6))), 0)))
    else:
        for z0, z1 in ((0.12, height * 0.45), (height * 0.52, height - 0.12)):
            for s in (1, -1):
                o.append(C.box("Panel", (width - 0.24, 0.012, z1 - z0), (width / 2, s * (thick / 2 + 0.004),
                                                                           (z0 + z1) / 2), trim))
        o.append(C.box("KickPlate", (width - 0.06, thick + 0.01, 0.18), (width / 2, 0, 0.1), chrome))
    if not handles:
        return o
    hx = width - 0.09
    o.append(C.box("Rose", (0.05, thick + 0.03, 0.16), (hx, 0, handle_y), chrome, bevel=0.005))
    for s in (1, -1):
        o.append(C.cyl("Spindle", 0.008, 0.05, (hx, s * (thick / 2 + 0.03), handle_y + 0.03), chrome,
                       rot=(D(90), 0, 0), verts=8))
        o.append(C.cyl("Lever", 0.009, 0.13, (hx - 0.06, s * (thick / 2 + 0.055), handle_y + 0.03), chrome,
                       rot=(0, D(90), 0), verts=8))
    for z in (0.25, height - 0.25):
        o.append(C.cyl("Hinge", 0.012, 0.1, (0.0, 0, z), chrome, verts=8))
    return o


def frame(width, height, depth, paint, tex, fill_to=None):
    """The frame round a door opening `width` wide along +x from the hinge side, `depth` a
    little over the wall's thickness so it stands proud of it: two jambs, a head and a sill;
    `fill_to` closes the wall above the head up to that height."""
    wood = C.material(paint + "Frame", *DOOR_TRIM[paint], tex=tex)
    t = 0.09
    fill = []
    if fill_to:
        panel = C.material(paint + "Transom", *DOOR_PAINT[paint], tex=tex)
        fill = [C.box("Transom", (width, depth - 0.06, fill_to - height - t), (width / 2, 0,
                                                                             (fill_to + height + t) / 2), panel)]
    return fill + [C.box("JambHinge", (t, depth, height + t), (-t / 2, 0, (height + t) / 2), wood, bevel=0.006),
            C.box("JambLatch", (t, depth, height + t), (width + t / 2, 0, (height + t) / 2), wood, bevel=0.006),
            C.box("Head", (width + 2 * t, depth, t), (width / 2, 0, height + t / 2), wood, bevel=0.006),
            C.box("Sill", (width, depth, 0.02), (width / 2, 0, 0.01), wood)]


# (colour, roughness, metal) of each door's paint and trim.
DOOR_PAINT = {"Store": ((0.78, 0.82, 0.84), 0.45, 0.5), "Shed": ((0.62, 0.48, 0.33), 0.85, 0.0),
              "Loose": ((0.55, 0.42, 0.3), 0.8, 0.0)}
DOOR_TRIM = {"Store": ((0.42, 0.46, 0.48), 0.5, 0.6), "Shed": ((0.42, 0.31, 0.2), 0.9, 0.0),
             "Loose": ((0.4, 0.3, 0.2), 0.8, 0.0)}


for name, fn in (("van", van), ("cart", cart), ("crate", crate), ("shelf", shelf), ("locker", locker),
                 ("lamp", lamp), ("gun", gun), ("torch", torch),
                 ("torch_held", torch_held), ("hammer", hammer),
                 ("door_store", lambda: door(2.2, 2.4, 0.1, "Store", "metal_blue")),
                 ("door_store_frame", lambda: frame(2.2, 2.4, 0.34, "Store", "metal_blue", fill_to=3.6)),
                 ("door_shed", lambda: door(1.58, 2.4, 0.06, "Shed", "wood", planks=True, handles=False)),
                 ("door_shed_frame", lambda: frame(1.6, 2.5, 0.24, "Shed", "wood")),
                 ("door_loose", lambda: door(0.9, 2.0, 0.06, "Loose", "wood", planks=True))):
    only(fn, name)
