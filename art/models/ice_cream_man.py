"""The ice-cream man: tall (2.2 m), thin, long arms, white uniform, stained apron, a small
cap, gloves, a pale too-smooth face with a fixed smile and eyes that glow red. One skinned
mesh on a 19-bone armature with automatic weights, and his clips named after the states of
his animation controller: Idle, Walk, Run, Attack, Search (his head turn), Sit, Lie, Drink,
Cough.

    blender -b --factory-startup --python art/models/ice_cream_man.py -- <out dir> <texture dir> [scale]

The small ice men use the same file at half size (scale set in their template).
"""
import math
import os
import sys

import bpy
from mathutils import Vector

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common as C  # noqa: E402

C.reset()
white = C.material("Uniform", (1, 1, 1), 0.75, tex="cloth_white")
apron = C.material("Apron", (1, 1, 1), 0.6, tex="cloth_apron")
skin = C.material("Face", (1, 1, 1), 0.35, tex="skin")
glove = C.material("Gloves", (0.82, 0.82, 0.8), 0.5)
shoe = C.material("Shoes", (0.04, 0.04, 0.045), 0.4)
eyes = C.material("Eyes", (0.3, 0.03, 0.02), 0.3, emission=(1, 0.03, 0.015), strength=3.0)
mouth = C.material("Mouth", (0.12, 0.0, 0.01), 0.4)
teeth = C.material("Teeth", (0.85, 0.82, 0.7), 0.3)
band = C.material("CapBand", (0.75, 0.08, 0.12), 0.6)
D = C.deg
LOD1_RATIO = 0.28  # of the full figure's triangles, for ice_cream_man.lod1.glb

parts = []


def rig(obj, bone):
    """Ties a rigid part (a limb segment, the head) to one bone after the automatic weights."""
    g = obj.vertex_groups.new(name="tie:" + bone)
    g.add([v.index for v in obj.data.vertices], 1.0, "REPLACE")
    return obj


# Legs: trousers from hip to ankle; shoes pointing forward (-y).
for side, s in ((1, "L"), (-1, "R")):
    x = 0.1 * side
    parts.append(rig(C.cyl("Thigh", 0.075, 0.5, (x, 0, 0.74), white, verts=14, radius2=0.085, subdiv=1), "Thigh." + s))
    parts.append(rig(C.cyl("Shin", 0.06, 0.55, (x, 0, 0.33), white, verts=14, radius2=0.072, subdiv=1), "Shin." + s))
    parts.append(rig(C.box("Shoe", (0.1, 0.26, 0.08), (x, -0.05, 0.04), shoe, bevel=0.02), "Foot." + s))
# Torso: a narrow coat, tapering to the waist.
# A long white coat to the knees: his silhouette in a doorway.
parts.append(C.cyl("Coat", 0.2, 0.42, (0, 0, 1.42), white, verts=24, radius2=0.19, scale=(1, 0.6, 1), subdiv=1))
parts.append(C.cyl("Skirt", 0.25, 0.62, (0, 0, 0.92), white, verts=24, radius2=0.19, scale=(1, 0.62, 1), subdiv=1))
parts.append(rig(C.cyl("Shoulders", 0.075, 0.56, (0, 0, 1.6), white, rot=(0, D(90), 0), verts=16, scale=(1, 0.8, 1),
                       subdiv=1), "Chest"))
for side in (1, -1):
    parts.append(rig(C.box("Button", (0.02, 0.01, 0.02), (0.06 * side, -0.125, 1.5), teeth), "Chest"))
# Apron: a slightly curved sheet over the front, waist to chest.
parts.append(C.box("Apron", (0.34, 0.012, 0.7), (0, -0.16, 1.02), apron, rot=(D(-4), 0, 0)))
parts.append(rig(C.box("ApronBib", (0.24, 0.012, 0.22), (0, -0.125, 1.45), apron), "Chest"))
# Arms: long, hanging to mid-thigh; gloved hands.
for side, s in ((1, "L"), (-1, "R")):
    x = 0.27 * side
    parts.append(rig(C.cyl("UpperArm", 0.055, 0.4, (x, 0, 1.4), white, verts=12, radius2=0.06, subdiv=1),
                     "UpperArm." + s))
    parts.append(rig(C.cyl("ForeArm", 0.045, 0.4, (x * 1.02, 0, 1.0), white, verts=12, radius2=0.052, subdiv=1),
                     "ForeArm." + s))
    parts.append(rig(C.sphere("Glove", 0.06, (x * 1.03, -0.01, 0.74), glove, scale=(0.7, 0.9, 1.5), segments=12),
                     "Hand." + s))
    for f in range(3):
        parts.append(rig(C.cyl("Finger", 0.012, 0.11, (x * 1.03 + (f - 1) * 0.018 * side, -0.03, 0.64), glove,
                               verts=6), "Hand." + s))
