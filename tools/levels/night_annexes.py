#!/usr/bin/env python3
"""Writes content/templates/level_N_annex.json: the rooms each story night adds to its level.

Doorways are at least 2.2 m wide: narrower ones close on the navigation mesh (his radius and
its cells), and the play-tester plans its way on that mesh.

Each annex is placed by its level as one child ({"template": "level_N_annex", "name": "Annex"})
and holds what the night's longer tasks need:
  - partition walls that make new rooms out of the level's open floor (doorways left open);
  - cabinets with a pull-out drawer each: the likely places of the night's search, exactly one
    of which holds the item (it lies in the drawer, hidden until the drawer is pulled out);
  - the night's last item, out of the way in another room;
  - lamps for the new rooms and, on the later nights, the extra rounds the tension director
    picks between.
Change a number and run this script again (python3 tools/levels/night_annexes.py); the output
is committed, so playing needs no Python.

Coordinates are the level's own (metres, x east, z north): the annex sits at the level's origin.
A cabinet is (x, z, side) with side the way its drawer pulls out: "N" (+z), "S" (-z), "E" (+x),
"W" (-x); the cabinet body stands behind the drawer."""
import json
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TEMPLATES = os.path.join(ROOT, "content", "templates")
DIRS = {"N": (0, 1), "S": (0, -1), "E": (1, 0), "W": (-1, 0)}
CABINET = [0.25, 0.2, 0.14]
DRAWER = [0.3, 0.24, 0.16]
KNOB = [0.6, 0.55, 0.3]
EYE = 1.61  # [m] the player's eyes above the floor


def r(v):
    return [round(x, 3) for x in v]


def block(name, pos, scale, color=None):
    o = {"template": "block", "name": name, "position": r(pos), "scale": r(scale)}
    if color:
        o["fields"] = {"MeshRenderer": {"color": color}}
    return o


def marker():
    return {"type": "NavigationMarker", "enabled": False, "offset": [0, 0.35, 0]}


def item(name, local, model_scale, mesh, color, glow, active=False):
    return {
        "name": name,
        "tag": "pick",
        "active": active,
        "position": r(local),
        # Inside its cabinet while the drawer is shut: the trigger stays within the cabinet's front,
        # so only a pulled-out drawer lets the item be aimed at.
        "components": [{"type": "BoxCollider", "isTrigger": True, "size": [0.26, 0.12, 0.26]}, marker()],
        "children": [
            {
                "name": "Model",
                "scale": r(model_scale),
                "components": [{"type": "MeshRenderer", "mesh": mesh, "color": color, "emission": glow}],
            }
        ],
    }


def cabinet(index, x, z, side, y_drawer=0.95, holds=None):
    """The cabinet body (static, returned first) and its drawer (returned second)."""
    dx, dz = DIRS[side]
    top = y_drawer + 0.25  # the cabinet's top, just above its drawer
    body_c = (x, top / 2, z)
    drawer_c = (x + dx * 0.25, y_drawer, z + dz * 0.25)
    open_c = (x + dx * 0.75, y_drawer, z + dz * 0.75)
    across_x = dz != 0  # the drawer's width runs along x when it pulls out along z
    body_scale = (1.0, top, 0.8) if across_x else (0.8, top, 1.0)
    box_scale = (0.7, 0.2, 0.5) if across_x else (0.5, 0.2, 0.7)
    box_size = (0.72, 0.22, 0.5) if across_x else (0.5, 0.22, 0.72)
    knob_scale = (0.1, 0.05, 0.05) if across_x else (0.05, 0.05, 0.1)
    body = block(f"Cabinet{index}", body_c, body_scale, CABINET)
    drawer = {
        "name": f"Drawer{index}",
        "tag": "Drawer",
        "position": r(drawer_c),
        "components": [
            {"type": "BoxCollider", "isTrigger": True, "size": r(box_size)},
            {"type": "AudioSource"},
            {
                "type": "DrawsAndDoorsAnimation",
                "Move": r(open_c),
                "initialMove": r(drawer_c),
                "creak": {"asset": "audio/door_creak.wav"},
            },
        ],
        "children": [
            {"name": "Box", "scale": r(box_scale), "components": [{"type": "MeshRenderer", "mesh": "box", "color": DRAWER}]},
            {
                "name": "Knob",
                "position": r((dx * 0.27, 0, dz * 0.27)),
                "scale": r(knob_scale),
                "components": [
                    {"type": "MeshRenderer", "mesh": "box", "color": KNOB, "emission": [0.12, 0.1, 0.04]}
                ],
            },
        ],
    }
    if holds:
        drawer["children"].append(holds)
    return body, drawer


def lamp(name, pos, color=None, intensity=0.8, rng=7):
    fields = {"intensity": intensity, "range": rng}
    if color:
        fields["color"] = color
    return {"template": "lamp", "name": name, "position": r(pos), "fields": {"Light": fields}}


