#!/usr/bin/env python3
"""Writes content/templates/level_hunted.json: the depot of the hunted night.

The layout is hand-placed here rather than typed as JSON because its rooms share walls,
doorways and lamp rows; change a number and run this script again (python3
tools/levels/hunted_level.py). The output is committed, so playing needs no Python.

Plan (metres, x east, z north; the depot spans x -18..18, z -14..14):
  a central hall (x -6..6) from the south door to the north wall, with the player's start;
  two rooms west of it (cold store south, workshop north) and two east (office north,
  loading bay south), each reached from the hall by a 2 m doorway and from its neighbour.
Three keys lie in three rooms, each on one of several shelves, crates or desks that could
hold it; he walks one of three rounds that the tension director picks between."""
import json
import os

H = 3.2  # wall height
T = 0.3  # wall thickness
WALL = [0.17, 0.16, 0.15]
TRIM = [0.1, 0.09, 0.085]
PROP = [0.22, 0.2, 0.17]


def block(name, pos, scale, color=None):
    o = {"template": "block", "name": name, "position": pos, "scale": scale}
    if color:
        o["fields"] = {"MeshRenderer": {"color": color}}
    return o


def wall_x(name, x, z0, z1, gaps):
    """A wall along z at x, from z0 to z1, with doorways (centre, width) cut out."""
    out, z, i = [], z0, 0
    for c, w in sorted(gaps) + [(z1 + 1e9, 0)]:
        end = min(c - w / 2, z1)
        if end - z > 0.05:
            out.append(block(f"{name}_{i}", [x, H / 2, (z + end) / 2], [T, H, end - z], WALL))
            i += 1
        z = c + w / 2
        if z >= z1:
            break
    return out


def wall_z(name, z, x0, x1, gaps):
    out, x, i = [], x0, 0
    for c, w in sorted(gaps) + [(x1 + 1e9, 0)]:
        end = min(c - w / 2, x1)
        if end - x > 0.05:
            out.append(block(f"{name}_{i}", [(x + end) / 2, H / 2, z], [end - x, H, T], WALL))
            i += 1
        x = c + w / 2
        if x >= x1:
            break
    return out


def waypoint(name, pos, wait=0.0):
    comp = {"type": "EnemyWayPointBehaviour", "TaskOnWayPoint": "WAIT" if wait else "NONE"}
    if wait:
        comp["WaitTime"] = wait
    return {"name": name, "position": pos, "components": [comp]}


def route(name, points):
    return {"name": name, "children": [waypoint(f"W{i}", p, w) for i, (p, w) in enumerate(points)]}


def key(name, pos):
    return {
        "name": name, "tag": "pick", "active": False, "position": pos,
        "components": [{"type": "BoxCollider", "isTrigger": True, "size": [0.6, 0.6, 0.6]},
                       {"type": "NavigationMarker", "enabled": False, "offset": [0, 0.4, 0]}],
        "children": [{"name": "Model", "scale": [0.22, 0.05, 0.1],
                      "components": [{"type": "MeshRenderer", "mesh": "box", "color": [0.6, 0.55, 0.3],
                                      "emission": [0.4, 0.34, 0.1]}]}]}


def lamp(name, pos):
    return {"template": "lamp", "name": name, "position": pos}


geometry = [
    block("Floor", [0, -0.1, 0], [36.6, 0.2, 28.6], [0.085, 0.085, 0.095]),
    {"name": "Ceiling", "static": True, "position": [0, H + 0.1, 0], "scale": [36.6, 0.2, 28.6],
     "components": [{"type": "MeshRenderer", "mesh": "box", "color": [0.05, 0.05, 0.06]}]},
    block("WallN", [0, H / 2, 14.15], [36.6, H, T]),
    block("WallS", [0, H / 2, -14.15], [36.6, H, T]),
    block("WallE", [18.15, H / 2, 0], [T, H, 28.6]),
    block("WallW", [-18.15, H / 2, 0], [T, H, 28.6]),
]
# Hall to the west rooms and to the east rooms, and the walls between north and south rooms.
geometry += wall_x("HallWestWall", -6, -14, 14, [(-8, 2.2), (6, 2.2)])
geometry += wall_x("HallEastWall", 6, -14, 14, [(-4, 2.2), (9, 2.2)])
geometry += wall_z("WestSplit", 0, -18, -6, [(-12, 2.2)])
geometry += wall_z("EastSplit", 0.5, 6, 18, [(12, 2.2)])
# Skirting trim along the hall, so its walls read as a room's and not as boxes.
geometry += [block("TrimW", [-5.8, 0.08, 0], [0.08, 0.16, 28], TRIM),
             block("TrimE", [5.8, 0.08, 0], [0.08, 0.16, 28], TRIM)]