# Neck and head: a long neck, an egg of a face.
parts.append(C.cyl("Neck", 0.045, 0.16, (0, 0, 1.72), skin, verts=12))
head = C.sphere("Head", 0.12, (0, -0.01, 1.92), skin, scale=(0.95, 1.0, 1.28), segments=24, rings=16)
parts.append(head)
for side in (1, -1):
    parts.append(C.sphere("Eye", 0.021, (0.045 * side, -0.117, 1.955), eyes, scale=(1.2, 0.5, 0.8), segments=10,
                          rings=6))
    parts.append(C.sphere("Ear", 0.03, (0.115 * side, 0, 1.93), skin, scale=(0.4, 0.8, 1.2), segments=8, rings=6))
# The fixed smile: a wide flat arc, teeth inside it.
smile = C.torus("Smile", 0.055, 0.011, (0, -0.108, 1.865), mouth, rot=(D(90), 0, 0), scale=(1.25, 1, 0.55))
bpy.context.view_layer.objects.active = smile
bpy.ops.object.mode_set(mode="EDIT")
bpy.ops.mesh.select_all(action="DESELECT")
bpy.ops.object.mode_set(mode="OBJECT")
for v in smile.data.vertices:
    v.select = v.co.z > 1.868  # keep the lower half: a grin
bpy.ops.object.mode_set(mode="EDIT")
bpy.ops.mesh.delete(type="VERT")
bpy.ops.object.mode_set(mode="OBJECT")
parts.append(smile)
parts.append(C.box("Teeth", (0.1, 0.01, 0.014), (0, -0.112, 1.852), teeth))
# The cap: a small white soda-jerk cap with a red band and a short peak.
parts.append(C.cyl("Cap", 0.105, 0.08, (0, 0.0, 2.1), white, verts=24, radius2=0.095))
parts.append(C.cyl("CapBand", 0.108, 0.025, (0, 0.0, 2.07), band, verts=24))
parts.append(C.cyl("Peak", 0.09, 0.012, (0, -0.07, 2.065), white, verts=20, scale=(1, 0.7, 1)))
# Bow tie.
for side in (1, -1):
    parts.append(C.cyl("Bow", 0.03, 0.06, (0.03 * side, -0.09, 1.66), band, rot=(0, D(90 * side), 0), verts=8,
                       radius2=0.005))

body = C.join("IceCreamMan", parts)
print("triangles", C.triangles(body))

# ---- armature
bpy.ops.object.armature_add(enter_editmode=True, location=(0, 0, 0))
arm = bpy.context.active_object
arm.name = "Rig"
eb = arm.data.edit_bones
eb.remove(eb[0])


def bone(name, head, tail, parent=None, connect=False):
    b = eb.new(name)
    b.head = Vector(head)
    b.tail = Vector(tail)
    b.roll = 0
    if parent:
        b.parent = eb[parent]
        b.use_connect = connect
    return b


bone("Root", (0, 0, 0), (0, 0.2, 0))
bone("Hips", (0, 0, 0.95), (0, 0, 1.1), "Root")
bone("Spine", (0, 0, 1.1), (0, 0, 1.36), "Hips", True)
bone("Chest", (0, 0, 1.36), (0, 0, 1.64), "Spine", True)
bone("Neck", (0, 0, 1.64), (0, 0, 1.8), "Chest", True)
bone("Head", (0, 0, 1.8), (0, 0, 2.1), "Neck", True)
for s, x in (("L", 1), ("R", -1)):
    bone("Shoulder." + s, (0.04 * x, 0, 1.6), (0.25 * x, 0, 1.6), "Chest")
    bone("UpperArm." + s, (0.27 * x, 0, 1.6), (0.27 * x, 0, 1.2), "Shoulder." + s)
    bone("ForeArm." + s, (0.27 * x, 0, 1.2), (0.277 * x, 0, 0.8), "UpperArm." + s, True)
    bone("Hand." + s, (0.277 * x, 0, 0.8), (0.28 * x, 0, 0.6), "ForeArm." + s, True)
    bone("Thigh." + s, (0.1 * x, 0, 0.97), (0.1 * x, 0, 0.5), "Hips")
    bone("Shin." + s, (0.1 * x, 0, 0.5), (0.1 * x, 0, 0.08), "Thigh." + s, True)
    bone("Foot." + s, (0.1 * x, 0, 0.08), (0.1 * x, -0.16, 0.03), "Shin." + s, True)