def route(name, points):
    kids = []
    for i, p in enumerate(points):
        x, z = p[0], p[1]
        wait = p[2] if len(p) > 2 else 0
        beh = {"type": "EnemyWayPointBehaviour", "TaskOnWayPoint": "WAIT" if wait else "NONE"}
        if wait:
            beh["WaitTime"] = wait
        kids.append({"name": f"W{i}", "position": r((x, 0, z)), "components": [beh]})
    return {"name": name, "children": kids}


def annex(n, about, height, walls, cabinets, holder, search_item, last_item, lamps, routes=(), props=(), extra_items=None, drawer_height=0.95, crates=False, rooms=(), extra=(), blocks=()):
    extra_items = extra_items or {}
    geometry = []
    for i, (x0, z0, x1, z1) in enumerate(rooms):
        # A wing past the level's own walls: its floor, and a ceiling at the walls' height.
        c = ((x0 + x1) / 2, (z0 + z1) / 2)
        geometry.append(block(f"Floor{i}", (c[0], -0.1, c[1]), (x1 - x0, 0.2, z1 - z0), [0.07, 0.08, 0.08]))
        geometry.append(block(f"Ceiling{i}", (c[0], height + 0.1, c[1]), (x1 - x0, 0.2, z1 - z0), [0.05, 0.05, 0.06]))
    for i, (x, z, w, h, d) in enumerate(props):
        geometry.append(block(f"Prop{i}", (x, h / 2, z), (w, h, d), CABINET))
    drawers = []
    for i, (x, z, w, d) in enumerate(walls):
        geometry.append(block(f"Wall{i}", (x, height / 2, z), (w, height, d)))
    for i, (x, z, side) in enumerate(cabinets):
        holds = search_item if i == holder else None
        if i in extra_items:
            holds = extra_items[i]
        if crates:
            # Open crates instead of drawers: the item lies on top of one of them.
            # Stacked to eye height (the item at 1.61 m, level with the eyes), so nobody looks down
            # at them: the hammer night's reach (its handle's trigger) would meet the floor.
            geometry.append(block(f"Crate{i}", (x, 0.78, z), (0.9, 1.56, 0.9), CABINET))
            if holds:
                holds = dict(holds, active=False, position=[x, EYE, z])
                drawers.append(holds)
            continue
        body, drawer = cabinet(i, x, z, side, y_drawer=drawer_height, holds=holds)
        geometry.append(body)
        drawers.append(drawer)
    geometry += list(blocks)  # floors and outer walls of ground the level itself does not cover
    children = [{"name": "Geometry", "static": True, "children": geometry}]
    children += drawers
    children += last_item if isinstance(last_item, list) else [last_item]
    children.append({"name": "Lamps", "children": lamps})
    children += list(routes)
    children += list(extra)
    out = {"_": about, "name": "Annex", "children": children}
    path = os.path.join(TEMPLATES, f"level_{n}_annex.json")
    with open(path, "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")
    print("wrote", os.path.relpath(path, ROOT))


def locker(name, x, z, facing):
    """A locker to hide in, its door facing `facing` (N, S, E or W)."""
    yaw = {"N": 0, "E": 90, "S": 180, "W": -90}[facing]
    return {"template": "locker", "name": name, "position": r((x, 0, z)), "rotation": [0, yaw, 0]}


def start(x, z):
    return {"name": "Start", "position": r((x, 0, z))}


def fob(name, color, glow):
    return item(name, (0, 0.125, 0), (0.16, 0.05, 0.1), "box", color, glow)


def standing(name, pos, mesh, scale, color, glow, base=None):
    """A last item standing in the open: shown when its task starts, with a plinth under it."""
    o = item(name, pos, scale, mesh, color, glow)
    o["components"][0]["size"] = [0.6, 0.6, 0.6]
    return o


def slot(name, pos, scale, color, glow_color):
    """Where a carried item is set down: present (trigger, collider) but drawn only once the item is
    in it; its first child glows until then."""
    return {
        "name": name,
        "tag": "pick",
        "active": False,
        "position": r(pos),
        "components": [
            {"type": "MeshRenderer", "mesh": "box", "color": color},
            {"type": "BoxCollider", "isTrigger": True, "size": [0.6, 0.6, 0.6]},
            marker(),
        ],
        "children": [
            {
                "name": "SlotGlow",
                "scale": [0.2, 0.2, 0.2],
                "components": [{"type": "MeshRenderer", "mesh": "sphere", "color": [0.1, 0.1, 0.02], "emission": glow_color}],
            }
        ],
    }


# ---- the nights ---------------------------------------------------------------------------------

