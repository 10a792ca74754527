// Synthesises the game's shipped sounds from plain math and writes them as small
// WAV files (22050 Hz, mono, 16-bit PCM). The output is deterministic: the same
// source always writes the same bytes, so regenerating changes nothing unless a
// recipe changed.
//
//   g++ -std=c++20 -O2 -o /tmp/gen_sounds tools/gen_sounds.cpp && /tmp/gen_sounds content/audio
//
// The music loops are built to repeat without a click: every steady tone has a
// whole number of cycles over the loop, note tails wrap round to the start, and
// filtered noise is run through its filter twice so the filter state at the end
// matches the start.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;
using Buffer = std::vector<float>;

size_t Frames(double seconds) { return size_t(seconds * kRate + 0.5); }

// xorshift32: tiny, fixed sequence on every compiler.
struct Noise {
    uint32_t s;
    explicit Noise(uint32_t seed) : s(seed ? seed : 1) {}
    float operator()() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return float(s) / 2147483648.f - 1.f;
    }
};

// RBJ cookbook biquad.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    static Biquad Make(const char* kind, double freq, double q) {
        const double w = 2 * kPi * freq / kRate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
        Biquad f;
        double a0;
        if (std::string(kind) == "low") {
            f.b0 = (1 - c) / 2, f.b1 = 1 - c, f.b2 = (1 - c) / 2;
        } else if (std::string(kind) == "high") {
            f.b0 = (1 + c) / 2, f.b1 = -(1 + c), f.b2 = (1 + c) / 2;
        } else {  // band, constant peak gain
            f.b0 = alpha, f.b1 = 0, f.b2 = -alpha;
        }
        a0 = 1 + alpha;
        f.a1 = -2 * c / a0, f.a2 = (1 - alpha) / a0;
        f.b0 /= a0, f.b1 /= a0, f.b2 /= a0;
        return f;
    }
    float operator()(float x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return float(y);
    }
};

float Env(double t, double attack, double decay) {
    if (t < 0) return 0.f;
    if (t < attack) return float(t / attack);
    return float(std::exp(-(t - attack) / decay));
}

// A bell-like tone: a few inharmonic partials, each decaying at its own rate.
float Bell(double t, double f) {
    if (t < 0) return 0.f;
    const double a = std::min(1.0, t / 0.004);
    return float(a * (std::sin(2 * kPi * f * t) * std::exp(-t / 1.2) +
                      0.35 * std::sin(2 * kPi * f * 2.76 * t) * std::exp(-t / 0.4) +
                      0.15 * std::sin(2 * kPi * f * 5.40 * t) * std::exp(-t / 0.15)));
}

double Note(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

// Adds `fn(t)` into a loop buffer starting at `start` seconds, wrapping the tail.
void AddWrapped(Buffer& b, double start, double seconds, const std::function<float(double)>& fn) {
    const size_t s = Frames(start), n = Frames(seconds);
    for (size_t i = 0; i < n; ++i) b[(s + i) % b.size()] += fn(double(i) / kRate);
}

// Low-passed noise that loops seamlessly (two passes through the filter).
Buffer LoopNoise(size_t n, uint32_t seed, double cutoff) {
    Noise rnd(seed);
    Buffer raw(n);
    for (float& x : raw) x = rnd();
    Biquad f = Biquad::Make("low", cutoff, 0.707);
    Buffer out(n);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < n; ++i) out[i] = f(raw[i]);
    return out;
}

void Normalize(Buffer& b, float peak) {
    float m = 0.f;
    for (float x : b) m = std::max(m, std::fabs(x));
    if (m > 0.f)
        for (float& x : b) x *= peak / m;
}

// Short fades so one-shot sounds start and end on silence.
void Fade(Buffer& b, double in, double out) {
    const size_t fi = std::min(b.size(), Frames(in)), fo = std::min(b.size(), Frames(out));
    for (size_t i = 0; i < fi; ++i) b[i] *= float(i) / float(fi);
    for (size_t i = 0; i < fo; ++i) b[b.size() - 1 - i] *= float(i) / float(fo);
}

// ---- recipes

Buffer Footstep() {
    Buffer b(Frames(0.28));
    Noise rnd(11);
    Biquad lp = Biquad::Make("low", 900, 0.8), lp2 = Biquad::Make("low", 1400, 0.7);
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        const float thump =
            float(std::sin(2 * kPi * (70 + 40 * std::exp(-t / 0.02)) * t)) * Env(t, 0.003, 0.045);
        const float grit = lp2(lp(rnd())) * Env(t, 0.002, 0.03) * 2.5f;
        const float scuff = lp(rnd()) * Env(t - 0.07, 0.01, 0.04) * 0.6f;
        b[i] = thump + grit + scuff;
    }
    Fade(b, 0.001, 0.03);
    Normalize(b, 0.8f);
    return b;
}