bpy.ops.object.mode_set(mode="OBJECT")
arm.data.bones["Root"].use_deform = False

# Automatic weights, then the rigid parts (head pieces, cap, shoes) tied to one bone each.
bpy.ops.object.select_all(action="DESELECT")
body.select_set(True)
arm.select_set(True)
bpy.context.view_layer.objects.active = arm
bpy.ops.object.parent_set(type="ARMATURE_AUTO")
groups = {g.name: g for g in body.vertex_groups}


def tie(pred, bone_name):
    idx = [v.index for v in body.data.vertices if pred(v)]
    for g in body.vertex_groups:
        g.remove(idx)
    groups[bone_name].add(idx, 1.0, "REPLACE")


tie(lambda v: v.co.z > 1.79, "Head")
for g in [g for g in body.vertex_groups if g.name.startswith("tie:")]:
    members = {v.index for v in body.data.vertices for e in v.groups if e.group == g.index}
    tie(lambda v, m=members: v.index in m, g.name[4:])
    body.vertex_groups.remove(g)
# Any vertex the heat solver left without weights follows the nearest bone.
bones = [(b.name, (arm.matrix_world @ b.head_local + arm.matrix_world @ b.tail_local) / 2)
         for b in arm.data.bones if b.use_deform]
for v in body.data.vertices:
    if sum(g.weight for g in v.groups) < 1e-3:
        name = min(bones, key=lambda nb: (nb[1] - v.co).length)[0]
        groups[name].add([v.index], 1.0, "REPLACE")

# ---- clips
pb = arm.pose.bones
for p in pb:
    p.rotation_mode = "XYZ"
arm.animation_data_create()


def clip(name, length, keys):
    """keys: {frame: {bone: (rx, ry, rz) degrees, or ("loc", (x, y, z))}}."""
    act = bpy.data.actions.new(name)
    arm.animation_data.action = act
    for p in pb:
        p.rotation_euler = (0, 0, 0)
        p.location = (0, 0, 0)
    touched = set()
    for frame in sorted(keys):
        for b, value in keys[frame].items():
            touched.add(b)
    for frame in sorted(keys):
        for b in touched:
            p = pb[b]
            spec = keys[frame].get(b)
            if spec is None:
                continue
            if spec[0] == "loc":
                p.location = spec[1]
                p.keyframe_insert("location", frame=frame)
            else:
                p.rotation_euler = tuple(D(a) for a in spec)
                p.keyframe_insert("rotation_euler", frame=frame)
    for fc in act.fcurves:
        for k in fc.keyframe_points:
            k.interpolation = "BEZIER"
    track = arm.animation_data.nla_tracks.new()
    track.name = name
    track.strips.new(name, 1, act)
    arm.animation_data.action = None
    act.use_fake_user = True


