// Builds WAV files byte by byte, so tests can make exact clips and exactly damaged ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace audiotest {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

struct WavFormat {
    uint16_t tag = 1;  // PCM
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 16;
};

// A canonical RIFF/WAVE file around `data`; the sizes in the headers are the true ones.
inline Bytes Wav(const WavFormat& f, const Bytes& data) {
    Bytes b;
    Put(b, "RIFF");
    Put32(b, uint32_t(36 + data.size()));
    Put(b, "WAVE");
    Put(b, "fmt ");
    Put32(b, 16);
    Put16(b, f.tag);
    Put16(b, f.channels);
    Put32(b, f.rate);
    Put32(b, f.rate * f.channels * (f.bits / 8));
    Put16(b, uint16_t(f.channels * (f.bits / 8)));
    Put16(b, f.bits);
    Put(b, "data");
    Put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// 16-bit PCM frames all holding `value` (in [-1, 1]) on every channel.
inline Bytes ConstantPcm16(size_t frames, int channels, float value) {
    Bytes b;
    const auto s = uint16_t(int16_t(value * 32767.f));
    for (size_t i = 0; i < frames * size_t(channels); ++i) Put16(b, s);
    return b;
}

inline void WriteBytes(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace audiotest
