// The locomotion solver against a small analytic world (a floor plane), so each rule shows alone.
#include <gtest/gtest.h>

#include "player/arm_swing_locomotion.h"

using namespace vt;

namespace {

constexpr float DT = 1.0f / 90.0f;

// A one-sided floor at y = 0. Like the physics world, a sweep ignores the floor when it starts
// inside it. No depenetrate, no phasing.
struct FloorWorld : SolverWorld {
  Node floor{"floor"};
  // Optionally a wall across x = wall_x, rising from the floor to wall_top.
  bool wall = false;
  float wall_x = 1.0f, wall_top = 0.5f;
  WorldHit sphere_cast(const Vec3& o, float r, const Vec3& dir, float dist) override {
    WorldHit h;
    if (length_sq(dir) < 1e-12f || dist <= 0 || o.y - r < 0) return h;
    Vec3 d = glm::normalize(dir);
    if (wall && o.x + r < wall_x && d.x > 0) {
      float t = (wall_x - r - o.x) / d.x;
      Vec3 at = o + d * t;
      if (t <= dist && at.y < wall_top) {
        h.hit = true;
        h.distance = t;
        h.point = at + Vec3(r, 0, 0);
        h.normal = Vec3(-1, 0, 0);
        h.collider = &floor;
        return h;
      }
    }
    if (d.y >= 0) return h;
    float t = (o.y - r) / -d.y;
    if (t > dist) return h;
    h.hit = true;
    h.distance = t;
    h.point = o + d * t - Vec3(0, r, 0);
    h.normal = Vec3(0, 1, 0);
    h.collider = &floor;
    return h;
  }
  WorldHit ray_cast(const Vec3& o, const Vec3& dir, float dist) override {
    WorldHit h;
    if (length_sq(dir) <= 0 || dist <= 0 || o.y < 0) return h;
    Vec3 d = glm::normalize(dir);
    if (d.y >= 0) return h;
    float t = o.y / -d.y;
    if (t > dist) return h;
    h.hit = true;
    h.distance = t;
    h.point = o + d * t;
    h.normal = Vec3(0, 1, 0);
    h.collider = &floor;
    return h;
  }
};

struct Solver : ::testing::Test {
  FloorWorld world;
  ArmSwingLocomotion loco;
  const Vec3 head{0, 1, 0};
  const Vec3 air_left{-0.3f, 0.8f, -0.3f}, air_right{0.3f, 0.8f, -0.3f};
  void SetUp() override {
    loco.world = &world;
    loco.minimum_raycast_distance = 0.025f;
    loco.reset({air_left, air_right});
  }
  // Puts the right hand on the floor (touching after this step) and the left one in the air.
  void rest_right_hand(Vec3 at) {
    loco.reset({air_left, at});
    loco.step(head, {air_left, at}, head, DT);
    ASSERT_TRUE(loco.touching[1]);
    ASSERT_FALSE(loco.touching[0]);
  }
};

}  // namespace

