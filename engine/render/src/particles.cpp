/*
 * Simulates particle effects on the CPU and turns them into camera-facing quads. A preset plus
 * overrides is resolved once into plain parameters, which the emission, motion and drawing steps
 * then read. Playing an effect emits its burst at once, and each update ages and moves the living
 * particles before emitting new ones at the effect's current pose. Building only reads the state
 * and can run whenever quads are needed. The capacity of an effect's particle vector is the limit
 * on how many can be alive, so emission never reallocates.
 */
#include "particles.h"

#include <algorithm>
#include <cmath>

namespace engine::render {

std::optional<ParticlePreset> ParticlePresetFromName(std::string_view name) {
    if (name == "blood") return ParticlePreset::Blood;
    if (name == "smoke") return ParticlePreset::Smoke;
    if (name == "sparks") return ParticlePreset::Sparks;
    return std::nullopt;
}

ParticleParams ResolveParticleParams(const ParticleDesc& d) {
    ParticleParams p;
    switch (d.preset) {
        case ParticlePreset::Blood:
            p.burst = 24, p.rate = 0.f, p.lifetime = 0.7f, p.duration = 0.2f;
            p.speed = 2.5f, p.spreadDeg = 45.f, p.gravity = -9.8f, p.drag = 0.5f;
            p.startSize = 0.08f, p.endSize = 0.04f;
            p.startColor = {0.45f, 0.02f, 0.02f, 1.f}, p.endColor = {0.25f, 0.f, 0.f, 0.f};
            break;
        case ParticlePreset::Smoke:
            p.burst = 0, p.rate = 10.f, p.lifetime = 3.f, p.duration = 3.f;
            p.speed = 0.4f, p.spreadDeg = 20.f, p.gravity = 0.25f, p.drag = 0.3f;
            p.startSize = 0.3f, p.endSize = 1.2f;
            p.startColor = {0.35f, 0.35f, 0.35f, 0.5f}, p.endColor = {0.3f, 0.3f, 0.3f, 0.f};
            p.localDirection = {0.f, 1.f, 0.f};
            break;
        case ParticlePreset::Sparks:
            p.burst = 28, p.rate = 0.f, p.lifetime = 0.35f, p.duration = 0.1f;
            p.speed = 5.f, p.spreadDeg = 70.f, p.gravity = -9.8f, p.drag = 1.f;
            p.startSize = 0.05f, p.endSize = 0.01f;
            p.startColor = {1.f, 0.8f, 0.35f, 1.f}, p.endColor = {1.f, 0.3f, 0.05f, 0.f};
            p.additive = true;
            break;
    }
    // Only positive overrides count; zero and negative values leave the preset in force, so
    // duration and lifetime stay above zero for the divisions later.
    if (d.emissionRate > 0.f) p.rate = d.emissionRate;
    if (d.lifetime > 0.f) p.lifetime = d.lifetime;
    if (d.size > 0.f) {
        // Must come before startSize is overwritten, as it keeps the ratio of end to start size.
        // Smoke with size 0.6 ends at 1.2 * 0.6 / 0.3 = 2.4.
        p.endSize *= d.size / p.startSize;
        p.startSize = d.size;
    }
    if (d.duration > 0.f) p.duration = d.duration;
    p.loop = d.loop;
    p.startColor *= d.color;
    // The tint's alpha applies to the start colour only; the end keeps the preset's own alpha.
    p.endColor *= glm::vec4(glm::vec3(d.color), 1.f);
    // Enough room for the steady state plus one burst; beyond it new particles wait.
    const float steady = p.rate * p.lifetime;
    // Blood has no rate, so it gets 0 + 24 + 4 = 28 places. The upper bound limits the memory a
    // huge rate or lifetime can claim.
    p.capacity = std::clamp(int(std::ceil(steady * 1.2f)) + p.burst + 4, 8, 2048);
    return p;
}

namespace {

// A xorshift step. The state must never be zero, since zero maps to itself. The top 24 bits fit a
// float exactly, so the result stays below 1.
float Random01(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return float(s >> 8) * (1.f / 16777216.f);
}

// A direction within `spreadDeg` of `axis`, uniform over the cone's cap.
glm::vec3 RandomInCone(uint32_t& s, glm::vec3 axis, float spreadDeg) {
    // `axis` must have unit length. Equal steps in z cover equal areas of a sphere, so a uniform z
    // is enough for an even spread: at 60 degrees z lies between 0.5 and 1.
    const float cosMax = std::cos(glm::radians(spreadDeg));
    const float z = 1.f - Random01(s) * (1.f - cosMax);
    const float r = std::sqrt(std::max(0.f, 1.f - z * z));
    const float phi = Random01(s) * 6.2831853f;
    // The helper vector must not be parallel to the axis, or the cross product would vanish and
    // normalising it would fail.
    glm::vec3 t = std::abs(axis.y) < 0.99f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    const glm::vec3 u = glm::normalize(glm::cross(t, axis));
    const glm::vec3 v = glm::cross(axis, u);
    return axis * z + u * (r * std::cos(phi)) + v * (r * std::sin(phi));
}

}  // namespace

EffectId ParticleWorld::Create(const ParticleDesc& desc) {
    Effect e;
    e.p = ResolveParticleParams(desc);
    e.particles.reserve(size_t(e.p.capacity));
    // Advancing the shared seed gives each effect its own random sequence, and setting the low bit
    // keeps its state from being zero.
    seed_ = seed_ * 1664525u + 1013904223u;
    e.rng = seed_ | 1u;
    return effects_.Add(std::move(e));
}

void ParticleWorld::Destroy(EffectId id) { effects_.Remove(id); }

// Living particles keep their velocity and lifespan but take on the new sizes, colours, gravity
// and drag at once. The pool can grow here but does not shrink.
void ParticleWorld::SetDesc(EffectId id, const ParticleDesc& desc) {
    Effect* e = effects_.Get(id);
    if (!e) return;
    e->p = ResolveParticleParams(desc);
    if (e->particles.capacity() < size_t(e->p.capacity)) e->particles.reserve(size_t(e->p.capacity));
}

// Affects only particles emitted from now on; those already in flight keep their world positions.
void ParticleWorld::SetPose(EffectId id, glm::vec3 position, glm::quat rotation) {
    if (Effect* e = effects_.Get(id)) {
        e->position = position;
        e->rotation = rotation;
    }
}

// The burst leaves from the current pose, so set the pose first. Particles from an earlier play
// stay alive and take up room in the pool.
void ParticleWorld::Play(EffectId id) {
    Effect* e = effects_.Get(id);
    if (!e) return;
    e->emitting = true;
    e->time = 0.f;
    e->carry = 0.f;
    Emit(*e, e->p.burst);
}

// Without `clear` the living particles run out their time, and IsPlaying stays true until the last
// is gone.
void ParticleWorld::Stop(EffectId id, bool clear) {
    Effect* e = effects_.Get(id);
    if (!e) return;
    e->emitting = false;
    if (clear) e->particles.clear();
}

bool ParticleWorld::IsPlaying(EffectId id) const {
    const Effect* e = effects_.Get(id);
    return e && (e->emitting || !e->particles.empty());
}

int ParticleWorld::AliveCount(EffectId id) const {
    const Effect* e = effects_.Get(id);
    return e ? int(e->particles.size()) : 0;
}

int ParticleWorld::TotalAlive() {
    int n = 0;
    effects_.ForEach([&](uint32_t, Effect& e) { n += int(e.particles.size()); });
    return n;
}

void ParticleWorld::Emit(Effect& e, int count) {
    const glm::vec3 axis = glm::normalize(e.rotation * e.p.localDirection);
    // What does not fit is dropped, not queued, because push_back beyond this point would
    // reallocate.
    const size_t cap = e.particles.capacity();
    for (int i = 0; i < count && e.particles.size() < cap; ++i) {
        Particle q;
        q.position = e.position;
        // Speed varies between 0.6 and 1.4 times the preset, so sparks at 5 start at between 3 and
        // 7.
        q.velocity = RandomInCone(e.rng, axis, e.p.spreadDeg) * (e.p.speed * (0.6f + 0.8f * Random01(e.rng)));
        q.age = 0.f;
        q.life = e.p.lifetime * (0.75f + 0.5f * Random01(e.rng));
        e.particles.push_back(q);
    }
}

void ParticleWorld::Update(float dt) {
    if (dt <= 0.f) return;
    effects_.ForEach([&](uint32_t, Effect& e) {
        // Age and move first so particles born this step start at the emitter.
        for (size_t i = 0; i < e.particles.size();) {
            Particle& q = e.particles[i];
            q.age += dt;
            if (q.age >= q.life) {
                // The last particle fills the gap and i stays put, so that one is still processed
                // this step. Order in the pool is not kept.
                q = e.particles.back();
                e.particles.pop_back();
                continue;
            }
            q.velocity.y += e.p.gravity * dt;
            // The clamp stops a large step from turning drag into a reversal of the motion.
            q.velocity *= std::max(0.f, 1.f - e.p.drag * dt);
            q.position += q.velocity * dt;
            ++i;
        }
        // Leaves the lambda for this effect only; the others still update.
        if (!e.emitting) return;
        e.time += dt;
        // At rate 10 and dt 0.25 the carry is 2.5: two particles are emitted and 0.5 is kept, so
        // low rates work at high frame rates.
        e.carry += e.p.rate * dt;
        const int n = int(e.carry);
        e.carry -= float(n);
        Emit(e, n);
        if (e.time >= e.p.duration) {
            if (e.p.loop) {
                // Keeping the overshoot stops the loop from drifting. A step longer than several
                // durations still gives just one burst.
                e.time = std::fmod(e.time, e.p.duration);
                Emit(e, e.p.burst);
            } else {
                e.emitting = false;
            }
        }
    });
}

void ParticleWorld::Build(glm::vec3 right, glm::vec3 up, std::vector<ParticleVertex>& blended,
                          std::vector<ParticleVertex>& additive) {
    effects_.ForEach([&](uint32_t, Effect& e) {
        // Quads are appended to what the caller passes in; nothing is cleared here.
        std::vector<ParticleVertex>& out = e.p.additive ? additive : blended;
        for (const Particle& q : e.particles) {
            // Stays below 1, because Update removes a particle as soon as its age reaches its
            // life.
            const float t = q.age / q.life;
            const float half = 0.5f * (e.p.startSize + (e.p.endSize - e.p.startSize) * t);
            // A tint can push channels outside 0 to 1, and converting such a value to a byte would
            // be undefined. Adding 0.5 below rounds to the nearest step.
            const glm::vec4 c = glm::clamp(e.p.startColor + (e.p.endColor - e.p.startColor) * t, 0.f, 1.f);
            const uint8_t rgba[4] = {uint8_t(c.r * 255.f + 0.5f), uint8_t(c.g * 255.f + 0.5f),
                                     uint8_t(c.b * 255.f + 0.5f), uint8_t(c.a * 255.f + 0.5f)};
            const glm::vec3 r = right * half, u = up * half;
            // Top left, top right, bottom right, bottom left, matching the uv order below. No
            // indices are written, so the consumer must split each group of four into triangles.
            const glm::vec3 corner[4] = {q.position - r + u, q.position + r + u, q.position + r - u,
                                         q.position - r - u};
            const glm::vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int k = 0; k < 4; ++k)
                out.push_back({corner[k], uv[k], {rgba[0], rgba[1], rgba[2], rgba[3]}});
        }
    });
}

}  // namespace engine::render
