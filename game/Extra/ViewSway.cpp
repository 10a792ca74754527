/*
 * Moves the held models about their resting places by how the player's body travels over the
 * ground. OnFrame() turns the distance since the last frame into a speed and a phase of the
 * stride, eases the strength of sway and dip towards their goals, and Put() writes the resulting
 * offset. The offset is added to a saved rest position, not to the current one, so it cannot build
 * up.
 */
#include "Extra/ViewSway.h"

#include <algorithm>
#include <cmath>

#include "engine/core/registry.h"

namespace game {

void ViewSway::Bind(engine::TypeBuilder<ViewSway>& b) {
    b.field<&ViewSway::held>("held")
        .field<&ViewSway::bob>("bob")
        .field<&ViewSway::sway>("sway")
        .field<&ViewSway::stride>("stride")
        .field<&ViewSway::runDip>("runDip")
        .field<&ViewSway::runFrom>("runFrom")
        .field<&ViewSway::runSpeed>("runSpeed")
        .field<&ViewSway::walkSpeed>("walkSpeed")
        .readonly<&ViewSway::speed>("speed");
}

void ViewSway::OnStart() {
    held_.assign(held.size(), {});
    // The first frame then just records where the body is, with no step from a stale position.
    haveBody_ = false;
}

void ViewSway::OnFrame() {
    const float dt = static_cast<float>(engine::Time::deltaTime());
    // The body is the object the view rides on (the player); without one the view itself.
    const engine::Transform* body = transform().parent() ? transform().parent() : &transform();
    const engine::Vec3 at = body->position();
    if (haveBody_ && dt > 0.f) {
        engine::Vec3 d = at - lastBody_;
        d.y = 0.f;
        // A teleport is no stride: over 20 m/s counts as standing.
        const float step = glm::length(d);
        speed_ = step / dt > 20.f ? 0.f : step / dt;
        // The phase follows distance, not time, so the sway keeps to the steps at any speed: 0.4 m
        // of a 1.6 m stride adds a quarter turn. fmod keeps it below 1.
        if (speed_ > 0.f) phase_ = std::fmod(phase_ + step / std::max(stride, 0.1f), 1.f);
    }
    lastBody_ = at;
    haveBody_ = true;
    // Eased towards the goals, so starting, stopping and sprinting never jump.
    const float ease = std::clamp(dt * 8.f, 0.f, 1.f);
    const float moving = speed_ > walkSpeed ? 1.f : 0.f;
    // With the default figures the dip starts at 3.8 m/s, is half at 4.4 and full at 5; the lower
    // limit of 0.1 avoids dividing by zero when both speeds are equal.
    const float running = std::clamp((speed_ - runFrom) / std::max(runSpeed - runFrom, 0.1f), 0.f, 1.f);
    motion_ += (moving - motion_) * ease;
    dip_ += (running - dip_) * ease;
    Put(phase_);
}

void ViewSway::Put(float t) {
    // At phase 0 the hands are centred and lowest; at a quarter they are furthest to the side and
    // highest. abs() makes the cosine dip twice a turn.
    const float a = t * 6.2831853f;
    const engine::Vec3 offset{std::sin(a) * sway * motion_,
                              -std::abs(std::cos(a)) * bob * motion_ - runDip * dip_, 0.f};
    for (size_t i = 0; i < held.size() && i < held_.size(); ++i) {
        Held& h = held_[i];
        if (!h.object) {
            engine::SceneObject* o = object().FindChild(held[i]);
            if (!o) continue;
            h.object = o;
            // Must be read before the first offset is written, or that offset would become part of
            // the rest position.
            h.rest = o->transform().localPosition;
        }
        h.object->transform().localPosition = h.rest + offset;
    }
}

// With both strengths at zero the offset is zero at any phase, so the models return to rest at
// once, without easing.
void ViewSway::OnDisabled() {
    motion_ = dip_ = 0.f;
    Put(0.f);
}

}  // namespace game