TEST_F(Solver, ClampToArm) {
  struct Case {
    Vec3 target, expect;
  } cases[] = {
      {{0, 1, -2}, {0, 1, -1.5f}},
      {{0, 1, -1.2f}, {0, 1, -1.2f}},
      {{2, 1, 0}, {1.5f, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_TRUE(approx_equal(loco.clamp_to_arm(head, c.target), c.expect, 1e-5f));
}

TEST_F(Solver, AHandOnTheFloorStaysAndMovesTheBody) {
  Vec3 on_floor(0.3f, 0.025f, -0.3f);
  rest_right_hand(on_floor);
  Vec3 stays = loco.hand_pos[1];
  // Pressing the real hand 5 cm lower lifts the body by 5 cm.
  StepResult r = loco.step(head, {air_left, on_floor - Vec3(0, 0.05f, 0)}, head, DT);
  EXPECT_TRUE(r.stop);
  EXPECT_TRUE(approx_equal(r.move, Vec3(0, 0.05f, 0), 1e-4f));
  EXPECT_TRUE(approx_equal(loco.hand_pos[1], stays, 1e-3f));
  EXPECT_TRUE(loco.touching[1]);

  // A hand that hits the floor for the first time moves the body from its target up to the hit.
  loco.reset({air_left, Vec3(0.3f, 0.3f, -0.3f)});
  r = loco.step(head, {air_left, Vec3(0.3f, -0.1f, -0.3f)}, head, DT);
  EXPECT_TRUE(r.stop);
  EXPECT_NEAR(r.move.y, 0.125f, 2e-3f);
  EXPECT_GE(loco.hand_pos[1].y, 0.024f);
  EXPECT_FALSE(loco.ghost[0] || loco.ghost[1]);  // no phasing in this world: never a ghost
}

TEST_F(Solver, TwoHandsInContactMoveByTheMeanOfTheirOffsets) {
  Vec3 l(-0.3f, 0.025f, -0.3f), r(0.3f, 0.025f, -0.3f);
  loco.reset({l, r});
  loco.step(head, {l, r}, head, DT);
  ASSERT_TRUE(loco.touching[0] && loco.touching[1]);
  StepResult res = loco.step(head, {l - Vec3(0, 0.04f, 0), r - Vec3(0, 0.02f, 0)}, head, DT);
  EXPECT_TRUE(approx_equal(res.move, Vec3(0, 0.03f, 0), 1e-4f));
  // A hand in the air adds nothing; one hand in contact moves by its own offset.
  rest_right_hand(r);
  res = loco.step(head, {air_left, r - Vec3(0, 0.02f, 0)}, head, DT);
  EXPECT_TRUE(approx_equal(res.move, Vec3(0, 0.02f, 0), 1e-4f));
}

TEST_F(Solver, ReleaseVelocity) {
  struct Case {
    float speed;
    std::optional<float> release;
  } cases[] = {{3.0f, 3.6f}, {6.0f, 6.5f}, {0.35f, std::nullopt}, {0.45f, 0.54f}};
  for (const Case& c : cases) {
    auto j = loco.release_for(Vec3(0, 0, -c.speed));
    ASSERT_EQ(j.has_value(), c.release.has_value()) << c.speed;
    if (j) EXPECT_TRUE(approx_equal(*j, Vec3(0, 0, -*c.release), 1e-4f)) << c.speed;
  }
  loco.max_jump_speed = INFINITY;  // no cap
  EXPECT_NEAR(glm::length(*loco.release_for(Vec3(20, 0, 0))), 24.0f, 1e-3f);
}

TEST_F(Solver, VelocityHistoryAveragesTheLastEightSteps) {
  Vec3 body = head;
  for (int i = 0; i < 7; ++i) loco.step(body, {body + air_left - head, body + air_right - head}, body, DT);
  body += Vec3(8.0f * DT, 0, 0);
  StepResult r = loco.step(body, {body + air_left - head, body + air_right - head}, body, DT);
  EXPECT_TRUE(approx_equal(loco.average_velocity(), Vec3(1, 0, 0), 1e-3f));
  // No hand touches: no release, however fast.
  for (int i = 0; i < 8; ++i) {
    body += Vec3(3.0f * DT, 0, 0);
    r = loco.step(body, {body + air_left - head, body + air_right - head}, body, DT);
  }
  EXPECT_TRUE(approx_equal(loco.average_velocity(), Vec3(3, 0, 0), 1e-3f));
  EXPECT_FALSE(r.jump.has_value());
  // The history turns with a carry: a release right after goes the turned way.
  loco.carry(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), PI / 2), Vec3(0.0f)));
  EXPECT_TRUE(approx_equal(loco.average_velocity(), Vec3(0, 0, -3), 1e-3f));
  loco.turn(-90.0f);
  EXPECT_TRUE(approx_equal(loco.average_velocity(), Vec3(3, 0, 0), 1e-3f));
  // A reset forgets it.
  loco.reset({air_left, air_right});
  EXPECT_EQ(loco.average_velocity(), Vec3(0.0f));
}

TEST_F(Solver, SlipLetsAHandSlideAlongTheSurface) {
  auto slide_x = [&](bool slippery) {
    if (slippery) world.floor.set_meta("slip", 1.0);
    else world.floor.remove_meta("slip");
    loco.reset({air_left, Vec3(0.0f, 0.3f, -0.3f)});
    loco.step(head, {air_left, Vec3(0.5f, -0.1f, -0.3f)}, head, DT);
    return loco.hand_pos[1].x;
  };
  // The way down meets the floor 3/4 along; the rest runs 0.125 further along x.
  float plain = slide_x(false), slip = slide_x(true);
  EXPECT_LT(plain, 0.375f + 0.01f);
  EXPECT_GT(slip, plain + 0.1f);
}

TEST_F(Solver, AHandFarFromItsTargetLetsGoOnlyWhenTheWayIsClear) {
  for (bool blocked : {false, true}) {
    loco.max_arm_length = 5.0f;
    // The hand is caught at a wall; from the head the target is in sight over a low wall only.
    world.wall = true;
    world.wall_x = 0.8f;
    world.wall_top = blocked ? 0.5f : 0.2f;
    Vec3 l(-0.3f, 0.025f, -0.3f), r(0.3f, 0.025f, -0.3f);
    loco.reset({l, r});
    loco.step(head, {l, r}, head, DT);
    ASSERT_TRUE(loco.touching[0] && loco.touching[1]);
    // The right hand's target jumps 3.6 m along the floor: the body moves back by half of that (two
    // hands in contact), which leaves the shifted target well beyond unstick_distance from the hand.
    StepResult res = loco.step(head, {l, r + Vec3(3.6f, 0, 0)}, head, DT);
    EXPECT_NEAR(res.move.x, -1.8f, 1e-3f) << blocked;
    if (blocked) {
      EXPECT_TRUE(loco.touching[1]);
      EXPECT_NEAR(loco.hand_pos[1].x, 0.8f - 0.025f, 1e-3f);
    } else {
      EXPECT_FALSE(loco.touching[1]);
      EXPECT_NEAR(loco.hand_pos[1].x, 0.3f + 1.8f, 1e-3f);
    }
  }
}

TEST_F(Solver, NoWorldOrZeroTimeNeverFails) {
  ArmSwingLocomotion bare;
  StepResult r = bare.step(head, {air_left, air_right}, head, DT);
  EXPECT_EQ(r.move, Vec3(0.0f));
  EXPECT_FALSE(r.stop);
  r = loco.step(head, {air_left, air_right}, head, 0.0f);
  EXPECT_TRUE(is_finite(r.move));
  EXPECT_TRUE(is_finite(loco.average_velocity()));
}
