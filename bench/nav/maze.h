// A 100 x 100 m maze of 10 x 10 cells (10 m each), carved by a seeded depth-first walk so every run
// builds the same level; walls are 0.5 m thick, 2 m high obstacle boxes on a floor slab.
#pragma once

#include <array>
#include <random>
#include <vector>

#include "nav_mesh_builder.h"

namespace navbench {

inline constexpr int kCells = 10;
inline constexpr float kCell = 10.f;
inline constexpr float kSide = kCells * kCell;

// One box of the maze: the floor slab (walkable) or a wall (obstacle).
struct MazeBox {
    glm::vec3 center, size;
    bool walkable;
};

// The boxes of the maze, floor first; scene-object benchmarks build their level from these.
inline std::vector<MazeBox> MazeBoxes(unsigned seed = 7) {
    std::vector<MazeBox> boxes;
    boxes.push_back({{0.f, -0.25f, 0.f}, {kSide, 0.5f, kSide}, true});

    // open[x][z][0]: the wall east of cell (x, z) is gone; [1]: the wall north of it.
    std::vector<std::array<bool, 2>> open(kCells * kCells, {false, false});
    std::vector<bool> seen(kCells * kCells, false);
    std::mt19937 rng(seed);
    std::vector<int> stack{0};
    seen[0] = true;
    while (!stack.empty()) {
        const int c = stack.back();
        const int x = c % kCells, z = c / kCells;
        int next[4], n = 0;
        if (x > 0 && !seen[c - 1]) next[n++] = c - 1;
        if (x + 1 < kCells && !seen[c + 1]) next[n++] = c + 1;
        if (z > 0 && !seen[c - kCells]) next[n++] = c - kCells;
        if (z + 1 < kCells && !seen[c + kCells]) next[n++] = c + kCells;
        if (n == 0) {
            stack.pop_back();
            continue;
        }
        const int to = next[rng() % static_cast<unsigned>(n)];
        if (to == c + 1) open[c][0] = true;
        if (to == c - 1) open[to][0] = true;
        if (to == c + kCells) open[c][1] = true;
        if (to == c - kCells) open[to][1] = true;
        seen[to] = true;
        stack.push_back(to);
    }
    const float half = kSide * 0.5f;
    auto wall = [&](glm::vec3 center, glm::vec3 size) { boxes.push_back({center, size, false}); };
    for (int z = 0; z < kCells; ++z) {
        for (int x = 0; x < kCells; ++x) {
            const int c = z * kCells + x;
            const float cx = -half + (x + 0.5f) * kCell, cz = -half + (z + 0.5f) * kCell;
            if (x + 1 < kCells && !open[c][0]) wall({cx + kCell * 0.5f, 1.f, cz}, {0.5f, 2.f, kCell + 0.5f});
            if (z + 1 < kCells && !open[c][1]) wall({cx, 1.f, cz + kCell * 0.5f}, {kCell + 0.5f, 2.f, 0.5f});
        }
    }
    // The outer walls.
    wall({0.f, 1.f, half}, {kSide, 2.f, 0.5f});
    wall({0.f, 1.f, -half}, {kSide, 2.f, 0.5f});
    wall({half, 1.f, 0.f}, {0.5f, 2.f, kSide});
    wall({-half, 1.f, 0.f}, {0.5f, 2.f, kSide});
    return boxes;
}

inline engine::nav::TriangleSoup Maze(unsigned seed = 7) {
    using engine::nav::NavArea;
    engine::nav::TriangleSoup soup;
    const glm::mat4 id(1.f);
    for (const MazeBox& b : MazeBoxes(seed))
        soup.AddBox(id, b.center, b.size, b.walkable ? NavArea::Walkable : NavArea::Obstacle);
    return soup;
}

// Start and goal of agent i of n: spread along the west and east columns of cells, so every agent
// crosses the whole maze.
inline glm::vec3 West(int i, int n) {
    const float half = kSide * 0.5f;
    return {-half + kCell * 0.5f + static_cast<float>(i % 3 - 1) * 2.f, 0.f,
            -half + (static_cast<float>(i) + 0.5f) * (kSide / static_cast<float>(n))};
}
inline glm::vec3 East(int i, int n) {
    glm::vec3 p = West(i, n);
    p.x = -p.x;
    return p;
}

}  // namespace navbench
