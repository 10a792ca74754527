// Registers AnimationController, its records and enums, and Ease.
#pragma once

namespace engine {
void RegisterAnimTypes();
}
