// Shared by the offscreen tests: one GLES context for the whole binary, pixel reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "device.h"

namespace rendertest {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

struct Rgb {
    int r, g, b;
};
inline std::ostream& operator<<(std::ostream& o, const Rgb& c) {
    return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Opens the offscreen device once; false (with the reason) when no GLES 3 context can
// be created at all, which is the only reason these tests skip.
inline bool OpenOffscreen(std::string* why) {
    static int state = 0;  // 0 untried, 1 open, 2 failed
    static std::string reason;
    engine::render::Device& d = engine::render::TheDevice();
    if (state == 1 && d.open()) return true;
    if (state == 2) {
        *why = reason;
        return false;
    }
    engine::render::ContextDef def;
    def.width = kWidth;
    def.height = kHeight;
    def.offscreen = true;
    if (!d.Open(def, reason)) {
        state = 2;
        *why = reason;
        return false;
    }
    state = 1;
    return true;
}

// Drops everything a test put into the renderer.
inline void ResetDevice() {
    engine::render::Device& d = engine::render::TheDevice();
    d.scene.Clear();
    d.scene.environment() = engine::render::Environment{};
    d.particles.Clear();
    d.ui.Clear();
    d.uiLast.Clear();
    d.SetQualityLevel(4);
    d.RestartGrain();
}

struct Frame {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    Rgb At(int x, int y) const {
        const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }
};

inline Frame Capture() {
    Frame f;
    engine::render::TheDevice().Render(false);
    EXPECT_TRUE(engine::render::TheDevice().ReadFrame(f.rgba, f.w, f.h));
    return f;
}

}  // namespace rendertest

#define REQUIRE_GLES()                                               \
    do {                                                             \
        std::string why_;                                            \
        if (!rendertest::OpenOffscreen(&why_)) GTEST_SKIP() << why_; \
    } while (0)
