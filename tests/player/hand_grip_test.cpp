// Climbing grips on a real climbable body, with scripted controllers.
#include "player/hand_grip.h"

#include "tests/player/rig_world.h"

using namespace vt;
using namespace vt::test;

namespace {

constexpr uint32_t CLIMB = HandGrip::LAYER | 1u;

struct Grip : RigWorld {
  StaticBody3D* wall = nullptr;
  // A climbable wall whose face is 0.5 m ahead of the rig, hanging in the air; the left hand on it,
  // the right hand in the air.
  void hang(uint32_t layer = CLIMB, bool marked = true) {
    wall = box(Vec3(0.0f, 5.0f, -0.8f), Vec3(2.0f, 2.0f, 0.6f), layer, "wall");
    if (marked) wall->set_meta("climbable", true);
    add_rig(Vec3(0.0f, 5.0f, 0.0f), true);
    left(0.0f);
    step(5);
  }
  void left(float y, float z = -0.52f) { hands(Vec3(-0.3f, y, z), Vec3(0.3f, -0.3f, 0.0f)); }
  void grip(bool on) { tracker("left_hand")->set_float("grip", on ? 1.0f : 0.0f); }
};

}  // namespace

TEST_F(Grip, AHeldHandLiftsTheBodyByThePullAndLettingGoFlingsIt) {
  hang();
  grip(true);
  step();
  ASSERT_TRUE(rig->grip_node->holding(0));
  EXPECT_FALSE(rig->grip_node->holding(1));
  // A grab pulses the controller.
  EXPECT_FALSE(tracker("left_hand")->haptic_pulses().empty());
  float y0 = pos().y;
  for (int i = 1; i <= 10; ++i) {
    left(-0.02f * float(i));
    step();
  }
  EXPECT_NEAR(pos().y - y0, 0.2f, 0.01f);
  // Still holding, the body hangs: no fall.
  float hung = pos().y;
  step(20);
  EXPECT_NEAR(pos().y, hung, 0.005f);
  // Pull at 1.8 m/s for a few steps, then let go: thrown upward at that speed.
  for (int i = 1; i <= 5; ++i) {
    left(-0.2f - 0.02f * float(i));
    step();
  }
  grip(false);
  step();
  EXPECT_FALSE(rig->grip_node->active());
  EXPECT_NEAR(rig->velocity.y, 1.8f, 0.25f);
}

TEST_F(Grip, OverstretchingOrAKnockEndsTheHoldAndAKnockGivesNoFling) {
  hang();
  grip(true);
  step();
  ASSERT_TRUE(rig->grip_node->holding(0));
  left(0.0f, 1.2f);  // the real hand 1.7 m behind the hold
  step();
  EXPECT_FALSE(rig->grip_node->holding(0));

  left(0.0f);
  step(3);
  ASSERT_TRUE(rig->grip_node->holding(0));
  for (int i = 1; i <= 4; ++i) {
    left(-0.02f * float(i));
    step();
  }
  rig->knock(Vec3(3.0f, 0.0f, 0.0f));
  step();
  EXPECT_FALSE(rig->grip_node->holding(0));
  EXPECT_GT(rig->velocity.x, 2.0f);  // the knock, not a fling
}

TEST_F(Grip, OnlyMarkedBodiesOnTheClimbingLayerCanBeHeld) {
  struct Case {
    uint32_t layer;
    bool marked;
    bool held;
  };
  for (const Case& c : {Case{CLIMB, true, true}, Case{CLIMB, false, false}, Case{1u, true, false}}) {
    SCOPED_TRACE(std::to_string(c.layer) + (c.marked ? " marked" : ""));
    if (rig) rig->queue_free();
    if (wall) wall->queue_free();
    step();
    rig = nullptr;
    hang(c.layer, c.marked);
    grip(true);
    step(2);
    EXPECT_EQ(rig->grip_node->holding(0), c.held);
    grip(false);
    step();
  }
}

TEST_F(Grip, AClimbedBodyThatMovesCarriesThePlayerInTheSameFrame) {
  hang();
  grip(true);
  step();
  ASSERT_TRUE(rig->grip_node->holding(0));
  Vec3 p0 = pos();
  wall->set_global_position(wall->global_position() + Vec3(0.5f, 0.0f, 0.0f));
  // Only the per-frame carry runs here (no physics step in a frame of zero length).
  tree.step(0.0);
  EXPECT_TRUE(approx_equal(pos(), p0 + Vec3(0.5f, 0.0f, 0.0f), 2e-3f));
  EXPECT_TRUE(rig->grip_node->holding(0));
}
