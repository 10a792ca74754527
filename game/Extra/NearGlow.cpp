/*
 * Each late frame raises the emission of nearby targets by how close the player is and puts the
 * others back. Gather() refreshes the targets, and OnLateFrame() measures them and lights the
 * renderers under them. lit_ holds the emission a renderer had before its first glow, and each new
 * value is worked out from that base, so the glow does not pile up from frame to frame. Disabling
 * or destroying the component hands the bases back through Restore().
 */
#include "Extra/NearGlow.h"

#include <algorithm>
#include <cmath>

#include "NewScripts/LevelModel_Handler.h"
#include "NewScripts/PlayerFunctionalities.h"

namespace game {

using engine::MeshRenderer;
using engine::Ref;
using engine::SceneObject;

namespace {
constexpr uint64_t kGatherEvery = 15;  // frames between looks for goals that came and went
}

// Holds references rather than pointers, because a target may go away before the next gathering.
void NearGlow::Gather() {
    targets_.clear();
    if (const LevelModel_Handler* m = LevelModel_Handler::lmh.get())
        if (const LevelModel_Handler::Tasks* t = m->CurrentTaskOrNull())
            if (SceneObject* item = t->pickable.get(); item && item->activeInHierarchy())
                targets_.push_back(Ref<SceneObject>(item));
    for (SceneObject* goal : engine::World::Current().FindWithTag("out"))
        if (goal->activeInHierarchy()) targets_.push_back(Ref<SceneObject>(goal));
}

// An object that is out of range or not a target has no entry and reads as 0.
float NearGlow::GlowOf(const SceneObject* o) const {
    for (const auto& [obj, k] : strength_)
        if (obj == o) return k;
    return 0.f;
}

void NearGlow::OnLateFrame() {
    const LevelModel_Handler* m = LevelModel_Handler::lmh.get();
    const int task = m ? m->currentTask : -1;
    const uint64_t frame = engine::Time::frameCount();
    // A change of task gathers at once, so the new item does not wait up to 15 frames; targets
    // switched off in between are skipped below.
    if (frame >= nextGather_ || task != lastTask_) {
        Gather();
        nextGather_ = frame + kGatherEvery;
        lastTask_ = task;
    }
    const PlayerFunctionalities* view = PlayerFunctionalities::Instance.get();
    // Marks are cleared first, so whatever this frame does not light is restored at the end, also
    // when there is no player or range is 0.
    for (Lit& l : lit_) l.seen = false;
    strength_.clear();
    if (view && range > 0.f) {
        const engine::Vec3 eye = view->transform().position();
        // The sine is brought to 0..1 and scaled by pulse: with 0.3 the factor swings between 0.7
        // and 1.
        const float breathe =
            1.f - pulse + pulse * (0.5f + 0.5f * std::sin(float(engine::Time::time()) * 3.f));
        for (const Ref<SceneObject>& ref : targets_) {
            SceneObject* o = ref.get();
            if (!o || !o->activeInHierarchy()) continue;
            const float d = glm::length(o->transform().position() - eye);
            // Falls off in a straight line: with a range of 4, a target at 1 m gets 0.75 and one
            // at 4 m gets 0.
            const float k = std::clamp(1.f - d / range, 0.f, 1.f);
            if (k <= 0.f) continue;
            strength_.push_back({o, k});
            const float g = k * breathe;
            for (MeshRenderer* r : o->GetComponentsInChildren<MeshRenderer>()) {
                auto it = std::find_if(lit_.begin(), lit_.end(),
                                       [&](const Lit& l) { return l.renderer.get() == r; });
                if (it == lit_.end()) {
                    // The base must be read before SetEmission() below, or the glow itself would
                    // be saved as the renderer's own emission.
                    lit_.push_back({Ref<MeshRenderer>(r), r->emission, false});
                    // push_back may move the vector's storage, so the iterator is taken anew.
                    it = lit_.end() - 1;
                }
                it->seen = true;
                const engine::Color& b = it->base;
                r->SetEmission({b.r + color.r * g, b.g + color.g * g, b.b + color.b * g, b.a});
            }
        }
    }
    // Out of reach (or gone): back to their own emission.
    std::erase_if(lit_, [](const Lit& l) {
        if (l.seen) return false;
        if (MeshRenderer* r = l.renderer.get()) r->SetEmission(l.base);
        return true;
    });
}

void NearGlow::Restore() {
    for (const Lit& l : lit_)
        if (MeshRenderer* r = l.renderer.get()) r->SetEmission(l.base);
    lit_.clear();
    strength_.clear();
}

void NearGlow::OnDisabled() { Restore(); }
void NearGlow::OnDestroyed() { Restore(); }

void NearGlow::Bind(engine::TypeBuilder<NearGlow>& b) {
    b.field<&NearGlow::range>("range").field<&NearGlow::color>("color").field<&NearGlow::pulse>("pulse");
}

}  // namespace game
