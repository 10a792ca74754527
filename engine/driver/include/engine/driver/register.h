// Registers what the automation driver offers besides its built-in commands: the
// LifecycleProbe component (lifecycle_probe.h), for the probe scene and the tests.
#pragma once

namespace engine {
void RegisterDriverTypes();
}
