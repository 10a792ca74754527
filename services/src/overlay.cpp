// The adverts and the consent form on screen: one canvas above everything the game draws,
// kept across scene loads, rebuilt from the services' state every frame.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/core/registry.h"
#include "engine/ui/ui.h"
#include "services/services.h"

namespace services {

using engine::Button;
using engine::Canvas;
using engine::Color;
using engine::Image;
using engine::SceneObject;
using engine::Text;
using engine::UIRect;
using engine::Vec2;

namespace {
// Canvas units per density-independent point: a 1080-unit-tall canvas on a phone about
// 450 points tall held sideways.
constexpr float kUnitsPerPoint = 2.4f;
// Slot i shows the i-th visible banner; banners past the last slot are not drawn.
constexpr int kBannerSlots = 4;

// Spells out two formats for the advert's heading and leaves the rest to their usual names.
const char* Title(AdFormat f) {
    switch (f) {
        case AdFormat::AppOpen:
            return "app-open";
        case AdFormat::RewardedInterstitial:
            return "rewarded interstitial";
        default:
            return ToString(f);
    }
}
}  // namespace

// The overlay's own component: the targets of its buttons and the per-frame sync.
class AdOverlay : public engine::Component {
    // Build creates every object once, and Sync then copies the services' state into them each
    // frame. The button targets below change only that state or the two option fields; none shows
    // or hides anything itself, so what is on screen follows from Sync alone.
    ENGINE_COMPONENT(AdOverlay)
  public:
    // Serves the button in both its forms, "Skip" and "Close". Whether a reward is due is not
    // decided here.
    void CloseAd() {
        if (Runtime* r = Runtime::Current()) r->ads().Close();
    }
    // The form is not hidden here: it goes when Sync finds that formShowing() has turned false.
    void ConsentAccept() { Choose(ConsentChoice::Accept); }
    // "Manage options": the page with the choices, each off until the player turns it on.
    void ConsentManage() {
        managing_ = true;
        // Reset at every opening, so switches turned on and then left with Back do not return as
        // choices already made.
        options_ = {};
    }
    void ConsentDecline() { Choose(ConsentChoice::Decline); }
    void TogglePersonalisedAds() { options_.personalisedAds = !options_.personalisedAds; }
    void ToggleAnalytics() { options_.analytics = !options_.analytics; }
    void SaveOptions() {
        // The choices go out before the page closes. Without a runtime the page still closes, but
        // nothing is passed on.
        if (Runtime* r = Runtime::Current()) r->consent().ChooseOptions(options_);
        managing_ = false;
    }
    // Passes nothing on; options_ keeps its values until the page is opened again and resets them.
    void OptionsBack() { managing_ = false; }

    void OnCreate() override { Build(); }
    void OnLateFrame() override { Sync(); }
    // Without this, other screens would go on leaving room for a banner that no longer exists.
    void OnDestroyed() override { engine::Ui::SetReservedBottom(0.f); }
    // Buttons call these by name, so each string must match the one given to ButtonAt or onClick.
    // The compiler does not catch a mismatch between them.
    static void Bind(engine::TypeBuilder<AdOverlay>& b) {
        b.op<&AdOverlay::CloseAd>("CloseAd")
            .op<&AdOverlay::ConsentAccept>("ConsentAccept")
            .op<&AdOverlay::ConsentManage>("ConsentManage")
            .op<&AdOverlay::ConsentDecline>("ConsentDecline")
            .op<&AdOverlay::TogglePersonalisedAds>("TogglePersonalisedAds")
            .op<&AdOverlay::ToggleAnalytics>("ToggleAnalytics")
            .op<&AdOverlay::SaveOptions>("SaveOptions")
            .op<&AdOverlay::OptionsBack>("OptionsBack");
    }

  private:
    // Both simple answers pass through here; with no runtime the press does nothing.
    void Choose(ConsentChoice c) {
        if (Runtime* r = Runtime::Current()) r->consent().Choose(c);
    }

