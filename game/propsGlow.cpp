/*
 * Exposes the glow settings to scene data; the current intensity and direction are read-only there
 * and keep their initial 0 and true.
 */
#include "propsGlow.h"

#include "engine/core/registry.h"

namespace game {

void propsGlow::Bind(engine::TypeBuilder<propsGlow>& b) {
    b.field<&propsGlow::minIntensity>("minIntensity")
        .field<&propsGlow::maxIntensity>("maxIntensity")
        .field<&propsGlow::glowSpeed>("glowSpeed")
        .field<&propsGlow::material>("material")
        .readonly<&propsGlow::intensityNow>("currentIntensity")
        .readonly<&propsGlow::increasingNow>("isIncreasing");
}

}  // namespace game