Buffer DoorCreak() {
    // Stick-slip friction: a train of impulses whose rate wanders, ringing through
    // two resonances of the door panel.
    Buffer b(Frames(1.4));
    Noise rnd(23);
    Biquad r1 = Biquad::Make("band", 720, 9), r2 = Biquad::Make("band", 1650, 12),
           hp = Biquad::Make("high", 250, 0.7);
    double phase = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        const double rate = 38 + 30 * std::sin(2 * kPi * 0.9 * t) + 14 * std::sin(2 * kPi * 2.3 * t + 1.0);
        phase += rate / kRate;
        float pulse = 0.f;
        if (phase >= 1.0) {
            phase -= 1.0;
            pulse = 1.f + 0.3f * rnd();
        }
        const float env = float(std::min(1.0, t / 0.08) * std::min(1.0, (1.4 - t) / 0.25)) *
                          float(0.7 + 0.3 * std::sin(2 * kPi * 1.7 * t));
        b[i] = hp(r1(pulse) * 1.0f + r2(pulse) * 0.6f + 0.02f * rnd()) * env;
    }
    Fade(b, 0.005, 0.05);
    Normalize(b, 0.75f);
    return b;
}

Buffer Click() {
    Buffer b(Frames(0.07));
    Noise rnd(5);
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        b[i] = float(std::sin(2 * kPi * 1750 * t)) * Env(t, 0.0008, 0.012) +
               0.4f * rnd() * Env(t, 0.0002, 0.002);
    }
    Fade(b, 0.0005, 0.01);
    Normalize(b, 0.7f);
    return b;
}

Buffer PickUp() {
    Buffer b(Frames(0.45));
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        b[i] = Bell(t, Note(7)) * 0.6f + Bell(t - 0.07, Note(14)) * 0.5f;
    }
    Fade(b, 0.001, 0.08);
    Normalize(b, 0.7f);
    return b;
}

Buffer MenuMusic() {
    // 8 s loop at 90 bpm (12 beats): a music-box figure in A minor over a soft pad.
    const double len = 8.0, beat = len / 12;
    Buffer b(Frames(len));
    // Pad: every frequency is k/8 Hz, a whole number of cycles per loop.
    const double pad[] = {110.0, 164.875, 220.125, 261.625};
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        float s = 0.f;
        for (double f : pad) s += float(std::sin(2 * kPi * f * t));
        const double swell = 0.75 + 0.25 * std::sin(2 * kPi * t / len);
        b[i] = 0.05f * s * float(swell);
    }
    const int figure[] = {0, 3, 7, 12, 10, 7, 3, 7, 5, 8, 12, 8};  // semitones above A4
    for (int k = 0; k < 12; ++k) {
        const double f = Note(figure[k]);
        AddWrapped(b, k * beat, 2.5, [f](double t) { return 0.22f * Bell(t, f); });
    }
    // A low bell every bar, a little out of tune for unease.
    for (int bar = 0; bar < 3; ++bar) {
        const double f = Note(-24) * 1.006;
        AddWrapped(b, bar * 4 * beat, 3.0, [f](double t) { return 0.18f * Bell(t, f); });
    }
    Normalize(b, 0.55f);
    return b;
}

Buffer GameplayDrone() {
    // 12 s loop: beating low tones (whole cycles per loop), a tritone above them,
    // breathing wind and a slow heartbeat.
    const double len = 12.0;
    Buffer b(Frames(len));
    Buffer wind = LoopNoise(b.size(), 77, 420);
    Buffer hiss = LoopNoise(b.size(), 78, 2400);
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        const double low = std::sin(2 * kPi * 41.25 * t) + 0.8 * std::sin(2 * kPi * 41.5 * t) +
                           0.5 * std::sin(2 * kPi * 82.5 * t + 0.3);
        const double tritone = std::sin(2 * kPi * 58.25 * t) * (0.5 + 0.5 * std::sin(2 * kPi * t / 6.0));
        const double breath = 0.6 + 0.4 * std::sin(2 * kPi * t / 4.0);
        const double air = 0.5 + 0.5 * std::sin(2 * kPi * t / 12.0 + 1.0);
        b[i] =
            float(0.30 * low + 0.12 * tritone) + wind[i] * float(2.2 * breath) + hiss[i] * float(0.25 * air);
    }
    // Heartbeat: lub-dub every 1.5 s.
    for (int k = 0; k < 8; ++k) {
        auto beat = [](double t) {
            return float(std::sin(2 * kPi * (48 + 20 * std::exp(-t / 0.03)) * t)) * Env(t, 0.004, 0.07);
        };
        AddWrapped(b, k * 1.5, 0.4, [&](double t) { return 0.35f * beat(t); });
        AddWrapped(b, k * 1.5 + 0.22, 0.4, [&](double t) { return 0.22f * beat(t); });
    }
    Normalize(b, 0.6f);
    return b;
}

