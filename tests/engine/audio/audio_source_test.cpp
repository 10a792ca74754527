/*
 * Runs audio sources on the null backend, so no sound device is needed, and checks what they play
 * and report. The fixture writes clips of known length to a temporary folder, hangs sources on
 * objects in its own world and moves playback on by stepping that world in 1/60 s frames. Results
 * are read from the source itself and from the driver's "audio" command. Listener volume, global
 * pause and the clip cache are static in Audio and outlast a test, so they are reset before each
 * one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/audio/audio.h"
#include "engine/audio/register.h"
#include "engine/core/commands.h"
#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "wav_writer.h"

namespace fs = std::filesystem;
using namespace audiotest;
using engine::Asset;
using engine::Audio;
using engine::AudioSource;
using engine::json;
using engine::SceneObject;
using engine::World;

namespace {

// At this step the 0.5 s clip lasts 30 frames and the 0.1 s clip 6.
constexpr double kFrame = 1.0 / 60;

// A world on the null backend with clips of exact lengths in a content folder of its own.
class AudioSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::RegisterAudioTypes();
        Audio::Start(/*headless=*/true);
        // Without these resets, a test in the same process would inherit the previous one's state:
        // the volume test, for one, ends with the listener at 0.
        Audio::SetListenerVolume(1.f);
        Audio::SetPaused(false);
        Audio::ClearClipCache();
        // The process id keeps test processes running side by side from deleting each other's
        // clips.
        dir_ = fs::temp_directory_path() / ("audio_source_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "audio");
        // Must come before the first call to A(), which resolves paths against this root.
        engine::Content::SetRoot(dir_);
        // 44100 Hz stereo: no resampling, so lengths are exact in frames.
        WriteClip("audio/half_second.wav", 22050);
        // 4410 / 44100 = 0.1 s. The 3 s clip below is 180 frames, more than any test here steps it
        // through.
        WriteClip("audio/tenth.wav", 4410);
        WriteClip("audio/long.wav", 44100 * 3);
        // The file exists and starts with the right tag, but holds nothing to decode.
        WriteBytes(dir_ / "audio/broken.wav", Bytes{'R', 'I', 'F', 'F', 1, 2, 3});
    }
    void TearDown() override {
        world_.Shutdown();
        fs::remove_all(dir_);
    }

    void WriteClip(const std::string& rel, size_t frames) {
        WriteBytes(dir_ / rel, Wav({.channels = 2, .rate = 44100}, ConstantPcm16(frames, 2, 0.5f)));
    }
    // Pairs the content-relative name, which reports show as "clip", with the full path of the
    // file.
    static Asset A(const std::string& rel) { return Asset{rel, engine::Content::Path(rel).string()}; }

    // Without a clip name the source has no main clip, which is enough for tests that only use
    // PlayOneShot.
    AudioSource* Source(const std::string& name, const std::string& clip = {}) {
        SceneObject* o = world_.CreateObject(name);
        auto* s = o->AddComponent<AudioSource>();
        if (!clip.empty()) s->clip = A(clip);
        return s;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) world_.Step(kFrame);
    }
    // Calls the registered driver handler directly, so the tests see the same JSON a driver client
    // would.
    static json Query() {
        const auto* h = engine::Commands::Find("audio");
        EXPECT_TRUE(h);
        auto r = (*h)(json{{"cmd", "audio"}});
        EXPECT_TRUE(r.ok) << r.error;
        return r.result;
    }

    World world_;
    fs::path dir_;
};

}  // namespace

TEST_F(AudioSourceTest, ClipPlaysForItsLengthInGameFramesUnlessLooping) {
    AudioSource* shot = Source("Shot", "audio/half_second.wav");
    AudioSource* music = Source("Music", "audio/tenth.wav");
    music->loop = true;
    shot->Play();
    music->Play();
    EXPECT_TRUE(shot->isPlaying());
    Frames(29);
    EXPECT_TRUE(shot->isPlaying());
    EXPECT_NEAR(shot->time(), 29 * kFrame, 1e-3);
    Frames(1);  // 30 x 1/60 s = the clip's half second
    EXPECT_FALSE(shot->isPlaying());
    // A clip that has run out goes back to time 0 instead of staying at 0.5 s.
    EXPECT_EQ(shot->time(), 0.f);
    EXPECT_TRUE(music->isPlaying());
    // 90 frames in total is 1.5 s, or fifteen passes of the 0.1 s loop.
    Frames(60);
    EXPECT_TRUE(music->isPlaying());
}

