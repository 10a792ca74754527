// Registration of the UI types and the "ui" and "click" driver commands.
#include "engine/core/commands.h"

#include "engine/core/registry.h"
#include "engine/input/input.h"
#include "engine/ui/ui.h"
#include "ui_system.h"

namespace engine {

namespace {

// Lets a driver inspect and operate the UI through JSON commands, and hooks the UI into the
// engine. Each command checks its fields and answers with a CommandResult, so bad input becomes an
// error text. Listing and clicking lay the UI out first, so they work on current rects, and a
// click by position is resolved to an object and then runs as a click by path. Touches are
// injected into Input and the routing is left to the system. RegisterUiTypes has to run before
// scenes or drivers use the names it registers; the Ui functions forward to the single UiSystem.
json RectJson(const ui::ScreenRect& r) { return json::array({r.x, r.y, r.w, r.h}); }

// Every widget on screen, back to front.
CommandResult UiCommand(const json&) {
    // The layout runs first so that widgets changed since the last frame are reported where they
    // are now. `textRect` differs: it comes from the last draw, and is left out while there is no
    // drawn extent.
    ui::UiSystem& ui = ui::TheUi();
    ui.Layout();
    const Vec2 screen = ui.screen();
    const ui::ScreenRect screenRect{0.f, 0.f, screen.x, screen.y};
    json widgets = json::array();
    for (const ui::UiSystem::Element& e : ui.elements()) {
        // Overlaps is strict, so a widget that only touches the edge is left out: on a 1280 px
        // wide screen, a rect starting at x = 1280 fails 1280 < 1280.
        if (e.rect.w <= 0.f || e.rect.h <= 0.f || !e.rect.Overlaps(screenRect)) continue;
        json w{{"path", e.object->path()}, {"rect", RectJson(e.rect)}, {"canvas", e.canvas->object().path()}};
        json types = json::array();
        // One object can carry several UI components, so their fields are merged into a single
        // entry. Text, Image and Selectable are separate branches under UiElement, so each
        // component matches at most one of the casts; a touch control matches none and adds only
        // its type name.
        for (const auto& comp : e.object->components()) {
            auto* el = dynamic_cast<UiElement*>(comp.get());
            if (!el || el->destroyed() || !el->enabled()) continue;
            types.push_back(el->type().name);
            if (auto* t = dynamic_cast<Text*>(el)) {
                w["text"] = t->text;
                if (t->textBounds().w > 0.f) w["textRect"] = RectJson(t->textBounds());
            } else if (auto* img = dynamic_cast<Image*>(el)) {
                w["fillAmount"] = img->fillAmount();
                w["color"] = {img->color.r, img->color.g, img->color.b, img->color.a};
            } else if (auto* s = dynamic_cast<Selectable*>(el)) {
                w["interactable"] = s->interactable;
                if (auto* tg = dynamic_cast<Toggle*>(s)) w["isOn"] = tg->isOn;
            }
        }
        // A button's label usually sits on a child: report it with the button.
        if (!w.contains("text") && e.object->GetComponent<Selectable>()) {
            // Only the one Text that the search returns is considered, and a disabled one gives no
            // `text` at all. An object with its own enabled Text has been handled above and keeps
            // that text.
            if (Text* label = e.object->GetComponentInChildren<Text>(); label && label->enabled())
                w["text"] = label->text;
        }
        w["types"] = std::move(types);
        widgets.push_back(std::move(w));
    }
    return CommandResult::Ok({{"screen", {screen.x, screen.y}}, {"widgets", std::move(widgets)}});
}

// Clicks without a pointer: Click() is called directly, so nothing in front of the widget can
// block it. ClickAt ends here too, after its own hit test. Every check comes before the click, so
// an error means that nothing was run.
CommandResult ClickPath(const std::string& path) {
    SceneObject* o = World::Current().Find(path);
    if (!o) return CommandResult::Err("click: no object at '" + path + "'");
    // A Button wins when the object has both a Button and a Toggle.
    Selectable* s = o->GetComponent<Button>();
    if (!s) s = o->GetComponent<Toggle>();
    if (!s) return CommandResult::Err("click: '" + path + "' has no Button or Toggle");
    std::string why;
    if (!s->CanClick(&why)) return CommandResult::Err("click: " + why);
    Canvas* canvas = o->GetComponentInParent<Canvas>();
    // A disabled canvas doesn't end the search: it goes on from that canvas's parent, so a widget
    // in a disabled inner canvas still counts when an enabled one lies further out.
    while (canvas && !canvas->enabled()) {
        SceneObject* up = canvas->object().parent();
        canvas = up ? up->GetComponentInParent<Canvas>() : nullptr;
    }
    if (!canvas) return CommandResult::Err("click: '" + path + "' is not under an enabled Canvas");
    const std::string type = s->type().name;
    s->Click();
    json result{{"clicked", path}, {"component", type}};
    if (auto* b = dynamic_cast<Button*>(s)) result["calls"] = b->onClick.calls.size();
    if (auto* t = dynamic_cast<Toggle*>(s)) result["isOn"] = t->isOn;
    return CommandResult::Ok(std::move(result));
}

// Finds what a pointer at `pos` would hit and tells the failures apart: nothing there, a blocker
// without a handler, a touch control, or a widget that can't be clicked now.
CommandResult ClickAt(Vec2 pos) {
    ui::UiSystem& ui = ui::TheUi();
    ui.Layout();
    const ui::UiSystem::Hit* h = ui.Pick(pos);
    const std::string where = fmt::format("({}, {})", pos.x, pos.y);
    if (!h) return CommandResult::Err("click: nothing takes pointers at " + where);
    UiElement* handler = h->handler.get();
    UiElement* blocker = h->blocker.get();
    if (!handler)
        return CommandResult::Err("click: " + where + " hits '" + blocker->object().path() + "' (" +
                                  blocker->type().name + "), which has no Button or Toggle");
    // Touch controls handle pointers but aren't Selectables: they need a press that lasts, which a
    // single Click() can't express.
    auto* s = dynamic_cast<Selectable*>(handler);
    if (!s)
        return CommandResult::Err("click: " + where + " hits the " + handler->type().name + " on '" +
                                  handler->object().path() + "'; press it with \"input\" instead");
    std::string why;
    if (!s->CanClick(&why)) return CommandResult::Err("click: " + where + ": " + why);
    return ClickPath(s->object().path());
}

// `path` takes precedence: when both fields are given, `pos` isn't looked at.
CommandResult ClickCommand(const json& cmd) {
    if (cmd.contains("path")) {
        if (!cmd["path"].is_string()) return CommandResult::Err("click: \"path\" must be a string");
        return ClickPath(cmd["path"].get<std::string>());
    }
    if (cmd.contains("pos")) {
        const json& p = cmd["pos"];
        Vec2 at;
        if (!p.is_array() || p.size() != 2 || !FiniteFloat(p[0], &at.x) || !FiniteFloat(p[1], &at.y))
            return CommandResult::Err("click: \"pos\" must be [x, y] in screen pixels");
        return ClickAt(at);
    }
    return CommandResult::Err("click: needs \"path\" or \"pos\"");
}

// One finger of {"finger", "action", "pos"}: checked whole before anything is done.
struct TouchStep {
    int64_t finger = 0;
    TouchPhase phase = TouchPhase::Down;
    Vec2 pos{0.f};
};
// Sizes the `held` table in TouchCommand as well as bounding the finger ids, so the two can't
// drift apart.
constexpr int kMaxFingers = 10;

// Fills `out` from one touch, or returns false with the reason in `why`; the comma expressions do
// both in one statement. `out` may be partly written on failure, so use it only after true. `pos`
// is required for "up" as well.
bool ReadTouch(const json& t, TouchStep* out, std::string* why) {
    if (!t.is_object()) return *why = "each touch must be an object", false;
    const json* f = t.contains("finger") ? &t["finger"] : nullptr;
    // The integer test has to come before get<int64_t>(), and the range test is what makes it
    // valid to index `held` with the finger later.
    if (!f || !f->is_number_integer() || f->get<int64_t>() < 0 || f->get<int64_t>() >= kMaxFingers)
        return *why = fmt::format("\"finger\" must be a whole number 0..{}", kMaxFingers - 1), false;
    out->finger = f->get<int64_t>();
    // A missing or non-string action becomes an empty string, which matches no branch and ends in
    // the error below.
    const std::string action =
        t.contains("action") && t["action"].is_string() ? t["action"].get<std::string>() : "";
    if (action == "down")
        out->phase = TouchPhase::Down;
    else if (action == "move")
        out->phase = TouchPhase::Move;
    else if (action == "up")
        out->phase = TouchPhase::Up;
    else
        return *why = "\"action\" must be \"down\", \"move\" or \"up\"", false;
    const json* p = t.contains("pos") ? &t["pos"] : nullptr;
    if (!p || !p->is_array() || p->size() != 2 || !FiniteFloat((*p)[0], &out->pos.x) ||
        !FiniteFloat((*p)[1], &out->pos.y))
        return *why = "\"pos\" must be [x, y] in screen pixels", false;
    return true;
}

// Fingers down, moved or lifted at screen pixels, as a touch screen reports them; several in one
// command touch at once. Nothing happens unless every one is right.
CommandResult TouchCommand(const json& cmd) {
    std::vector<TouchStep> steps;
    std::string why;
    // A command without `touches` is itself the one touch, so both forms go through the same
    // checks.
    const json list = cmd.contains("touches") ? cmd["touches"] : json::array({cmd});
    if (!list.is_array() || list.empty() || list.size() > size_t(kMaxFingers))
        return CommandResult::Err(
            fmt::format("touch: \"touches\" must be a list of 1..{} touches", kMaxFingers));
    // A working copy of which fingers are down, advanced step by step while checking. Down, move
    // and up of finger 0 in one list therefore pass although the finger is up in Input at the
    // start, while two downs in a row fail. After the loop it holds the state the whole list leads
    // to, which is the reply.
    bool held[kMaxFingers];
    for (int i = 0; i < kMaxFingers; ++i) held[i] = Input::FingerHeld(i);
    for (const json& t : list) {
        TouchStep s;
        if (!ReadTouch(t, &s, &why)) return CommandResult::Err("touch: " + why);
        bool& down = held[s.finger];
        if (s.phase == TouchPhase::Down && down)
            return CommandResult::Err(fmt::format("touch: finger {} is already down", s.finger));
        if (s.phase != TouchPhase::Down && !down)
            return CommandResult::Err(fmt::format("touch: finger {} is not down", s.finger));
        down = s.phase != TouchPhase::Up;
        steps.push_back(s);
    }
    const float ppp = Render::PixelsPerPoint() > 0.f ? Render::PixelsPerPoint() : 1.f;
    json fingers = json::array();
    // Injection waits until the whole list has passed, so a bad third touch can't leave the first
    // two applied. Positions go from pixels to window points: with 2 pixels per point, (200, 100)
    // is injected as (100, 50). A scale that isn't positive counts as 1, which also keeps the
    // division valid.
    for (const TouchStep& s : steps) Input::InjectTouch(s.finger, s.phase, {s.pos.x / ppp, s.pos.y / ppp});
    for (int i = 0; i < kMaxFingers; ++i)
        if (held[i]) fingers.push_back(i);
    return CommandResult::Ok({{"down", std::move(fingers)}});
}

// Opens or closes the console, or runs one line through it, as if typed.
CommandResult ConsoleCommand(const json& cmd) {
    if (cmd.contains("open")) {
        if (!cmd["open"].is_boolean()) return CommandResult::Err("console: \"open\" must be true or false");
        DebugConsole::SetOpen(cmd["open"].get<bool>());
    }
    if (cmd.contains("line")) {
        if (!cmd["line"].is_string()) return CommandResult::Err("console: \"line\" must be a string");
        CommandResult r = DebugConsole::Submit(cmd["line"].get<std::string>());
        if (!r.ok) return r;
        // The open state is read after the line has run, since the line may itself be a command
        // that opens or closes the console.
        return CommandResult::Ok({{"open", DebugConsole::IsOpen()}, {"result", r.result}});
    }
    return CommandResult::Ok({{"open", DebugConsole::IsOpen()}});
}

// The opposite conversion to TouchCommand's: window points times the scale give the pixels Pick
// works in, so (100, 50) at scale 2 tests (200, 100). A widget that only blocks counts as a hit
// too.
bool OverUi(glm::vec2 windowPos) {
    const float ppp = Render::PixelsPerPoint() > 0.f ? Render::PixelsPerPoint() : 1.f;
    return ui::TheUi().Pick({windowPos.x * ppp, windowPos.y * ppp}) != nullptr;
}

}  // namespace

namespace Ui {
System& GetSystem() { return ui::TheUi(); }
// Lays out before reading, so the size is current even when asked for between frames.
Vec2 ScreenSize() {
    ui::TheUi().Layout();
    return ui::TheUi().screen();
}
void LayoutNow() { ui::TheUi().Layout(); }
// Unlike ScreenSize, this doesn't lay out first, so it can lag behind widgets changed since the
// last layout.
bool CentreCovered() { return ui::TheUi().Pick(ui::TheUi().screen() * 0.5f) != nullptr; }
void SetReservedBottom(float px) { ui::TheUi().SetReservedBottom(px); }
float ReservedBottom() { return ui::TheUi().reservedBottom(); }
}  // namespace Ui

// Only concrete components are registered. Selectable can't be created by itself because its
// Click() is pure virtual, and its fields reach Button and Toggle through BindSelectable.
void RegisterUiTypes() {
    Registry::RegisterEnum<TextAlign>("TextAlign", {{"UpperLeft", TextAlign::UpperLeft},
                                                    {"UpperCenter", TextAlign::UpperCenter},
                                                    {"UpperRight", TextAlign::UpperRight},
                                                    {"MiddleLeft", TextAlign::MiddleLeft},
                                                    {"MiddleCenter", TextAlign::MiddleCenter},
                                                    {"MiddleRight", TextAlign::MiddleRight},
                                                    {"LowerLeft", TextAlign::LowerLeft},
                                                    {"LowerCenter", TextAlign::LowerCenter},
                                                    {"LowerRight", TextAlign::LowerRight}});
    Registry::RegisterEnum<FillMethod>("FillMethod", {{"Horizontal", FillMethod::Horizontal},
                                                      {"Vertical", FillMethod::Vertical},
                                                      {"Radial90", FillMethod::Radial90},
                                                      {"Radial180", FillMethod::Radial180},
                                                      {"Radial360", FillMethod::Radial360}});
    Registry::Register<Canvas>("Canvas");
    Registry::Register<UIRect>("UIRect");
    Registry::Register<Image>("Image");
    Registry::Register<Text>("Text");
    Registry::Register<Button>("Button");
    Registry::Register<Toggle>("Toggle");
    Registry::Register<TouchJoystick>("TouchJoystick");
    Registry::Register<TouchLookArea>("TouchLookArea");
    Registry::Register<TouchButton>("TouchButton");
    Commands::Add("ui", UiCommand);
    Commands::Add("click", ClickCommand);
    Commands::Add("touch", TouchCommand);
    Commands::Add("console", ConsoleCommand);
    // Input passes the event as an untyped pointer, so the cast relies on the filter being given
    // an SDL_Event.
    Input::SetEventFilter(
        [](const void* e) { return ui::ConsoleEventFilter(*static_cast<const SDL_Event*>(e)); });
    Input::SetOverUiQuery(OverUi);
}

}  // namespace engine
