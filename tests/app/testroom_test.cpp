// The walk-through test room (content/scenes/testroom.json), played by the built `game`
// binary headless through the driver: the player walks where it faces, climbs the step onto
// the platform, stops at walls, turns with look input, and the room renders into a PNG with
// something to see in it.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "support/game_process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kRoom = std::string(GAME_CONTENT_DIR) + "/scenes/testroom.json";

// Room layout the checks rely on (see the scene file): floor top at y 0, walls' inner faces at
// x = +-4 and z = +-5, the platform 0.4 high behind a 0.2 step; the player starts at
// (1.5, 0, -4.2) facing +z with a 0.35 m capsule, walking at 3.2 m/s.
constexpr float kWalkSpeed = 3.2f;
constexpr float kRadius = 0.35f;
constexpr float kPlatformTop = 0.4f;

using GameRun = testsupport::GameResult;

struct Vec {
    float x, y, z;
};

class TestRoom : public ::testing::Test {
  protected:
    void SetUp() override { dir = testsupport::FreshTestDir("testroom"); }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the game headless with `args`, feeding `commands` (one per line) to the driver.
    GameRun Game(const std::vector<std::string>& args, const std::vector<json>& commands = {}) {
        std::vector<std::string> all = {"--headless", "--content", GAME_CONTENT_DIR, "--data-dir",
                                        (dir / "data").string()};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::RunGame(dir, all, testsupport::Lines(commands), "", /*onlyJson=*/true);
    }

    // Drives the room; every command must succeed. Replies come back in command order.
    std::vector<json> Drive(const std::vector<json>& commands) {
        GameRun r = Game({"--scene-file", kRoom, "--drive", "-"}, commands);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.replies.size(), commands.size()) << r.err;
        std::vector<json> results;
        for (const json& reply : r.replies) {
            EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
            results.push_back(reply.value("result", json()));
        }
        results.resize(commands.size());
        return results;
    }

    fs::path dir;
};

json Step(int frames) { return {{"cmd", "step"}, {"frames", frames}}; }
json FindPlayer() { return {{"cmd", "find"}, {"path", "Player"}}; }
json Hold(float mx, float my, float lx = 0.f, float ly = 0.f) {
    return {{"cmd", "input"}, {"move", {mx, my}}, {"look", {lx, ly}}};
}

Vec Position(const json& found) {
    const json& p = found.at(0).at("position");
    return {p[0].get<float>(), p[1].get<float>(), p[2].get<float>()};
}

TEST_F(TestRoom, WalksForwardUpTheStepOntoThePlatformAndStopsAtTheNorthWall) {
    const std::vector<json> r = Drive({
        Step(2), FindPlayer(),    // 1: standing at the start
        Hold(0, 1), Step(30),     // half a second forward
        FindPlayer(),             // 4
        Step(150), FindPlayer(),  // 6: long enough to reach the wall
        Step(30), FindPlayer(),   // 8: still pushing
    });
    ASSERT_FALSE(r[8].is_null());
    const Vec start = Position(r[1]), walked = Position(r[4]), atWall = Position(r[6]),
              pushing = Position(r[8]);

    // Forward is +z at the start: half a second at walking speed, no drift sideways, still on the floor.
    EXPECT_NEAR(walked.z - start.z, kWalkSpeed * 0.5f, 0.1f);
    EXPECT_NEAR(walked.x, start.x, 0.01f);
    EXPECT_NEAR(walked.y, start.y, 0.05f);
    EXPECT_LT(start.y, 0.05f) << "starts standing on the floor";

    // The step (0.2) is within the character's step offset, the platform edge (0.4) only from it.
    EXPECT_NEAR(atWall.y, kPlatformTop, 0.05f) << "did not climb onto the platform";
    EXPECT_NEAR(atWall.z, 5.f - kRadius, 0.1f) << "stopped short of, or went into, the north wall";
    EXPECT_NEAR(pushing.z, atWall.z, 0.01f) << "walked through the wall";
    EXPECT_NEAR(pushing.x, start.x, 0.05f);
}

