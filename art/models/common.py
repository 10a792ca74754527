"""Shared helpers for the headless Blender scripts in art/models: a clean scene, materials
from the procedural textures, primitives placed in metres, joining and exporting .glb.

Frame: Blender is z up; a model faces -y (its front), which the glTF exporter turns into
+z, the game's forward. Feet (or the bottom of a prop) at z = 0.
"""
import math
import os
import sys

import bpy

ARGS = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
OUT_DIR = ARGS[0] if ARGS else "content/models"
TEX_DIR = ARGS[1] if len(ARGS) > 1 else "content/textures/surfaces"


def reset():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.context.scene.render.fps = 24


_materials = {}


def material(name, color=(1, 1, 1), rough=0.7, metal=0.0, tex=None, emission=None, strength=1.0):
    """A principled material; `tex` names a surface texture pair (colour + _n normal map)."""
    if name in _materials:
        return _materials[name]
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nt = m.node_tree
    bsdf = nt.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = (*color, 1)
    bsdf.inputs["Roughness"].default_value = rough
    bsdf.inputs["Metallic"].default_value = metal
    bsdf.inputs["Specular"].default_value = 0.5
    if tex:
        img = bpy.data.images.load(os.path.abspath(os.path.join(TEX_DIR, tex + ".png")))
        node = nt.nodes.new("ShaderNodeTexImage")
        node.image = img
        if color != (1, 1, 1):
            # The colour mix node (not the legacy MixRGB), which the exporter reads as the
            # texture's baseColorFactor; a tint through MixRGB is dropped on export.
            mix = nt.nodes.new("ShaderNodeMix")
            mix.data_type = "RGBA"
            mix.blend_type = "MULTIPLY"
            mix.inputs[0].default_value = 1.0
            mix.inputs[7].default_value = (*color, 1)
            nt.links.new(node.outputs["Color"], mix.inputs[6])
            nt.links.new(mix.outputs[2], bsdf.inputs["Base Color"])
        else:
            nt.links.new(node.outputs["Color"], bsdf.inputs["Base Color"])
        npath = os.path.abspath(os.path.join(TEX_DIR, tex + "_n.png"))
        if os.path.exists(npath):
            nimg = bpy.data.images.load(npath)
            nimg.colorspace_settings.name = "Non-Color"
            nnode = nt.nodes.new("ShaderNodeTexImage")
            nnode.image = nimg
            nmap = nt.nodes.new("ShaderNodeNormalMap")
            nt.links.new(nnode.outputs["Color"], nmap.inputs["Color"])
            nt.links.new(nmap.outputs["Normal"], bsdf.inputs["Normal"])
    if emission:
        bsdf.inputs["Emission"].default_value = (*emission, 1)
        bsdf.inputs["Emission Strength"].default_value = strength
    _materials[name] = m
    return m


def _finish(obj, mat, uv="cube", smooth=False, subdiv=0):
    bpy.context.view_layer.objects.active = obj
    obj.select_set(True)
    bpy.ops.object.transform_apply(location=False, rotation=True, scale=True)
    if subdiv:
        mod = obj.modifiers.new("sub", "SUBSURF")
        mod.levels = subdiv
        bpy.ops.object.modifier_apply(modifier=mod.name)
    if mat:
        obj.data.materials.clear()
        obj.data.materials.append(mat)
    bpy.ops.object.mode_set(mode="EDIT")
    bpy.ops.mesh.select_all(action="SELECT")
    if uv == "cube":
        bpy.ops.uv.cube_project(cube_size=1.0, scale_to_bounds=False)
    else:
        bpy.ops.uv.smart_project(angle_limit=1.15, island_margin=0.02)
    bpy.ops.object.mode_set(mode="OBJECT")
    if smooth:
        bpy.ops.object.shade_smooth()
    obj.select_set(False)
    return obj


def box(name, size, loc, mat, rot=(0, 0, 0), bevel=0.0, subdiv=0, uv="cube"):
    bpy.ops.mesh.primitive_cube_add(size=1, location=loc, rotation=rot)
    o = bpy.context.active_object
    o.name = name
    o.scale = size
    if bevel:
        bpy.ops.object.transform_apply(location=False, rotation=False, scale=True)
        mod = o.modifiers.new("bevel", "BEVEL")
        mod.width = bevel
        mod.segments = 2
        bpy.ops.object.modifier_apply(modifier=mod.name)
    return _finish(o, mat, uv, smooth=bool(subdiv), subdiv=subdiv)


def cyl(name, radius, depth, loc, mat, rot=(0, 0, 0), verts=16, scale=(1, 1, 1), subdiv=0, radius2=None,
        uv="cube", smooth=True):
    if radius2 is None:
        bpy.ops.mesh.primitive_cylinder_add(vertices=verts, radius=radius, depth=depth, location=loc, rotation=rot)
    else:
        bpy.ops.mesh.primitive_cone_add(vertices=verts, radius1=radius, radius2=radius2, depth=depth, location=loc,
                                        rotation=rot)
    o = bpy.context.active_object
    o.name = name
    o.scale = scale
    return _finish(o, mat, uv, smooth=smooth, subdiv=subdiv)


def sphere(name, radius, loc, mat, scale=(1, 1, 1), segments=16, rings=8, rot=(0, 0, 0), uv="smart"):
    bpy.ops.mesh.primitive_uv_sphere_add(segments=segments, ring_count=rings, radius=radius, location=loc,
                                         rotation=rot)
    o = bpy.context.active_object
    o.name = name
    o.scale = scale
    return _finish(o, mat, uv, smooth=True)


def torus(name, major, minor, loc, mat, rot=(0, 0, 0), scale=(1, 1, 1), major_seg=24, minor_seg=8):
    bpy.ops.mesh.primitive_torus_add(major_radius=major, minor_radius=minor, major_segments=major_seg,
                                     minor_segments=minor_seg, location=loc, rotation=rot)
    o = bpy.context.active_object
    o.name = name
    o.scale = scale
    return _finish(o, mat, "smart", smooth=True)


def join(name, objs):
    bpy.ops.object.select_all(action="DESELECT")
    for o in objs:
        o.select_set(True)
    bpy.context.view_layer.objects.active = objs[0]
    bpy.ops.object.join()
    o = bpy.context.active_object
    o.name = name
    return o


def triangles(obj):
    return sum(len(p.vertices) - 2 for p in obj.data.polygons)


def export(filename, animations=False):
    path = os.path.abspath(os.path.join(OUT_DIR, filename))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    bpy.ops.export_scene.gltf(
        filepath=path,
        export_format="GLB",
        export_apply=True,
        export_yup=True,
        export_texcoords=True,
        export_normals=True,
        export_tangents=False,
        export_colors=False,
        export_cameras=False,
        export_lights=False,
        export_animations=animations,
        export_skins=animations,
        export_def_bones=True,
        export_nla_strips=True,
        export_image_format="AUTO",
    )
    print("exported", path)


def deg(d):
    return math.radians(d)