# Night 0, the depot: two offices in the west half south of the store room (entered from the
# corridor's south end, the second past the end of the wall between them); the east store is his.
annex(
    0,
    "The depot's west offices (south of the store room, entered past the south end of the "
    "corridor wall; the north office through the doorway in the wall between them): the gate "
    "fob lies in one of five drawers; the bolt cutters against the store room's north wall; the "
    "loading door's padlock on the west wall of the south office.",
    3.2,
    walls=[(-9.0, -3.0, 4.0, 0.3), (-4.225, -3.0, 1.15, 0.3)],
    cabinets=[(-10.45, -9.5, "E"), (-5.0, -10.45, "N"), (-10.45, -1.0, "E"), (-7.5, 1.45, "S"), (-4.05, -0.5, "W")],
    holder=3,
    search_item=fob("GateFob", [0.15, 0.3, 0.55], [0.05, 0.2, 0.5]),
    last_item=[
        standing("BoltCutters", (-6.5, 0.95, 10.4), "box", (0.5, 0.06, 0.12), [0.5, 0.1, 0.1], [0.5, 0.08, 0.05]),
        standing("LoadingPadlock", (-10.85, 1.1, -7.5), "box", (0.08, 0.18, 0.14), [0.35, 0.35, 0.38], [0.12, 0.12, 0.14]),
    ],
    lamps=[lamp("Lamp_Office1", (-7.5, 2.9, -7)), lamp("Lamp_Office2", (-7.5, 2.9, -0.5), intensity=0.5, rng=5)],
    props=[(-6.5, 10.4, 0.8, 0.9, 0.8)],
)

# Night 1, the basement: a locked storeroom in the north-east and cabinets along the walls; the
# fuse box's key is in one drawer, it goes into the box's lock, the burnt fuse comes out and the
# spare goes in. Then the old cellars behind the east doorway, where he walks for the first time
# in the dark: a coal cellar (north-west) and his boiler room (north-east) joined by a doorway, a laundry (south, its
# east end, where he stands, behind a wall) off one corridor. The main switch's handle is in one of
# the cellars' drawers (the laundry's far end, where he stands), the key to the switch's cover on a
# hook in his boiler room (behind the boiler from where he waits); the switch is on the laundry's
# west wall. With the lights back, the door to the stairs has swung shut behind the player: its
# latch, back across the basement, ends the night.
annex(
    1,
    "The basement's storeroom (north-east, doorway in its south wall by the east wall), the "
    "cabinets along the walls and the old cellars through the doorway in the east wall (a corridor "
    "with the coal cellar and the boiler room north of it and the laundry south): the fuse box key "
    "lies in one of five drawers of the basement, the main switch's handle in one of five of the "
    "cellars, the switch cover's key on the boiler room's west wall; the key's lock, the burnt fuse and the spare's socket on the fuse box; the main "
    "switch on the laundry's west wall. He starts in the boiler room and walks the corridor and "
    "the laundry; lockers in the coal cellar and by the east doorway.",
    2.8,
    rooms=[(10.0, -8.3, 24.6, 8.3)],
    walls=[
        (5.0, 5.75, 0.3, 4.5),
        (6.4, 3.5, 2.8, 0.3),
        # the cellars' outer walls
        (17.3, 8.15, 14.6, 0.3),
        (17.3, -8.15, 14.6, 0.3),
        (24.45, 0.0, 0.3, 16.6),
        # the corridor's north wall (doorways to the coal cellar and the boiler room) and south wall
        (16.85, 2.0, 8.3, 0.3),
        (23.85, 2.0, 0.9, 0.3),
        (12.65, -2.0, 4.7, 0.3),
        (20.85, -2.0, 6.9, 0.3),
        # between the coal cellar and the boiler room (a doorway by the corridor); the laundry's east end
        (17.5, 6.275, 0.3, 3.45),
        (18.5, -3.875, 0.3, 3.45),
    ],
    cabinets=[
        (9.5, 6.2, "W"),
        (7.2, 7.4, "S"),
        (-9.5, 0.5, "E"),
        (-5.0, -7.4, "N"),
        (5.5, -7.4, "N"),
        (10.85, 5.5, "E"),
        (14.0, 7.45, "S"),
        (16.8, 5.6, "W"),
        (10.85, -4.5, "E"),
        (23.75, -6.6, "W"),
    ],
    holder=1,
    search_item=fob("BoxKey", [0.55, 0.5, 0.3], [0.3, 0.25, 0.08]),
    extra_items={6: item("SwitchHandle", (0, 0.125, 0), (0.28, 0.05, 0.06), "box", [0.5, 0.1, 0.08], [0.3, 0.05, 0.02])},
    last_item=[
        slot("KeyLock", (-0.6, 1.3, 7.5), (0.12, 0.2, 0.05), [0.55, 0.5, 0.3], [0.6, 0.55, 0.1]),
        standing("BurntFuse", (0.6, 1.3, 7.5), "cylinder", (0.08, 0.1, 0.08), [0.15, 0.12, 0.1], [0.2, 0.05, 0.0]),
        slot("FuseSocket", (0.6, 1.3, 7.5), (0.1, 0.25, 0.1), [0.5, 0.45, 0.35], [0.6, 0.55, 0.1]),
        slot("SwitchSlot", (10.55, 1.3, -6.5), (0.06, 0.3, 0.06), [0.5, 0.1, 0.08], [0.6, 0.55, 0.1]),
        standing("SwitchLever", (10.62, 1.45, -6.5), "box", (0.08, 0.08, 0.3), [0.5, 0.1, 0.08], [0.35, 0.08, 0.03]),
        standing("CoverKey", (17.85, 1.4, 6.8), "box", (0.05, 0.12, 0.03), [0.55, 0.5, 0.3], [0.3, 0.25, 0.08]),
        standing("StairsLatch", (1.2, 1.3, -7.85), "box", (0.3, 0.06, 0.06), [0.45, 0.42, 0.38], [0.3, 0.25, 0.08]),
    ],
    lamps=[
        lamp("Lamp_Store", (7.5, 2.5, 6), color=[0.9, 0.5, 0.3], intensity=0.35, rng=5),
        lamp("Lamp_Coal", (13.5, 2.5, 5.0), color=[0.9, 0.5, 0.3], intensity=0.3, rng=5),
        lamp("Lamp_Corridor", (19.0, 2.5, 0.0), color=[0.9, 0.1, 0.08], intensity=0.5, rng=6),
        lamp("Lamp_Laundry", (13.5, 2.5, -5.0), color=[0.6, 0.7, 1.0], intensity=0.3, rng=5),
    ],
    routes=[
        route("Route", [(23.2, 6.8, 10), (20.0, 0.0), (14.5, 0.0), (16.2, -4.0), (22.8, -3.5, 10)]),
    ],
    extra=[
        start(23.2, 6.8),
        block("MainSwitch", (10.4, 1.3, -6.5), (0.1, 0.7, 0.5), [0.22, 0.24, 0.22]),
        # the door to the stairs, in the south wall by where the night starts; its latch ends it
        {"name": "StairsDoor", "static": True, "position": [1.4, 0, -7.95], "components": [
            {"type": "MeshRenderer", "mesh": "box", "model": {"asset": "models/door_shed.glb"}}]},
        {"name": "StairsDoorFrame", "static": True, "position": [1.4, 0, -7.95], "components": [
            {"type": "MeshRenderer", "mesh": "box", "model": {"asset": "models/door_shed_frame.glb"}}]},
        # his boiler, between where he waits and the key's hook
        block("OldBoiler", (20.9, 1.4, 6.6), (1.8, 2.8, 2.6), [0.2, 0.12, 0.08]),
        locker("Locker", 16.85, 6.8, "W"),
        locker("LockerEast", 9.55, -2.6, "W"),
    ],
)

