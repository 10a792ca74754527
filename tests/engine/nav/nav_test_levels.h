// Small levels built in code for the navigation tests: a floor, walls and crates as boxes.
#pragma once

#include <glm/glm.hpp>

#include "nav_mesh_builder.h"

namespace navtest {

using engine::nav::NavArea;
using engine::nav::TriangleSoup;

inline void Box(TriangleSoup& soup, glm::vec3 center, glm::vec3 size, NavArea area = NavArea::Walkable) {
    soup.AddBox(glm::mat4(1.f), center, size, area);
}

// 20 x 20 m floor, top at y = 0.
inline void Floor(TriangleSoup& soup, float side = 20.f) {
    Box(soup, {0.f, -0.25f, 0.f}, {side, 0.5f, side});
}

// Floor with a 12 m wall across the middle (x in [-6, 6], z in [-0.25, 0.25]): the way from z < 0 to
// z > 0 goes round one of its ends.
inline TriangleSoup WallLevel() {
    TriangleSoup soup;
    Floor(soup);
    Box(soup, {0.f, 1.f, 0.f}, {12.f, 2.f, 0.5f}, NavArea::Obstacle);
    return soup;
}

// A 3 m wide, 20 m long corridor along x, walls on both sides.
inline TriangleSoup CorridorLevel() {
    TriangleSoup soup;
    Box(soup, {0.f, -0.25f, 0.f}, {20.f, 0.5f, 3.f});
    Box(soup, {0.f, 1.f, 1.75f}, {20.f, 2.f, 0.5f}, NavArea::Obstacle);
    Box(soup, {0.f, 1.f, -1.75f}, {20.f, 2.f, 0.5f}, NavArea::Obstacle);
    return soup;
}

// Two 8 x 8 m floors with a 4 m gap between them along x.
inline TriangleSoup IslandsLevel() {
    TriangleSoup soup;
    Box(soup, {-6.f, -0.25f, 0.f}, {8.f, 0.5f, 8.f});
    Box(soup, {6.f, -0.25f, 0.f}, {8.f, 0.5f, 8.f});
    return soup;
}

}  // namespace navtest
