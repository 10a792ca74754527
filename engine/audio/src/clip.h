// Audio clips: decoded sample data in the one format the mixer plays
// (interleaved float32 at kMixRate Hz, kMixChannels channels), whatever the file was.
// Internal to engine/audio; the game refers to clips only by asset path.
//
// WAV files go through SDL's loader, OGG Vorbis through stb_vorbis; the result is
// converted (rate, channels, sample type) once at load time so the mixer never
// converts on the audio thread. ClipCache keeps one decoded copy per path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace engine::audio {

inline constexpr int kMixRate = 44100;  // [Units: frames per second]
inline constexpr int kMixChannels = 2;  // interleaved left, right

struct ClipData {
    std::string path;            // as given to the loader; names the clip in logs and the driver
    std::vector<float> samples;  // interleaved, kMixChannels per frame, nominally in [-1, 1]
    size_t frames() const { return samples.size() / kMixChannels; }
    double seconds() const { return double(frames()) / kMixRate; }
};

using ClipPtr = std::shared_ptr<const ClipData>;

// Result of a load: exactly one of `clip` and `error` is set. The error names the
// file and what is wrong with it, ready for a log line.
struct ClipLoad {
    ClipPtr clip;
    std::string error;
};

// Decodes a file by its contents (RIFF/WAVE or Ogg Vorbis), falling back to the
// extension only to word the error. Never throws.
ClipLoad LoadClipFile(const std::string& path);
// The same from bytes already in memory; `name` is used in errors and as the clip path.
ClipLoad LoadClipMemory(std::span<const uint8_t> bytes, const std::string& name);

// A clip made from mono or stereo float samples at `rate`, converted like a file.
// Tests and generated tones use it.
ClipLoad MakeClip(std::span<const float> samples, int channels, int rate, const std::string& name);

// One decoded clip per path. A path that failed keeps its error, so a missing
// sound is reported once rather than on every play.
class ClipCache {
  public:
    ClipLoad Get(const std::string& path);
    void Clear();
    size_t size() const { return entries_.size(); }

  private:
    std::map<std::string, ClipLoad, std::less<>> entries_;
};

}  // namespace engine::audio
