// Billboard particle effects (blood, smoke, hit sparks), simulated on the CPU.
// Each effect owns a fixed pool sized when it is created, so steady-state frames do
// not allocate. Fields left at 0 in a ParticleDesc take the preset's value.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/id.h"

namespace engine::render {

enum class ParticlePreset { Blood, Smoke, Sparks };
std::optional<ParticlePreset> ParticlePresetFromName(std::string_view name);

struct ParticleDesc {
    ParticlePreset preset = ParticlePreset::Smoke;
    float emissionRate = 0.f;  // [Units: particles/s] [Limit: >= 0] 0: preset
    float lifetime = 0.f;      // [Units: s] [Limit: >= 0] 0: preset
    float size = 0.f;          // [Units: m] start size, 0: preset
    float duration = 0.f;      // [Units: s] emitting time per play, 0: preset
    bool loop = false;         // restart emission (and burst) every duration
    glm::vec4 color{1.f};      // multiplies the preset colour
};

// The preset's values after the desc's overrides.
struct ParticleParams {
    int burst = 0;
    float rate = 0.f, lifetime = 1.f, duration = 1.f;
    float speed = 1.f, spreadDeg = 30.f, gravity = 0.f, drag = 0.f;
    float startSize = 0.1f, endSize = 0.1f;
    glm::vec4 startColor{1.f}, endColor{1.f, 1.f, 1.f, 0.f};
    glm::vec3 localDirection{0.f, 0.f, 1.f};
    bool additive = false;
    bool loop = false;
    int capacity = 64;
};
ParticleParams ResolveParticleParams(const ParticleDesc& d);

struct ParticleVertex {
    glm::vec3 position;
    glm::vec2 uv;
    uint8_t color[4];
};

struct EffectTag {};
using EffectId = Id<EffectTag>;

class ParticleWorld {
  public:
    EffectId Create(const ParticleDesc& desc);
    void Destroy(EffectId id);
    void SetDesc(EffectId id, const ParticleDesc& desc);
    void SetPose(EffectId id, glm::vec3 position, glm::quat rotation);
    void Play(EffectId id);
    void Stop(EffectId id, bool clear = false);
    bool IsPlaying(EffectId id) const;  // emitting, or particles still alive
    int AliveCount(EffectId id) const;
    int TotalAlive();

    // Advances every effect by dt seconds of scaled time.
    void Update(float dt);
    // Appends camera-facing quads (4 vertices each) for blended and additive particles.
    void Build(glm::vec3 cameraRight, glm::vec3 cameraUp, std::vector<ParticleVertex>& blended,
               std::vector<ParticleVertex>& additive);
    void Clear() { effects_.Clear(); }

  private:
    struct Particle {
        glm::vec3 position, velocity;
        float age, life;
    };
    struct Effect {
        ParticleParams p;
        glm::vec3 position{0.f};
        glm::quat rotation{1.f, 0.f, 0.f, 0.f};
        bool emitting = false;
        float time = 0.f;
        float carry = 0.f;  // fractional particles owed by the rate
        uint32_t rng = 1;
        std::vector<Particle> particles;  // capacity fixed at creation
    };
    void Emit(Effect& e, int count);
    SlotTable<Effect, EffectTag> effects_;
    uint32_t seed_ = 0x9e3779b9u;
};

}  // namespace engine::render
