// Registers every module's component types and driver commands. The app and the
// end-to-end tests call it once at start-up.
#pragma once

namespace app {
void RegisterModules();
}
