// Swimming in the sea (a flat sea at height 0 when no sea is handed in) and in a lake box.
#include "player/swim.h"

#include <limits>

#include "engine/audio/audio_player.h"
#include "tests/player/rig_world.h"

using namespace vt;
using namespace vt::test;

namespace {
struct Swimming : RigWorld {
  // A flat rig in the open sea, hands held up out of the water.
  void sea(const Vec3& at) {
    add_rig(at, false);
    rig->flat_local = {Vec3(-0.28f, 0.6f, -0.45f), Vec3(0.28f, 0.6f, -0.45f)};
  }
};
}  // namespace

TEST_F(Swimming, TheHeadFloatsJustAboveTheSurfaceAndBobs) {
  sea(Vec3(0.0f, -0.5f, 0.0f));
  step(8 * 90);
  float lo = 1e9f, hi = -1e9f;
  for (int i = 0; i < 4 * 90; ++i) {
    step();
    lo = std::min(lo, pos().y);
    hi = std::max(hi, pos().y);
  }
  EXPECT_TRUE(rig->swim.in_water);
  EXPECT_FALSE(rig->swim.head_under);
  EXPECT_GT(lo, Swim::EYE_ABOVE - 0.045f);
  EXPECT_LT(hi, Swim::EYE_ABOVE + 0.045f);
  EXPECT_GT(hi - lo, 0.03f);  // it bobs
}

TEST_F(Swimming, OnlyAFastEntrySplashes) {
  for (float speed : {-3.0f, -2.0f}) {
    SCOPED_TRACE(speed);
    if (rig) rig->queue_free();
    step();
    sea(Vec3(0.0f, 0.31f, 0.0f));
    rig->gravity_scale = 0.0f;
    rig->velocity = Vec3(0.0f, speed, 0.0f);
    step(2);
    ASSERT_TRUE(rig->swim.in_water);
    EXPECT_EQ(rig->swim.splash_player()->playing(), speed < -Swim::SPLASH_SPEED);
  }
}

TEST_F(Swimming, SevenSecondsUnderWaterDrownsAndReturnsThePlayerToLand) {
  // A roof under the surface keeps the head down; the respawn point is on an island.
  box(Vec3(0.0f, -0.35f, 0.0f), Vec3(4.0f, 0.5f, 4.0f));
  box(Vec3(40.0f, 1.0f, 0.0f), Vec3(6.0f, 2.0f, 6.0f));
  sea(Vec3(0.0f, -1.5f, 0.0f));
  rig->respawn_at = Vec3(40.0f, 3.0f, 0.0f);
  step(45);
  ASSERT_TRUE(rig->swim.head_under);
  step(3 * 90);  // 3.5 s under
  EXPECT_EQ(rig->swim.ticks, 3);
  EXPECT_EQ(rig->swim.breath_text(), "o o o o");
  step(4 * 90);  // past 7 s
  EXPECT_EQ(rig->swim.ticks, 0);
  EXPECT_NEAR(pos().x, 40.0f, 0.5f);
  EXPECT_NEAR(pos().y, 2.0f + 0.55f, 0.1f);
  EXPECT_GT(rig->swim.fade(), 0.0f);  // the view is still fading in from black
}

TEST_F(Swimming, BreathStartsAgainWhenTheHeadComesUp) {
  sea(Vec3(0.0f, -1.5f, 0.0f));
  auto* roof = box(Vec3(0.0f, -0.35f, 0.0f), Vec3(4.0f, 0.5f, 4.0f));
  step(45 + 5 * 90);
  EXPECT_EQ(rig->swim.ticks, 5);
  roof->queue_free();
  step(90);
  EXPECT_FALSE(rig->swim.head_under);
  EXPECT_EQ(rig->swim.ticks, 0);
}

TEST_F(Swimming, StrokesPushAgainstThePalmAndSpeedIsCapped) {
  struct Case {
    Vec3 h, palm, want;
  };
  const Vec3 px(1, 0, 0);
  const std::vector<Case> cases = {
      {Vec3(3, 0, 0), px, Vec3(3 * 1.3f, 0, 0)},       // palm first
      {Vec3(-3, 0, 0), px, Vec3(-3 * 0.2f, 0, 0)},     // back of the hand
      {Vec3(0, 0, 2), px, Vec3(0, 0, 2 * 0.2f)},       // edge-on
      {Vec3(0, 0, 2), Vec3(0.0f), Vec3(0, 0, 2)},      // no palm (flat mode)
  };
  for (const Case& c : cases) EXPECT_TRUE(approx_equal(Swim::stroke_push(c.h, c.palm), c.want, 1e-5f));
  EXPECT_FLOAT_EQ(Swim::stroke_gain(0.0f), 3.0f);
  EXPECT_FLOAT_EQ(Swim::stroke_gain(3.0f), 7.5f);
  EXPECT_FLOAT_EQ(Swim::stroke_gain(9.0f), 7.5f);

  sea(Vec3(0.0f, 0.1f, 0.0f));
  step(30);
  rig->velocity = Vec3(10.0f, 0.0f, 0.0f);
  step();
  EXPECT_LE(glm::length(rig->velocity), Swim::MAX_SPEED + 1e-4f);
}