Buffer Gunshot() {
    Buffer b(Frames(0.7));
    Noise rnd(31);
    Biquad bright = Biquad::Make("high", 1200, 0.7), tail = Biquad::Make("low", 700, 0.7);
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        const float n = rnd();
        const float crack = bright(n) * Env(t, 0.0005, 0.012) * 1.6f;
        const float body = tail(n) * Env(t, 0.001, 0.16) * 2.0f;
        const float boom =
            float(std::sin(2 * kPi * (55 + 90 * std::exp(-t / 0.015)) * t)) * Env(t, 0.001, 0.12);
        b[i] = std::tanh(crack + body + boom);  // soft clip, like an overloaded mic
    }
    Fade(b, 0.0003, 0.08);
    Normalize(b, 0.9f);
    return b;
}

Buffer Hit() {
    Buffer b(Frames(0.3));
    Noise rnd(41);
    Biquad lp = Biquad::Make("low", 1800, 0.9);
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        const float thud =
            float(std::sin(2 * kPi * (60 + 80 * std::exp(-t / 0.03)) * t)) * Env(t, 0.001, 0.07);
        const float smack = lp(rnd()) * Env(t, 0.0005, 0.02) * 1.5f;
        b[i] = thud + smack;
    }
    Fade(b, 0.0005, 0.04);
    Normalize(b, 0.85f);
    return b;
}

Buffer CatchSting() {
    // A shrieking voice-like glide through vowel resonances over a low dissonant stab.
    const double len = 1.8;
    Buffer b(Frames(len));
    Noise rnd(53);
    Biquad f1 = Biquad::Make("band", 850, 6), f2 = Biquad::Make("band", 1250, 7),
           f3 = Biquad::Make("band", 2700, 8);
    double ph = 0, s1 = 0, s2 = 0, s3 = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        const double pitch = 520 + 380 * (1 - std::exp(-t / 0.25)) - 120 * std::max(0.0, t - 1.0) +
                             18 * std::sin(2 * kPi * 6.5 * t);
        ph += pitch / kRate;
        ph -= std::floor(ph);
        const float saw = float(2 * ph - 1) + 0.15f * rnd();
        const float voice = f1(saw) + 0.8f * f2(saw) + 0.5f * f3(saw);
        s1 += 2 * kPi * Note(-33) / kRate, s2 += 2 * kPi * Note(-32) / kRate,
            s3 += 2 * kPi * Note(-27) / kRate;
        const float stab = float(std::sin(s1) + std::sin(s2) + 0.7 * std::sin(s3)) * Env(t, 0.01, 0.5);
        b[i] = voice * Env(t, 0.04, 0.9) * 1.6f + 0.3f * stab;
    }
    Fade(b, 0.002, 0.2);
    Normalize(b, 0.85f);
    return b;
}

Buffer ChaseMusic() {
    // 4 s loop at 150 beats a minute: a driving low pulse on every beat, a tremolo of two
    // clashing tones a semitone apart (whole cycles per loop) and a hiss that swells each bar.
    const double len = 4.0;
    Buffer b(Frames(len));
    Buffer hiss = LoopNoise(b.size(), 91, 3000);
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        const double clash = std::sin(2 * kPi * 110 * t) + std::sin(2 * kPi * 116.5 * t);
        const double trem = 0.5 + 0.5 * std::sin(2 * kPi * 10 * t);
        const double swell = 0.3 + 0.7 * std::fmod(t, 1.6) / 1.6;
        b[i] = float(0.16 * clash * trem) + hiss[i] * float(0.8 * swell);
    }
    for (int k = 0; k < 10; ++k) {
        AddWrapped(b, k * 0.4, 0.3, [](double t) {
            return 0.6f * float(std::sin(2 * kPi * (45 + 60 * std::exp(-t / 0.02)) * t)) *
                   Env(t, 0.003, 0.12);
        });
    }
    Normalize(b, 0.6f);
    return b;
}