# Night 2, the cold store: aisles of partitions across the cold room's west half (a doorway at the
# south end of one, at the north end of the other), cabinets in them; the gate remote lies in one
# drawer, its fresh batteries on a shelf at the far west end. Then the loading dock past the door
# in the hall's west wall, back across his hall: the main gate's motor box on its far wall, where
# the remote goes in its cradle, and the button by the dock's shutter.
annex(
    2,
    "The cold room's aisles (its west half, entered past the end of each partition) and the "
    "loading dock (west of the hall, through the doorway in its west wall): the gate "
    "remote lies in one of five drawers; the fresh batteries on the shelf in the west corner; the "
    "gate's motor box on the dock's west wall, with the remote's cradle; the button by the shutter "
    "in the dock's south wall.",
    3.6,
    rooms=[(-24.6, -10.3, -12.0, 2.3)],
    walls=[
        (1.0, 7.25, 0.3, 5.5),
        (-4.0, 4.9, 0.3, 5.2),
        # the dock's outer walls
        (-24.45, -4.0, 0.3, 12.6),
        (-18.3, -10.15, 12.6, 0.3),
        (-18.3, 2.15, 12.6, 0.3),
    ],
    cabinets=[(0.4, 8.0, "W"), (-2.5, 9.4, "S"), (-11.4, 6.0, "E"), (-8.0, 9.4, "S"), (-6.0, 2.8, "N")],
    holder=3,
    search_item=fob("GateRemote", [0.1, 0.1, 0.12], [0.6, 0.05, 0.05]),
    last_item=[
        standing("Batteries", (-11.3, 0.95, 2.9), "box", (0.2, 0.1, 0.12), [0.2, 0.35, 0.2], [0.1, 0.4, 0.1]),
        slot("RemoteCradle", (-24.05, 1.3, -5.4), (0.06, 0.2, 0.12), [0.1, 0.1, 0.12], [0.6, 0.55, 0.1]),
        standing("GateButton", (-14.5, 1.3, -9.85), "cylinder", (0.12, 0.04, 0.12), [0.6, 0.08, 0.05], [0.5, 0.05, 0.02]),
    ],
    lamps=[
        lamp("Lamp_Aisles", (-4, 3.3, 6.5), color=[0.6, 0.8, 1.0], intensity=0.5, rng=8),
        lamp("Lamp_Dock", (-21, 3.3, -5.5), color=[0.9, 0.6, 0.3], intensity=0.5, rng=8),
    ],
    props=[
        (-11.3, 2.9, 0.8, 0.9, 0.8),
        # the dock's loading ramp edge and pallets to keep low behind
        (-18.0, -1.0, 3.0, 1.2, 1.2),
        (-16.5, -8.0, 1.2, 1.5, 1.2),
        (-21.5, -8.6, 1.2, 1.0, 1.2),
    ],
    extra=[
        block("MotorBox", (-24.2, 1.3, -5.4), (0.2, 0.9, 0.8), [0.25, 0.27, 0.24]),
        block("Shutter", (-19.5, 1.7, -9.95), (4.5, 3.4, 0.1), [0.3, 0.3, 0.28]),
        block("ButtonPost", (-14.5, 1.3, -9.95), (0.3, 0.6, 0.1), [0.25, 0.27, 0.24]),
    ],
)