TEST_F(Swimming, AStrokeUnderTheSurfaceMovesTheSwimmerTheOtherWay) {
  add_rig(Vec3(0.0f, 0.1f, 0.0f), true);
  both(Vec3(0.0f, -0.4f, -0.4f));
  step(30);
  ASSERT_TRUE(rig->swim.in_water);
  // Sweep both hands back under the water at 3 m/s.
  for (int i = 1; i <= 10; ++i) {
    both(Vec3(0.0f, -0.4f, -0.4f + 3.0f * float(DT) * float(i)));
    step();
  }
  EXPECT_LT(rig->velocity.z, -0.5f);
  EXPECT_TRUE(rig->swim.stroke_player()->playing());
}

TEST_F(Swimming, HandsAboveTheSurfaceOrOnTheBedGiveNoStroke) {
  // Above the surface: the same sweep moves nothing.
  add_rig(Vec3(0.0f, 0.1f, 0.0f), true);
  both(Vec3(0.0f, 0.15f, -0.4f));
  step(30);
  ASSERT_TRUE(rig->swim.in_water);
  for (int i = 1; i <= 10; ++i) {
    both(Vec3(0.0f, 0.15f, -0.4f + 3.0f * float(DT) * float(i)));
    step();
  }
  EXPECT_LT(std::fabs(rig->velocity.z), 0.05f);
  EXPECT_FALSE(rig->swim.stroke_player()->playing());

  // On the bed of shallow water the hands touch the world: the swimming model gives no stroke, whatever
  // the hands' push along the bed does.
  rig->teleport(Vec3(0.0f, 0.1f, 0.0f));
  std::array<Vec3, 2> under = {Vec3(-0.3f, -0.3f, -0.4f), Vec3(0.3f, -0.3f, -0.4f)};
  Vec3 v0 = rig->velocity;
  std::array<Vec3, 2> moved = {under[0] + Vec3(0, 0, 0.1f), under[1] + Vec3(0, 0, 0.1f)};
  rig->swim.step(float(DT), under, {true, true});
  rig->velocity = v0;
  rig->swim.step(float(DT), moved, {true, true});
  EXPECT_NEAR(rig->velocity.z, v0.z * std::exp(-Swim::DRAG * float(DT)), 1e-4f);
  // The same hands off the bed do stroke.
  rig->velocity = v0;
  rig->swim.step(float(DT), under, {false, false});
  rig->velocity = v0;
  rig->swim.step(float(DT), moved, {false, false});
  EXPECT_LT(rig->velocity.z, v0.z - 0.1f);
}

TEST_F(Swimming, WaterIsTheSeaBelowOneMetreAndTheLakeInsideItsBox) {
  Swim s;
  s.water.lake_box = [] { return AABB(Vec3(10, 5, 10), Vec3(10, 5, 10)); };
  s.water.lake_y = [](const Vec3&) { return 9.0f; };
  const float none = -std::numeric_limits<float>::infinity();
  struct Case {
    Vec3 p;
    float want;
  };
  for (const Case& c : {Case{Vec3(0, 0.5f, 0), 0.0f}, Case{Vec3(0, 1.5f, 0), none}, Case{Vec3(15, 9.5f, 15), 9.0f},
                        Case{Vec3(15, 10.5f, 15), none}, Case{Vec3(25, 9.5f, 15), none}}) {
    SCOPED_TRACE(c.p.x + c.p.y);
    EXPECT_EQ(s.surface(c.p), c.want);
  }
  // A sea that answers nonsense counts as no sea there.
  s.water.sea_height = [](const Vec3&) { return std::numeric_limits<float>::quiet_NaN(); };
  EXPECT_EQ(s.surface(Vec3(0, 0.5f, 0)), none);
}

TEST_F(Swimming, RidingTheRaftHighIsNotSwimming) {
  sea(Vec3(0.0f, 0.28f, 0.0f));
  bool aboard = true;
  rig->swim.water.aboard = [&] { return aboard; };
  rig->gravity_scale = 0.0f;
  step();
  EXPECT_FALSE(rig->swim.in_water);
  aboard = false;
  step();
  EXPECT_TRUE(rig->swim.in_water);
}

TEST_F(Swimming, TheWhirlpoolsCoreHoldsTheSwimmerUnderAndDrawsItAlong) {
  sea(Vec3(0.0f, 0.0f, 0.0f));
  rig->swim.water.vortex_k = [](const Vec3&) { return 0.9f; };
  rig->swim.water.vortex_flow = [](const Vec3&) { return Vec3(-1.0f, 0.0f, 0.5f); };
  step(6 * 90);
  EXPECT_TRUE(rig->swim.head_under);
  EXPECT_NEAR(pos().y, Swim::EYE_ABOVE - 2.0f, 0.3f);
  EXPECT_LT(rig->velocity.x, -0.5f);
  EXPECT_GT(rig->velocity.z, 0.2f);
}
