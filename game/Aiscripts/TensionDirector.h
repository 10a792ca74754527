// A second mind beside the enemy that paces the night. It knows where the player is, reads a
// menace figure from that (his distance to the player, whether he sees them and for how long) and
// picks which of the level's routes he patrols next: a route near the player after a quiet
// spell, one far away after a near miss, and the farthest while a recent catch is within
// `CatchGrace` seconds of play, so a player is never caught twice in a row without a breather.
//
// What it never does: it writes nothing the enemy senses with (target, detection, sight), never
// sends him to the player's position and never changes his state. Its only lever is the route,
// handed over through Patrolling::ChangewayPoint, and only while he is patrolling; a chase runs
// exactly as it would without it. A level turns it off by leaving `Routes` empty or disabling
// the component.
//
// Usual order: sits on the level (or on the enemy's object) with `Enemy` naming him; OnStart
// finds his EnemyAgentBehavior and Patrolling and the player; each frame updates the menace figure (cheap:
// one distance) and, every `DecideEvery` seconds of play, decides. Choices are logged and shown by the
// driver's `state`.
#pragma once

#include <string>
#include <vector>

#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace game {

class EnemyAgentBehavior;
class Patrolling;

enum class DirectorMode { Hold, Closer, Away };
const char* DirectorModeName(DirectorMode m);

// The decision alone, free of the world so it can be tested as a table.
struct DirectorInputs {
    float quietFor = 0.f;        // [Units: s] menace below the quiet mark this long
    float sinceNearMiss = 1e9f;  // [Units: s] since a chase ended without a catch
    float sinceCatch = 1e9f;     // [Units: s] of play since he last caught the player
};
struct DirectorTuning {
    float QuietSpell = 20.f;  // [Units: s] of calm before he is sent closer
    float AwayTime = 20.f;    // [Units: s] he keeps away after a near miss
    float CatchGrace = 30.f;  // [Units: s] of play after a catch he keeps away
};
DirectorMode Decide(const DirectorInputs& in, const DirectorTuning& t);

// The menace figure in 0..1: 0.6 of it from closeness (1 at his side, 0 at `range`), 0.4 while
// he sees the player, growing from half to whole over the first 4 s of sight.
float MenaceFigure(float distance, float range, bool sees, float seenFor);

class TensionDirector : public engine::Component {
    ENGINE_COMPONENT(TensionDirector)
  public:
    std::vector<engine::Ref<engine::SceneObject>> Routes;  // routes and search rounds he may walk
    engine::Ref<engine::SceneObject> Enemy;                // whom it paces; its own object when unset
    engine::Ref<engine::SceneObject> Player;               // the object tagged "Player" when unset
    float QuietSpell = 20.f;                               // [Units: s]
    float AwayTime = 20.f;                                 // [Units: s]
    float CatchGrace = 30.f;                               // [Units: s] of play
    float DecideEvery = 1.f;                               // [Units: s]
    float MenaceRange = 25.f;                              // [Units: m] beyond this closeness adds nothing
    float QuietMark = 0.25f;                               // [Limit: 0..1] menace below this counts as quiet
    float KeepOff = 9.f;  // [Units: m] "closer" never picks a round nearer the player than this

    float menace() const { return menace_; }
    float quietFor() const { return quietFor_; }
    DirectorMode mode() const { return mode_; }
    int choices() const { return choices_; }
    std::string routePath() const;
    // Seconds of play since the last catch in this run of the game; kept across level reloads.
    static float SinceLastCatch();
    // Forgets catches and the play clock (a new game, or a test).
    static void ResetPlayClock();

    void OnStart() override;
    void OnFrame() override;
    static void Bind(engine::TypeBuilder<TensionDirector>& b);

  private:
    void Choose(DirectorMode m);
    float RouteDistance(const engine::SceneObject& route, engine::Vec3 to) const;

    engine::Ref<EnemyAgentBehavior> brain_;
    engine::Ref<Patrolling> patrol_;
    float menace_ = 0.f;
    float quietFor_ = 0.f;
    float seenFor_ = 0.f;
    float sinceNearMiss_ = 1e9f;
    float decideTimer_ = 0.f;
    bool wasChasing_ = false;
    bool wasCatching_ = false;
    DirectorMode mode_ = DirectorMode::Hold;
    int choices_ = 0;
};

}  // namespace game
