// EnemyAgentBehavior: detection by volume entry then sight, the chase and the catch, doors in
// front of it, and the states that leave the animation alone.
#include <cmath>

#include "Aiscripts/EnemyPresence.h"
#include "Aiscripts/HidingPlace.h"
#include "Aiscripts/SpottedEdges.h"
#include "NewScripts/SoundManager.h"
#include "enemy_world.h"
#include "engine/core/registry.h"

namespace enemytest {
namespace {

// Started: the start-up has run, so StartState is written and operations called now stay.
class Enemy : public EnemyWorld {
  protected:
    // Tests that rebuild the world per case call TearDown and then this again, so the extra step
    // is repeated and the start-up is over before a case changes anything.
    void SetUp() override {
        EnemyWorld::SetUp();
        Step();
    }
};
// Before the start-up, for scene data the start-up reads.
class EnemyStart : public EnemyWorld {};

// ---- detection ------------------------------------------------------------------------------

TEST_F(Enemy, DetectionNeedsTheVolumeEntryThenAClearSightRay) {
    struct Case {
        const char* name;
        Vec3 at;  // where the player stands; the sphere is 6 m, the wall spans x 1.5..4.5 at z 3
        bool canDetect;
        AgentState expected;
    };
    // Measured from the origin, (3.5, 4.5) is about 5.7 m out and so inside the sphere, but the
    // line to it crosses z 3 at x 2.33, which is wall. The line to (-2, 4) is about 4.5 m long and
    // crosses z 3 at x -1.5, clear of it.
    const Case cases[] = {
        {"in sight but outside the volume", {0, 0, 12}, true, AgentState::Idle},
        {"inside the volume and in sight", {-2, 0, 4}, true, AgentState::Chasing},
        {"inside the volume behind the wall", {3.5f, 0, 4.5f}, true, AgentState::Idle},
        {"in sight with CanDetect false", {-2, 0, 4}, false, AgentState::Idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world per case, because a target taken in one case would still be held in the
        // next. Pointers fetched before this are dead afterwards and have to be looked up again.
        TearDown();
        SetUp();
        Brain()->CanDetect = c.canDetect;
        Place("Player", c.at);
        StepSeconds(0.5);
        EXPECT_EQ(State(), c.expected);
        // Not being detected is an ordinary outcome, so the cases that stay Idle must be as quiet
        // in the log as the chase.
        EXPECT_EQ(Errors(), "");
    }
}

TEST_F(Enemy, TheChaseStartsOnTheFirstFrameTheRayMeetsThePlayer) {
    Place("Player", {3.5f, 0, 4.5f});  // inside, behind the wall
    StepSeconds(0.5);
    // The entry has already done its part, with detection on and the target set, and only the wall
    // holds the chase back. Without these checks the chase below could come from the entry instead
    // of the ray.
    ASSERT_TRUE(Brain()->startDetection());
    ASSERT_EQ(Brain()->Target.get(), Must("Player"));
    ASSERT_EQ(State(), AgentState::Idle);
    // Out from behind the wall: the sight ray runs before the frame's state handler.
    Place("Player", {-2, 0, 4});
    // One step and no more: a sight check that needed a second frame would fail here.
    Step();
    EXPECT_EQ(State(), AgentState::Chasing);
}

TEST_F(Enemy, WithCanDetectFalseTheLookPointStillTurnsToThePlayer) {
    Brain()->CanDetect = false;
    Place("Player", {-3, 0, 3});
    StepSeconds(0.3);
    const Transform& eyes = Must("Enemy/Eyes")->transform();
    // The aim is a point 1 m above the target's origin, so the player at (-3, 0, 3) is looked at
    // as (-3, 1, 3). A dot product above 0.999 allows an error of roughly 2.5 degrees.
    const Vec3 toTarget = glm::normalize(Vec3(-3, 1, 3) - eyes.position());  // YLookOffset 1
    EXPECT_GT(glm::dot(eyes.forward(), toTarget), 0.999f);
    EXPECT_EQ(State(), AgentState::Idle);
}

TEST_F(Enemy, ASecondEntryDoesNotChangeTheTarget) {
    // With detection off the entry still sets the target but no chase begins, so the test sees the
    // choice of target alone, without him running off or catching anyone.
    Brain()->CanDetect = false;
    Place("Player", {-2, 0, 4});
    StepSeconds(0.2);
    Place("Decoy", {2, 0, -3});
    StepSeconds(0.2);
    EXPECT_EQ(Brain()->Target.get(), Must("Player"));
}

// Uses the fixture without the extra step, since the flag must be in place before the start-up
// reads it. The flag is taken back with one error line, not one per frame over the half second,
// and a later entry can still set it properly.
TEST_F(EnemyStart, StartDetectionWithoutATargetCountsAsNotDetectedWithOneLine) {
    std::string error;
    ASSERT_TRUE(Registry::Set(*Brain(), "StartDetection", true, &error)) << error;
    StepSeconds(0.5);
    EXPECT_EQ(ErrorLines().size(), 1u) << Errors();
    EXPECT_EQ(Logged("StartDetection is set without a Target"), 1);
    EXPECT_FALSE(Brain()->startDetection());
    EXPECT_EQ(State(), AgentState::Idle);
    // The target's entry still starts it.
    Place("Player", {-2, 0, 4});
    StepSeconds(0.2);
    EXPECT_EQ(State(), AgentState::Chasing);
}

// ---- chase and catch ------------------------------------------------------------------------

TEST_F(Enemy, CatchAtOrBelowAttackDistance) {
    // The limit is inclusive: exactly 1.5 m is a catch, 1.75 m is not. The three distances are
    // exact in binary floating point, so the boundary case is not spoilt by a rounded literal.
    struct Case {
        float distance;
        AgentState expected;
    };
    // The agent moves only after the frame's handler has measured.
    for (Case c : {Case{1.5f, AgentState::Attack}, Case{1.25f, AgentState::Attack},
                   Case{1.75f, AgentState::Chasing}}) {
        SCOPED_TRACE(c.distance);
        TearDown();
        SetUp();
        Agent()->SetEnabled(true);  // settled on the mesh first, so its height is the floor's
        Step();
        // Placed relative to where he stands after settling, height included, so that the distance
        // measured is the case's own and no difference in height adds to it.
        Place("Decoy", Must("Enemy")->transform().position() + Vec3(0, 0, -c.distance));
        Brain()->Alert_Enemy(Must("Decoy"));
        // The alert makes him chase, and the handler of this same step measures the distance and
        // may go straight on to Attack.
        Step();
        EXPECT_EQ(State(), c.expected);
    }
}

TEST_F(Enemy, ChasesThePlayerAcrossTheRoom) {
    Place("Player", {-2, 0, 5});
    StepSeconds(0.1);
    ASSERT_EQ(State(), AgentState::Chasing);
    Place("Player", {-10, 0, 10});  // a teleport; the chase follows wherever the target is
    EXPECT_TRUE(StepUntil(8, [&] { return State() == AgentState::Attack; }));
    // StepUntil returns as soon as the state reads Attack, which the chase handler wrote. The
    // animation value and the stop belong to Attack's own handler, so that has to run once before
    // they are checked.
    Step();  // its first frame in Attack
    EXPECT_LE(glm::distance(Must("Enemy")->transform().position(), Vec3(-10, 0, 10)), 1.5f);
    EXPECT_FLOAT_EQ(Anim()->GetFloat("Forward"), 0.f) << "IdleSpeed while attacking";
    EXPECT_TRUE(Agent()->isStopped);
}

TEST_F(Enemy, AnEnemyInAttackThatStillSeesThePlayerStaysInAttack) {
    // About 1.4 m away on the floor, inside the catch distance, and still in the volume and in
    // sight. If seeing the player wrote Chasing over Attack, the second of steps below would show
    // it.
    Place("Player", {-1, 0, 1});
    StepSeconds(0.2);
    ASSERT_EQ(State(), AgentState::Attack);
    StepSeconds(1.0);
    EXPECT_EQ(State(), AgentState::Attack);
}

TEST_F(Enemy, ATargetDestroyedWhileChasingEndsInIdleTheSameFrame) {
    Brain()->Alert_Enemy(Must("Decoy"));
    Step();
    ASSERT_EQ(State(), AgentState::Chasing);
    // The target is gone before the step begins, so the chase handler itself has to cope with an
    // empty target.
    DestroyNow(Must("Decoy"));
    Step();
    EXPECT_EQ(State(), AgentState::Idle);
    // Each state write stores the one before, so this shows Idle was written straight over
    // Chasing. Measuring the distance first would have written Patrolling in between, as the next
    // test shows.
    EXPECT_EQ(Must("Enemy")->GetComponent<States>()->previousState, AgentState::Chasing);
}

// The measuring call has a side effect: without a target it writes Patrolling itself, which is why
// the state is checked with no step between. Infinity keeps a comparison with the catch distance
// from coming out true.
TEST_F(Enemy, DistanceFromTargetWithoutATargetIsInfiniteAndWritesPatrolling) {
    EXPECT_TRUE(std::isinf(Brain()->DistanceFromTarget()));
    EXPECT_EQ(State(), AgentState::Patrolling);
}

TEST_F(Enemy, TheCatchFailsTheLevelOnceAtOnceForSmallAndTwoSecondsLaterOtherwise) {
    struct Case {
        const char* name;
        double failsAfter;  // seconds after the first frame in Attack
        bool effects;
    };
    for (Case c : {Case{"small", 0.0, false}, Case{"Enemy", 2.0, true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The object's name picks the kind of catch. After the rename the old path no longer finds
        // him, so the lookups below are built from the case's name.
        Must("Enemy")->name = c.name;
        Place("Decoy", {0, 0, 1});
        EnemyAgentBehavior* e = Must(c.name)->GetComponent<EnemyAgentBehavior>();
        e->Alert_Enemy(Must("Decoy"));
        Step();  // Chasing -> Attack
        Step();  // first frame in Attack
        ASSERT_EQ(Must(c.name)->GetComponent<States>()->CurrentState(), AgentState::Attack);
        GameManager* gm = GameManager::Instance.get();
        EXPECT_EQ(gm->levelEnded(), c.failsAfter == 0.0);
        EXPECT_EQ(Must(c.name + std::string("/CatchCam"))->GetComponent<Camera>()->enabled(), c.effects);
        EXPECT_EQ(Shown(c.name + std::string("/Ice")), c.effects);
        EXPECT_EQ(Shown(c.name + std::string("/Smoke")), c.effects);
        // For the case of 2 s this stops at about 1.9 s and the next steps reach about 2.1 s,
        // which brackets the moment of failure. The small one has failed already and must simply
        // stay failed.
        StepSeconds(c.failsAfter - 0.1);
        EXPECT_EQ(gm->levelEnded(), c.failsAfter == 0.0);
        StepSeconds(0.2);
        EXPECT_TRUE(gm->levelEnded());
        EXPECT_TRUE(Shown("Canvas/FailedScreen"));
        // He remains in Attack with the level over. A handler that failed the level again would
        // leave the "ignored" line in the log.
        StepSeconds(3);
        EXPECT_EQ(Logged("level end (failed) ignored"), 0) << "the level fails once per catch";
    }
}

// ---- states without a handler ----------------------------------------------------------------

TEST_F(Enemy, DrinkingCoughingAndHeadAcheLeaveTheAnimationAlone) {
    for (AgentState s : {AgentState::Drinking, AgentState::Coughing, AgentState::HeadAche}) {
        SCOPED_TRACE(game::AgentStateName(s));
        Brain()->SwitchState(s);
        // Values that Idle's handler would overwrite are planted first, so their survival shows
        // that these states write nothing. The Idle step after the loop clears both, which proves
        // they can be changed.
        Anim()->SetFloat("Forward", 0.7f);
        Anim()->SetBool("Sit", true);
        StepSeconds(0.5);
        EXPECT_FLOAT_EQ(Anim()->GetFloat("Forward"), 0.7f);
        EXPECT_TRUE(Anim()->GetBool("Sit"));
        EXPECT_EQ(State(), s);
    }
    // Idle's handler ends the pose again.
    Brain()->SwitchState(AgentState::Idle);
    Step();
    EXPECT_FALSE(Anim()->GetBool("Sit"));
    EXPECT_FLOAT_EQ(Anim()->GetFloat("Forward"), 0.f);
}

TEST_F(Enemy, SittingAndSleepingSetTheirPose) {
    Brain()->SwitchState(AgentState::Sitting);
    Step();
    EXPECT_TRUE(Anim()->GetBool("Sit"));
    Brain()->SwitchState(AgentState::Sitting_Sleeping);
    Step();
    EXPECT_TRUE(Anim()->GetBool("Laying"));
}

TEST_F(Enemy, EveryWriteKeepsTheOldStateAlsoTheSameValue) {
    States* s = Must("Enemy")->GetComponent<States>();
    std::string error;
    // The first write goes through the registry, as scene data does, and must keep the old state
    // just like the setter. After the second write old and new are both Chasing, so code reading
    // previousState cannot assume that it differs from the current state.
    ASSERT_TRUE(Registry::Set(*s, "CurrentState", "Chasing", &error)) << error;
    EXPECT_EQ(s->previousState, AgentState::Idle);
    s->SetCurrentState(AgentState::Chasing);
    EXPECT_EQ(s->previousState, AgentState::Chasing);
    EXPECT_EQ(s->state, AgentState::Chasing);
}

// ---- doors ----------------------------------------------------------------------------------

TEST_F(Enemy, ADoorInFrontIsOpenedOnceAndAskedAgainWhileItCannotOpen) {
    struct Case {
        const char* name;
        bool isOpen, canOpen;
        bool opensNow;
    };
    for (Case c : {Case{"closed", false, true, true}, Case{"already open", true, true, false},
                   Case{"cannot open", false, false, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SceneObject* d = Must("Doors/Door");
        auto* door = d->GetComponent<game::DoorBehaviour>();
        door->IsOpen = c.isOpen;
        door->CanOpen = c.canOpen;
        // The flags are set before the door is switched on, so he meets it in the state the case
        // describes.
        d->SetActive(true);
        StepSeconds(0.1);
        EXPECT_EQ(door->IsOpen, c.isOpen || c.opensNow);
        // The 0.1 s covers several frames, so a count of one shows that a door already opened is
        // not asked again. A door that was open from the start gets no request.
        EXPECT_EQ(Logged("False"), c.opensNow ? 1 : 0) << "one forward tween request";
        if (!c.canOpen) {
            door->CanOpen = true;  // asked every frame: opens on the next one
            Step();
            EXPECT_TRUE(door->IsOpen);
        }
        EXPECT_EQ(Errors(), "");
    }
}

TEST_F(Enemy, ADoorWithoutDoorBehaviourIsReportedOncePerDoor) {
    Must("Doors/Plain")->SetActive(true);
    StepSeconds(0.5);
    Must("Doors/Plain")->SetActive(false);
    Must("Doors/Plain2")->SetActive(true);
    StepSeconds(0.5);
    // Each door is in front of him for half a second, yet there are two lines in total: the report
    // is remembered per door, neither repeated per frame nor given once for the enemy as a whole.
    EXPECT_EQ(Logged("has no DoorBehaviour"), 2);
    EXPECT_EQ(ErrorLines().size(), 2u) << Errors();
    EXPECT_EQ(State(), AgentState::Idle);
}

// ---- presence: steps and giving a chase up ------------------------------------------------------

TEST_F(Enemy, StepsFadeWithDistanceToSilenceAtTheHearingRange) {
    auto* p = Must("Enemy")->AddComponent<game::EnemyPresence>();
    p->hearingRange = 20.f;
    // Loudness is the square of the share of the range that is left: at 10 of 20 m it is 0.5
    // squared, 0.25, and at 15 m it is 0.25 squared, 0.0625. The 35 m case needs the share held at
    // zero, since squaring -0.75 would make him audible again at 0.5625.
    const std::pair<float, float> cases[] = {
        {0.f, 1.f}, {10.f, 0.25f}, {15.f, 0.0625f}, {20.f, 0.f}, {35.f, 0.f}};
    for (auto [distance, loudness] : cases) EXPECT_FLOAT_EQ(p->Loudness(distance), loudness) << distance;
}

TEST_F(Enemy, TheChaseMusicStandsInForTheLevelsWhileTheChaseLastsAndTheGameRuns) {
    auto* sound = world->CreateObject("Sound")->AddComponent<game::SoundManager>();
    std::string error;
    ASSERT_TRUE(Registry::Set(*sound, "gamePlaySound", json{{"asset", "audio/door.wav"}}, &error)) << error;
    sound->playGameplaySounds();
    auto* p = Must("Enemy")->AddComponent<game::EnemyPresence>();
    // Both sources get the same clip, because the test asks which of them is playing and not what
    // it sounds like.
    ASSERT_TRUE(Registry::Set(*p, "chaseMusic", json{{"asset", "audio/door.wav"}}, &error)) << error;
    Step();
    ASSERT_TRUE(sound->music()->isPlaying());

    Brain()->Alert_Enemy(Must("Decoy"));
    Step();
    EXPECT_TRUE(p->chaseMusicPlaying());
    EXPECT_FALSE(sound->music()->isPlaying()) << "the level's music waits";
    // He is still Chasing while time stands still, so the music has to follow the time scale as
    // well as the state, and come back when time runs again.
    world->SetTimeScale(0);  // a dialog
    Step();
    EXPECT_FALSE(p->chaseMusicPlaying());
    EXPECT_TRUE(sound->music()->isPlaying());
    world->SetTimeScale(1);
    Step();
    EXPECT_TRUE(p->chaseMusicPlaying());
    Brain()->SwitchState(AgentState::Idle);
    Step();
    EXPECT_FALSE(p->chaseMusicPlaying());
    EXPECT_TRUE(sound->music()->isPlaying());
    // Chasing again, then gone with the level: the level's music is never left waiting.
    Brain()->Alert_Enemy(Must("Decoy"));
    Step();
    ASSERT_FALSE(sound->music()->isPlaying());
    // No step follows, so the level's music must be given back by the removal itself. Presence has
    // no later frame in which to do it.
    DestroyNow(Must("Enemy"));
    EXPECT_TRUE(sound->music()->isPlaying());
}

// His eyes are the model's own glow: dark while he is not chasing (here idle; patrolling on the
// shipped level in the chase's end-to-end test), lit over a short fade when he
// chases, and the light at his face dims with them to its calm share; unset, nothing is touched.
TEST_F(Enemy, HisEyesGlowOnlyWhileHeChasesAndTheFaceLightDimsWithThem) {
    SceneObject* enemy = Must("Enemy");
    auto* figure = enemy->AddComponent<MeshRenderer>();
    auto* face = world->CreateObject("Face")->AddComponent<Light>();
    face->intensity = 2.f;
    auto* p = enemy->AddComponent<game::EnemyPresence>();
    p->eyes = figure;
    p->eyeLight = face;
    p->eyeLightCalm = 0.25f;
    // The fade acts as a rate per second, not a duration: going from 0 to 1 at 5 per second takes
    // 0.2 s, so the 0.3 s waits below reach the exact end values while a single frame does not.
    p->eyesFade = 5.f;
    Step();
    ASSERT_EQ(State(), AgentState::Idle);
    EXPECT_EQ(figure->modelEmission, 0.f) << "dark from the first frame, no fade from lit";
    EXPECT_FLOAT_EQ(face->intensity, 0.5f);

    Brain()->Alert_Enemy(Must("Decoy"));
    Step();
    ASSERT_EQ(State(), AgentState::Chasing);
    EXPECT_GT(figure->modelEmission, 0.f);
    EXPECT_LT(figure->modelEmission, 0.5f) << "it fades in";
    StepSeconds(0.3);
    EXPECT_EQ(figure->modelEmission, 1.f);
    EXPECT_FLOAT_EQ(face->intensity, 2.f);

    Brain()->SwitchState(AgentState::Idle);
    StepSeconds(0.3);
    EXPECT_EQ(figure->modelEmission, 0.f);
    // Again 2 times 0.25. The calm share is taken from the light's original intensity; taken from
    // its current one, the light would grow darker with each chase.
    EXPECT_FLOAT_EQ(face->intensity, 0.5f);

    // Without eyes set (the small ones), the model keeps the glow it was given.
    p->eyes = nullptr;
    // He is Idle here, so a renderer that was still being driven would fade towards 0 during the
    // wait.
    figure->modelEmission = 1.f;
    StepSeconds(0.2);
    EXPECT_EQ(figure->modelEmission, 1.f);
}

TEST_F(Enemy, AChaseIsGivenUpOnlyWhenTheTargetIsBothUnseenAndFar) {
    struct Case {
        const char* name;
        Vec3 at;
        bool givesUp;
    };
    // From the origin these are about 21.6, 17 and 5.7 m, against a give-up distance of 8 m. The
    // line to (12, 18) crosses z 3 at x 2, inside the wall, while the one to (-12, 12) passes it
    // on the other side.
    const Case cases[] = {
        {"far and out of sight", {12, 0, 18}, true},
        {"far but in sight", {-12, 0, 12}, false},
        {"out of sight but near", {3.5f, 0, 4.5f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto* p = Must("Enemy")->AddComponent<game::EnemyPresence>();
        p->giveUpAfter = 2.f;
        p->giveUpDistance = 8.f;
        Step();
        Agent()->speed = 0.f;  // stays where it stands: only sight and distance decide
        Place("Decoy", c.at);
        Brain()->Alert_Enemy(Must("Decoy"));
        // Half a second longer than giveUpAfter, so a chase that ought to end has had time to, and
        // the two others have outlasted the limit.
        StepSeconds(2.5);
        EXPECT_EQ(State(), c.givesUp ? AgentState::Idle : AgentState::Chasing);
        EXPECT_EQ(Logged("lost sight of"), c.givesUp ? 1 : 0);
    }
}

// ---- the chase felt: agent speeds, stereo side, cues -----------------------------------------

TEST_F(Enemy, TheAgentWalksItsPatrolAndRunsItsChaseOrKeepsItsOwnSpeedWithoutTheValues) {
    struct Case {
        const char* name;
        float walk, run, patrolSpeed, chaseSpeed;
    };
    // Zero means that no speed is given: the agent then keeps its own 3 in both states. The values
    // are set after the start-up, so they must be read as he moves and not stored once at the
    // beginning.
    const Case cases[] = {{"both set", 1.5f, 4.8f, 1.5f, 4.8f}, {"unset", 0.f, 0.f, 3.f, 3.f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Brain()->AgentWalkSpeed = c.walk;
        Brain()->AgentRunSpeed = c.run;
        Patrol()->ChangewayPoint(Must("Routes/Three"));
        Brain()->SwitchState(AgentState::Patrolling);
        StepSeconds(0.2);
        EXPECT_FLOAT_EQ(Agent()->speed, c.patrolSpeed);
        Place("Decoy", {-6, 0, 10});
        Brain()->Alert_Enemy(Must("Decoy"));
        StepSeconds(0.2);
        EXPECT_FLOAT_EQ(Agent()->speed, c.chaseSpeed);
    }
}

TEST_F(Enemy, HisStepsComeFromTheSideHeIsOnAsTheListenerFaces) {
    auto* p = Must("Enemy")->AddComponent<game::EnemyPresence>();
    engine::Transform& ear = Must("Player")->transform();
    struct Case {
        float yaw;
        Vec3 enemy;
        float pan;
    };
    // The listener at (0, 0, 12); yaw 0 faces +z, +x on the right.
    const Case cases[] = {{0, {5, 0, 12}, 1.f},    {0, {-5, 0, 12}, -1.f}, {0, {0, 0, 20}, 0.f},
                          {180, {5, 0, 12}, -1.f}, {90, {0, 0, 6}, 1.f},   {0, {0, 3, 12}, 0.f}};
    for (const Case& c : cases) {
        ear.SetRotation(EulerDegrees({0.f, c.yaw, 0.f}));
        EXPECT_NEAR(p->PanFor(c.enemy, ear), c.pan, 1e-4f) << c.yaw << " " << c.enemy.x << "," << c.enemy.z;
    }
}

// A locker built in the room: in and out, the reach, faulty data, and a locker switched off with
// the player inside lets them out.
TEST_F(Enemy, AHidingPlaceHoldsThePlayerOnlyWhileInsideAndLetsThemOutWhenSwitchedOff) {
    SceneObject* locker = world->CreateObject("Locker");
    SceneObject* in = world->CreateObject("Inside", locker);
    SceneObject* out = world->CreateObject("Outside", locker);
    // The locker is moved before its child: positions are in world space, and moving the parent
    // afterwards would carry Outside away from (-8, 0, 9).
    locker->transform().SetPosition({-8, 0, 8});
    out->transform().SetPosition({-8, 0, 9});
    auto* h = locker->AddComponent<game::HidingPlace>();
    Step();
    // With no inside point set, entering is reported and refused.
    h->Enter();
    EXPECT_NE(Errors().find("inside is not set"), std::string::npos) << Errors();
    h->inside = in;
    h->outside = out;
    h->Enter();  // the player stands at (0, 0, 12), far from the door
    EXPECT_FALSE(h->occupied());
    Place("Player", {-8, 0, 9.5});
    h->Toggle();
    ASSERT_TRUE(h->occupied());
    EXPECT_EQ(h->actionName(), "Leave");
    EXPECT_TRUE(game::HidingPlace::Conceals(*Must("Player")));
    EXPECT_FALSE(game::HidingPlace::Conceals(*Must("Decoy")));
    EXPECT_LT(glm::distance(Must("Player")->transform().position(), Vec3(-8, 0, 8)), 0.01f);
    // No step follows here either: switching the locker off must itself put the player outside and
    // end the hiding, or they would stay concealed in a locker that is no longer there.
    locker->SetActive(false);
    EXPECT_FALSE(h->occupied());
    EXPECT_FALSE(game::HidingPlace::Conceals(*Must("Player")));
    EXPECT_LT(glm::distance(Must("Player")->transform().position(), Vec3(-8, 0, 9)), 0.01f);
}

TEST_F(Enemy, TheEdgesPulseOnceAndRestUnderAFrozenGame) {
    game::SpottedEdges& e = game::SpottedEdges::Get();
    EXPECT_EQ(&game::SpottedEdges::Get(), &e) << "one per world";
    Step();
    EXPECT_EQ(e.level(), 0.f);
    e.Pulse();
    Step();
    EXPECT_GT(e.level(), 0.8f);
    world->SetTimeScale(0);
    // The steps go on but game time does not, so the pulse must neither run down nor show. The
    // bands are hidden without ending it, and the rest plays once time runs again.
    StepSeconds(1.0);
    EXPECT_FALSE(Must("SpottedEdges/Bands")->activeSelf()) << "hidden under the dialog";
    world->SetTimeScale(1);
    Step();
    EXPECT_TRUE(Must("SpottedEdges/Bands")->activeSelf()) << "the pulse goes on";
    // Together with the frames already played, a full duration takes the pulse past its end, where
    // the level is exactly 0 and the bands are switched off.
    StepSeconds(e.duration);
    EXPECT_EQ(e.level(), 0.f);
    EXPECT_FALSE(Must("SpottedEdges/Bands")->activeSelf());
}

}  // namespace
}  // namespace enemytest