# Night 6, the lane: a site office against the near side of his wall (doorway in its south wall at
# the east end), cabinets along the yard, and the garage south of the yard (doorway in the yard's
# south wall east of the fuel shed, away from his wall): its workshop, and past the north end of
# the workshop's back wall its store. The pump's crank lies in the workshop's drawer by that wall;
# the padlock key of the corner gate in the store's far drawer; the padlock itself hangs on the
# gate, and under it the rusted chain that the bolt cutters (on the store's back wall) cut; the way
# out opens once it is off. Two more rounds bring him round the ends of his wall, which the
# tension director picks between.
annex(
    6,
    "The yard's site office (against the wall he walks behind, doorway at the east end of its "
    "south wall), the cabinets along the yard and the garage south of it (doorway in the yard's "
    "south wall east of the fuel shed; its workshop, and its store past the north end of the "
    "workshop's back wall): the pump's crank and the padlock key lie in two of nine drawers (the "
    "crank goes on the pump); the padlock and the chain hang by the corner gate, the bolt cutters "
    "on the store's back wall. RouteWestEnd and RouteEastEnd bring him round the ends of his wall "
    "into the yard, picked by the level's tension director.",
    2.8,
    blocks=[
        block("GarageFloor", (-12.0, -0.1, -16.15), (20.6, 0.2, 12.0), [0.07, 0.07, 0.075]),
        block("GarageWallN", (-17.3, 1.8, -10.15), (10.3, 3.6, 0.3)),
        block("GarageWallS", (-12.0, 1.8, -22.3), (20.9, 3.6, 0.3)),
        block("GarageWallW", (-22.3, 1.8, -16.2), (0.3, 3.6, 12.5)),
        block("GarageWallE", (-1.85, 1.8, -16.2), (0.3, 3.6, 12.5)),
    ],
    walls=[
        (5.0, 0.925, 0.3, 3.85),
        (5.8, -1.0, 1.6, 0.3),
        (9.0, 0.925, 0.3, 3.85),
        # between the garage's workshop and its store, open at its north end
        (-12.0, -17.6, 0.3, 9.1),
    ],
    cabinets=[
        (8.45, 0.5, "W"),
        (-17.0, -21.75, "N"),
        (-21.75, -20.5, "E"),
        (-6.5, 2.45, "S"),
        (-0.5, 2.45, "S"),
        (11.5, -2.5, "W"),
        (-4.0, -21.75, "N"),
        (-11.45, -19.5, "E"),
        (-2.4, -14.0, "W"),
    ],
    holder=2,
    search_item=fob("PadlockKey", [0.5, 0.45, 0.2], [0.35, 0.3, 0.05]),
    extra_items={1: item("Crank", (0, 0.125, 0), (0.3, 0.05, 0.05), "box", [0.3, 0.3, 0.32], [0.1, 0.1, 0.12])},
    last_item=[
        standing("Padlock", (10.2, 1.1, -8.9), "box", (0.14, 0.18, 0.08), [0.35, 0.35, 0.38], [0.12, 0.12, 0.14]),
        standing("Chain", (10.2, 0.7, -9.0), "box", (0.5, 0.06, 0.06), [0.3, 0.2, 0.15], [0.1, 0.05, 0.02]),
        standing("BoltCutters", (-20.0, 1.3, -21.95), "box", (0.6, 0.12, 0.06), [0.5, 0.1, 0.1], [0.5, 0.08, 0.05]),
        slot("CrankSlot", (10.6, 1.35, -6.0), (0.08, 0.3, 0.08), [0.3, 0.3, 0.32], [0.6, 0.55, 0.1]),
        {"template": "locker", "name": "GarageLocker", "position": [-2.45, 0, -18.5], "rotation": [0, -90, 0]},
    ],
    lamps=[
        lamp("Lamp_SiteOffice", (7.0, 2.6, 1.0), intensity=0.6, rng=5),
        lamp("Lamp_Workshop", (-7.0, 3.3, -16.0), color=[0.9, 0.6, 0.35], intensity=0.5, rng=8),
        lamp("Lamp_Store", (-17.0, 3.3, -16.0), intensity=0.35, rng=7),
    ],
    props=[(-7.0, -17.5, 2.4, 0.9, 1.0)],
    routes=[
        route("RouteWestEnd", [(-8.0, 7.0), (-10.6, 4.5), (-10.6, 0.5, 3)]),
        route("RouteEastEnd", [(8.0, 7.0), (10.6, 4.5), (10.6, 0.0, 3)]),
    ],
)

