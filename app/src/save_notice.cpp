/*
 * Polls the engine's save problem text on each Update and switches a red strip on or off to match.
 * The objects are built by the first Update, which then carries on with the same frame's check.
 * Later frames reach them through the stored Refs and rewrite the label only when the problem
 * changes.
 */
#include "save_notice.h"

#include "engine/core/prefs.h"
#include "engine/ui/ui.h"

namespace app {
namespace {

using engine::SceneObject;

class SaveNotice final : public engine::System {
  public:
    const char* name() const override { return "save notice"; }
    void Update(double) override {
        if (!root_) Build();
        SceneObject* strip = strip_.get();
        if (!strip) return;
        const std::string& problem = engine::Prefs::SaveProblem();
        const bool on = !problem.empty();
        // shown_ stays set when the problem clears, so the same problem coming back reuses the
        // label's text.
        if (on && problem != shown_) {
            shown_ = problem;
            if (engine::Text* t = text_.get())
                t->text = "Progress cannot be saved: " + Short(problem) +
                          ". Free some disk space or fix the folder's permissions; the game keeps trying.";
        }
        if (strip->activeSelf() != on) strip->SetActive(on);
    }

  private:
    // The error line names the file and the cause; the screen has room for about one line.
    static std::string Short(const std::string& problem) {
        // A 200-character problem keeps its first 157 plus three dots, 160 in all; one of exactly
        // 160 passes whole.
        return problem.size() > 160 ? problem.substr(0, 157) + "..." : problem;
    }

    void Build() {
        engine::World& w = engine::World::Current();
        SceneObject* root = w.CreateObject("SaveNotice");
        w.KeepAcrossLoads(root);
        root->AddComponent<engine::Canvas>()->sortOrder = 1100;  // above the adverts' overlay
        SceneObject* strip = w.CreateObject("Strip", root);
        auto* r = strip->AddComponent<engine::UIRect>();
        // The anchors span the full width at the top edge, so the size adds no width, only a
        // height of 90.
        r->anchorMin = {0, 1};
        r->anchorMax = {1, 1};
        r->pivot = {0.5f, 1};
        r->size = {0, 90};
        engine::Image* bg = strip->AddComponent<engine::Image>();
        bg->color = {0.55f, 0.05f, 0.05f, 0.92f};
        bg->raycastTarget = false;  // a notice, not a wall in front of the game's buttons
        SceneObject* label = w.CreateObject("Text", strip);
        auto* lr = label->AddComponent<engine::UIRect>();
        lr->anchorMin = {0, 0};
        lr->anchorMax = {1, 1};
        lr->size = {-40, 0};
        engine::Text* t = label->AddComponent<engine::Text>();
        t->fontSize = 30;
        t->color = {1, 0.95f, 0.9f, 1};
        t->alignment = engine::TextAlign::MiddleCenter;
        // Starts hidden; the Update that called Build shows it at once if a problem already
        // exists.
        strip->SetActive(false);
        root_ = engine::Ref<SceneObject>(root);
        strip_ = engine::Ref<SceneObject>(strip);
        text_ = engine::Ref<engine::Text>(t);
    }

    engine::Ref<SceneObject> root_, strip_;
    engine::Ref<engine::Text> text_;
    // Holds the unshortened problem, so a change beyond the cut still counts as new.
    std::string shown_;
};

}  // namespace

engine::System& SaveNoticeSystem() {
    static SaveNotice s;
    return s;
}

}  // namespace app
