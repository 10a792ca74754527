/*
 * Checks how sound files become clips: bytes or a path go in, and either float samples in the
 * mixer's rate and channel count or an error text comes out. Small WAV images built in memory
 * cover conversion, damaged headers and cut-off data. Temporary files then show that the cache
 * keeps both successes and failures until it is cleared. Last, the game's own sounds are decoded
 * and checked for length, loudness and total size.
 */
#include "clip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "build_config.h"
#include "wav_writer.h"

namespace fs = std::filesystem;
using namespace audiotest;
using engine::audio::ClipCache;
using engine::audio::kMixChannels;
using engine::audio::kMixRate;
using engine::audio::LoadClipFile;
using engine::audio::LoadClipMemory;

TEST(ClipLoad, WavIsConvertedToTheMixFormat) {
    // 0.1 s of mono 22050 Hz at +0.5: twice the frames at 44100, on both channels.
    const Bytes wav = Wav({.channels = 1, .rate = 22050}, ConstantPcm16(2205, 1, 0.5f));
    const auto r = LoadClipMemory(wav, "tone.wav");
    ASSERT_TRUE(r.clip) << r.error;
    EXPECT_TRUE(r.error.empty());
    // 2205 frames at 22050 Hz become 4410 at 44100; the tolerance allows for a few frames gained
    // or lost at the ends by resampling.
    EXPECT_NEAR(double(r.clip->frames()), 4410.0, 4.0);
    EXPECT_NEAR(r.clip->seconds(), 0.1, 0.001);
    // Samples are interleaved, so the frame index is halved first and then multiplied by the
    // channel count. This lands on the first channel of the middle frame, and mid + 1 is the
    // second.
    const size_t mid = r.clip->frames() / 2 * kMixChannels;
    EXPECT_NEAR(r.clip->samples[mid], 0.5f, 0.01f);
    EXPECT_NEAR(r.clip->samples[mid + 1], 0.5f, 0.01f);
}

TEST(ClipLoad, StereoWavAtTheMixRateKeepsItsFramesExactly) {
    // Rate and channels already match the mix format, so nothing is resampled and the frame count
    // must be exact.
    const Bytes wav = Wav({.channels = 2, .rate = uint32_t(kMixRate)}, ConstantPcm16(1000, 2, -0.25f));
    const auto r = LoadClipMemory(wav, "exact.wav");
    ASSERT_TRUE(r.clip) << r.error;
    EXPECT_EQ(r.clip->frames(), 1000u);
    // The tolerance covers rounding to 16 bits and back.
    EXPECT_NEAR(r.clip->samples[0], -0.25f, 1e-3f);
}

// Damaged files must come back as an error naming the file, never a crash or a clip.
TEST(ClipLoad, DamagedFilesGiveAnErrorNamingTheFile) {
    const Bytes good = Wav({}, ConstantPcm16(100, 1, 0.1f));
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + ptrdiff_t(n)); };
    // Overwrites header fields in a copy of the good file. The offsets used below are those of a
    // plain 44-byte WAV header: format tag at 20, channels at 22, sample rate at 24, bits per
    // sample at 34, data chunk at 36. Values are little-endian.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> v) {
        Bytes b = good;
        std::copy(v.begin(), v.end(), b.begin() + ptrdiff_t(at));
        return b;
    };
    // A well-formed RIFF file whose only chunk is an empty "junk". Its size field is 12: 4 bytes
    // for "WAVE" and 8 for the chunk header.
    Bytes noFmt;
    Put(noFmt, "RIFF");
    Put32(noFmt, 12);
    Put(noFmt, "WAVE");
    Put(noFmt, "junk");
    Put32(noFmt, 0);
    // Only the tag is right; the bytes after it are a fixed pattern, so every run sees the same
    // input.
    Bytes ogg;
    Put(ogg, "OggS");
    for (int i = 0; i < 200; ++i) ogg.push_back(uint8_t(i * 37));

    struct Case {
        const char* what;
        Bytes bytes;
        const char* name;
    } cases[] = {
        {"empty file", {}, "empty.wav"},
        {"only the RIFF tag", cut(4), "riff.wav"},
        {"header cut inside fmt", cut(24), "cutfmt.wav"},
        {"no fmt chunk", noFmt, "nofmt.wav"},
        {"unknown format tag", patched(20, {0x34, 0x12}), "tag.wav"},
        {"zero channels", patched(22, {0, 0}), "chan.wav"},
        {"zero sample rate", patched(24, {0, 0, 0, 0}), "rate.wav"},
        {"13-bit PCM", patched(34, {13, 0}), "bits.wav"},
        {"no data chunk", cut(36), "nodata.wav"},
        {"text named .wav", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'},
         "text.wav"},
        {"Ogg tag, garbage pages", ogg, "noise.ogg"},
        {"not audio at all", Bytes(64, 0xff), "mystery.bin"},
    };
    // Each error must contain the name passed in, as the loader has no path to report for bytes in
    // memory.
    for (const Case& c : cases) {
        const auto r = LoadClipMemory(c.bytes, c.name);
        EXPECT_FALSE(r.clip) << c.what;
        EXPECT_NE(r.error.find(c.name), std::string::npos) << c.what << ": " << r.error;
    }
}

