// The game's service components on a running services runtime: a manual clock that each test
// frame moves on by 1/60 s and settles, completions posted to the world, fake platform network.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NewScripts/AdsManager.h"
#include "NewScripts/AnalyticsImp.h"
#include "NewScripts/GDPRScript.h"
#include "NewScripts/RemoteConfigScript.h"
#include "NewScripts/ServiceRefs.h"
#include "NewScripts/ServiceStartup.h"
#include "engine/audio/audio.h"
#include "engine/ui/ui.h"
#include "game/game_test_world.h"
#include "services/services.h"
#include "support/platform_fakes.h"

namespace svcgame {

namespace fs = std::filesystem;
using namespace engine;
using gametest::kFrame;

inline const fs::path kFixtures = TEST_FIXTURES_DIR;

enum Scene { kServices = 0, kConsent = 1, kBare = 2, kNoRemote = 3, kAdsOnly = 4, kGameplay = 5 };

class ServicesWorld : public gametest::GameTestWorld {
  protected:
    void SetUp() override {
        OpenWorld(kFixtures / "content", "svcgame_", gametest::Modules::kServices);
        std::string error;
        ASSERT_TRUE(scenes->LoadBuildOrder(&error)) << error;
        game::AdsManager::ResetRunState();
        game::ServiceStartup::isInitialized = false;
        game::AnalyticsImp::Instance = {};
        game::RemoteConfigScript::Instance = {};
        settings.latency = 0.25;
        since = log::Next();
    }
    void ReleaseSystems() override {
        services::Runtime::Install(nullptr);
        runtime.reset();
    }

    // Builds the runtime with the current settings (once), then loads `scene`.
    void Start(int scene = kServices) {
        if (!runtime) {
            runtime = std::make_unique<services::Runtime>(services::RuntimeConfig{
                settings, data, [w = world](std::function<void()> fn) { w->Post(std::move(fn)); }, true,
                deviceId});
            services::Runtime::Install(runtime.get());
        }
        std::string error;
        ASSERT_TRUE(scenes->LoadNow(scene, &error)) << error;
    }
    void Frames(int n = 1) {
        for (int i = 0; i < n; ++i) {
            runtime->Tick(kFrame);
            world->Step(kFrame);
        }
    }
    void Seconds(double s) { Frames(static_cast<int>(s / kFrame + 0.5)); }
    game::AdsManager& Ads() {
        game::AdsManager* m = game::AdsManager::instance.get();
        EXPECT_NE(m, nullptr);
        return *m;
    }
    int Errors() const { return static_cast<int>(ErrorLines().size()); }
    // The log lines from the mark on, each as "E text" or "I text".
    std::vector<std::string> Lines() const {
        uint64_t next = 0;
        std::vector<std::string> out;
        for (const LogLine& l : log::Since(since, &next))
            out.push_back((l.level == LogLevel::Error ? "E " : "I ") + l.text);
        return out;
    }
    std::vector<std::string> EventNames() {
        std::vector<std::string> out;
        for (const auto& e : runtime->online().EventsSince(0)) out.push_back(e.name);
        return out;
    }
    void Mark() { MarkLog(); }

    engine::ScopedPlatformFakes platform;
    services::ServiceSettings settings;
    std::string deviceId = game::ConsentTestDeviceId();  // the device the consent service runs on
    std::unique_ptr<services::Runtime> runtime;
};

}  // namespace svcgame