TEST_F(TestRoom, TurnsWithLookInputAndThenWalksWhereItFaces) {
    const std::vector<json> r = Drive({
        Step(2),
        FindPlayer(),  // 1
        Hold(0, 0, 3, 0),
        Step(30),                                                                      // 90 deg right
        {{"cmd", "get"}, {"path", "Player"}, {"component", "FirstPersonController"}},  // 4
        Hold(0, 0, 0, 1.5f),
        Step(10),                                                                      // look up 15 deg
        {{"cmd", "get"}, {"path", "Player"}, {"component", "FirstPersonController"}},  // 7
        {{"cmd", "find"}, {"path", "Player/Head"}},                                    // 8
        Hold(0, 1),
        Step(20),
        FindPlayer(),  // 11: walking +x now
        Step(90),
        FindPlayer(),  // 13: at the east wall
    });
    ASSERT_FALSE(r[13].is_null());
    EXPECT_NEAR(r[4]["yaw"].get<float>(), 90.f, 0.5f) << r[4].dump();
    EXPECT_NEAR(r[4]["pitch"].get<float>(), 0.f, 0.01f);
    EXPECT_NEAR(r[7]["yaw"].get<float>(), 90.f, 0.5f) << "pitch input turned the body";
    EXPECT_NEAR(r[7]["pitch"].get<float>(), -15.f, 0.5f) << "looking up is a negative pitch";
    EXPECT_NEAR(r[8].at(0).at("rotation")[0].get<float>(), -15.f, 0.5f)
        << "the head does not pitch: " << r[8].dump();

    const Vec start = Position(r[1]), walked = Position(r[11]), atWall = Position(r[13]);
    EXPECT_NEAR(walked.x - start.x, kWalkSpeed * 20.f / 60.f, 0.1f)
        << "did not walk along its new forward (+x)";
    EXPECT_NEAR(walked.z, start.z, 0.02f);
    EXPECT_NEAR(atWall.x, 4.f - kRadius, 0.1f) << "the east wall did not stop it";
    EXPECT_NEAR(atWall.z, start.z, 0.05f);
}

TEST_F(TestRoom, StartsWithTheCursorLockedAndMusicPlayingAndRendersTheRoomFromTheHead) {
    const fs::path png = dir / "shots" / "room.png";
    const std::vector<json> r = Drive({
        Step(5),
        {{"cmd", "input"}},   // 1: the lock state, changing nothing
        {{"cmd", "audio"}},   // 2
        {{"cmd", "render"}},  // 3
        {{"cmd", "screenshot"}, {"file", png.string()}},
    });
    EXPECT_EQ(r[1]["cursorLock"], json("locked")) << r[1].dump();
    bool music = false;
    for (const json& s : r[2]["sources"])
        music |= s["clip"] == "audio/music_gameplay.wav" && s["loop"] == true;
    EXPECT_TRUE(music) << r[2].dump();
    EXPECT_EQ(r[3]["camera"], json("Player/Head")) << r[3].dump();

    int w = 0, h = 0, comp = 0;
    unsigned char* px = stbi_load(png.c_str(), &w, &h, &comp, 3);
    ASSERT_NE(px, nullptr) << "no readable PNG at " << png;
    std::set<uint32_t> colours;
    double sum = 0.0;
    for (int i = 0; i < w * h; ++i) {
        const unsigned char* p = px + 3 * i;
        colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        sum += (p[0] + p[1] + p[2]) / 3.0;
    }
    stbi_image_free(px);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    // Lit walls, floor and props give many shades; a blank or unlit frame gives a handful.
    EXPECT_GT(colours.size(), 1000u);
    // Dark, but not black: ambient light alone averages a few levels out of 255.
    const double mean = sum / (double(w) * h);
    EXPECT_GT(mean, 15.0);
    EXPECT_LT(mean, 110.0) << "too bright for the dark look";
}

TEST_F(TestRoom, BadSceneFileArgumentsExitWithTwoAndSayWhy) {
    const struct {
        std::vector<std::string> args;
        const char* stderrHas;
    } cases[] = {
        {{"--scene-file", "/nonexistent/room.json", "--frames", "1"}, "/nonexistent/room.json"},
        {{"--scene-file"}, "--scene-file needs a value"},
        {{"--scene-file", kRoom, "--scene", "0"}, "--scene and --scene-file"},
    };
    for (const auto& c : cases) {
        GameRun r = Game(c.args);
        EXPECT_EQ(r.code, 2) << c.stderrHas;
        EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    }
}

}  // namespace
