#include "Aiscripts/SpottedEdges.h"

#include <algorithm>
#include <cmath>

namespace game {

namespace {
constexpr float kPi = 3.14159265f;
// Inner edge of each band as a fraction of the screen, outer band first: stacked, they darken
// towards the edge.
constexpr float kBands[] = {0.012f, 0.025f, 0.04f, 0.06f, 0.085f, 0.115f};
}  // namespace

void SpottedEdges::Bind(engine::TypeBuilder<SpottedEdges>& b) {
    b.field<&SpottedEdges::duration>("duration")
        .field<&SpottedEdges::beats>("beats")
        .field<&SpottedEdges::strength>("strength")
        .readonly<&SpottedEdges::level>("level")
        .op<&SpottedEdges::Pulse>("Pulse");
}

SpottedEdges& SpottedEdges::Get() {
    engine::World& w = engine::World::Current();
    for (SpottedEdges* e : w.FindComponents<SpottedEdges>()) return *e;
    return *w.CreateObject("SpottedEdges")->AddComponent<SpottedEdges>();
}

void SpottedEdges::OnCreate() {
    auto* canvas = object().AddComponent<engine::Canvas>();
    canvas->sortOrder = -1;  // under the HUD and every dialog
    engine::World& w = engine::World::Current();
    bands_ = w.CreateObject("Bands", &object());
    for (float inner : kBands) {
        // left, right, bottom, top
        const engine::Vec2 mins[] = {{0.f, 0.f}, {1.f - inner, 0.f}, {0.f, 0.f}, {0.f, 1.f - inner}};
        const engine::Vec2 maxs[] = {{inner, 1.f}, {1.f, 1.f}, {1.f, inner}, {1.f, 1.f}};
        for (int side = 0; side < 4; ++side) {
            engine::SceneObject* o = w.CreateObject("Band", bands_.get());
            auto* r = o->AddComponent<engine::UIRect>();
            r->anchorMin = mins[side];
            r->anchorMax = maxs[side];
            r->size = {0.f, 0.f};
            auto* img = o->AddComponent<engine::Image>();
            img->raycastTarget = false;  // never takes a click meant for the game
            images_.emplace_back(img);
        }
    }
    Show(0.f);
}

void SpottedEdges::Pulse() { t_ = 0.f; }

void SpottedEdges::OnFrame() {
    if (t_ < 0.f) return;
    // Under a dialog (the game frozen) the edges rest; the pulse goes on where it was after.
    if (engine::Time::timeScale() <= 0) {
        if (engine::SceneObject* b = bands_.get()) b->SetActive(false);
        return;
    }
    t_ += static_cast<float>(engine::Time::deltaTime());
    if (duration <= 0.f || t_ >= duration) {
        t_ = -1.f;
        Show(0.f);
        return;
    }
    const float u = t_ / duration;
    // Throbs that fade: full at the start, each beat dipping to half.
    Show((1.f - u) * (0.75f + 0.25f * std::cos(2.f * kPi * beats * u)));
}

void SpottedEdges::Show(float level) {
    level_ = level;
    if (engine::SceneObject* b = bands_.get()) b->SetActive(level > 0.f);
    const float a = std::clamp(strength, 0.f, 1.f) * level / static_cast<float>(std::size(kBands));
    for (const engine::Ref<engine::Image>& i : images_)
        if (engine::Image* img = i.get()) img->color = engine::Color{0.7f, 0.02f, 0.03f, a};
}

}  // namespace game