// A data chunk that claims more bytes than the file holds is common in the wild;
// it may load what is there, but it must load as one thing or the other.
TEST(ClipLoad, TruncatedDataLoadsWhatIsThereOrFailsCleanly) {
    // 100 mono 16-bit frames take 200 bytes. Cutting 100 leaves 50 frames, while the header still
    // claims 200 bytes.
    Bytes b = Wav({}, ConstantPcm16(100, 1, 0.1f));
    b.resize(b.size() - 100);
    const auto r = LoadClipMemory(b, "short.wav");
    // Exactly one of clip and error may be set; both or neither fails.
    EXPECT_NE(bool(r.clip), !r.error.empty());
    if (r.clip) {
        // The full claimed length, about 4.5 ms, plus 1 ms of slack: the missing part must not
        // turn into extra sound.
        EXPECT_LT(r.clip->seconds(), 100.0 / 22050 + 0.001);
    }
}

TEST(ClipLoad, MissingFileSaysItCannotOpen) {
    const auto r = LoadClipFile("/nonexistent/dir/gone.wav");
    EXPECT_FALSE(r.clip);
    EXPECT_NE(r.error.find("gone.wav"), std::string::npos);
    EXPECT_NE(r.error.find("cannot open"), std::string::npos);
}

TEST(ClipCache, DecodesEachPathOnceAndRemembersFailures) {
    const fs::path dir = fs::temp_directory_path() / ("clip_cache_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteBytes(dir / "a.wav", Wav({}, ConstantPcm16(50, 1, 0.2f)));
    ClipCache cache;
    const auto first = cache.Get((dir / "a.wav").string());
    ASSERT_TRUE(first.clip) << first.error;
    // Compares the clip handles, not the samples: the second Get must hand back the clip already
    // decoded.
    EXPECT_EQ(cache.Get((dir / "a.wav").string()).clip, first.clip);

    const std::string late = (dir / "late.wav").string();
    // Asked for before the file exists, so that a failure is what the cache remembers.
    EXPECT_FALSE(cache.Get(late).clip);
    WriteBytes(late, Wav({}, ConstantPcm16(50, 1, 0.2f)));
    EXPECT_FALSE(cache.Get(late).clip);  // the failure stays until Clear
    cache.Clear();
    EXPECT_TRUE(cache.Get(late).clip);
    fs::remove_all(dir);
}

// Every sound the game ships decodes, is short, and the music loops are long enough to loop.
TEST(ShippedSounds, AllDecode) {
    struct Case {
        const char* file;
        double minSeconds, maxSeconds;
    } cases[] = {
        {"footstep.wav", 0.05, 1},       {"door_creak.wav", 0.3, 3},     {"click.wav", 0.02, 0.5},
        {"pickup.wav", 0.1, 1.5},        {"music_menu.wav", 4, 30},      {"music_gameplay.wav", 4, 30},
        {"gunshot.wav", 0.1, 2},         {"hit.wav", 0.05, 1},           {"catch_sting.wav", 0.5, 4},
        {"countdown_beep.wav", 0.05, 1}, {"level_complete.wav", 0.5, 4}, {"level_failed.wav", 0.5, 4},
    };
    // Adds up file sizes on disk, not decoded samples; the limit below, 2u << 20, is 2 MiB.
    uintmax_t total = 0;
    for (const Case& c : cases) {
        const fs::path p = fs::path(GAME_CONTENT_DIR) / "audio" / c.file;
        const auto r = LoadClipFile(p.string());
        // Must be an ASSERT, since the lines below dereference the clip.
        ASSERT_TRUE(r.clip) << r.error;
        EXPECT_GE(r.clip->seconds(), c.minSeconds) << c.file;
        EXPECT_LE(r.clip->seconds(), c.maxSeconds) << c.file;
        float peak = 0;
        // Takes the loudest sample of either sign over all channels; full scale is 1.0, so the
        // file must reach a tenth of it.
        for (float x : r.clip->samples) peak = std::max(peak, std::abs(x));
        EXPECT_GT(peak, 0.1f) << c.file << " is (nearly) silent";
        total += fs::file_size(p);
    }
    EXPECT_LT(total, 2u << 20);
}
