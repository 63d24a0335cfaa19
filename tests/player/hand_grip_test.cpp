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

namespace {

struct TwoHands : Grip {
  void both_at(float yl, float yr, float z = -0.6f) { hands(Vec3(-0.3f, yl, z), Vec3(0.3f, yr, z)); }
  void grips(bool l, bool r) {
    tracker("left_hand")->set_float("grip", l ? 1.0f : 0.0f);
    tracker("right_hand")->set_float("grip", r ? 1.0f : 0.0f);
  }
};

}  // namespace

TEST_F(TwoHands, BothHoldsMoveTheBodyByTheMeanPullAndTheFlingIsCapped) {
  hang();
  both_at(0.0f, 0.0f);
  step(3);
  grips(true, true);
  step();
  ASSERT_TRUE(rig->grip_node->holding(0) && rig->grip_node->holding(1));
  float y0 = pos().y;
  // The left arm pulls 0.2 m down, the right one 0.1 m: the body rises by the mean.
  for (int i = 1; i <= 10; ++i) {
    both_at(-0.02f * float(i), -0.01f * float(i));
    step();
  }
  EXPECT_NEAR(pos().y - y0, 0.15f, 0.01f);
  // Letting go of one hand throws nothing: the other still holds the body.
  grips(true, false);
  step();
  ASSERT_TRUE(rig->grip_node->holding(0));
  EXPECT_FALSE(rig->grip_node->holding(1));
  EXPECT_LT(glm::length(rig->velocity), 1e-3f);
  // The last hand lets go after a pull at 18 m/s: the fling is capped at 14 m/s (scale 1), less one
  // step of gravity.
  for (int i = 1; i <= 5; ++i) {
    both_at(-0.2f - 0.2f * float(i), 0.0f);
    step();
  }
  grips(false, false);
  step();
  EXPECT_FALSE(rig->grip_node->active());
  EXPECT_NEAR(rig->velocity.y, HandGrip::FLING_MAX - 9.81f * float(DT), 0.05f);
}

TEST_F(TwoHands, OneHoldAndOneHandOnAFloorMoveByTheMeanOfPullAndPush) {
  // A plain floor 0.49 m under the head next to the climbable wall.
  box(Vec3(2.8f, 4.0f, 0.0f), Vec3(4.0f, 1.0f, 4.0f), 1, "ledge");  // top at 4.5, from x = 0.8 on
  wall = box(Vec3(0.0f, 5.0f, -0.8f), Vec3(2.0f, 2.0f, 0.6f), CLIMB, "wall");
  wall->set_meta("climbable", true);
  add_rig(Vec3(0.55f, 5.0f, 0.0f), true);
  // Left hand on the wall, right hand resting on the ledge.
  hands(Vec3(-0.3f, 0.0f, -0.52f), Vec3(0.3f, -0.49f, 0.0f));
  step(5);
  grips(true, false);
  step(2);
  ASSERT_TRUE(rig->grip_node->holding(0));
  ASSERT_TRUE(rig->loco.touching[1]);
  float y0 = pos().y;
  // The held arm pulls 0.1 m down while the floor hand presses 0.1 m down: both ask for +0.1 m.
  // Then the held arm alone pulls 0.1 m: the mean of its pull and the floor hand's zero push.
  for (int i = 1; i <= 5; ++i) {
    hands(Vec3(-0.3f, -0.02f * float(i), -0.52f), Vec3(0.3f, -0.49f - 0.02f * float(i), 0.0f));
    step();
  }
  EXPECT_NEAR(pos().y - y0, 0.1f, 0.015f);
  ASSERT_TRUE(rig->grip_node->holding(0) && rig->loco.touching[1]);
  float y1 = pos().y;
  for (int i = 1; i <= 5; ++i) {
    hands(Vec3(-0.3f, -0.1f - 0.02f * float(i), -0.52f), Vec3(0.3f, -0.59f, 0.0f));
    step();
  }
  EXPECT_GT(pos().y - y1, 0.02f);
  EXPECT_LT(pos().y - y1, 0.08f);
}

TEST_F(Grip, AHandClosedInTheAirTakesHoldWhenItReachesTheBodyAndTheGroupMarksItToo) {
  wall = box(Vec3(0.0f, 5.0f, -0.8f), Vec3(2.0f, 2.0f, 0.6f), CLIMB, "wall");
  wall->add_to_group("climbable");  // marked by its group, not by a meta value
  add_rig(Vec3(0.0f, 5.0f, 0.0f), true);
  left(0.0f, -0.2f);  // 0.3 m short of the face
  grip(true);
  step(3);
  EXPECT_FALSE(rig->grip_node->active());
  for (int i = 1; i <= 8 && !rig->grip_node->active(); ++i) {
    left(0.0f, -0.2f - 0.04f * float(i));
    step();
  }
  EXPECT_TRUE(rig->grip_node->holding(0));
}

TEST_F(Grip, AHoldEndsWhenTheBodyStopsBeingClimbableOrIsFreed) {
  hang();
  grip(true);
  step();
  ASSERT_TRUE(rig->grip_node->holding(0));
  wall->remove_meta("climbable");
  step();
  EXPECT_FALSE(rig->grip_node->holding(0));
  EXPECT_FALSE(rig->loco.ghost[0]);

  wall->set_meta("climbable", true);
  step(2);
  ASSERT_TRUE(rig->grip_node->holding(0));
  wall->set_collision_layer(1u);  // off the climbing layer
  step();
  EXPECT_FALSE(rig->grip_node->holding(0));

  wall->set_collision_layer(CLIMB);
  step(2);
  ASSERT_TRUE(rig->grip_node->holding(0));
  wall->queue_free();
  wall = nullptr;
  step();  // the per-frame carry and the next step meet a freed body
  step();
  EXPECT_FALSE(rig->grip_node->active());
  EXPECT_EQ(rig->grip_node->held_body(0), nullptr);
  EXPECT_TRUE(is_finite(pos()));
}
