/*
 * Turns WAV and Ogg Vorbis data into float samples in the mixer's rate and channel count.
 * LoadClipFile reads the bytes, LoadClipMemory picks a decoder from their first bytes, and both
 * decoders, like MakeClip, end in Convert. Failures travel as a ClipLoad with a null clip and an
 * error text, and ClipCache stores these results as well as good ones.
 */
#include "clip.h"

#include <SDL.h>
#include <fmt/format.h>

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "engine/core/registry.h"

namespace engine::audio {
namespace {

// Longer clips would be better streamed; nothing in the game needs that, and the
// limit keeps a damaged length field from asking for gigabytes.
constexpr double kMaxClipSeconds = 300.0;
// 64 MB also keeps the byte counts of files within int, which the decoders' open calls take.
constexpr size_t kMaxFileBytes = 64u << 20;

ClipLoad Fail(const std::string& name, const std::string& why) {
    return ClipLoad{nullptr, fmt::format("audio clip '{}': {}", name, why)};
}

// Converts any SDL-describable sample block into the mix format.
ClipLoad Convert(const void* data, size_t bytes, SDL_AudioFormat format, int channels, int rate,
                 const std::string& name) {
    // These checks come first because the values are narrowed to Uint8 and used as divisor below.
    if (channels < 1 || channels > 8)
        return Fail(name, fmt::format("unsupported channel count {}", channels));
    if (rate < 1000 || rate > 384000) return Fail(name, fmt::format("unsupported sample rate {} Hz", rate));
    // 16-bit stereo has 4 bytes a frame, so 10 bytes give 2 frames and the last 2 bytes are
    // dropped.
    const size_t frameBytes = size_t(SDL_AUDIO_BITSIZE(format) / 8) * size_t(channels);
    const size_t inFrames = frameBytes ? bytes / frameBytes : 0;
    if (double(inFrames) / rate > kMaxClipSeconds)
        return Fail(name, fmt::format("longer than {} s; too long to keep in memory", kMaxClipSeconds));

    auto clip = std::make_shared<ClipData>();
    clip->path = name;
    // No frames is a valid, silent clip, not an error. Returning here also avoids copying from a
    // data pointer that may be null.
    if (inFrames == 0) return ClipLoad{std::move(clip), {}};

    // SDL_AudioCVT converts the whole clip in one pass. (SDL 2.26's SDL_AudioStream
    // loses the last 1024 frames on flush when it resamples, so it is not used.)
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, format, Uint8(channels), rate, AUDIO_F32SYS, Uint8(kMixChannels), kMixRate) <
        0)
        return Fail(name, fmt::format("cannot convert: {}", SDL_GetError()));
    const size_t inBytes = inFrames * frameBytes;
    // SDL converts in place, so the buffer must have room for the largest intermediate stage;
    // going from 16-bit to float alone doubles the size.
    std::vector<Uint8> work(inBytes * size_t(std::max(cvt.len_mult, 1)));
    std::memcpy(work.data(), data, inBytes);
    cvt.buf = work.data();
    cvt.len = int(inBytes);
    if (cvt.needed && SDL_ConvertAudio(&cvt) != 0)
        return Fail(name, fmt::format("cannot convert: {}", SDL_GetError()));
    // When no conversion is needed, the input is already in the mix format and its own size
    // counts.
    const size_t outBytes = cvt.needed ? size_t(cvt.len_cvt) : inBytes;
    // Integer division rounds down to whole frames: with 2 channels, 30 bytes are 7 floats, of
    // which 6 are kept.
    const size_t outFloats = outBytes / sizeof(float) / kMixChannels * kMixChannels;
    clip->samples.resize(outFloats);
    std::memcpy(clip->samples.data(), work.data(), outFloats * sizeof(float));
    return ClipLoad{std::move(clip), {}};
}

ClipLoad LoadWav(std::span<const uint8_t> bytes, const std::string& name) {
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    if (!rw) return Fail(name, SDL_GetError());
    SDL_AudioSpec spec{};
    Uint8* buf = nullptr;
    Uint32 len = 0;
    // The 1 makes SDL close rw, on failure too. The spec is overwritten with the format found in
    // the file.
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &buf, &len))
        return Fail(name, fmt::format("damaged or unsupported WAV: {}", SDL_GetError()));
    ClipLoad out = Convert(buf, len, spec.format, spec.channels, spec.freq, name);
    // Convert has copied the samples by now, and its failures come back as a value, so the buffer
    // is freed either way.
    SDL_FreeWAV(buf);
    return out;
}