# Night 5, the gatehouse: a bunk room west of the guard room (doorway at its north-east corner)
# and crates along the walls to duck behind, while he walks two more rounds that the tension
# director picks between: the yard's west side and the length of the middle lane. The barracks
# east of the yard (through the door at the north end of its east wall, past the end of his round) hold the mess hall and the
# dormitory. The gate's winch handle lies on one of the crates (items lie on top of crates here:
# a search in drawers would have the player leaning into furniture with the hammer in hand); the
# handle goes on the winch by the gate's west pillar; the key of the gate bar's pin hangs in the
# mess hall, and the pin, knocked out at the gate, frees the loose door (shown by the level).
annex(
    5,
    "The gatehouse's bunk room (west of the guard room, doorway in its north wall by the guard "
    "room), crates along the walls, and the barracks east of the yard (door at the north end of "
    "the yard's east wall; the mess hall, and past the north end of its east wall the dormitory): the winch handle "
    "on one of twelve crates, the winch by the gate's west pillar, the pin's key in the mess hall, "
    "the pin at the gate. RouteWest and RouteLane are his extra rounds, picked by the level's "
    "tension director.",
    3.0,
    blocks=[
        block("floor", (21.15, -0.1, -3.0), (18, 0.2, 30), [0.1, 0.095, 0.09]),
        block("BarracksWallN", (21.3, 1.5, 12.15), (18.3, 3.0, 0.3)),
        block("BarracksWallS", (21.3, 1.5, -18.15), (18.3, 3.0, 0.3)),
        block("BarracksWallE", (30.3, 1.5, -3.0), (0.3, 3.0, 30.6)),
    ],
    walls=[
        (-10.3, 4.0, 3.7, 0.3),
        (-9.0, -4.0, 6.3, 0.3),
        # the lee of the guard room up to the east wall: the way to the barracks door lies out of
        # his sight from his round
        (8.93, 4.1, 6.15, 0.3),
        # between the mess hall and the dormitory, open at its north end
        (21.0, -8.0, 0.3, 20.0),
        (21.0, 8.2, 0.3, 7.6),
    ],
    cabinets=[
        (-11.5, 0.0, "E"),
        (-8.5, -3.45, "N"),
        (-10.0, 13.25, "S"),
        (-11.5, -15.0, "E"),
        (11.5, -2.0, "W"),
        (11.5, 12.0, "W"),
        (-11.5, 10.5, "E"),
        (13.0, -17.2, "N"),
        (20.2, -10.0, "W"),
        (29.3, -17.2, "N"),
        (29.3, 0.0, "W"),
        (22.0, 5.2, "S"),
    ],
    holder=9,
    search_item=fob("WinchHandle", [0.35, 0.33, 0.3], [0.12, 0.1, 0.06]),
    last_item=[
        slot("WinchSlot", (-10.0, EYE, 13.6), (0.3, 0.06, 0.06), [0.35, 0.33, 0.3], [0.6, 0.55, 0.1]),
        standing("PinKey", (16.5, EYE, -17.85), "box", (0.08, 0.16, 0.04), [0.55, 0.5, 0.3], [0.3, 0.25, 0.08]),
        standing("GatePin", (-4.0, EYE, 13.55), "cylinder", (0.08, 0.2, 0.08), [0.4, 0.38, 0.36], [0.15, 0.12, 0.1]),
        {"template": "locker", "name": "BarracksLocker", "position": [29.7, 0, -8.0], "rotation": [0, -90, 0]},
    ],
    lamps=[
        lamp("Lamp_Bunks", (-9, 2.7, 0), intensity=0.5, rng=6),
        lamp("Lamp_Mess", (16.5, 2.7, -6), intensity=0.5, rng=9),
        lamp("Lamp_Dorm", (25.5, 2.7, -8), color=[0.9, 0.5, 0.3], intensity=0.4, rng=9),
    ],
    crates=True,
    routes=[
        # Both in the yard's south half: the winch, the pin and the barracks door lie north of them.
        route("RouteWest", [(-9.0, -12.0), (-4.0, -6.0, 2), (-4.0, 1.0), (-9.0, -8.0, 3)]),
        route("RouteLane", [(10.0, -12.0), (3.0, -8.0), (3.0, -2.0, 3), (-2.0, -10.0)]),
    ],
)

