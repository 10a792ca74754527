#include "NewScripts/Splash.h"

#include "NewScripts/ServiceRefs.h"
#include "engine/core/registry.h"
#include "engine/scene/scene.h"

namespace game {

void Splash::OnStart() { InvokeRepeating("LoadScene", 2.f, 3.f); }

void Splash::LoadScene() {
    svc::LogEvent("Splash:Started");
    // A menu that takes longer than the repetition is simply asked for again.
    engine::Scenes::LoadAsync(1);
}

void Splash::Bind(engine::TypeBuilder<Splash>& b) { b.op<&Splash::LoadScene>("LoadScene"); }

}  // namespace game