// Codes without a case share the default text; LoadOgg appends the number so they can still be
// told apart.
const char* VorbisError(int code) {
    switch (code) {
        case VORBIS_outofmem:
            return "out of memory";
        case VORBIS_feature_not_supported:
            return "uses an unsupported Vorbis feature (floor 0)";
        case VORBIS_too_many_channels:
            return "too many channels";
        case VORBIS_unexpected_eof:
            return "file is truncated";
        case VORBIS_missing_capture_pattern:
            return "not an Ogg stream";
        case VORBIS_invalid_first_page:
            return "damaged first page";
        case VORBIS_ogg_skeleton_not_supported:
            return "Ogg skeleton streams are not supported";
        default:
            return "damaged or not Vorbis";
    }
}

ClipLoad LoadOgg(std::span<const uint8_t> bytes, const std::string& name) {
    int error = 0;
    stb_vorbis* v = stb_vorbis_open_memory(bytes.data(), int(bytes.size()), &error, nullptr);
    if (!v) return Fail(name, fmt::format("Ogg Vorbis: {} (code {})", VorbisError(error), error));
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    const int channels = info.channels;
    const int rate = int(info.sample_rate);
    // Checked before the sizes below are computed, since zero channels would give an empty block
    // to decode into.
    if (channels < 1 || rate < 1) {
        stb_vorbis_close(v);
        return Fail(name, "Ogg Vorbis header has no channels or no sample rate");
    }
    // At 44100 Hz stereo this is 300 x 44100 x 2 = 26,460,000 floats.
    const size_t maxFloats = size_t(kMaxClipSeconds * rate) * size_t(channels);
    std::vector<float> pcm;
    std::vector<float> block(4096 * size_t(channels));
    for (;;) {
        // The size passed in counts floats, but the result counts frames per channel, hence the
        // multiplication when appending.
        const int frames =
            stb_vorbis_get_samples_float_interleaved(v, channels, block.data(), int(block.size()));
        if (frames <= 0) break;
        pcm.insert(pcm.end(), block.begin(), block.begin() + ptrdiff_t(frames) * channels);
        // Tested after each block because a small compressed file can expand enormously; memory
        // use passes the limit by one block at most.
        if (pcm.size() > maxFloats) {
            stb_vorbis_close(v);
            return Fail(name, fmt::format("longer than {} s; too long to keep in memory", kMaxClipSeconds));
        }
    }
    stb_vorbis_close(v);
    return Convert(pcm.data(), pcm.size() * sizeof(float), AUDIO_F32SYS, channels, rate, name);
}

// Only s is lowered, so the suffix must be given in lower case: "A.WAV" matches ".wav". The cast
// is needed because std::tolower is undefined for negative values.
bool EndsWith(const std::string& s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

}  // namespace

// Content decides, not the name: an Ogg file called x.wav still loads as Ogg. The extension only
// selects the error message once no signature matches.
ClipLoad LoadClipMemory(std::span<const uint8_t> bytes, const std::string& name) {
    if (bytes.empty()) return Fail(name, "file is empty");
    // RIFF is a general container, so the type at bytes 8 to 11 must be WAVE as well.
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
        std::memcmp(bytes.data() + 8, "WAVE", 4) == 0)
        return LoadWav(bytes, name);
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0) return LoadOgg(bytes, name);
    if (EndsWith(name, ".wav")) return Fail(name, "damaged WAV: no RIFF/WAVE header");
    if (EndsWith(name, ".ogg")) return Fail(name, "damaged OGG: no Ogg page header");
    return Fail(name, "not a WAV or OGG file (supported formats: .wav, .ogg)");
}

ClipLoad LoadClipFile(const std::string& path) {
    std::string text, why;
    switch (ReadRegularFile(path, kMaxFileBytes, &text, &why)) {
        case FileReadError::None:
            break;
        case FileReadError::TooLarge:
            return Fail(path, fmt::format("file is larger than {} MB", kMaxFileBytes >> 20));
        case FileReadError::NotRegular:
            return Fail(path, why);
        default:
            return Fail(path, "cannot open: " + why);
    }
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    return LoadClipMemory(bytes, path);
}

ClipLoad MakeClip(std::span<const float> samples, int channels, int rate, const std::string& name) {
    // Must precede the rounding below, which divides by channels; that rounding drops an
    // incomplete last frame, so 7 stereo samples become 6.
    if (channels < 1) return Fail(name, "no channels");
    return Convert(samples.data(), samples.size() / size_t(channels) * size_t(channels) * sizeof(float),
                   AUDIO_F32SYS, channels, rate, name);
}

// A failed load is stored too, so a bad file is not read again until Clear. The returned copy
// shares its samples with the entry.
ClipLoad ClipCache::Get(const std::string& path) {
    if (auto it = entries_.find(path); it != entries_.end()) return it->second;
    ClipLoad loaded = LoadClipFile(path);
    entries_.emplace(path, loaded);
    return loaded;
}

// Clips already handed out live on through their shared pointers.
void ClipCache::Clear() { entries_.clear(); }

}  // namespace engine::audio
