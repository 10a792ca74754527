// What the player touches in a level: the hands' contact reactions, the pick-up press on items,
// doors, drawers and loose doors, the aim probe, firing and bullets, the door throw, the hammer,
// the car's stop and completion zones, the blocking door's break and the footprint trails. On a
// small scene (fixtures/interaction.json) with the real physics, tweens and task model.
#include <glm/geometric.hpp>

#include "Extra/ViewSway.h"
#include "Footsteps/FootStepEntity.h"
#include "Footsteps/FootStepPath.h"
#include "NewScripts/DoorThrow.h"
#include "NewScripts/DrawsAndDoorsAnimation.h"
#include "NewScripts/EndPointCar.h"
#include "NewScripts/Hammer.h"
#include "NewScripts/PlayerFunctionalities.h"
#include "NewScripts/bullet.h"
#include "NewScripts/pickable_handler.h"
#include "engine/core/commands.h"
#include "game/levels/levels_world.h"

namespace levelstest {
namespace {

using game::bullet;
using game::DoorThrow;
using game::DrawsAndDoorsAnimation;
using game::EndPointCar;
using game::FootStepEntity;
using game::FootStepPath;
using game::pickable_handler;
using game::PlayerFunctionalities;

// Fixture for every test here. SetUp loads the small scene, Start hands the level its tasks and
// runs the first frame, and the test then calls a contact or button method directly, or lets
// physics produce the contact. Results are read from the task index, the objects shown and the
// log.
class Interaction : public LevelsWorld {
  protected:
    void SetUp() override {
        LevelsWorld::SetUp();
        Load("interaction.json");
    }
    // Replaces the tasks before the first step, so the level begins on them. The log is marked
    // after that step, which keeps start-up lines out of the later Logged and error counts. The
    // returned model belongs to the world and is gone once the world closes.
    LevelModel_Handler& Start(std::vector<Tasks> tasks) {
        LevelModel_Handler* m = Model();
        m->tasks = std::move(tasks);
        Step();
        MarkLog();
        return *m;
    }
    pickable_handler& Hands() { return *Must("Player/Hands")->GetComponent<pickable_handler>(); }
    PlayerFunctionalities& Aim() { return *Must("Player/Head")->GetComponent<PlayerFunctionalities>(); }
    SceneObject* Zone(const std::string& tag, const std::string& name = "Zone") {
        // The shared zone is found by its original name and then renamed, so after a call with
        // another name this lookup no longer finds it. Keep the returned pointer instead of
        // calling again. Tag and name are set before activation, so the zone never appears with
        // the old ones.
        SceneObject* z = L("Zone");
        z->tag = tag;
        z->name = name;
        z->SetActive(true);
        return z;
    }
    Color Crosshair() { return Must("Canvas/Crosshair")->GetComponent<Image>()->color; }
    // Counts active objects with exactly this name. An inactive one, such as a hidden template,
    // adds nothing, so the result is the number of copies really in play.
    int Copies(const std::string& name) {
        int n = 0;
        world->ForEachObject([&](SceneObject& o) { n += o.name == name && o.activeInHierarchy(); }, false);
        return n;
    }
    // The bullet in flight (the last one when there are more), or null.
    SceneObject* LiveBullet() {
        // The walk doesn't stop at the first match, so a later bullet overwrites an earlier one.
        // The pointer is raw: a test that steps until the bullet may be destroyed has to hold a
        // Ref to it.
        SceneObject* b = nullptr;
        world->ForEachObject(
            [&](SceneObject& o) {
                if (o.name == "Bullet" && o.activeSelf()) b = &o;
            },
            false);
        return b;
    }
    // A goal task, a cut-scene task with its cut-scene object, and a last task.
    std::vector<Tasks> ThreeTasks(int cinematicTime = 2) {
        // Completing task 0 lands on the cut-scene task, so Cin being shown tells a test that the
        // level moved on and also began the next task. The last task has no completion flag and no
        // cut-scene.
        return {{.taskStatement = "walk", .isTaskComplete = true},
                {.taskStatement = "watch",
                 .TaskCinematic = L("Cin"),
                 .CinematicTime = cinematicTime,
                 .isTaskComplete = true,
                 .isCinematic = true},
                {.taskStatement = "last", .isLast = true}};
    }
};

// ---- contacts of the hands

struct ContactCase {
    const char* name;
    const char* tag;
    const char* zoneName;
    int task;           // currentTask afterwards
    bool zoneActive;    // the zone afterwards
    bool keyPopUp;      // the key pop-up shown
    bool taskPanel;     // the task panel shown
    bool carButton;     // the get-into-car button shown
    bool gameComplete;  // the game-complete display shown, time frozen
    bool cutScene;      // the current task's cut-scene object shown
};

class Contacts : public Interaction, public ::testing::WithParamInterface<ContactCase> {};

TEST_P(Contacts, EachTagHasItsOwnReaction) {
    const ContactCase& c = GetParam();
    // Task 0 owns a cut-scene object but isn't marked cinematic, so Cin2 appears only if the
    // contact itself plays it. In the table that is the Poison row alone.
    LevelModel_Handler& m =
        Start({{.taskStatement = "walk", .TaskCinematic = L("Cin2"), .isTaskComplete = true},
               {.taskStatement = "next", .isLast = true}});
    SceneObject* zone = Zone(c.tag, c.zoneName);
    // The contact is reported by a direct call, so the table checks the reaction to tag and name
    // without depending on colliders or movement. The step then lets anything left for the next
    // frame happen before the checks.
    Hands().OnContactEnter(*zone);
    Step();
    EXPECT_EQ(m.currentTask, c.task);
    EXPECT_EQ(zone->activeSelf(), c.zoneActive);
    EXPECT_EQ(Shown("Canvas/KeyPopUp"), c.keyPopUp);
    EXPECT_EQ(Shown("Canvas/TaskPanel"), c.taskPanel);
    EXPECT_EQ(Shown("Canvas/Controls/GetInCar"), c.carButton);
    EXPECT_EQ(Shown("Canvas/GameComplete"), c.gameComplete);
    EXPECT_EQ(world->time().timeScale, c.gameComplete ? 0.0 : 1.0);
    EXPECT_FALSE(Shown("Canvas/CompleteScreen")) << "no contact here opens the complete dialog";
    EXPECT_EQ(Shown("Levels/L/Cin2"), c.cutScene);
    EXPECT_EQ(Errors(), "");
}

// Two rows share the tag "out" and differ in the zone's name. "Goal" completes the task, 0 to 1,
// while "CAR" raises the key pop-up, hides the task panel and leaves the task at 0. The last two
// rows show that an unknown tag, or a known one in other capitals, changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Contacts,
    ::testing::Values(
        // name, tag, zone name, task, zone active, key pop-up, panel, car button, game complete, cut-scene
        ContactCase{"GoalArea", "out", "Goal", 1, false, false, true, false, false, false},
        ContactCase{"GoalNamedCAR", "out", "CAR", 0, false, true, false, false, false, false},
        ContactCase{"CarVolume", "car", "Zone", 0, true, false, true, true, false, false},
        ContactCase{"GameComplete", "GAMECOMPLETE", "Zone", 0, true, false, true, false, true, false},
        // Poured once: the tank retires, so walking into it again replays nothing.
        ContactCase{"Poison", "Poison", "Zone", 0, false, false, true, false, false, true},
        ContactCase{"OtherTag", "Untagged", "Zone", 0, true, false, true, false, false, false},
        ContactCase{"TagsAreExact", "OUT", "Goal", 0, true, false, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interaction, KeyPopUpConfirmedCountsTheCarGoalOnce) {
    LevelModel_Handler& m = Start(ThreeTasks());
    Hands().OnContactEnter(*Zone("out", "CAR"));
    StepSeconds(1);
    EXPECT_EQ(m.currentTask, 0) << "nothing counts before the pop-up is confirmed";
    // Confirming the pop-up is what completes the task. The index must go from 0 to 1 and not to
    // 2, although the contact came a second earlier, and this path writes no "Goal reached" line.
    Call(Hands(), "KeyOk");
    EXPECT_EQ(m.currentTask, 1);
    EXPECT_FALSE(Shown("Canvas/KeyPopUp"));
    EXPECT_TRUE(Shown("Levels/L/Cin")) << "OUT went on into the next task's cut-scene";
    EXPECT_EQ(Logged("Goal reached"), 0);
}

TEST_F(Interaction, LeavingTheCarVolumeHidesTheButtonAndEnteringShowsItAgain) {
    Start(ThreeTasks());
    SceneObject* zone = Zone("car");
    // The zone stays active throughout, so it can be entered again. No step runs between the call
    // and the check: the button has to change within the contact call itself.
    for (bool in : {true, false, true}) {
        if (in)
            Hands().OnContactEnter(*zone);
        else
            Hands().OnContactExit(*zone);
        EXPECT_EQ(Shown("Canvas/Controls/GetInCar"), in);
    }
}

TEST_F(Interaction, RealContactReachesTheHandsAndThePlayerKeepsItsTag) {
    LevelModel_Handler& m = Start(ThreeTasks());
    SceneObject* zone = Zone("out", "Goal");
    zone->transform().localPosition = Vec3(0, 1, 1.5);
    // A tiny move goes first, then the loop walks at 2 units a second for at most 60 frames, about
    // 2 units, towards a zone placed at 1.5. It ends as soon as the task changes, so the player
    // doesn't walk on after the contact.
    Must("Player")->GetComponent<CharacterBody>()->Move(Vec3(0, 0, 0.01f));
    for (int i = 0; i < 60 && m.currentTask == 0; ++i) {
        Must("Player")->GetComponent<CharacterBody>()->SimpleMove(Vec3(0, 0, 2));
        Step();
    }
    EXPECT_EQ(m.currentTask, 1);
    EXPECT_EQ(Must("Player")->tag, "Player");
}

TEST_F(Interaction, CutSceneTriggerFiresOnceAndBringsTheSmallOnesWhenItsWaitEnds) {
    LevelModel_Handler& m = Start(ThreeTasks(2));
    // Jumps straight to the cut-scene task, because the trigger plays the cut-scene of whichever
    // task is current. Task 0 has none.
    m.currentTask = 1;
    SceneObject* zone = Zone("cin");
    Hands().OnContactEnter(*zone);
    EXPECT_TRUE(Shown("Levels/L/Cin"));
    EXPECT_FLOAT_EQ(m.cutSceneDuration, 2.f) << "read after the sequence's first step";
    EXPECT_FALSE(zone->activeSelf());
    EXPECT_FALSE(zone->GetComponent<BoxCollider>()->enabled());
    // The two waits bracket the 2 s cut-scene: at 1.9 s the small ones are still hidden and at 2.1
    // s they are shown. Changing the time given to ThreeTasks means changing both waits.
    StepSeconds(1.9);
    EXPECT_FALSE(Shown("SmallIceMen"));
    StepSeconds(0.2);
    EXPECT_TRUE(Shown("SmallIceMen"));
}

struct EndPointCase {
    const char* name;
    bool last;
    bool zoneActive;     // right after the contact
    bool completeAt0_1;  // the complete dialog a tenth of a second later
};

class EndPoint : public Interaction, public ::testing::WithParamInterface<EndPointCase> {};

TEST_P(EndPoint, LastTaskPlaysItsCutSceneOtherwiseTheLevelEndsAtOnce) {
    const EndPointCase& c = GetParam();
    LevelModel_Handler& m = Start({{.taskStatement = "exit",
                                    .TaskCinematic = L("Cin"),
                                    .CinematicTime = 1,
                                    .isCinematic = c.last,
                                    .isLast = c.last},
                                   {.taskStatement = "after"}});
    SceneObject* zone = Zone("ENDPOINT");
    Hands().OnContactEnter(*zone);
    EXPECT_EQ(zone->activeSelf(), c.zoneActive);
    EXPECT_EQ(Shown("Levels/L/Cin"), c.last);
    StepSeconds(0.1);
    EXPECT_EQ(Shown("Canvas/CompleteScreen"), c.completeAt0_1);
    // Brings the total to 1.2 s, past the 1 s cut-scene, so both rows must now show the dialog.
    // The index stays at 0 even though another task follows: an end point finishes the level
    // without moving on.
    StepSeconds(1.1);
    EXPECT_TRUE(Shown("Canvas/CompleteScreen"));
    EXPECT_EQ(m.currentTask, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, EndPoint,
                         ::testing::Values(EndPointCase{"NotLast", false, true, true},
                                           EndPointCase{"Last", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the pick-up press

TEST_F(Interaction, PressWithNothingAimedAtPicksUpTheCurrentTasksItem) {
    LevelModel_Handler& m =
        Start({{.taskStatement = "take it", .pickable = L("Item"), .isTaskPickable = true},
               {.taskStatement = "next"}});
    Must("Canvas/Controls/PickUpButton")->SetActive(true);
    // With object_ empty the press falls back to the current task's own pickable. The aim probe
    // leaves object_ in this state when it sees an item, so this is also the normal way of taking
    // one.
    Aim().object_ = nullptr;
    Call(Hands(), "onClickPickUp");
    EXPECT_EQ(m.currentTask, 1);
    EXPECT_FALSE(Shown("Canvas/Controls/PickUpButton")) << "every press hides the button";
}

TEST_F(Interaction, DoorOpensOnTheFirstPressAndClosesOnTheSecond) {
    Start(ThreeTasks());
    SceneObject* door = L("Door");
    door->SetActive(true);
    Step();
    auto* anim = door->GetComponent<DrawsAndDoorsAnimation>();
    ASSERT_FALSE(anim->open) << "cleared before the first frame";
    Aim().object_ = door;
    Call(Hands(), "onClickPickUp");
    EXPECT_TRUE(anim->open);
    // Waits out the swing, which ends a quarter turn away at -90 degrees. The half degree of
    // tolerance covers rounding in the conversion from rotation to angles.
    StepSeconds(2.1);
    EXPECT_NEAR(door->transform().eulerAngles().y, -90.f, 0.5f);
    EXPECT_EQ(door->tag, "Door") << "a door keeps its tag";
    EXPECT_EQ(Must("Player/Hands")->tag, "Untagged");
    EXPECT_EQ(Must("Player")->tag, "Player") << "the body the enemy looks for keeps its tag";
    // Set again because the frames stepped since the first press let the aim probe run, and the
    // probe may have changed the reference. The door kept its tag, so the second press still
    // treats it as a door and closes it.
    Aim().object_ = door;
    Call(Hands(), "onClickPickUp");
    EXPECT_FALSE(anim->open);
    StepSeconds(2.1);
    EXPECT_NEAR(glm::length(door->transform().eulerAngles() - Vec3(0.f)), 0.f, 0.5f);
}

TEST_F(Interaction, OpeningADrawerRetiresItFromTheAimProbe) {
    Start(ThreeTasks());
    SceneObject* drawer = L("Drawer");
    drawer->SetActive(true);
    Step();
    Aim().object_ = drawer;
    Call(Hands(), "onClickPickUp");
    EXPECT_TRUE(drawer->GetComponent<DrawsAndDoorsAnimation>()->open);
    // Unlike a door, a drawer is used once: it loses its tag and its collider as it opens. Without
    // the collider the probe's ray passes through to whatever lies inside, which the closed-drawer
    // test below relies on.
    EXPECT_EQ(drawer->tag, "Untagged");
    EXPECT_FALSE(drawer->GetComponent<BoxCollider>()->enabled());
    EXPECT_EQ(Must("Player/Hands")->tag, "Untagged");
    StepSeconds(2.1);
    EXPECT_NEAR(drawer->transform().localPosition.z, 0.6f, 0.01f);
    engine::RaycastHit hit;
    EXPECT_FALSE(Aim().Probe(&hit)) << "nothing left to aim at";
}

// The item of a closed drawer shows through its front, but the hand meets the drawer: the press
// opens it, and only then is the item offered.
TEST_F(Interaction, AClosedDrawersItemCannotBeTaken) {
    LevelModel_Handler& m =
        Start({{.taskStatement = "take it", .pickable = L("ShutDrawer/Fuse"), .isTaskPickable = true},
               {.taskStatement = "next"}});
    L("ShutDrawer")->SetActive(true);
    // The frames let the newly activated drawer reach the physics scene and the probe before the
    // ray is checked.
    Step(2);
    engine::RaycastHit hit;
    ASSERT_TRUE(Aim().Probe(&hit));
    EXPECT_EQ(hit.object, L("ShutDrawer"));
    EXPECT_EQ(Aim().object_.get(), L("ShutDrawer"));
    Call(Hands(), "onClickPickUp");
    EXPECT_EQ(m.currentTask, 0) << "the press opened the drawer and took nothing";
    EXPECT_TRUE(L("ShutDrawer")->GetComponent<DrawsAndDoorsAnimation>()->open);
    StepSeconds(2.1);
    ASSERT_TRUE(Aim().Probe(&hit));
    EXPECT_EQ(hit.object, L("ShutDrawer/Fuse"));
    EXPECT_TRUE(Shown("Canvas/Controls/PickUpButton"));
    // The open drawer no longer stops the ray, so the probe reaches the fuse and clears object_.
    // An empty object_ makes the next press take the current task's item, which moves the index
    // from 0 to 1.
    EXPECT_EQ(Aim().object_.get(), nullptr);
    Call(Hands(), "onClickPickUp");
    EXPECT_EQ(m.currentTask, 1);
}

TEST_F(Interaction, PressOnALooseDoorThrowsItAndItCannotBeAimedAtAgain) {
    Start(ThreeTasks());
    SceneObject* loose = L("LooseDoor");
    loose->SetActive(true);
    Aim().object_ = loose;
    Call(Hands(), "onClickPickUp");
    EXPECT_EQ(loose->tag, "Untagged");
    // The aimed door isn't what flies. It is hidden, untagged and scaled to 10, while a separate
    // object named "throw" is created in its place. The blocking door recognises the thrown door
    // by that name.
    EXPECT_FALSE(loose->activeSelf());
    EXPECT_EQ(loose->transform().localScale, Vec3(10.f));
    EXPECT_EQ(Copies("throw"), 1);
    EXPECT_FALSE(Shown("Player/Head/Hammer")) << "the hammer is put away for the throw";
    // Called directly, without a press or a loose door, and it still makes another copy. Any limit
    // on throws would have to come from its caller.
    Call(Aim(), "BreakDoor");
    EXPECT_EQ(Copies("throw"), 2) << "no count limits the throws";
}

// ---- the aim probe

struct AimCase {
    const char* target;
    bool shown;           // the pick-up button afterwards
    const char* object_;  // path of object_ afterwards ("" empty)
    Color crosshair;      // afterwards (green: unchanged)
};

// Defined before the table because the rows copy it while the tests are being registered. Green
// means that the probe left the crosshair alone.
const Color kGreen{0, 1, 0, 1};
class AimTable : public Interaction, public ::testing::WithParamInterface<AimCase> {};

// The starting state differs from what most outcomes would set, so "left alone" can be told from
// "cleared" or "hidden". With object_ on the door and the button shown, an item must empty the
// reference, and a small enemy must hide the button yet keep the door.
TEST_P(AimTable, WhatTheProbeSeesDecidesTheButtonTheReferenceAndTheCrosshair) {
    const AimCase& c = GetParam();
    Start(ThreeTasks());
    // Before: a button shown for a door earlier, the crosshair green.
    Must("Canvas/Controls/PickUpButton")->SetActive(true);
    Aim().object_ = L("Door");
    L(c.target)->SetActive(true);
    Step(2);
    EXPECT_EQ(Shown("Canvas/Controls/PickUpButton"), c.shown);
    SceneObject* o = Aim().object_.get();
    // A null reference becomes an empty string and matches a row whose path is empty. Other rows
    // name a child of the level, so the level's path is put in front before comparing.
    EXPECT_EQ(o ? o->path() : std::string(),
              std::string(c.object_).empty() ? "" : "Levels/L/" + std::string(c.object_));
    EXPECT_EQ(Crosshair(), c.crosshair);
}

// "small" turns the crosshair red and "smallish" turns it white, so a name that merely begins with
// "small" isn't taken for an enemy. "Far" leaves all three starting values as they were, the same
// as seeing nothing within reach.
INSTANTIATE_TEST_SUITE_P(Table, AimTable,
                         ::testing::Values(AimCase{"Item", true, "", kGreen},
                                           AimCase{"Door", true, "Door", kGreen},
                                           AimCase{"Drawer", true, "Drawer", kGreen},
                                           AimCase{"LooseDoor", true, "LooseDoor", kGreen},
                                           AimCase{"small", false, "Door", Color{1, 0, 0, 1}},
                                           AimCase{"smallish", false, "Door", Color{1, 1, 1, 1}},
                                           AimCase{"Far", true, "Door", kGreen}),
                         [](const auto& info) { return std::string(info.param.target); });

TEST_F(Interaction, AimCommandReportsWhatTheProbeSees) {
    Start(ThreeTasks());
    L("Item")->SetActive(true);
    Step(2);
    const engine::Commands::Handler* aim = engine::Commands::Find("aim");
    ASSERT_NE(aim, nullptr);
    // The command reports the current aim without pressing anything. The crosshair comes back as
    // four numbers in the order red, green, blue, alpha, and distance is the length from the
    // camera's probe to the item.
    const json r = (*aim)(json{{"cmd", "aim"}}).result;
    EXPECT_EQ(r["object"], "Levels/L/Item");
    EXPECT_EQ(r["tag"], "pick");
    EXPECT_NEAR(r["distance"].get<float>(), 0.8f, 0.01f);
    EXPECT_EQ(r["pickUpShown"], true);
    EXPECT_EQ(r["crosshair"], (json{0.f, 1.f, 0.f, 1.f}));
}

// ---- firing and bullets

TEST_F(Interaction, AtMostOneShotPerFifthOfASecond) {
    Start(ThreeTasks());
    PlayerFunctionalities& pf = Aim();
    Call(pf, "Fire");
    StepSeconds(0.1);
    // This shot comes 0.1 s after the first and is dropped, not queued: the count stays at 1.
    // Despite its name, isfiring is false while shots are blocked and true when the next may go.
    // At 0.22 s the reset has run and a shot counts again.
    Call(pf, "Fire");
    EXPECT_EQ(bullet::liveCount(), 1);
    EXPECT_FALSE(pf.isfiring);
    StepSeconds(0.12);
    EXPECT_TRUE(pf.isfiring) << "fireReset after 0.2 s";
    Call(pf, "Fire");
    EXPECT_EQ(bullet::liveCount(), 2);
}

TEST_F(Interaction, ABulletThatMeetsNothingIsGoneAfterFiveSeconds) {
    Start(ThreeTasks());
    Call(Aim(), "Fire");
    SceneObject* b = LiveBullet();
    ASSERT_NE(b, nullptr);
    // The Ref turns empty when the bullet is destroyed, whereas the raw pointer would dangle. The
    // checks after the waits must therefore use the Ref.
    const Ref<SceneObject> ref(b);
    // A launch speed of 10 plus an impulse of 10 on 4 kg, which adds 10 / 4 = 2.5, gives 12.5.
    EXPECT_NEAR(glm::length(b->GetComponent<PhysicsBody>()->velocity), 12.5f, 0.01f)
        << "the speed, then an impulse of the same vector on a 4 kg bullet";
    // The waits of 4.9 s and 0.2 s lie on either side of the five-second life. The live count must
    // also return to 0, so a bullet that expires takes itself off the count.
    StepSeconds(4.9);
    EXPECT_TRUE(ref) << "still flying";
    StepSeconds(0.2);
    EXPECT_FALSE(ref);
    EXPECT_EQ(bullet::liveCount(), 0);
}

TEST_F(Interaction, BulletRemovesASmallEnemyAndFliesOnButStopsAtAnythingElse) {
    Start(ThreeTasks());
    Call(Aim(), "Fire");
    SceneObject* b = LiveBullet();
    ASSERT_NE(b, nullptr);
    const Ref<SceneObject> shot(b);
    SceneObject* small = L("small");
    small->SetActive(true);
    const Ref<SceneObject> enemy(small);
    b->GetComponent<bullet>()->OnContactEnter(*small);
    // Stepping gives the removal time to take effect before the Ref is read. The bullet must
    // survive the same frames, since its second contact is made through the raw pointer below.
    Step(2);
    EXPECT_FALSE(enemy) << "the small enemy is removed";
    EXPECT_TRUE(shot) << "the bullet flies on";
    EXPECT_EQ(GameManager::Instance->killedIceMen, 1);
    EXPECT_EQ(Copies("HitEffect"), 1) << "the hit effect stays where the enemy stood";
    // "smallish" isn't an exact match for the small enemy's name, so the bullet treats it as an
    // ordinary obstacle and ends there.
    b->GetComponent<bullet>()->OnContactEnter(*L("smallish"));
    Step();
    EXPECT_FALSE(shot);
}

// Looking down at a small one close by, the bullet starts within the player's own hands: it
// flies on through them.
TEST_F(Interaction, ABulletFliesThroughThePlayersOwnRig) {
    Start(ThreeTasks());
    Call(Aim(), "Fire");
    SceneObject* b = LiveBullet();
    ASSERT_NE(b, nullptr);
    const Ref<SceneObject> shot(b);
    // The hands and the body are separate objects, and both can touch a bullet that has just left
    // the muzzle. Each contact must be ignored, or a shot aimed downwards would vanish at once.
    b->GetComponent<bullet>()->OnContactEnter(*Must("Player/Hands"));
    b->GetComponent<bullet>()->OnContactEnter(*Must("Player"));
    Step(2);
    EXPECT_TRUE(shot);
}

TEST_F(Interaction, ShotsAtTheSmallEnemiesCountToTheLevelsTarget) {
    Start(ThreeTasks());
    SceneObject* small = L("small");
    small->transform().localPosition = Vec3(0.2f, 1.45f, 4.f);  // in the line of the muzzle
    small->SetActive(true);
    Call(Aim(), "Fire");
    // At 12.5 units a second the bullet covers the 4 units in about a third of a second, so one
    // second is ample for a real collision. No contact is called by hand here.
    StepSeconds(1);
    EXPECT_EQ(GameManager::Instance->killedIceMen, 1);
    EXPECT_FALSE(Shown("Canvas/CompleteScreen"));
    // The second kill is counted without a shot. The first, made by a bullet, must have gone to
    // the same counter, or the total would stay short of two and the complete dialog would not
    // open.
    GameManager::Instance->KillIceMen();  // the second of two
    Step(2);
    EXPECT_TRUE(Shown("Canvas/CompleteScreen"));
}

// ---- door throw

struct ThrowCase {
    const char* name;
    bool wall;  // a surface within 1 unit in front of the camera, at the attack point
    Vec3 velocity;
};

class ThrowTable : public Interaction, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(ThrowTable, DirectionIsTheCamerasForwardUnlessASurfaceIsWithinOneUnit) {
    const ThrowCase& c = GetParam();
    Start(ThreeTasks());
    if (c.wall) L("Wall")->SetActive(true);
    Step();
    Call(Aim(), "BreakDoor");
    SceneObject* copy = nullptr;
    world->ForEachObject(
        [&](SceneObject& o) {
            if (o.name == "throw") copy = &o;
        },
        false);
    ASSERT_NE(copy, nullptr);
    // The velocity is read before any frame runs. Gravity is on for the copy, and one frame of it
    // would add about 0.16 units a second, far beyond the tolerance of 1e-4.
    auto* body = copy->GetComponent<PhysicsBody>();
    EXPECT_FALSE(body->isKinematic);
    EXPECT_TRUE(body->useGravity);
    EXPECT_NEAR(glm::length(body->velocity - c.velocity), 0.f, 1e-4f)
        << "two impulses: 2 x throwForce along the direction, the upward parts cancel";
}

// In open space the copy moves at 8 along z, twice the throw force. With the surface exactly at
// the attack point there is no distance between the two, so the direction is zero and the copy
// gets no speed.
INSTANTIATE_TEST_SUITE_P(Table, ThrowTable,
                         ::testing::Values(ThrowCase{"OpenSpace", false, Vec3(0, 0, 8)},
                                           ThrowCase{"SurfaceAtTheAttackPoint", true, Vec3(0)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what the player holds sways

// The held items sway about their own places while the body walks, dip while it runs, settle when
// it stands, take no stride from a teleport, and one that turns up later sways from its own place.
TEST_F(Interaction, HeldItemsSwayWithTheStrideDipWhenRunningAndSettleStanding) {
    SceneObject* body = world->CreateObject("Walker");
    SceneObject* view = world->CreateObject("View", body);
    SceneObject* gun = world->CreateObject("Gun", view);
    gun->transform().localPosition = {0.2f, -0.2f, 0.4f};
    auto* sway = view->AddComponent<game::ViewSway>();
    // The names are paths below the view. "Late/Model" doesn't exist yet, and the component has to
    // accept that and pick the item up when it appears.
    sway->held = {"Gun", "Late/Model"};
    Step();
    // Read after one frame with the body still, which shows that taking hold of an item doesn't
    // move it. The offsets measured below are taken from this place.
    const Vec3 rest = gun->transform().localPosition;
    EXPECT_EQ(rest, Vec3(0.2f, -0.2f, 0.4f));
    // Walks along z at 3 m/s for two seconds.
    auto walk = [&](float speed, double seconds) {
        // The extremes start far outside any real offset, so the first frame replaces them. They
        // are returned as lowest, highest, left and right, and the checks below index them in that
        // order.
        float lowest = 1e9f, highest = -1e9f, left = 1e9f, right = -1e9f;
        for (int i = 0; i < static_cast<int>(seconds / gametest::kFrame); ++i) {
            // The body moves before the step, so the sway sees the new position in the same frame.
            // At 3 m/s that is 0.05 units a frame.
            body->transform().localPosition += Vec3(0, 0, speed * static_cast<float>(gametest::kFrame));
            Step();
            const Vec3 p = gun->transform().localPosition - rest;
            lowest = std::min(lowest, p.y), highest = std::max(highest, p.y);
            left = std::min(left, p.x), right = std::max(right, p.x);
        }
        return std::array<float, 4>{lowest, highest, left, right};
    };
    const auto walking = walk(3.f, 2.0);
    EXPECT_NEAR(sway->speed(), 3.f, 0.01f);
    // The sway value is the reach to one side, so the full width can be at most twice that.
    // Requiring more than one reach proves that the item really crosses from side to side.
    EXPECT_GT(walking[3] - walking[2], sway->sway) << "side to side";
    EXPECT_LE(walking[3] - walking[2], 2 * sway->sway + 1e-4f);
    EXPECT_GT(walking[1] - walking[0], sway->bob * 0.5f) << "up and down";
    EXPECT_GT(walking[0], -sway->bob - 0.005f) << "no dip at a walk";
    // These extremes are dropped on purpose: half a second passes while the dip eases in, and
    // frames from before it would spoil the running measurement.
    walk(5.5f, 0.5);  // breaking into a run eases down
    const auto running = walk(5.5f, 1.0);
    // Index 1 is the highest point reached, so even the top of the stride must lie below 80% of
    // the dip.
    EXPECT_LT(running[1], -sway->runDip * 0.8f) << "running, the hands are lower all the stride";

    // A later item (the level's hammer) sways about the place it was given.
    SceneObject* late = world->CreateObject("Late", view);
    SceneObject* model = world->CreateObject("Model", late);
    model->transform().localPosition = {0.1f, 0.f, 0.f};
    walk(5.5f, 0.2);
    // The model was placed at height 0, so its height is its offset. It joins a body that is
    // already running, and 0.2 s is enough for more than half of the dip.
    EXPECT_LT(model->transform().localPosition.y, -sway->runDip * 0.5f);
    EXPECT_NEAR(model->transform().localPosition.x, 0.1f, sway->sway + 1e-4f);

    // Standing, then a teleport: both settle back to rest.
    walk(0.f, 1.0);
    // Taken as a stride, 40 units in one frame would be 2400 units a second. The speed must end at
    // exactly 0 and both items must be back at their own resting places.
    body->transform().localPosition += Vec3(40, 0, 0);
    walk(0.f, 1.0);
    EXPECT_LT(glm::length(gun->transform().localPosition - rest), 1e-3f);
    EXPECT_EQ(sway->speed(), 0.f);
    EXPECT_LT(glm::length(model->transform().localPosition - Vec3(0.1f, 0, 0)), 1e-3f);
}

// ---- hammer

TEST_F(Interaction, TheHammerOnTheFloorFailsTheLevel) {
    Start(ThreeTasks());
    auto* hammer = Must("Player/Head/Hammer")->GetComponent<game::Hammer>();
    hammer->OnContactEnter(*Must("Floor"));
    Step(2);
    EXPECT_FALSE(Shown("Canvas/FailedScreen")) << "\"Floor\" is not \"floor\"";
    // The rename turns the same object into one that counts, so the exact, case-sensitive name is
    // shown to decide it and nothing else about the floor.
    Must("Floor")->name = "floor";
    hammer->OnContactEnter(*Must("floor"));
    Step(2);
    EXPECT_TRUE(Shown("Canvas/FailedScreen"));
}

// ---- the car

struct StopCase {
    const char* name;
    bool cinematic;
    bool complete;
    int taskAfter;
    bool carButton;
};

class StopZone : public Interaction, public ::testing::WithParamInterface<StopCase> {};

// The completion flag matters only when a cut-scene plays. A cinematic task that completes goes
// from 0 to 1 when its cut-scene ends, one that doesn't stays at 0, and a task without a cut-scene
// stays at 0 even with the flag set and offers the car button again.
TEST_P(StopZone, HaltsTheCarAndPlaysOrRefreshesTheTask) {
    const StopCase& c = GetParam();
    LevelModel_Handler& m = Start({{.taskStatement = "drive",
                                    .TaskCinematic = L("Cin"),
                                    .CinematicTime = 2,
                                    .Playerpos = L("Spawn1"),
                                    .isSpwanAble = true,
                                    .isTaskComplete = c.complete,
                                    .isCinematic = c.cinematic},
                                   {.taskStatement = "walk"},
                                   {.taskStatement = "last", .isLast = true}});
    // Needed before the contact: the zones ignore a car that nobody drives.
    m.PlayerInCar = true;
    SceneObject* car = L("Car");
    auto* rb = car->GetComponent<PhysicsBody>();
    EXPECT_FLOAT_EQ(rb->drag, 0.01f) << "coasting from the first frame";
    car->GetComponent<EndPointCar>()->OnContactEnter(*L("StopZone"));
    // The car is halted by raising its drag from 0.01 to 20, not by setting its velocity to zero,
    // so it slows down through the physics.
    EXPECT_FLOAT_EQ(rb->drag, 20.f);
    EXPECT_FALSE(L("StopZone")->activeSelf()) << "used once";
    EXPECT_EQ(Shown("Levels/L/Cin"), c.cinematic);
    EXPECT_EQ(Shown("Canvas/Controls/GetInCar"), c.carButton);
    if (!c.cinematic) {
        EXPECT_EQ(PlayerAt(), Vec3(-2, 0, 6)) << "re-spawned for the same task";
    }
    // Waits past the 2 s cut-scene, so the task index is read after any move to the next task has
    // happened.
    StepSeconds(2.5);
    EXPECT_EQ(m.currentTask, c.taskAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, StopZone,
                         ::testing::Values(StopCase{"CutSceneThatCompletes", true, true, 1, false},
                                           StopCase{"CutSceneThatDoesNot", true, false, 0, false},
                                           StopCase{"NoCutScene", false, true, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interaction, CarCutSceneEndOnTheLastTaskCompletesWithoutMovingOn) {
    LevelModel_Handler& m = Start({{.taskStatement = "walk"}, {.taskStatement = "drive", .isLast = true}});
    m.currentTask = 1;
    const Vec3 before = PlayerAt();
    // Calls the end of the cut-scene directly, so neither a zone nor a wait is involved. On the
    // last task there is nothing to move on to: the index must stay 1, and the player must not be
    // re-spawned.
    Call(*L("Car")->GetComponent<EndPointCar>(), "OnCompleteCin");
    Step(2);
    EXPECT_TRUE(Shown("Canvas/CompleteScreen"));
    EXPECT_EQ(m.currentTask, 1);
    EXPECT_EQ(PlayerAt(), before);
}

TEST_F(Interaction, CarCutSceneEndOnAnotherTaskMovesOnByOneAndShowsTheEnemyOnlyWithARoute) {
    for (bool route : {false, true}) {
        SCOPED_TRACE(route ? "with a patrol route" : "without one");
        // Rebuilds the world for each round, so the enemy shown in one can't leak into the other.
        // The calls stay paired: the framework's own SetUp is closed by the first TearDown here,
        // and its final TearDown closes the last SetUp. Pointers from the previous round are dead
        // after this.
        TearDown();
        SetUp();
        LevelModel_Handler& m = Start(ThreeTasks());
        // The route is the only difference between the rounds. It belongs to the level and not to
        // a task, and without one the enemy stays hidden.
        if (route) m.wayPoint = L("Route");
        L("Cin")->SetActive(true);
        m.currentTask = 1;
        m.PlayerInCar = true;
        Call(*L("Car")->GetComponent<EndPointCar>(), "OnCompleteCin");
        EXPECT_FALSE(m.PlayerInCar) << "back on foot after the car's cut-scene";
        EXPECT_EQ(m.currentTask, 2);
        EXPECT_FALSE(Shown("Levels/L/Cin"));
        EXPECT_TRUE(Shown("Player/Head"));
        EXPECT_EQ(Statement(), "last");
        EXPECT_EQ(Shown("IceCreamMan"), route);
    }
}

TEST_F(Interaction, CompletionZoneFreezesTheGameWithoutTheCompleteDialog) {
    LevelModel_Handler& m = Start(ThreeTasks());
    m.PlayerInCar = true;
    L("Car")->GetComponent<EndPointCar>()->OnContactEnter(*Zone("Complete"));
    Step(3);
    // Completion through the car stops time and shows the game-complete display. That is a
    // separate object from the complete dialog, which must stay closed.
    EXPECT_EQ(world->time().timeScale, 0.0);
    EXPECT_TRUE(Shown("Canvas/GameComplete"));
    EXPECT_FALSE(Shown("Canvas/CompleteScreen"));
}

// A car nobody drives that ends up in a zone (shoved, rolled) completes nothing and stops at nothing.
TEST_F(Interaction, ZonesIgnoreACarNobodyDrives) {
    LevelModel_Handler& m = Start(ThreeTasks());
    ASSERT_FALSE(m.PlayerInCar);
    auto* car = L("Car")->GetComponent<EndPointCar>();
    car->OnContactEnter(*Zone("Complete"));
    // The stop zone is normally used up by its first contact. It must stay active here, so that
    // the player can still use it when driving in later.
    car->OnContactEnter(*L("StopZone"));
    Step(3);
    EXPECT_EQ(world->time().timeScale, 1.0);
    EXPECT_FALSE(Shown("Canvas/GameComplete"));
    EXPECT_TRUE(L("StopZone")->activeSelf()) << "not used up";
    EXPECT_FLOAT_EQ(L("Car")->GetComponent<PhysicsBody>()->drag, 0.01f);
    EXPECT_EQ(m.currentTask, 0);
}

// Walking into the parked van for two seconds leaves it where it stands: it is braked.
TEST_F(Interaction, AParkedCarStaysPutWhenThePlayerWalksIntoIt) {
    Start(ThreeTasks());
    SceneObject* van = L("ParkedVan");
    EXPECT_FLOAT_EQ(van->GetComponent<engine::Vehicle>()->brake, 1.f);
    StepSeconds(0.5);  // settled on its wheels
    const Vec3 parked = van->transform().position();
    // Puts the player in front of the van, and the step lets the physics take over the new
    // position before walking starts.
    Must("Player")->transform().SetPosition(Vec3(30, 0, -3.5));
    Step();
    auto* body = Must("Player")->GetComponent<CharacterBody>();
    // Walks for 120 frames, 2 s at 3 units a second. Unhindered that would be 6 units. Having gone
    // from -3.5 past -2.4 proves that the player got as far as the van, so the small shift allowed
    // below isn't down to never touching it.
    for (int i = 0; i < 120; ++i) {
        body->SimpleMove(Vec3(0, 0, 3));
        Step();
    }
    EXPECT_GT(PlayerAt().z, -2.4f) << "the player reached the van";
    EXPECT_LT(glm::distance(van->transform().position(), parked), 0.3f) << "a nudge at most";
}

// ---- the blocking door

TEST_F(Interaction, OnlyTheThrownDoorBreaksTheBlockingDoorAndTheLevelEndsAfterItsCutScene) {
    Start({{.taskStatement = "throw",
            .TaskCinematic = L("Cin"),
            .CinematicTime = 2,
            .isCinematic = true,
            .isLast = true}});
    SceneObject* door = L("BlockingDoor");
    auto* dt = door->GetComponent<DoorThrow>();
    SceneObject* other = L("smallish");
    dt->OnContactEnter(*other);
    EXPECT_TRUE(door->GetComponent<MeshRenderer>()->enabled()) << "only \"throw\" counts";
    // Renaming the same object is enough to make its next contact count, so the door goes by the
    // name alone. It is the name BreakDoor gives the copies it makes.
    other->name = "throw";
    dt->OnContactEnter(*other);
    EXPECT_FALSE(door->GetComponent<MeshRenderer>()->enabled());
    EXPECT_FALSE(door->GetComponent<BoxCollider>()->enabled()) << "so no further contact is reported";
    EXPECT_TRUE(Shown("Levels/L/DoorDust"));
    EXPECT_TRUE(Shown("Levels/L/DoorBroken"));
    // The times add up from the hit. At 0.95 s the cut-scene is still hidden and at 1.05 s it
    // plays. With its 2 s length it ends at 3 s, so the dialog is absent at 2.85 s and present at
    // 3.15 s.
    StepSeconds(0.95);
    EXPECT_FALSE(Shown("Levels/L/Cin"));
    StepSeconds(0.1);
    EXPECT_TRUE(Shown("Levels/L/Cin")) << "the task's cut-scene a second after the hit";
    StepSeconds(1.8);
    EXPECT_FALSE(Shown("Canvas/CompleteScreen"));
    StepSeconds(0.3);
    EXPECT_TRUE(Shown("Canvas/CompleteScreen")) << "1 s plus the cut-scene's length";
}

TEST_F(Interaction, AThrownDoorReallyBreaksTheBlockingDoor) {
    Start({{.taskStatement = "throw",
            .TaskCinematic = L("Cin"),
            .CinematicTime = 1,
            .isCinematic = true,
            .isLast = true}});
    Must("Player")->transform().SetPosition(Vec3(20, 0, 6));
    L("LooseDoor")->SetActive(true);
    Step();
    // Raised before the throw, as the copy gets its speed when it is made. At twice the force it
    // flies fast enough to meet the blocking door within the one second waited.
    Aim().throwForce = 20;
    Call(Aim(), "BreakDoor");
    StepSeconds(1);
    EXPECT_FALSE(L("BlockingDoor")->GetComponent<MeshRenderer>()->enabled());
    // Exactly one line: the collider is switched off by the first hit, so the thrown door can't
    // break it a second time while it is still touching.
    EXPECT_EQ(Logged("Door broken"), 1);
}

// ---- footprint trails

TEST_F(Interaction, TrailLightsOnePrintAtATimeInHierarchyOrder) {
    Start({{.FootPrints = L("Trail"), .taskStatement = "walk"}, {.taskStatement = "next"}});
    ASSERT_TRUE(Shown("Levels/L/Trail"));
    auto* path = L("Trail")->GetComponent<FootStepPath>();
    ASSERT_EQ(path->feets().size(), 3u);
    const std::vector<std::string> order{"Foot0", "Foot1", "Foot2"};
    EXPECT_EQ(path->feets()[2]->object().name, "Foot2")
        << "depth first: the nested print comes after its parent";
    // Tells a lit print by its texture and returns all lit ones, so a second print left glowing
    // fails the comparison as well as a wrong one.
    auto lit = [&] {
        std::vector<std::string> on;
        for (const auto& f : path->feets())
            if (f->object().GetComponent<MeshRenderer>()->texture.path == "textures/footprint_glow.png")
                on.push_back(f->object().name);
        return on;
    };
    // Each wait of 0.2 s is 12 frames and moves the light by one print. Five rounds go past the
    // end of the three: rounds 3 and 4 must light Foot0 and Foot1 again, which checks that the
    // trail wraps round.
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(lit(), std::vector<std::string>{order[k % 3]});
        EXPECT_EQ(path->footStepIndex(), k % 3);
        StepSeconds(0.2);
    }
    // The fifth wait has moved the light on to index 2, so Foot0, lit twice by now, must be back
    // to its dim texture.
    EXPECT_EQ(L("Trail/Foot0")->GetComponent<MeshRenderer>()->texture.path, "textures/footprint_dim.png")
        << "passed prints show their normal texture";
}

TEST_F(Interaction, ATrailWithoutPrintsSaysSoAndLightsNothing) {
    Start(ThreeTasks());
    SceneObject* empty = world->CreateObject("EmptyTrail");
    auto* path = empty->AddComponent<FootStepPath>();
    // Half a second is long enough for several switches of a working trail. One error line in all
    // that time means that the fault is reported once and not on every tick, and the timer check
    // below shows that no switching was scheduled, so the empty list is never indexed.
    Step(30);
    EXPECT_TRUE(path->feets().empty());
    EXPECT_EQ(ErrorLines().size(), 1u);
    EXPECT_NE(Errors().find("EmptyTrail: a footprint trail needs at least one FootStepEntity"),
              std::string::npos);
    EXPECT_FALSE(path->IsInvoking("SwitchFoot"));
}

}  // namespace
}  // namespace levelstest
