#include "Footsteps/FootStepEntity.h"

#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

void FootStepEntity::Bind(engine::TypeBuilder<FootStepEntity>& b) {
    b.field<&FootStepEntity::GlowTexture>("GlowTexture")
        .field<&FootStepEntity::NormalTexture>("NormalTexture")
        .field<&FootStepEntity::glowEmission>("glowEmission")
        .field<&FootStepEntity::normalEmission>("normalEmission")
        .field<&FootStepEntity::mainMaterial>("mainMaterial")
        .op<&FootStepEntity::Glow>("Glow")
        .op<&FootStepEntity::Normalize>("Normalize");
}

// Taken at creation rather than before the first frame: the trail lights its first print
// in its own start-up, which may come before this one's.
void FootStepEntity::OnCreate() { mainMaterial = GetComponent<engine::MeshRenderer>(); }

engine::MeshRenderer* FootStepEntity::Material() {
    if (!mainMaterial) mainMaterial = GetComponent<engine::MeshRenderer>();
    engine::MeshRenderer* m = mainMaterial.get();
    if (!m) engine::LogError("{}: FootStepEntity needs a MeshRenderer", object().path());
    return m;
}

void FootStepEntity::Glow() {
    if (engine::MeshRenderer* m = Material()) {
        m->SetTexture(GlowTexture);
        m->SetEmission(glowEmission);
    }
}

void FootStepEntity::Normalize() {
    if (engine::MeshRenderer* m = Material()) {
        m->SetTexture(NormalTexture);
        m->SetEmission(normalEmission);
    }
}

}  // namespace game
