// Shared by the widget and console tests: a world with the UI and input types registered, an
// 800x600 screen, a recorder for the quads the UI draws, helpers that place widgets by their
// screen rectangle and press the mouse like a player would.
#pragma once

#include <SDL2/SDL_events.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "engine/core/commands.h"
#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/driver/lifecycle_probe.h"
#include "engine/driver/register.h"
#include "engine/input/input.h"
#include "engine/input/register.h"
#include "engine/ui/register.h"
#include "engine/ui/ui.h"
#include "ui_system.h"

namespace uitest {

// Hands a synthetic window event to the input module, as the window would.
inline void Feed(const SDL_Event& e) { engine::Input::HandleEvent(&e); }

using namespace engine;

// Records who an event reached, in order.
class UiTestCounter : public Component {
    ENGINE_COMPONENT(UiTestCounter)
  public:
    std::vector<std::string> hits;
    void Hit(std::string who) { hits.push_back(std::move(who)); }
    // Destroys an object at once, as a scene change from a button would.
    void Destroy(std::string path) {
        hits.push_back("destroy " + path);
        if (SceneObject* o = World::Current().Find(path)) World::Current().DestroyNow(o);
    }
    static void Bind(TypeBuilder<UiTestCounter>& b) {
        b.op<&UiTestCounter::Hit>("Hit").op<&UiTestCounter::Destroy>("Destroy");
    }
};

struct Recorded {
    ui::QuadVerts q;
    Color color;
    TextureHandle texture;
};

class Recorder final : public ui::DrawSink {
  public:
    void Quad(const ui::QuadVerts& q, const Color& c, TextureHandle t) override {
        quads.push_back({q, c, t});
    }
    std::vector<Recorded> quads;
};

class UiWorldTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

  public:  // table rows build their scenes through these
    void Init() {
        log::SetEcho(false);
        Content::SetRoot(GAME_CONTENT_DIR);
        Input::Reset();
        RegisterDriverTypes();
        RegisterUiTypes();
        RegisterInputTypes();
        Registry::Register<UiTestCounter>("UiTestCounter");
        world = std::make_unique<World>();
        world->MakeCurrent();
        ui::TheUi().SetScreenOverride({800.f, 600.f});
        ui::TheUi().SetDrawSink(&recorder);
        Input::SetCursorLock(CursorLock::None);
        counter = world->CreateObject("Counter")->AddComponent<UiTestCounter>();
        mark = log::Next();
    }
    void Done() {
        DebugConsole::SetOpen(false);
        world.reset();
        ui::TheUi().SetDrawSink(nullptr);
        ui::TheUi().SetScreenOverride({0.f, 0.f});
        ui::TheUi().SetReservedBottom(0.f);
        Input::Reset();
    }

    SceneObject* MakeCanvas(const std::string& name, int sortOrder = 0, Vec2 reference = {800.f, 600.f}) {
        SceneObject* o = world->CreateObject(name);
        Canvas* c = o->AddComponent<Canvas>();
        c->referenceResolution = reference;
        c->sortOrder = sortOrder;
        return o;
    }

    // A child placed by its top-left corner and size in canvas units (y down, like the screen).
    SceneObject* Place(SceneObject* parent, const std::string& name, float x, float y, float w, float h) {
        SceneObject* o = world->CreateObject(name, parent);
        UIRect* r = o->AddComponent<UIRect>();
        r->anchorMin = r->anchorMax = {0.f, 1.f};
        r->pivot = {0.f, 1.f};
        r->offset = {x, -y};
        r->size = {w, h};
        return o;
    }

    // An image with a button whose onClick reports its name to the counter.
    Button* MakeButton(SceneObject* parent, const std::string& name, float x, float y, float w, float h) {
        SceneObject* o = Place(parent, name, x, y, w, h);
        o->AddComponent<Image>();
        Button* b = o->AddComponent<Button>();
        b->onClick.calls.push_back({Ref<SceneObject>(&counter->object()), "UiTestCounter", "Hit", name});
        return b;
    }

    static SDL_Event Mouse(bool down, Vec2 pos) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = int(pos.x);
        e.button.y = int(pos.y);
        return e;
    }
    static SDL_Event Motion(Vec2 pos, Vec2 rel) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = int(pos.x);
        e.motion.y = int(pos.y);
        e.motion.xrel = int(rel.x);
        e.motion.yrel = int(rel.y);
        return e;
    }
    static SDL_Event Key(SDL_Scancode s, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = s;
        return e;
    }

    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) world->Step(1.0 / 60.0);
    }
    // A full click: press and release at `pos` across two frames.
    void ClickAt(Vec2 pos, Vec2 releasePos = {-1.f, -1.f}) {
        Feed(Mouse(true, pos));
        Step();
        Feed(Mouse(false, releasePos.x < 0.f ? pos : releasePos));
        Step();
    }

    json Run(const json& cmd, std::string* error = nullptr) {
        const Commands::Handler* h = Commands::Find(cmd["cmd"].get<std::string>());
        EXPECT_NE(h, nullptr);
        if (!h) return nullptr;
        CommandResult r = (*h)(cmd);
        if (error) *error = r.ok ? std::string() : r.error;
        if (!r.ok && !error) ADD_FAILURE() << r.error;
        return r.result;
    }

    std::vector<std::string> Errors() const {
        std::vector<std::string> out;
        for (const LogLine& l : log::Since(mark, nullptr))
            if (l.level == LogLevel::Error) out.push_back(l.text);
        return out;
    }

    std::unique_ptr<World> world;
    UiTestCounter* counter = nullptr;
    Recorder recorder;
    uint64_t mark = 0;
};

inline void UiWorldTest::SetUp() { Init(); }
inline void UiWorldTest::TearDown() { Done(); }

}  // namespace uitest
