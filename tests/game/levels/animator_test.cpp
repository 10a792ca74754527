// AnimatorHandler: each operation reaches its parameter by name, and a movement speed ends a
// seated or lying pose.
#include "Aiscripts/AnimatorHandler.h"
#include "engine/core/registry.h"
#include "levels_world.h"

namespace levelstest {
namespace {

// Runs the handler's operations on the "Enemy" object of a loaded scene and reads their effect
// back from the AnimationController beside it. SetUp loads the scene and fetches both components.
// The toggle test compares snapshots of six flags around each call, the speed test checks which
// parameters a movement speed clears and which it leaves, and the last test uses an object whose
// handler has no controller.
class Animator : public LevelsWorld {
  protected:
    void SetUp() override {
        LevelsWorld::SetUp();
        Load("animator.json");
        h = Must("Enemy")->GetComponent<game::AnimatorHandler>();
        a = Must("Enemy")->GetComponent<AnimationController>();
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use both pointers without checking them again.
        ASSERT_TRUE(h && a);
    }
    json Bools() const {
        json j;
        for (const char* p : {"Sit", "Laying", "DAC", "scared", "Looking", "Kick"}) j[p] = a->GetBool(p);
        return j;
    }
    game::AnimatorHandler* h = nullptr;
    AnimationController* a = nullptr;
};

TEST_F(Animator, EachToggleSetsItsOwnParameterOnly) {
    const std::pair<const char*, const char*> ops[] = {
        {"Toggle_Seated", "Sit"},    {"Toggle_Laying", "Laying"},   {"Toggle_Drink_And_Cough", "DAC"},
        {"Toggle_Scared", "scared"}, {"Toggle_Looking", "Looking"}, {"Toggle_Kick", "Kick"}};
    for (auto [op, param] : ops) {
        SCOPED_TRACE(op);
        // The expectation starts from the state before the call and changes one entry, so an
        // operation that also touched another flag would fail the comparison.
        json expected = Bools();
        Call(*h, op, true);
        expected[param] = true;
        EXPECT_EQ(Bools(), expected);
        Call(*h, op, false);
        expected[param] = false;
        EXPECT_EQ(Bools(), expected);
    }
    Call(*h, "SetAnimatorTurn", 0.7);
    EXPECT_FLOAT_EQ(a->GetFloat("Turn"), 0.7f);
    EXPECT_EQ(Errors(), "");
}

TEST_F(Animator, SpeedEndsASeatedOrLyingPose) {
    struct Case {
        bool sit, laying;
    };
    for (Case c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "sit " << c.sit << " laying " << c.laying);
        h->Toggle_Seated(c.sit);
        h->Toggle_Laying(c.laying);
        // Kick is raised as a bystander: it has to survive the speed call that clears the pose.
        h->Toggle_Kick(true);
        json result;
        std::string error;
        ASSERT_TRUE(Registry::Call(*h, "IsSitting", nullptr, &result, &error)) << error;
        EXPECT_EQ(result, c.sit);
        EXPECT_EQ(h->Is_Laying(), c.laying);

        h->SetAnimatorSpeed(0.4f);

        EXPECT_FALSE(a->GetBool("Sit"));
        EXPECT_FALSE(a->GetBool("Laying"));
        EXPECT_FLOAT_EQ(a->GetFloat("Forward"), 0.4f);
        EXPECT_TRUE(a->GetBool("Kick")) << "the other parameters are left alone";
        // Nothing in this test sets Turn, so 0.3 is the value it already held.
        EXPECT_FLOAT_EQ(a->GetFloat("Turn"), 0.3f);
    }
    EXPECT_EQ(Errors(), "");
}

TEST_F(Animator, WithoutAControllerEveryOperationLogsAndDoesNothing) {
    auto* bare = Must("NoController")->GetComponent<game::AnimatorHandler>();
    MarkLog();
    bare->SetAnimatorSpeed(1.f);
    EXPECT_FALSE(bare->IsSitting());
    bare->Toggle_Kick(true);
    // Three operations were called since the mark, one error line for each.
    EXPECT_EQ(ErrorLines().size(), 3u) << Errors();
    EXPECT_EQ(bare->Anim(), nullptr);
}

}  // namespace
}  // namespace levelstest
