// Shared state of the render components and the render system (module-internal).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/render/render.h"

namespace engine::render {

inline glm::vec4 ToVec(const Color& c) { return {c.r, c.g, c.b, c.a}; }

struct RenderState {
    // Enabled components on active objects, in the order they were enabled.
    std::vector<Camera*> cameras;
    std::vector<MeshRenderer*> renderers;
    std::vector<Light*> lights;
    std::vector<ParticleEffect*> effects;
    std::vector<NavigationMarker*> markers;
    int everyFrame = -1;  // -1: window mode yes, offscreen no
    int shotEvery = 0;
    std::string shotDirectory = ".";
};

RenderState& State();
System& TheSystem();
void AttachSystem();
void SyncAll();

template <typename T>
void AddTo(std::vector<T*>& list, T* c) {
    if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
    AttachSystem();
}

template <typename T>
void RemoveFrom(std::vector<T*>& list, T* c) {
    auto it = std::find(list.begin(), list.end(), c);
    if (it != list.end()) list.erase(it);
}

}  // namespace engine::render
