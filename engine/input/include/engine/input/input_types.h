// Plain input types shared by the public interface and its internals.
#pragma once

namespace engine {

// Locked: hidden cursor, mouse motion looks and the left button fires. None: a free pointer.
enum class CursorLock { None, Locked };

// What one finger on a touch screen does.
enum class TouchPhase { Down, Move, Up };

}  // namespace engine