def cycle(frames, f):
    """Keys at frames 1 .. frames + 1 (the last equal to the first)."""
    return {1 + i * frames // 4: f(i) for i in range(5)}


# Idle: slow breathing, the head tilting as if listening; arms hang long.
clip("Idle", 96, {
    1: {"Chest": (0, 0, 0), "Head": (0, -8, 4), "UpperArm.L": (-4, 0, 3), "UpperArm.R": (-4, 0, -3)},
    49: {"Chest": (4, 0, 0), "Head": (6, 10, -4), "UpperArm.L": (-7, 0, 4), "UpperArm.R": (-7, 0, -4)},
    97: {"Chest": (0, 0, 0), "Head": (0, -8, 4), "UpperArm.L": (-4, 0, 3), "UpperArm.R": (-4, 0, -3)},
})


# Walk: slow and heavy, a long stride, shoulders forward, arms swinging late.
def walk(i):
    s = [1, 0, -1, 0, 1][i]
    up = [0, 1, 0, 1, 0][i]
    return {
        "Thigh.L": (-28 * s, 0, 0), "Thigh.R": (28 * s, 0, 0),
        "Shin.L": (10 + 30 * max(-s, 0) + 20 * up, 0, 0), "Shin.R": (10 + 30 * max(s, 0) + 20 * up, 0, 0),
        "Foot.L": (-10 * s, 0, 0), "Foot.R": (10 * s, 0, 0),
        "UpperArm.L": (20 * s, 0, 4), "UpperArm.R": (-20 * s, 0, -4),
        "ForeArm.L": (-10, 0, 0), "ForeArm.R": (-10, 0, 0),
        "Spine": (8, 4 * s, 0), "Head": (-4, -3 * s, 0),
        "Hips": ("loc", (0, -0.03 * up, 0)),
    }


clip("Walk", 32, cycle(32, walk))


# Run: upright and fast, knees high, arms pumping bent.
def run(i):
    s = [1, 0, -1, 0, 1][i]
    up = [0, 1, 0, 1, 0][i]
    return {
        "Thigh.L": (-55 * s, 0, 0), "Thigh.R": (55 * s, 0, 0),
        "Shin.L": (20 + 70 * max(-s, 0) + 40 * up, 0, 0), "Shin.R": (20 + 70 * max(s, 0) + 40 * up, 0, 0),
        "UpperArm.L": (45 * s, 0, 6), "UpperArm.R": (-45 * s, 0, -6),
        "ForeArm.L": (-70, 0, 0), "ForeArm.R": (-70, 0, 0),
        "Spine": (6, 6 * s, 0), "Chest": (4, 0, 0), "Head": (-6, 0, 0),
        "Hips": ("loc", (0, 0.05 * up, 0)),
    }


clip("Run", 16, cycle(16, run))
# Attack: both long arms up and reaching, a lunge, then a downward swipe.
clip("Attack", 24, {
    1: {"UpperArm.L": (-20, 0, 10), "UpperArm.R": (-20, 0, -10), "ForeArm.L": (-20, 0, 0), "ForeArm.R": (-20, 0, 0),
        "Spine": (5, 0, 0), "Head": (0, 0, 0)},
    9: {"UpperArm.L": (-160, 0, 20), "UpperArm.R": (-160, 0, -20), "ForeArm.L": (-30, 0, 0),
        "ForeArm.R": (-30, 0, 0), "Spine": (-10, 0, 0), "Head": (-15, 0, 0)},
    15: {"UpperArm.L": (-70, 0, 5), "UpperArm.R": (-70, 0, -5), "ForeArm.L": (-10, 0, 0), "ForeArm.R": (-10, 0, 0),
         "Spine": (30, 0, 0), "Head": (10, 0, 0)},
    25: {"UpperArm.L": (-20, 0, 10), "UpperArm.R": (-20, 0, -10), "ForeArm.L": (-20, 0, 0),
         "ForeArm.R": (-20, 0, 0), "Spine": (5, 0, 0), "Head": (0, 0, 0)},
})
# Search: the head turns slowly left and right, the body follows a little, one hand half up.
clip("Search", 72, {
    1: {"Head": (-5, 0, 0), "Neck": (0, 0, 0), "Chest": (0, 0, 0), "UpperArm.R": (-10, 0, 0)},
    19: {"Head": (-8, 55, 0), "Neck": (0, 15, 0), "Chest": (0, 10, 0), "UpperArm.R": (-35, 0, -10),
         "ForeArm.R": (-40, 0, 0)},
    37: {"Head": (-5, 0, 0), "Neck": (0, 0, 0), "Chest": (0, 0, 0), "UpperArm.R": (-10, 0, 0), "ForeArm.R": (0, 0, 0)},
    55: {"Head": (-8, -55, 0), "Neck": (0, -15, 0), "Chest": (0, -10, 0), "UpperArm.R": (-35, 0, -10),
         "ForeArm.R": (-40, 0, 0)},
    73: {"Head": (-5, 0, 0), "Neck": (0, 0, 0), "Chest": (0, 0, 0), "UpperArm.R": (-10, 0, 0), "ForeArm.R": (0, 0, 0)},
})
# Sit: thighs forward, shins down, hips lowered to chair height.
sit = {"Thigh.L": (-88, 0, 4), "Thigh.R": (-88, 0, -4), "Shin.L": (88, 0, 0), "Shin.R": (88, 0, 0),
       "UpperArm.L": (-30, 0, 4), "UpperArm.R": (-30, 0, -4), "ForeArm.L": (-30, 0, 0), "ForeArm.R": (-30, 0, 0),
       "Hips": ("loc", (0, -0.47, 0)), "Spine": (-4, 0, 0)}
sit2 = dict(sit, Chest=(4, 0, 0), Head=(6, 8, 0))
clip("Sit", 96, {1: sit, 49: sit2, 97: sit})
# Lie: flat on his back, arms at his sides; the chest still rises.
lie = {"Root": (-90, 0, 0), "Hips": ("loc", (0, 0, 0.0)), "Head": (10, 0, 0)}
clip("Lie", 96, {1: dict(lie, Chest=(0, 0, 0)), 49: dict(lie, Chest=(-5, 0, 0)), 97: dict(lie, Chest=(0, 0, 0))})
# Drink: the right hand brought up to the mouth, the head back.
drink = {"UpperArm.R": (-60, 0, 20), "ForeArm.R": (-110, 0, 0), "Head": (-12, 0, 0)}
clip("Drink", 48, {1: drink, 25: {"UpperArm.R": (-70, 0, 22), "ForeArm.R": (-120, 0, 0), "Head": (-25, 0, 0)},
                   49: drink})
# Cough: doubled over in jerks, a hand at the mouth.
clip("Cough", 36, {
    1: {"Spine": (10, 0, 0), "Chest": (5, 0, 0), "Head": (5, 0, 0), "UpperArm.L": (-50, 0, -10),
        "ForeArm.L": (-100, 0, 0)},
    7: {"Spine": (30, 0, 0), "Chest": (15, 0, 0), "Head": (20, 0, 0), "UpperArm.L": (-55, 0, -10),
        "ForeArm.L": (-105, 0, 0)},
    13: {"Spine": (12, 0, 0), "Chest": (5, 0, 0), "Head": (5, 0, 0), "UpperArm.L": (-50, 0, -10),
         "ForeArm.L": (-100, 0, 0)},
    19: {"Spine": (28, 0, 0), "Chest": (14, 0, 0), "Head": (18, 0, 0), "UpperArm.L": (-55, 0, -10),
         "ForeArm.L": (-105, 0, 0)},
    37: {"Spine": (10, 0, 0), "Chest": (5, 0, 0), "Head": (5, 0, 0), "UpperArm.L": (-50, 0, -10),
         "ForeArm.L": (-100, 0, 0)},
})
for p in pb:
    p.rotation_euler = (0, 0, 0)
    p.location = (0, 0, 0)

C.export("ice_cream_man.glb", animations=True)

# The level of detail the low graphics setting draws: the same figure collapsed to about a
# quarter of its triangles, before the armature so the weights follow, with the same rig and
# clips and fewer materials. The flat pieces that make his silhouette (cap, apron, shoes) survive a collapse
# well; the round ones (head, limbs) lose rings first.
# Each material is a draw call per figure, which costs more than his triangles on a software
# renderer: the small pieces take the material of their neighbours (teeth and gloves the
# uniform's, the mouth the cap band's red), leaving six.
slots = {m.name: i for i, m in enumerate(body.data.materials)}
merge = {"Teeth": "Uniform", "Gloves": "Uniform", "Mouth": "CapBand"}
for poly in body.data.polygons:
    name = body.data.materials[poly.material_index].name
    if name in merge:
        poly.material_index = slots[merge[name]]
dec = body.modifiers.new("lod1", "DECIMATE")
dec.decimate_type = "COLLAPSE"
dec.ratio = LOD1_RATIO
dec.use_symmetry = True
dec.symmetry_axis = "X"
bpy.context.view_layer.objects.active = body
bpy.ops.object.modifier_move_to_index(modifier=dec.name, index=0)
dg = bpy.context.evaluated_depsgraph_get()
low = body.evaluated_get(dg).to_mesh()
print("triangles lod1", sum(len(p.vertices) - 2 for p in low.polygons))
body.evaluated_get(dg).to_mesh_clear()
C.export("ice_cream_man.lod1.glb", animations=True)
