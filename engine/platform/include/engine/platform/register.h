// The module's registration function (no component types): the driver command
// {"cmd":"platform"} with reachability, forced offline, keep-screen-on, quit
// requested and the links opened so far.
#pragma once

namespace engine {
void RegisterPlatformTypes();
}