# Night 3, the yard: a workshop in the south-east corner (a doorway in its north wall, its two
# bays joined past the end of the wall between them), cabinets in it and one by the guard hut; the
# side gate's padlock key lies in the workshop's far corner, the padlock hangs on the side gate.
# Then the gate's chain: its key in the generator shed in the north-east corner (entered at the
# east end of its south wall, its west bay reached round the north end of the wall between the
# bays), the chain's lock on the gate's north post. He is in the yard this night: he waits in the
# shed's east bay, walks down the yard's east side into the workshop's west bay and waits there;
# a locker in each.
annex(
    3,
    "The yard's workshop (south-east corner, doorway in its north wall; its east bay reached past "
    "the north end of the wall between the bays), a cabinet by the guard hut and the generator "
    "shed (north-east corner, doorway at the east end of its south wall; its west bay round the "
    "north end of the wall between the bays): the side gate's padlock key lies in one of five "
    "drawers, the gate chain's key in one of the shed's three; the padlock and the chain's lock "
    "hang by the side gate. He starts in the shed's east bay and walks down the yard's east side "
    "to the workshop's west bay; a locker in the workshop's east bay and one in the shed's west bay.",
    3.0,
    walls=[
        (12.8, -10.0, 5.6, 0.3),
        (20.1, -10.0, 4.2, 0.3),
        (10.0, -16.0, 0.3, 12.0),
        (16.0, -18.0, 0.3, 8.0),
        # the generator shed
        (14.0, 18.0, 0.3, 8.0),
        (16.5, 14.0, 5.3, 0.3),
        (18.0, 16.75, 0.3, 5.2),
    ],
    cabinets=[
        (10.55, -18.0, "E"),
        (13.0, -21.45, "N"),
        (21.45, -20.0, "W"),
        (19.0, -10.55, "S"),
        (-10.0, -7.35, "N"),
        (21.45, 17.5, "W"),
        (16.0, 21.45, "S"),
        (14.55, 15.5, "E"),
    ],
    holder=2,
    search_item=fob("GateKey", [0.55, 0.5, 0.3], [0.3, 0.25, 0.08]),
    extra_items={7: fob("ChainKey", [0.4, 0.42, 0.45], [0.15, 0.17, 0.2])},
    last_item=[
        standing("Padlock", (-20.6, 1.1, 12.7), "box", (0.14, 0.18, 0.08), [0.35, 0.35, 0.38], [0.12, 0.12, 0.14]),
        standing("ChainLock", (-20.6, 1.3, 15.3), "box", (0.12, 0.14, 0.1), [0.3, 0.3, 0.32], [0.1, 0.1, 0.12]),
    ],
    lamps=[
        lamp("Lamp_WorkshopW", (13, 2.7, -16), intensity=0.6),
        lamp("Lamp_WorkshopE", (19, 2.7, -16), intensity=0.4),
        lamp("Lamp_Generator", (18, 2.7, 18), color=[0.9, 0.6, 0.3], intensity=0.5),
    ],
    routes=[route("Route", [(20.5, 17.0, 5), (20.5, 12.0), (20.0, 0.0), (17.0, -8.5), (12.5, -12.0, 4)])],
    extra=[
        start(20.5, 17.0),
        locker("Locker", 21.3, -12.5, "W"),
        locker("LockerShed", 14.6, 20.5, "E"),
    ],
)


# Night 7, the last night: two sheds against the north fence (doorways in their south walls), the
# workshop against the east wall (doorway at the north end of its west wall) and the gate office
# by the main gate (doorway in its south wall); the van's spare key lies in the far shed, the
# charged battery on the workshop's bench goes onto the charger trolley beside the van, and the
# key of the chain that holds both gates lies in the gate office's far drawer; the chain hangs on
# the fence post between the gates. He walks two more rounds through the yard that the tension
# director picks between.
annex(
    7,
    "The depot's sheds along the north fence (doorways in their south walls), the workshop against "
    "the east wall (doorway at the north end of its west wall) and the gate office by the main gate "
    "(doorway in its south wall): the van's spare key and the gates' chain key lie in two of eight "
    "drawers; the battery on the workshop's bench, the charger trolley beside the van, the chain on "
    "the fence post between the gates. RouteYard and RouteFence are his extra rounds, picked by the "
    "level's tension director.",
    3.0,
    walls=[
        (-12.0, 12.675, 0.3, 6.35),
        (-17.8, 9.5, 4.4, 0.3),
        (-12.7, 9.5, 1.4, 0.3),
        (-9.8, 9.5, 4.4, 0.3),
        (-4.7, 9.5, 1.4, 0.3),
        (-4.0, 12.675, 0.3, 6.35),
        # the workshop
        (13.0, -3.5, 0.3, 9.0),
        (16.5, 4.0, 7.3, 0.3),
        (16.5, -8.0, 7.3, 0.3),
        # the gate office
        (13.0, 13.0, 0.3, 6.0),
        (13.5, 10.0, 1.0, 0.3),
        (18.2, 10.0, 3.6, 0.3),
    ],
    cabinets=[
        (-19.45, 13.0, "E"),
        (-16.0, 15.45, "S"),
        (-8.0, 15.45, "S"),
        (-4.55, 12.0, "W"),
        (19.45, 0.0, "W"),
        (19.45, -5.0, "W"),
        (19.45, 13.0, "W"),
        (16.5, 15.45, "S"),
    ],
    holder=2,
    search_item=fob("SpareKey", [0.55, 0.5, 0.3], [0.3, 0.25, 0.08]),
    extra_items={6: fob("ChainKey", [0.4, 0.42, 0.45], [0.12, 0.14, 0.18])},
    last_item=[
        standing("Battery", (19.3, 1.05, -7.0), "box", (0.3, 0.22, 0.2), [0.12, 0.12, 0.14], [0.05, 0.2, 0.05]),
        slot("BatterySlot", (3.0, 1.0, -0.2), (0.3, 0.22, 0.2), [0.12, 0.12, 0.14], [0.6, 0.55, 0.1]),
        standing("GateChain", (-0.25, 1.2, 15.75), "box", (0.5, 0.3, 0.06), [0.3, 0.3, 0.32], [0.12, 0.12, 0.14]),
    ],
    lamps=[
        lamp("Lamp_Shed1", (-16, 2.7, 12.5), intensity=0.4, rng=6),
        lamp("Lamp_Shed2", (-8, 2.7, 12.5), intensity=0.5, rng=6),
        lamp("Lamp_Workshop", (16.5, 2.7, -2.0), intensity=0.5, rng=8),
        lamp("Lamp_GateOffice", (16.5, 2.7, 13.0), color=[0.9, 0.5, 0.3], intensity=0.4, rng=6),
    ],
    props=[(19.3, -7.0, 1.2, 0.9, 1.6), (3.0, -0.2, 0.8, 0.85, 1.0)],
    routes=[
        # Clear of the sheds' and the offices' doorways: a search in a room with one way out is
        # never walked in on.
        route("RouteYard", [(-17.0, 2.0), (-6.0, 1.0), (7.0, 7.0, 3), (8.0, -10.0)]),
        route("RouteFence", [(-17.0, 2.0), (-14.3, 4.5), (-4.0, 5.5, 3), (2.0, 3.0)]),
    ],
)


