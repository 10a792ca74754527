// Fakes of the platform services for tests: they record what the code under test
// asked for and let the test decide what the platform answers. Install one with
// Platform::Set*(&fake) and restore the default with Platform::Set*(nullptr);
// ScopedPlatformFakes does both for a whole fixture.
#pragma once

#include <string>
#include <vector>

#include "engine/platform/platform.h"

namespace engine {

class FakeNetwork final : public NetworkService {
  public:
    NetworkReachability reachability = NetworkReachability::ViaLocalAreaNetwork;
    int checks = 0;
    NetworkReachability Reachability() override {
        ++checks;
        return reachability;
    }
};

// Applies the same link check as the real opener, so a test sees refusals too.
class FakeLinkOpener final : public LinkOpener {
  public:
    std::vector<std::string> opened;
    std::vector<std::string> refused;
    bool Open(std::string_view url) override {
        if (CheckLink(url)) {
            refused.emplace_back(url);
            return false;
        }
        opened.emplace_back(url);
        return true;
    }
};

class FakeScreen final : public ScreenService {
  public:
    bool on = false;
    int applied = 0;
    void SetKeepScreenOn(bool v) override { on = v; }
    bool KeepScreenOn() const override { return on; }
    void Apply() override { ++applied; }
};

class FakeQuit final : public QuitService {
  public:
    int requests = 0;
    void Request() override { ++requests; }
    bool Requested() const override { return requests > 0; }
};

class FakeErrorReporter final : public ErrorReporter {
  public:
    struct Entry {
        std::string kind, message;
    };
    std::vector<Entry> reports;
    void Report(std::string_view kind, std::string_view message) override {
        reports.push_back({std::string(kind), std::string(message)});
    }
};

struct ScopedPlatformFakes {
    FakeNetwork network;
    FakeLinkOpener links;
    FakeScreen screen;
    FakeQuit quit;
    FakeErrorReporter errors;
    ScopedPlatformFakes() {
        Platform::SetNetwork(&network);
        Platform::SetLinks(&links);
        Platform::SetScreen(&screen);
        Platform::SetQuit(&quit);
        Platform::SetErrors(&errors);
    }
    ~ScopedPlatformFakes() {
        Platform::SetNetwork(nullptr);
        Platform::SetLinks(nullptr);
        Platform::SetScreen(nullptr);
        Platform::SetQuit(nullptr);
        Platform::SetErrors(nullptr);
    }
    ScopedPlatformFakes(const ScopedPlatformFakes&) = delete;
    ScopedPlatformFakes& operator=(const ScopedPlatformFakes&) = delete;
};

}  // namespace engine
