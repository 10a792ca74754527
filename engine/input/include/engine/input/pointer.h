// The pointers the UI routes, as the input module reports them each frame.
#pragma once

#include <cstdint>

#include "engine/core/math.h"

namespace engine::input {

// One pointer the UI can route: the mouse (when the cursor is free) or one finger.
struct Pointer {
    int64_t id = 0;         // kMousePointer or a finger id
    Vec2 pos{0.f};          // window coordinates [px, y down]
    Vec2 pressPos{0.f};     // where it last went down: a quick swipe may move on in the same frame
    Vec2 liftPos{0.f};      // where it last went up: it may come down elsewhere in the same frame
    Vec2 delta{0.f};        // movement this frame [px]
    bool held = false;      // down at the end of the frame's events
    bool pressed = false;   // went down this frame
    bool released = false;  // went up this frame
};
inline constexpr int64_t kMousePointer = -1;

}  // namespace engine::input