# Night 4, the playground: the caretaker's yard east of it (through the gate at the north end of
# the playground's east wall), his hut in its north-east corner and his store in its south-east
# one, and the kiosk in the playground's south-west corner. The fuse from the shed goes into the
# floodlights' fuse box in the hut; their switch key lies in one of six drawers (the kiosk's far
# one holds it); the key goes into the switch in the store, and throwing it lights the playground
# (the floodlights are part of the look-out's trail in the level).
annex(
    4,
    "The caretaker's yard east of the playground (gate at the north end of the east wall), his hut "
    "(north-east, doorway in its south wall) and store (south-east, doorway in its north wall), and "
    "the kiosk in the playground's south-west corner (doorway in its north wall): the floodlights' "
    "fuse box in the hut, their switch key in one of six drawers, the switch in the store.",
    3.2,
    blocks=[
        block("YardFloor", (27.15, -0.1, 0), (24, 0.2, 30), [0.09, 0.085, 0.07]),
        block("YardWallN", (27.3, 1.6, 15.15), (24.3, 3.2, 0.3)),
        block("YardWallS", (27.3, 1.6, -15.15), (24.3, 3.2, 0.3)),
        block("YardWallE", (39.3, 1.6, 0), (0.3, 3.2, 30.6)),
    ],
    walls=[
        # the hut
        (31.0, 11.5, 0.3, 7.0),
        (32.1, 8.0, 2.2, 0.3),
        (37.4, 8.0, 3.5, 0.3),
        # the store
        (31.0, -11.5, 0.3, 7.0),
        (32.1, -8.0, 2.2, 0.3),
        (37.4, -8.0, 3.5, 0.3),
        # the kiosk
        (-14.2, -10.0, 1.6, 0.3),
        (-10.6, -10.0, 1.2, 0.3),
        (-10.0, -12.5, 0.3, 5.3),
    ],
    cabinets=[
        (-14.6, -12.5, "E"),
        (-12.3, -14.6, "N"),
        (33.0, 14.6, "S"),
        (36.5, 14.6, "S"),
        (35.5, -14.6, "N"),
        (31.55, -12.0, "E"),
    ],
    holder=1,
    search_item=fob("SwitchKey", [0.55, 0.5, 0.3], [0.3, 0.25, 0.08]),
    last_item=[
        slot("FuseSlot", (38.95, 1.3, 12.0), (0.08, 0.08, 0.2), [0.6, 0.5, 0.2], [0.6, 0.55, 0.1]),
        slot("KeySlot", (38.95, 1.3, -12.0), (0.05, 0.12, 0.2), [0.55, 0.5, 0.3], [0.6, 0.55, 0.1]),
        standing("FloodSwitch", (38.95, 1.3, -11.2), "box", (0.1, 0.3, 0.12), [0.5, 0.12, 0.08], [0.4, 0.06, 0.02]),
        dict(lamp("FuseBoxLight", (37.5, 2.6, 12.0), color=[1.0, 0.8, 0.4], intensity=0.9, rng=6), active=False),
    ],
    lamps=[
        lamp("Lamp_Hut", (35, 2.9, 11.5), intensity=0.4, rng=6),
        lamp("Lamp_Store", (35, 2.9, -11.5), intensity=0.4, rng=6),
        lamp("Lamp_Kiosk", (-12.5, 2.9, -12.5), color=[0.9, 0.5, 0.3], intensity=0.35, rng=5),
        lamp("Lamp_Yard", (23, 3.0, 0), intensity=0.6, rng=10),
    ],
)