Buffer ChaseSting() {
    // A short brass-like stab rising a tritone: the moment he sees you.
    Buffer b(Frames(0.9));
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        const double f = Note(-21) * (t < 0.12 ? 1.0 : 1.4142);
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * kPi * f * h * t) / h;
        b[i] = float(v) * Env(t, 0.01, 0.35);
    }
    Fade(b, 0.002, 0.1);
    Normalize(b, 0.8f);
    return b;
}

Buffer CountdownBeep() {
    Buffer b(Frames(0.16));
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        const double s = std::sin(2 * kPi * 880 * t) + 0.25 * std::sin(2 * kPi * 2640 * t);
        b[i] = float(s) * float(std::min(1.0, t / 0.004) * std::min(1.0, (0.16 - t) / 0.03));
    }
    Normalize(b, 0.6f);
    return b;
}

Buffer LevelComplete() {
    Buffer b(Frames(1.9));
    const int arp[] = {3, 7, 10, 15};  // C5 E5 G5 C6 (semitones above A4)
    for (int k = 0; k < 4; ++k) {
        const double start = k * 0.13, f = Note(arp[k]);
        for (size_t i = Frames(start); i < b.size(); ++i) b[i] += 0.3f * Bell(double(i) / kRate - start, f);
    }
    for (size_t i = Frames(0.52); i < b.size(); ++i) {  // held chord
        const double t = double(i) / kRate - 0.52;
        b[i] += 0.15f * (Bell(t, Note(3)) + Bell(t, Note(7)) + Bell(t, Note(10)));
    }
    Fade(b, 0.001, 0.3);
    Normalize(b, 0.75f);
    return b;
}

Buffer LevelFailed() {
    // Four falling notes on a muted brass-like tone, the last one wavering.
    Buffer b(Frames(2.0));
    const int notes[] = {-14, -15, -16, -17};  // G3 F#3 F3 E3
    const double starts[] = {0.0, 0.32, 0.64, 0.96}, lens[] = {0.3, 0.3, 0.3, 1.0};
    Biquad lp = Biquad::Make("low", 900, 1.2);
    double ph = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        int k = 3;
        while (k > 0 && t < starts[k]) --k;
        const double lt = t - starts[k];
        double f = Note(notes[k]);
        if (k == 3) f *= 1 + 0.012 * std::sin(2 * kPi * 5.0 * lt) * std::min(1.0, lt / 0.3);
        ph += f / kRate;
        ph -= std::floor(ph);
        const double env =
            lt < lens[k] ? std::min(1.0, lt / 0.03) * std::min(1.0, (lens[k] - lt) / 0.06) : 0.0;
        b[i] = lp(float(2 * ph - 1)) * float(env);
    }
    Fade(b, 0.001, 0.05);
    Normalize(b, 0.75f);
    return b;
}

Buffer MusicBox() {
    // His sign, heard before he is seen: a music-box chime of an ice-cream tune, slightly
    // detuned, 6.4 s a loop (tails wrap round to the start).
    const double len = 6.4;
    Buffer b(Frames(len));
    const int tune[] = {12, 16, 19, 16, 12, 16, 19, 24, 23, 19, 21, 19, 16, 14, 12, -99};
    for (int k = 0; k < 16; ++k) {
        if (tune[k] < -50) continue;
        const double f = Note(tune[k]) * (1.0 + 0.011 * std::sin(k * 1.7));  // the worn comb
        AddWrapped(b, k * 0.4, 1.6, [f](double t) {
            return 0.5f * Bell(t, f) * float(std::exp(-t / 0.5)) +
                   0.12f * float(std::sin(2 * kPi * f * 2.01 * t)) * Env(t, 0.002, 0.08);
        });
    }
    Normalize(b, 0.7f);
    return b;
}

Buffer EnemyCry() {
    // His cry on spotting you: a hoarse shout that cracks upward and falls away, over a growl,
    // with the jingle of his bell detuned under it.
    const double len = 1.3;
    Buffer b(Frames(len));
    Noise rnd(71);
    Biquad f1 = Biquad::Make("band", 650, 5), f2 = Biquad::Make("band", 1100, 6),
           f3 = Biquad::Make("band", 2400, 7), lp = Biquad::Make("low", 300, 0.9);
    double ph = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        const double pitch = 170 + 210 * std::exp(-std::pow((t - 0.22) / 0.16, 2)) -
                             60 * std::max(0.0, t - 0.5) + 9 * std::sin(2 * kPi * 23 * t);  // the rasp
        ph += pitch / kRate;
        ph -= std::floor(ph);
        const float saw = float(2 * ph - 1) + 0.45f * rnd();
        const float voice = f1(saw) + 0.7f * f2(saw) + 0.35f * f3(saw);
        const float growl = lp(rnd()) * float(0.6 + 0.4 * std::sin(2 * kPi * 31 * t));
        const float bell = 0.18f * (Bell(t - 0.05, Note(14)) + Bell(t - 0.05, Note(15)));
        b[i] = voice * Env(t, 0.03, 0.45) * 2.f + growl * Env(t, 0.02, 0.5) * 1.5f + bell;
    }
    Fade(b, 0.002, 0.15);
    Normalize(b, 0.85f);
    return b;
}

