// Gliding after a big launch, on the real rig in the air.
#include "player/air_glide.h"

#include "tests/player/rig_world.h"

using namespace vt;
using namespace vt::test;

namespace {
struct Glide : RigWorld {
  AirGlide* glide() { return AirGlide::of(rig); }
};
}  // namespace

TEST_F(Glide, OnlyAnUpwardSpeedWellAboveAJumpArmsIt) {
  struct Case {
    float up;
    const char* want;
  };
  add_rig(Vec3(0.0f, 50.0f, 0.0f), false);
  // Above 1.5 x the release cap it switches on in the same step; below it nothing happens.
  const float limit = AirGlide::BIG_UP * rig->loco.max_jump_speed;
  for (const Case& c : {Case{limit + 1.5f, "on"}, Case{limit - 1.5f, "off"}}) {
    SCOPED_TRACE(c.up);
    glide()->stop();
    rig->teleport(Vec3(0.0f, 50.0f, 0.0f));
    rig->velocity = Vec3(0.0f, c.up, 0.0f);
    step();
    EXPECT_EQ(glide()->state, c.want);
  }
}

TEST_F(Glide, ALaunchOnTheFloorGivesUpAfterHalfASecond) {
  floor();
  add_rig(Vec3(0.0f, 0.51f, 0.0f), false);
  step(10);
  AirGlide::launch(rig);
  EXPECT_EQ(glide()->state, "armed");
  step(40);
  EXPECT_EQ(glide()->state, "armed");
  step(10);
  EXPECT_EQ(glide()->state, "off");
}

TEST_F(Glide, SpreadArmsSlowTheFallAndOneArmSteers) {
  struct Case {
    Vec3 l, r;         // hands relative to the head
    float fall_share;  // of plain gravity
    float side;        // expected x speed after one second
  };
  const std::vector<Case> cases = {
      {Vec3(-0.65f, 0, 0), Vec3(0.65f, 0, 0), 0.6f, 0.0f},       // spread wide at shoulder height
      {Vec3(-0.65f, -0.5f, 0), Vec3(0.65f, 0, 0), 1.0f, 0.0f},   // one hand hangs low: no spread
      {Vec3(-0.8f, 0, 0), Vec3(0.1f, -0.3f, 0), 1.0f, -5.0f},    // left arm out: steer left
      {Vec3(-0.5f, 0, 0), Vec3(0.1f, -0.3f, 0), 1.0f, 0.0f},     // not far enough out
  };
  add_rig(Vec3(0.0f, 200.0f, 0.0f), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.l.x + c.l.y);
    hands(c.l, c.r);
    rig->teleport(Vec3(0.0f, 200.0f, 0.0f));
    glide()->stop();
    AirGlide::launch(rig);
    step();
    ASSERT_TRUE(glide()->active());
    rig->velocity = Vec3(0.0f);
    step(90);
    EXPECT_NEAR(rig->velocity.y, -MonkePlayer::GRAVITY * c.fall_share, 0.25f);
    EXPECT_NEAR(rig->velocity.x, c.side, 0.25f);
  }
  // Steering never adds speed beyond 6 m/s that way.
  hands(Vec3(-0.8f, 0, 0), Vec3(0.1f, -0.3f, 0));
  step(180);
  EXPECT_NEAR(rig->velocity.x, -AirGlide::STEER_MAX, 0.1f);
}

TEST_F(Glide, TouchingTheGroundEndsIt) {
  floor();
  add_rig(Vec3(0.0f, 3.0f, 0.0f), false);
  AirGlide::launch(rig);
  step();
  EXPECT_TRUE(glide()->active());
  step(90);
  EXPECT_EQ(glide()->state, "off");
}

TEST_F(Glide, SpreadArmsNeverSlowARiseAndAHandTouchOrWaterEndsIt) {
  box(Vec3(1.5f, 100.0f, 0.0f), Vec3(1.0f, 4.0f, 4.0f), 1, "wall");  // its face at x = 1
  add_rig(Vec3(0.0f, 100.0f, 0.0f), true);
  hands(Vec3(-0.65f, 0, 0), Vec3(0.65f, 0, 0));
  AirGlide::launch(rig);
  step();
  ASSERT_TRUE(glide()->active());
  // Rising with the arms spread: only gravity acts.
  rig->velocity = Vec3(0.0f, 5.0f, 0.0f);
  step();
  EXPECT_GT(glide()->spread, 0.9f);
  EXPECT_NEAR(rig->velocity.y, 5.0f - MonkePlayer::GRAVITY * float(DT), 1e-3f);
  // The right hand reaches the wall: the glide ends in that step.
  hands(Vec3(-0.65f, 0, 0), Vec3(1.2f, 0, 0));
  step();
  ASSERT_TRUE(rig->loco.any_touching());
  EXPECT_EQ(glide()->state, "off");

  // Gliding into the sea ends it as well.
  hands(Vec3(-0.65f, 0, 0), Vec3(0.65f, 0, 0));
  rig->teleport(Vec3(-20.0f, 0.5f, 0.0f));
  AirGlide::launch(rig);
  step();
  ASSERT_TRUE(glide()->active());
  rig->velocity = Vec3(0.0f, -3.0f, 0.0f);
  for (int i = 0; i < 90 && glide()->active(); ++i) step();
  EXPECT_TRUE(rig->swim.in_water);
  EXPECT_EQ(glide()->state, "off");
}
