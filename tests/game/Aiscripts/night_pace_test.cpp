// A night's pace for him: the level's figures are on him while the level plays, his own come
// back when it goes, and figures that make no sense are refused with his own kept.
#include "Extra/NightPace.h"
#include "enemy_world.h"

namespace enemytest {
namespace {

using game::NightPace;

class Pace : public EnemyWorld {
  protected:
    void SetUp() override {
        OpenPlayWorld(kContent, "pace_");
        std::string error;
        ASSERT_TRUE(scenes->LoadFile(kContent / "scenes" / "night_pace.json", &error)) << error;
        Step();
        since = engine::log::Next();
    }
    NightPace* PaceOn(const std::string& path) const { return Must(path)->GetComponent<NightPace>(); }
    // Starts the level object with these figures. Its components are made on its first
    // activation, so it is switched on once (no figures: nothing changes) and off again first.
    void Start(float speed, float sight) {
        if (!PaceOn("Level")) {
            Must("Level")->SetActive(true);
            Must("Level")->SetActive(false);
        }
        NightPace* p = PaceOn("Level");
        ASSERT_NE(p, nullptr);
        p->Speed = speed;
        p->SightDistance = sight;
        Must("Level")->SetActive(true);
        Step();
    }
};

TEST_F(Pace, TheLevelsFiguresHoldWhileItPlaysAndHisOwnComeBackAfter) {
    struct Case {
        float speed, sight;  // the level's figures
        float wantSpeed, wantSight;
        const char* error;  // part of the error line, or "" for none
    };
    const Case cases[] = {
        {4.2f, 24.f, 4.2f, 24.f, ""},
        {0.f, 12.f, 3.f, 12.f, ""},  // 0: his own speed
        {4.f, 0.f, 4.f, 20.f, ""},   // 0: his own sight
        {50.f, 24.f, 3.f, 24.f, "NightPace.Speed 50 is outside 0..8; he keeps 3"},
        {-1.f, 24.f, 3.f, 24.f, "NightPace.Speed -1 is outside"},
        {4.f, 500.f, 4.f, 20.f, "NightPace.SightDistance 500 is outside 0..60; he keeps 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << " m/s, " << c.sight << " m");
        since = engine::log::Next();
        Start(c.speed, c.sight);
        EXPECT_FLOAT_EQ(Agent()->speed, c.wantSpeed);
        EXPECT_FLOAT_EQ(Brain()->PlayerLookDistance, c.wantSight);
        if (*c.error)
            EXPECT_NE(Errors().find(c.error), std::string::npos) << Errors();
        else
            EXPECT_EQ(Errors(), "");
        Must("Level")->SetActive(false);
        Step();
        EXPECT_FLOAT_EQ(Agent()->speed, 3.f) << "his own speed back when the level goes";
        EXPECT_FLOAT_EQ(Brain()->PlayerLookDistance, 20.f) << "his own sight back when the level goes";
    }
}

TEST_F(Pace, WithoutAnEnemyNothingChangesAndOneLineSaysWhy) {
    Must("Unnamed")->SetActive(true);  // no Enemy and no GameManager in this scene
    Step(3);
    EXPECT_FLOAT_EQ(Agent()->speed, 3.f);
    EXPECT_EQ(Logged("NightPace: no enemy"), 1) << Errors();
}

}  // namespace
}  // namespace enemytest
