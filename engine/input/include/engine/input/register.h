// Registers the "input" driver command.
#pragma once

namespace engine {
void RegisterInputTypes();
}
