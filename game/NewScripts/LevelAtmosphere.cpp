/*
 * Hands the level's bound light and fog values to renderer-wide settings; nothing here puts the
 * old ones back, so they last until something sets them again.
 */
#include "NewScripts/LevelAtmosphere.h"

#include "engine/core/registry.h"
#include "engine/render/render.h"

namespace game {

void LevelAtmosphere::Bind(engine::TypeBuilder<LevelAtmosphere>& b) {
    b.field<&LevelAtmosphere::ambient>("ambient")
        .field<&LevelAtmosphere::fogDensity>("fogDensity")
        .field<&LevelAtmosphere::fogColor>("fogColor");
}

void LevelAtmosphere::OnEnabled() {
    engine::Render::SetAmbient(ambient);
    engine::Render::SetFog(fogDensity);
    engine::Render::SetFogColor(fogColor);
}

}  // namespace game
