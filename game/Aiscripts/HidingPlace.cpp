/*
 * Moves the player between the two marker objects of a hiding place and answers whether a target
 * is hidden there. One static reference, shared by all places, names the place in use, and that
 * place remembers its occupant and whether a chasing enemy saw them enter. Enter runs its checks
 * first, then judges sight, then records and moves the player; Leave undoes this and also runs
 * when the place is disabled.
 */
#include "Aiscripts/HidingPlace.h"

#include <cmath>

#include "Aiscripts/EnemyAgentBehavior.h"
#include "Aiscripts/States.h"
#include "engine/core/log.h"
#include "engine/kits/kits.h"
#include "engine/physics/physics.h"

namespace game {

using engine::SceneObject;

namespace {
// Whether the enemy's own sight ray, as its sight check casts it, meets `player` now.
bool Sees(const EnemyAgentBehavior& e, const SceneObject& player) {
    // Without a look point the ray starts at the enemy's own position.
    const SceneObject* look = e.PlayerLookPoint.get();
    const engine::Vec3 from = look ? look->transform().position() : e.transform().position();
    const engine::Vec3 aim = player.transform().position() + engine::Vec3(0.f, e.YLookOffset, 0.f);
    engine::RaycastHit hit;
    // The object hit must be the player itself: something else in the way, or a hit reported on a
    // child object of the player, counts as not seen.
    return engine::Physics::Raycast(from, aim - from, e.PlayerLookDistance, e.PlayerLookLayerMask,
                                    engine::Physics::queriesHitTriggers(), &hit) &&
           hit.object == &player;
}
}  // namespace

void HidingPlace::Bind(engine::TypeBuilder<HidingPlace>& b) {
    b.field<&HidingPlace::inside>("inside")
        .field<&HidingPlace::outside>("outside")
        .field<&HidingPlace::doorSound>("doorSound")
        .field<&HidingPlace::reach>("reach")
        .readonly<&HidingPlace::occupied>("occupied")
        .readonly<&HidingPlace::seenGoingIn>("seenGoingIn")
        .readonly<&HidingPlace::actionName>("actionName")
        .op<&HidingPlace::Toggle>("Toggle")
        .op<&HidingPlace::Enter>("Enter")
        .op<&HidingPlace::Leave>("Leave");
}

HidingPlace* HidingPlace::Occupied() { return occupied_.get(); }

bool HidingPlace::occupied() const { return occupied_.get() == this; }

// False for an occupant who was seen going in, although Holding still returns the place for them.
bool HidingPlace::Conceals(const SceneObject& target) {
    const HidingPlace* h = occupied_.get();
    return h && h->occupant_.get() == &target && !h->seen_;
}

const HidingPlace* HidingPlace::Holding(const SceneObject& target) {
    const HidingPlace* h = occupied_.get();
    return h && h->occupant_.get() == &target ? h : nullptr;
}

engine::Vec3 HidingPlace::doorstep() const {
    const SceneObject* out = outside.get();
    return out ? out->transform().position() : transform().position();
}

SceneObject* HidingPlace::ThePlayer() const {
    const auto players = engine::World::Current().FindWithTag(Tags::Player);
    return players.empty() ? nullptr : players.front();
}

// While another place is occupied this goes to Enter, which then does nothing.
void HidingPlace::Toggle() {
    if (occupied())
        Leave();
    else
        Enter();
}

void HidingPlace::Hold(SceneObject& player, bool held) {
    if (auto* c = player.GetComponent<engine::FirstPersonController>()) c->inputEnabled = !held;
}

void HidingPlace::Enter() {
    SceneObject* in = inside.get();
    SceneObject* out = outside.get();
    SceneObject* player = ThePlayer();
    if (!in || !out || !player) {
        engine::LogError("{}: HidingPlace.Enter: {} is not set", object().path(),
                         !in    ? "inside"
                         : !out ? "outside"
                                : "a player (tag \"Player\")");
        return;
    }
    if (occupied_ && !occupied()) return;  // already hidden elsewhere
    if (occupied()) return;
    // Measured in three dimensions from the outside marker, not from this object. With a reach of
    // 2.2, a player 2.2 m away may enter and one 2.3 m away may not.
    if (glm::distance(player->transform().position(), out->transform().position()) > reach) {
        engine::LogInfo("{}: too far away to hide", object().path());
        return;
    }
    // Seen going in: any enemy after the player who has them in sight at this moment.
    seen_ = false;
    // Must run before the player is moved, since the ray aims at their current position. An enemy
    // who is only patrolling does not count, even with a clear view.
    for (const EnemyAgentBehavior* e : engine::World::Current().FindComponents<EnemyAgentBehavior>()) {
        const AgentState s = e->currentState();
        if ((s == AgentState::Chasing || s == AgentState::Attack) && e->Target.get() == player &&
            Sees(*e, *player))
            seen_ = true;
    }
    occupant_ = player;
    occupied_ = this;
    player->transform().SetPosition(in->transform().position());
    // Facing out, through the door's slit.
    const engine::Vec3 f = out->transform().position() - in->transform().position();
    // Degrees from the +Z axis towards +X: an exit straight along +X gives 90, one along +Z gives
    // 0. Height is ignored.
    const float yaw = std::atan2(f.x, f.z) * 57.29578f;
    if (auto* c = player->GetComponent<engine::FirstPersonController>()) c->SetView(yaw, 0.f);
    Hold(*player, true);
    if (!doorSound.empty())
        if (auto* a = GetComponent<engine::AudioSource>()) a->PlayOneShot(doorSound, 0.8f);
    engine::LogInfo("{}: the player hides{}", object().path(), seen_ ? " (seen going in)" : "");
}

void HidingPlace::Leave() {
    if (!occupied()) return;
    SceneObject* player = occupant_.get();
    // The shared reference is cleared even if the player object is gone, so the other places can
    // be used again.
    occupied_ = nullptr;
    occupant_ = nullptr;
    seen_ = false;
    if (!player) return;
    if (SceneObject* out = outside.get()) player->transform().SetPosition(out->transform().position());
    Hold(*player, false);
    if (!doorSound.empty())
        if (auto* a = GetComponent<engine::AudioSource>(); a && a->isActiveAndEnabled())
            a->PlayOneShot(doorSound, 0.8f);
    engine::LogInfo("{}: the player leaves the hiding place", object().path());
}

// Gives the player their position and input back; does nothing when this place is not the occupied
// one.
void HidingPlace::OnDisabled() { Leave(); }

}  // namespace game