TEST_F(AudioSourceTest, DriverListsSoundingClipsWithVolumes) {
    AudioSource* music = Source("SoundManager", "audio/long.wav");
    music->loop = true;
    music->volume = 0.65f;
    AudioSource* sfx = Source("Effects");
    sfx->volume = 1.5f;  // above 1 plays (and reports) as 1
    Audio::SetListenerVolume(0.5f);
    music->Play();
    sfx->PlayOneShot(A("audio/tenth.wav"), 0.5f);
    // One of the one-shot's six frames, so both clips are still sounding when queried.
    Frames(1);

    json r = Query();
    EXPECT_EQ(r["backend"], "null");
    EXPECT_FLOAT_EQ(r["listenerVolume"].get<float>(), 0.5f);
    ASSERT_EQ(r["sources"].size(), 2u) << r.dump();
    const json& m = r["sources"][0];
    EXPECT_EQ(m["path"], "SoundManager");
    EXPECT_EQ(m["clip"], "audio/long.wav");
    EXPECT_FLOAT_EQ(m["volume"].get<float>(), 0.65f);
    // 0.65 source volume x 0.5 listener volume.
    EXPECT_FLOAT_EQ(m["effectiveVolume"].get<float>(), 0.325f);
    EXPECT_EQ(m["loop"], true);
    EXPECT_EQ(m["oneShot"], false);
    const json& e = r["sources"][1];
    EXPECT_EQ(e["path"], "Effects");
    EXPECT_EQ(e["clip"], "audio/tenth.wav");
    // The scale applies to the raw 1.5. Capping the source volume at 1 first would give 0.5 here.
    EXPECT_FLOAT_EQ(e["volume"].get<float>(), 0.75f);  // 1.5 x 0.5 one-shot scale
    EXPECT_FLOAT_EQ(e["effectiveVolume"].get<float>(), 0.375f);
    EXPECT_EQ(e["oneShot"], true);

    // A volume written by game code reaches the report at once, the one-shot ends on its own.
    music->volume = 0.2f;
    // With the frame already played this makes seven, past the one-shot's six, so only the music
    // is left.
    Frames(6);
    r = Query();
    ASSERT_EQ(r["sources"].size(), 1u) << r.dump();
    EXPECT_FLOAT_EQ(r["sources"][0]["effectiveVolume"].get<float>(), 0.1f);

    // The listener volume is clamped to 0..1 when it is set, so reading it back gives the limit.
    Audio::SetListenerVolume(7.f);
    EXPECT_FLOAT_EQ(Audio::GetListenerVolume(), 1.f);
    Audio::SetListenerVolume(-2.f);
    EXPECT_FLOAT_EQ(Audio::GetListenerVolume(), 0.f);
}

// Each play starts the current clip from the beginning and cuts off the one before
// (a click during a gun shot stops the shot), but leaves one-shots alone.
TEST_F(AudioSourceTest, PlayRestartsAndReplacesTheMainClip) {
    AudioSource* sfx = Source("Sfx", "audio/long.wav");
    sfx->Play();
    sfx->PlayOneShot(A("audio/long.wav"));
    // Moves the main clip to 0.5 s, so that the restart to 0 can be seen.
    Frames(30);
    sfx->Play();
    EXPECT_NEAR(sfx->time(), 0.0, 1e-6);
    sfx->clip = A("audio/half_second.wav");
    sfx->Play();
    json r = Query();
    // Two entries, not three: the new main clip replaced the old one. It is listed ahead of the
    // one-shot although it started later.
    ASSERT_EQ(r["sources"].size(), 2u) << r.dump();
    EXPECT_EQ(r["sources"][0]["clip"], "audio/half_second.wav");
    EXPECT_EQ(r["sources"][1]["clip"], "audio/long.wav");
    EXPECT_EQ(r["sources"][1]["oneShot"], true);
    // Unlike Play, Stop ends the one-shots as well as the main clip.
    sfx->Stop();
    EXPECT_TRUE(Query()["sources"].empty());
}