# Likely places: every room has several; one in each of three rooms holds a key.
props = [
    # cold store (south-west)
    block("ColdShelfA", [-17.3, 1.0, -11], [1.0, 2.0, 3.0], PROP),
    block("ColdShelfB", [-17.3, 1.0, -5], [1.0, 2.0, 3.0], PROP),
    block("ColdCrate", [-10, 0.5, -12.5], [1.2, 1.0, 1.2], PROP),
    # workshop (north-west)
    block("Bench", [-12, 0.45, 13.2], [4.0, 0.9, 1.0], PROP),
    block("ToolCrateA", [-16.8, 0.5, 8], [1.2, 1.0, 1.2], PROP),
    block("ToolCrateB", [-9, 0.5, 3], [1.2, 1.0, 1.2], PROP),
    # office (north-east)
    block("DeskA", [15, 0.4, 11.5], [2.4, 0.8, 1.2], PROP),
    block("DeskB", [9.5, 0.4, 3.5], [2.4, 0.8, 1.2], PROP),
    block("Cabinet", [17.3, 1.0, 5], [1.0, 2.0, 2.0], PROP),
    # loading bay (south-east)
    block("Pallet1", [10, 0.3, -11], [2.0, 0.6, 2.0], PROP),
    block("Pallet2", [15, 0.6, -7], [2.0, 1.2, 2.0], PROP),
    # hall: stacks to break his line of sight
    block("HallStackA", [-2.5, 1.2, 2], [1.4, 2.4, 1.4], PROP),
    block("HallStackB", [2.5, 1.2, -5], [1.4, 2.4, 1.4], PROP),
    block("HallStackC", [1.5, 1.2, 9], [1.4, 2.4, 1.4], PROP),
]

# Lockers to hide in, one in each wing and one in the hall; each faces into its room (+z of the
# locker is its door).
def locker(name, pos, yaw):
    return {"template": "locker", "name": name, "position": pos, "rotation": [0, yaw, 0]}


lockers = [locker("LockerCold", [-17.4, 0, -2], 90), locker("LockerShop", [-8.5, 0, 13.4], 180),
           locker("LockerOffice", [17.4, 0, 2.5], -90), locker("LockerBay", [8.5, 0, -13.4], 0),
           locker("LockerHall", [-5.4, 0, -11.5], 90)]

lamps = [lamp("LampHallS", [0, 2.9, -10]), lamp("LampHallN", [0, 2.9, 6]),
         lamp("LampCold", [-12, 2.9, -7]), lamp("LampShop", [-12, 2.9, 7]),
         lamp("LampOffice", [12, 2.9, 8]), lamp("LampBay", [12, 2.9, -7])]

# His rounds, all inside the depot's rooms; waits at room centres so a careful player can time
# a dash past a doorway.
enemy = {
    "name": "Enemy",
    "children": [
        {"name": "Start", "position": [12, 0, 10]},
        route("RouteEast", [([12, 0, 10], 3), ([3, 0, 9], 0), ([9, 0, -4], 0), ([12, 0, -7], 3)]),
        route("RouteWest", [([-12, 0, 8], 3), ([-3, 0, 6], 0), ([-9, 0, -8], 0), ([-12, 0, -7], 3)]),
        route("RouteHall", [([0, 0, 11], 2), ([-3.5, 0, 4], 0), ([0, 0, -2], 2), ([3.5, 0, 4], 0)]),
    ],
}

tasks = [
    {"taskStatement": "Dawn is hours away and he is hunting. Three keys open the gate: search the "
                      "cold store's shelves and crates for the first. Running and doors make noise.",
     "pickable": {"ref": "Key1"}, "Playerpos": {"ref": "Spawn"}, "isSpwanAble": True,
     "isTaskPickable": True, "isHint": True},
    {"taskStatement": "Two keys left. The office desks hold the next one.",
     "pickable": {"ref": "Key2"}, "isTaskPickable": True, "isHint": True},
    {"taskStatement": "One key left. Try the workshop's bench and tool crates.",
     "pickable": {"ref": "Key3"}, "isTaskPickable": True, "isHint": True},
    {"taskStatement": "The gate opens at dawn. Keep out of his sight until then.", "isLast": True},
]

level = {
    "_": "The hunted night: generated by tools/levels/hunted_level.py; edit the script, not this file.",
    "name": "Hunted",
    "components": [
        {"type": "LevelModel_Handler", "wayPoint": {"ref": "Enemy/RouteEast"}, "Initialpoint": {"ref": "Enemy/Start"},
         "containsCutScene": False, "tasks": tasks},
        {"type": "LevelLook", "look": {"asset": "looks/hunted.json"}},
        {"type": "LevelAtmosphere", "fogDensity": 0.05},
        {"type": "DawnCountdown", "NightLength": 240},
        {"type": "NoiseHearing"},
        {"type": "TensionDirector",
         "Routes": [{"ref": "Enemy/RouteHall"}, {"ref": "Enemy/RouteEast"}, {"ref": "Enemy/RouteWest"}]},
    ],
    "children": [
        enemy,
        {"name": "Geometry", "static": True, "children": geometry + props},
        {"name": "Lamps", "children": lamps},
        {"name": "Lockers", "children": lockers},
        {"name": "Moonlight", "rotation": [50, 30, 0],
         "components": [{"type": "Light", "kind": "directional", "color": [0.45, 0.55, 0.8], "intensity": 0.12}]},
        {"name": "Spawn", "position": [0, 0, -12], "rotation": [0, 0, 0]},
        key("Key1", [-10, 1.05, -12.5]),
        key("Key2", [9.5, 0.85, 3.5]),
        key("Key3", [-16.8, 1.05, 8]),
    ],
}

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "..", "content", "templates", "level_hunted.json")
with open(out, "w") as f:
    json.dump(level, f, indent=1)
    f.write("\n")
print("wrote", os.path.relpath(out))