    // Creates an object under parent and sets its whole layout in one go. To fill the parent along
    // an axis, callers pass anchors 0 and 1 with a size of 0, as Label does.
    SceneObject* Child(SceneObject* parent, const std::string& name, Vec2 amin, Vec2 amax, Vec2 pivot,
                       Vec2 size, Vec2 offset) {
        SceneObject* o = engine::World::Current().CreateObject(name, parent);
        UIRect* r = o->AddComponent<UIRect>();
        r->anchorMin = amin;
        r->anchorMax = amax;
        r->pivot = pivot;
        r->size = size;
        r->offset = offset;
        return o;
    }
    // All callers leave blocks at true, which makes the images raycast targets. The full-screen
    // ones rely on it to take presses that would otherwise go to what lies beneath.
    Image* Fill(SceneObject* o, Color c, bool blocks = true) {
        Image* i = o->AddComponent<Image>();
        i->color = c;
        i->raycastTarget = blocks;
        return i;
    }
    // The text gets an object of its own that fills the parent, so it stays centred when Place
    // resizes a banner. The returned pointer lets Build keep the labels that Sync rewrites.
    Text* Label(SceneObject* parent, const std::string& name, float size, Color c) {
        SceneObject* o = Child(parent, name, {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
        Text* t = o->AddComponent<Text>();
        t->fontSize = size;
        t->color = c;
        t->alignment = engine::TextAlign::MiddleCenter;
        return t;
    }
    // Places a button of 360 by 110 units at an offset from the parent's centre.
    SceneObject* ButtonAt(SceneObject* parent, const std::string& name, const std::string& label, Vec2 offset,
                          const char* op) {
        SceneObject* o = Child(parent, name, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {360, 110}, offset);
        Fill(o, {0.85f, 0.85f, 0.9f, 1});
        Button* b = o->AddComponent<Button>();
        // The call is stored as object, component name and operation name. The object is the
        // overlay's root, where this component sits, and not the button.
        b->onClick.calls.push_back({engine::Ref<SceneObject>(&object()), "AdOverlay", op, nullptr});
        Label(o, "Label", 40, {0.05f, 0.05f, 0.08f, 1})->text = label;
        return o;
    }

    void Build() {
        // Runs once, from OnCreate. The banners, the advert and the consent form all start
        // inactive, and Sync switches them on when there is something to show.
        SceneObject* root = &object();
        Canvas* c = root->AddComponent<Canvas>();
        // The high order puts this canvas above those with lower ones. The banners lie in the very
        // strip that other screens are told to keep free, so this canvas has to cover it.
        c->sortOrder = 1000;
        c->coversReserved = true;
        canvas_ = engine::Ref<Canvas>(c);
        // The layout given here is only a start: Place overwrites anchors, pivot, size and offset
        // before a banner is shown.
        for (int i = 0; i < kBannerSlots; ++i) {
            SceneObject* b =
                Child(root, fmt::format("Banner{}", i), {0, 0}, {1, 0}, {0.5f, 0}, {0, 120}, {0, 0});
            Fill(b, {0.95f, 0.8f, 0.2f, 1});
            bannerText_[i] = Label(b, "Label", 34, {0.1f, 0.08f, 0.02f, 1});
            banners_[i] = b;
            b->SetActive(false);
        }
        SceneObject* full = Child(root, "FullScreenAd", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
        Fill(full, {0.08f, 0.1f, 0.2f, 0.97f});
        SceneObject* title = Child(full, "Title", {0, 0.5f}, {1, 0.5f}, {0.5f, 0.5f}, {0, 200}, {0, 160});
        fullTitle_ = Label(title, "Text", 90, {1, 1, 1, 1});
        SceneObject* count = Child(full, "Countdown", {0, 0.5f}, {1, 0.5f}, {0.5f, 0.5f}, {0, 120}, {0, -20});
        fullCountdown_ = Label(count, "Text", 56, {0.9f, 0.85f, 0.4f, 1});
        // Built by hand because ButtonAt only places buttons around the centre. This one hangs in
        // the top right corner, 30 units in from both edges, and its label changes, so the text is
        // kept in closeText_.
        SceneObject* close = Child(full, "Close", {1, 1}, {1, 1}, {1, 1}, {220, 110}, {-30, -30});
        Fill(close, {0.9f, 0.9f, 0.9f, 1});
        Button* cb = close->AddComponent<Button>();
        cb->onClick.calls.push_back({engine::Ref<SceneObject>(root), "AdOverlay", "CloseAd", nullptr});
        closeText_ = Label(close, "Label", 40, {0.05f, 0.05f, 0.08f, 1});
        full_ = full;
        full->SetActive(false);

        SceneObject* consent = Child(root, "ConsentForm", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
        // Partly transparent, so the game stays dimly visible, while the image spans the whole
        // screen behind the panel.
        Fill(consent, {0, 0, 0, 0.75f});
        SceneObject* panel =
            Child(consent, "Panel", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {1400, 760}, {0, 0});
        Fill(panel, {0.96f, 0.96f, 0.98f, 1});
        SceneObject* text = Child(panel, "Message", {0, 1}, {1, 1}, {0.5f, 1}, {-120, 420}, {0, -40});
        // Not made with Label, which centres its text vertically; the message has to start at the
        // top of its box.
        Text* t = text->AddComponent<Text>();
        t->fontSize = 40;
        t->color = {0.1f, 0.1f, 0.15f, 1};
        t->alignment = engine::TextAlign::UpperCenter;
        t->text =
            "Your privacy\n\nThis game shows adverts and sends anonymous play statistics. "
            "We and our partners would like to use data from this device to personalise the adverts. "
            "You can accept, choose what to allow, or decline.";
        // Three buttons 360 wide at 420 apart leave gaps of 60, and the outer ones end 600 from
        // the centre, inside the panel's half width of 700.
        ButtonAt(panel, "Accept", "Accept", {-420, -250}, "ConsentAccept");
        ButtonAt(panel, "Manage", "Manage options", {0, -250}, "ConsentManage");
        ButtonAt(panel, "Decline", "Decline", {420, -250}, "ConsentDecline");
        panel_ = panel;

        // The options page, over the panel while the player manages the choices.
        SceneObject* opts =
            Child(consent, "Options", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {1400, 760}, {0, 0});
        Fill(opts, {0.96f, 0.96f, 0.98f, 1});
        SceneObject* head = Child(opts, "Message", {0, 1}, {1, 1}, {0.5f, 1}, {-120, 140}, {0, -40});
        Text* ht = head->AddComponent<Text>();
        ht->fontSize = 44;
        ht->color = {0.1f, 0.1f, 0.15f, 1};
        ht->alignment = engine::TextAlign::UpperCenter;
        ht->text = "Choose what to allow";
        // Makes a switch row: an ordinary button widened from 360 to 1100. Its label starts empty
        // and is returned because Sync writes the ON or OFF text into it.
        auto wide = [&](const std::string& name, Vec2 offset, const char* op) {
            SceneObject* b = ButtonAt(opts, name, "", offset, op);
            b->GetComponent<UIRect>()->size = {1100, 110};
            return b->GetComponentInChildren<Text>();
        };
        adsText_ = wide("PersonalisedAds", {0, 140}, "TogglePersonalisedAds");
        analyticsText_ = wide("Analytics", {0, 0}, "ToggleAnalytics");
        ButtonAt(opts, "Save", "Save choices", {-220, -250}, "SaveOptions");
        ButtonAt(opts, "Back", "Back", {220, -250}, "OptionsBack");
        options_page_ = opts;
        // The panel beside it stays active, so the form opens on the three main choices.
        opts->SetActive(false);
        consent_ = consent;
        consent->SetActive(false);
    }

    // Turns a banner's size and position into a rectangle. At 2.4 units per point, a banner of 320
    // by 50 becomes 768 by 120.
    void Place(SceneObject* o, const AdNetwork::VisibleBanner& b) {
        UIRect* r = o->GetComponent<UIRect>();
        const float h = static_cast<float>(b.size.height) * kUnitsPerPoint;
        // A negative width stands for the full width of the screen. The anchors then span the
        // parent from 0 to 1, and the rectangle's own width is 0.
        const bool full = b.size.width < 0;
        const float w = full ? 0.f : static_cast<float>(b.size.width) * kUnitsPerPoint;
        // Starts at the middle of the bottom edge, so Bottom needs no change and each other case
        // sets only what differs.
        float x = 0.5f, y = 0.f;
        switch (b.position) {
            case AdPosition::Top:
                y = 1;
                break;
            case AdPosition::Bottom:
                break;
            case AdPosition::TopLeft:
                x = 0, y = 1;
                break;
            case AdPosition::TopRight:
                x = 1, y = 1;
                break;
            case AdPosition::BottomLeft:
                x = 0;
                break;
            case AdPosition::BottomRight:
                x = 1;
                break;
            case AdPosition::Center:
                y = 0.5f;
                break;
        }
        // The same point serves as pivot and anchor, which puts the banner flush against its edge
        // or corner with no offset: TopRight pins its own top right corner to the canvas's.
        r->pivot = {x, y};
        r->anchorMin = {full ? 0.f : x, y};
        r->anchorMax = {full ? 1.f : x, y};
        r->size = {w, h};
        r->offset = {0, 0};
    }

    // Reads the state afresh every frame instead of listening for changes. Without a runtime the
    // three locals keep their empty values, which hides everything and frees the reserved strip.
    void Sync() {
        Runtime* rt = Runtime::Current();
        std::vector<AdNetwork::VisibleBanner> shown;
        std::optional<ShowingAd> ad;
        bool consent = false;
        if (rt) {
            shown = rt->ads().VisibleBanners();
            ad = rt->ads().Showing();
            consent = rt->consent().formShowing();
        }
        // Every other screen lays itself out above a banner at the bottom edge.
        float bottom = 0.f;
        // Takes the tallest and not the sum, because bottom banners share one edge and are not
        // stacked: heights of 50 and 90 points reserve 216 units.
        for (const AdNetwork::VisibleBanner& b : shown)
            if (b.position == AdPosition::Bottom || b.position == AdPosition::BottomLeft ||
                b.position == AdPosition::BottomRight)
                bottom = std::max(bottom, static_cast<float>(b.size.height) * kUnitsPerPoint);
        const Canvas* canvas = canvas_.get();
        // The height is in this canvas's units, so its scale factor must be applied before other
        // canvases can use it.
        engine::Ui::SetReservedBottom(canvas ? bottom * canvas->scaleFactor() : 0.f);
        for (int i = 0; i < kBannerSlots; ++i) {
            SceneObject* b = banners_[i].get();
            if (!b) continue;
            // Slots are filled from the front. When a banner goes, the later ones move up a slot,
            // which is why place and text are written again each frame.
            const bool on = i < static_cast<int>(shown.size());
            if (on) {
                Place(b, shown[i]);
                if (Text* t = bannerText_[i].get())
                    t->text = (shown[i].test ? "Test Ad  \xC2\xB7  " : "Ad  \xC2\xB7  ") + shown[i].unitId;
            }
            // SetActive is called only on a real change, here and for the other parts below.
            if (b->activeSelf() != on) b->SetActive(on);
        }
        if (SceneObject* f = full_.get()) {
            const bool on = ad.has_value();
            if (on) {
                // Formats that pay a reward show its progress; the others show just the time left.
                const bool rewarding =
                    ad->format == AdFormat::Rewarded || ad->format == AdFormat::RewardedInterstitial;
                if (Text* t = fullTitle_.get())
                    t->text = fmt::format("{}{} advert", ad->test ? "Test " : "", Title(ad->format));
                if (Text* t = fullCountdown_.get()) {
                    // Rounded up, so 4.2 seconds reads 5 and the last fraction still reads 1. It
                    // reaches 0 only when no time remains, and then a plain advert's countdown
                    // goes blank.
                    const int left = static_cast<int>(std::ceil(ad->remaining));
                    if (rewarding)
                        t->text = ad->earned ? "Reward earned" : fmt::format("Reward in {} s", left);
                    else
                        t->text = left > 0 ? fmt::format("{} s", left) : "";
                }
                // "Skip" warns that closing now comes before the reward is earned. Adverts without
                // a reward always read "Close".
                if (Text* t = closeText_.get()) t->text = rewarding && !ad->earned ? "Skip" : "Close";
            }
            if (f->activeSelf() != on) f->SetActive(on);
        }
        if (SceneObject* c = consent_.get())
            if (c->activeSelf() != consent) c->SetActive(consent);
        // Must come before the two lines below. When the form goes, the options page goes with it,
        // so the next form opens on its first page.
        if (!consent) managing_ = false;
        // The panel must be the opposite of managing_, so equal values mean it has to be switched.
        // The options page follows managing_ directly, and just one of the two is active.
        if (SceneObject* p = panel_.get(); p && p->activeSelf() == managing_) p->SetActive(!managing_);
        if (SceneObject* o = options_page_.get(); o && o->activeSelf() != managing_) o->SetActive(managing_);
        auto onOff = [](bool on) { return on ? "ON" : "OFF"; };
        // Written even while the page is hidden, so it already shows the right state when it
        // opens.
        if (Text* t = adsText_.get())
            t->text = fmt::format("Personalised adverts: {}", onOff(options_.personalisedAds));
        if (Text* t = analyticsText_.get())
            t->text = fmt::format("Anonymous play statistics: {}", onOff(options_.analytics));
    }

    engine::Ref<SceneObject> banners_[kBannerSlots];
    engine::Ref<Text> bannerText_[kBannerSlots];
    engine::Ref<Canvas> canvas_;
    engine::Ref<SceneObject> panel_, options_page_;
    engine::Ref<Text> adsText_, analyticsText_;
    // Chooses the page inside the consent form: false for the panel, true for the options.
    bool managing_ = false;
    // The switches as they stand on the page; the consent service gets them only through
    // SaveOptions.
    ConsentOptions options_;
    engine::Ref<SceneObject> full_, consent_;
    engine::Ref<Text> fullTitle_, fullCountdown_, closeText_;
};

namespace {
// Creates the overlay's root object the first time an update finds a runtime, and does nothing on
// later updates while root_ is set.
class Overlay final : public engine::System {
  public:
    const char* name() const override { return "services overlay"; }
    void Update(double) override {
        if (root_ || !Runtime::Current()) return;
        engine::World& w = engine::World::Current();
        SceneObject* o = w.CreateObject("ServicesOverlay");
        // Without this the root would go with the scene it was created in, along with any advert
        // or form on screen.
        w.KeepAcrossLoads(o);
        o->AddComponent<AdOverlay>();
        root_ = engine::Ref<SceneObject>(o);
    }

  private:
    engine::Ref<SceneObject> root_;
};
}  // namespace

std::unique_ptr<engine::System> MakeOverlaySystem() { return std::make_unique<Overlay>(); }

// The name must equal the component name in the buttons' onClick calls; change both together.
void RegisterOverlayType() { engine::Registry::Register<AdOverlay>("AdOverlay"); }

}  // namespace services