TEST_F(AudioSourceTest, PauseKeepsThePlaceAndTimeScaleDoesNotStopSound) {
    AudioSource* music = Source("Music", "audio/long.wav");
    music->Play();
    Frames(6);
    world_.SetTimeScale(0);  // a pause dialog: the music goes on
    Frames(6);
    // 6 + 6 frames = 0.2 s: the frames stepped at time scale 0 count in full.
    EXPECT_NEAR(music->time(), 12 * kFrame, 1e-3);
    world_.SetTimeScale(1);

    // The global pause freezes the position but the source still counts as playing, whereas its
    // own Pause() below makes isPlaying() false.
    Audio::SetPaused(true);
    Frames(30);
    EXPECT_NEAR(music->time(), 12 * kFrame, 1e-3);
    EXPECT_TRUE(music->isPlaying());
    EXPECT_EQ(Query()["paused"], true);
    Audio::SetPaused(false);

    music->Pause();
    EXPECT_FALSE(music->isPlaying());
    Frames(30);
    music->UnPause();
    EXPECT_TRUE(music->isPlaying());
    EXPECT_NEAR(music->time(), 12 * kFrame, 1e-3);
}

TEST_F(AudioSourceTest, DisabledOrInactiveSourcesAreSilent) {
    AudioSource* door = Source("Door", "audio/long.wav");
    door->Play();
    // Takes effect at once; no frame is stepped before the checks.
    door->object().SetActive(false);
    EXPECT_FALSE(door->isPlaying());
    EXPECT_TRUE(Query()["sources"].empty());

    // Counting from this mark leaves out lines logged earlier, including those of other tests.
    const uint64_t mark = engine::log::Next();
    door->Play();
    door->PlayOneShot(A("audio/tenth.wav"));
    EXPECT_EQ(engine::log::Count("Door: AudioSource.Play: the source is disabled", mark), 1);
    EXPECT_EQ(engine::log::Count("Door: AudioSource.PlayOneShot: the source is disabled", mark), 1);
    EXPECT_TRUE(Query()["sources"].empty());

    // The other way to be silent: the object is active again but the component itself is disabled.
    door->object().SetActive(true);
    door->SetEnabled(false);
    door->Play();
    EXPECT_FALSE(door->isPlaying());
}

TEST_F(AudioSourceTest, BadClipsLogOnceAndPlayNothing) {
    AudioSource* s = Source("Speaker", "audio/broken.wav");
    const uint64_t mark = engine::log::Next();
    s->Play();
    s->Play();
    s->PlayOneShot(A("audio/broken.wav"));
    // Three attempts on the same broken file, through both Play and PlayOneShot, share a single
    // log line.
    EXPECT_EQ(engine::log::Count("broken.wav", mark), 1);
    EXPECT_FALSE(s->isPlaying());

    s->clip = Asset{};
    s->Play();
    EXPECT_EQ(engine::log::Count("Speaker: AudioSource.Play: no clip assigned", mark), 1);
    EXPECT_TRUE(Query()["sources"].empty());
}

TEST_F(AudioSourceTest, PlayOnStartAndOperationsByName) {
    AudioSource* s = Source("Ambience", "audio/long.wav");
    s->playOnStart = true;
    s->loop = true;
    // Setting playOnStart does nothing by itself; the clip begins with the world's first step.
    EXPECT_FALSE(s->isPlaying());
    Frames(1);
    EXPECT_TRUE(s->isPlaying());

    // Scene bindings reach the same operations through the registry.
    const engine::TypeInfo& t = AudioSource::StaticType();
    engine::DecodeCtx ctx;
    // Operations take their argument as JSON; Stop has none, so it gets null.
    ASSERT_TRUE(t.FindOp("Stop")->invoke(*s, nullptr, ctx, nullptr)) << ctx.error;
    EXPECT_FALSE(s->isPlaying());
    ASSERT_TRUE(t.FindOp("PlayOneShot")->invoke(*s, json{{"asset", "audio/tenth.wav"}}, ctx, nullptr))
        << ctx.error;
    ASSERT_EQ(Query()["sources"].size(), 1u);
    // A one-shot is sounding, yet isPlaying is false because it follows the main clip only.
    EXPECT_EQ(t.FindField("isPlaying")->get(s, {}), false);
}