Buffer Heartbeat() {
    // One beat at 110 a minute, a loop: a low "lub" and a softer "dub" after it.
    const double len = 60.0 / 110.0;
    Buffer b(Frames(len));
    auto thump = [](double t, double f, double decay) {
        return float(std::sin(2 * kPi * (f + 25 * std::exp(-t / 0.015)) * t)) * Env(t, 0.004, decay);
    };
    AddWrapped(b, 0.0, 0.25, [&](double t) { return thump(t, 52, 0.05); });
    AddWrapped(b, 0.17, 0.25, [&](double t) { return 0.65f * thump(t, 46, 0.045); });
    Normalize(b, 0.8f);
    return b;
}

Buffer ChaseOver() {
    // He has given up: the chase's clash resolves downward into one soft low chord and a breath.
    const double len = 2.2;
    Buffer b(Frames(len));
    Buffer air = LoopNoise(b.size(), 97, 1200);
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = double(i) / kRate;
        const double glide = std::exp(-t / 0.35);
        const double f = 110 * (1 + 0.06 * glide), g = 116.5 * (1 - 0.05 * (1 - glide)) * (1 + 0.06 * glide);
        const double clash = std::sin(2 * kPi * f * t) + std::sin(2 * kPi * g * t);
        const double chord = std::sin(2 * kPi * Note(-33) * t) + 0.6 * std::sin(2 * kPi * Note(-26) * t) +
                             0.4 * std::sin(2 * kPi * Note(-21) * t);
        b[i] = float(0.5 * clash * glide + 0.5 * chord * Env(t - 0.25, 0.3, 0.8)) +
               air[i] * 1.4f * Env(t - 0.1, 0.4, 0.5);
    }
    Fade(b, 0.005, 0.4);
    Normalize(b, 0.6f);
    return b;
}

bool WriteWav(const std::string& path, const Buffer& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    auto u32 = [&](uint32_t v) {
        const uint8_t x[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(x, 1, 4, f);
    };
    auto u16 = [&](uint16_t v) {
        const uint8_t x[2] = {uint8_t(v), uint8_t(v >> 8)};
        std::fwrite(x, 1, 2, f);
    };
    const uint32_t dataBytes = uint32_t(b.size() * 2);
    std::fwrite("RIFF", 1, 4, f), u32(36 + dataBytes), std::fwrite("WAVE", 1, 4, f);
    std::fwrite("fmt ", 1, 4, f), u32(16), u16(1), u16(1), u32(kRate), u32(kRate * 2), u16(2), u16(16);
    std::fwrite("data", 1, 4, f), u32(dataBytes);
    for (float x : b) u16(uint16_t(int16_t(std::lround(std::clamp(x, -1.f, 1.f) * 32767.f))));
    const bool ok = std::fclose(f) == 0;
    std::printf("%-24s %6.2f s %7u bytes\n", path.c_str(), double(b.size()) / kRate, 44 + dataBytes);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    struct Recipe {
        const char* file;
        Buffer (*make)();
    };
    const Recipe recipes[] = {
        {"footstep.wav", Footstep},
        {"door_creak.wav", DoorCreak},
        {"click.wav", Click},
        {"pickup.wav", PickUp},
        {"music_menu.wav", MenuMusic},
        {"music_gameplay.wav", GameplayDrone},
        {"gunshot.wav", Gunshot},
        {"hit.wav", Hit},
        {"catch_sting.wav", CatchSting},
        {"countdown_beep.wav", CountdownBeep},
        {"music_chase.wav", ChaseMusic},
        {"chase_sting.wav", ChaseSting},
        {"level_complete.wav", LevelComplete},
        {"level_failed.wav", LevelFailed},
        {"enemy_cry.wav", EnemyCry},
        {"heartbeat.wav", Heartbeat},
        {"chase_over.wav", ChaseOver},
        {"music_box.wav", MusicBox},
    };
    bool ok = true;
    for (const Recipe& r : recipes) ok = WriteWav(dir + "/" + r.file, r.make()) && ok;
    return ok ? 0 : 1;
}
