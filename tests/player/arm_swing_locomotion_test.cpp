// The locomotion solver against a small analytic world (a floor plane), so each rule shows alone.
#include <gtest/gtest.h>

#include <cmath>

#include "player/arm_swing_locomotion.h"
#include "engine/math/rng.h"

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
    if (j) { EXPECT_TRUE(approx_equal(*j, Vec3(0, 0, -*c.release), 1e-4f)) << c.speed; }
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
  // A non-finite head, body or target skips the step and keeps the hands and the history as they were.
  const float nan = std::nanf("");
  const Vec3 bad(nan, 0, 0);
  std::array<Vec3, 2> before = loco.hand_pos;
  Vec3 avg = loco.average_velocity();
  for (int which = 0; which < 4; ++which) {
    r = loco.step(which == 0 ? bad : head, {which == 1 ? bad : air_left, which == 2 ? bad : air_right},
                  which == 3 ? bad : head, DT);
    EXPECT_EQ(r.move, Vec3(0.0f)) << which;
    EXPECT_FALSE(r.stop || r.jump.has_value()) << which;
  }
  EXPECT_EQ(loco.hand_pos, before);
  EXPECT_EQ(loco.average_velocity(), avg);
  r = loco.step(head, {air_left, air_right}, head, DT);
  EXPECT_TRUE(is_finite(loco.hand_pos[0]) && is_finite(loco.hand_pos[1]) && is_finite(r.move));
}

namespace {

// The floor as one-sided terrain that also answers the two optional questions the way the physics
// world does: a hand sphere whose centre lies above the surface and that dips into it is pushed out;
// a hand that overlaps the surface from below, or crossed it from below, is a ghost.
struct TerrainWorld : FloorWorld {
  int depenetrations = 0, phasings = 0;
  bool has_depenetrate() const override { return true; }
  Vec3 depenetrate(const Vec3& pos, float radius) override {
    ++depenetrations;
    float r = 0.6f * radius;
    if (pos.y >= 0.0f && pos.y < r) return Vec3(pos.x, r + 0.0005f, pos.z);
    return pos;  // clear of the surface, or behind it: no push
  }
  bool has_phasing() const override { return true; }
  bool phasing(bool was_ghost, const Vec3& from, const Vec3& to, float radius) override {
    ++phasings;
    if (std::fabs(to.y) >= radius) return false;  // overlaps nothing
    if (was_ghost || to.y < 0.0f) return true;
    return from.y < 0.0f;  // came up through the surface from below
  }
};

}  // namespace

TEST_F(Solver, PullingTheHandsBackPushesTheBodyForwardAndAFastPullThrowsIt) {
  struct Case {
    float speed, release;
  } cases[] = {{3.0f, 3.6f}, {8.0f, 6.5f}};  // x 1.2, then capped at max_jump_speed
  for (const Case& c : cases) {
    const Vec3 l(-0.3f, 0.025f, -0.3f), r(0.3f, 0.025f, -0.3f);
    Vec3 body = head;
    loco.reset({l, r});
    loco.step(body, {l, r}, body, DT);
    ASSERT_TRUE(loco.touching[0] && loco.touching[1]);
    // The real hands move back (+z) relative to the head; the solver hands stay where they touched.
    Vec3 pull(0.0f);
    StepResult res;
    for (int i = 0; i < ArmSwingLocomotion::velocity_history_size; ++i) {
      pull.z += c.speed * DT;
      res = loco.step(body, {body + l - head + pull, body + r - head + pull}, body, DT);
      EXPECT_TRUE(res.stop);
      body += res.move;
    }
    EXPECT_NEAR(body.z, head.z - 8.0f * c.speed * DT, 1e-3f) << c.speed;
    EXPECT_NEAR(body.y, head.y, 1e-3f) << c.speed;
    EXPECT_TRUE(approx_equal(loco.hand_pos[0], l, 1e-3f) && approx_equal(loco.hand_pos[1], r, 1e-3f));
    ASSERT_TRUE(res.jump.has_value()) << c.speed;
    EXPECT_TRUE(approx_equal(*res.jump, Vec3(0, 0, -c.release), 1e-2f)) << c.speed;
    // Lifting the hands off ends the push: no move, no stop, no further release.
    res = loco.step(body, {body + l - head + Vec3(0, 0.4f, 0), body + r - head + Vec3(0, 0.4f, 0)}, body, DT);
    EXPECT_FALSE(res.stop);
    EXPECT_FALSE(res.jump.has_value());
    EXPECT_LT(glm::length(res.move), 1e-5f);
    EXPECT_FALSE(loco.any_touching());
  }
}

TEST_F(Solver, HandsAndHeadNeverEndInsideTheFloor) {
  // Seeded random hand swings, the body following every move as the rig would push it and falling
  // between contacts.
  Rng rng(1234);
  Vec3 body = head;
  loco.reset({air_left, air_right});
  const float m = loco.minimum_raycast_distance, q = loco.default_precision;
  int contacts = 0;
  for (int i = 0; i < 400; ++i) {
    std::array<Vec3, 2> t;
    for (int h = 0; h < 2; ++h)
      t[size_t(h)] = body + Vec3(rng.randf_range(-0.7f, 0.7f), rng.randf_range(-1.6f, 0.2f), rng.randf_range(-0.7f, 0.7f));
    StepResult r = loco.step(body, t, body, DT);
    body += r.move;
    if (!r.stop) body.y -= 0.03f;  // falls when nothing holds it, so the hands keep meeting the floor
    contacts += loco.any_touching();
    for (int h = 0; h < 2; ++h) EXPECT_GE(loco.hand_pos[size_t(h)].y, m * q * q * q - 1e-4f) << "step " << i;
    EXPECT_GE(body.y, loco.head_radius * q * q * q - 1e-4f) << "step " << i;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(contacts, 50);  // the swings did meet the floor
}

TEST_F(Solver, TheHeadNeverPassesThroughTheFloor) {
  const Vec3 low_head(0, 0.4f, 0);
  const Vec3 l(-0.3f, 0.3f, -0.3f), r_(0.3f, 0.3f, -0.3f);  // hands held up, clear of the floor
  struct Case {
    float drop, expect;  // how far the head sank since the last step; where it ends
  } cases[] = {
      // A short sink is kept.
      {0.1f, 0.3f},
      // Sinking 0.6 m would put the head 0.2 m under the floor: the head goes back to where it last was.
      {0.6f, 0.4f},
  };
  for (const Case& c : cases) {
    const Vec3 sunk = low_head - Vec3(0, c.drop, 0);
    loco.reset({low_head + l, low_head + r_});
    loco.step(low_head, {low_head + l, low_head + r_}, low_head, DT);
    StepResult r = loco.step(sunk, {sunk + l, sunk + r_}, sunk, DT);
    EXPECT_FALSE(r.stop);
    EXPECT_NEAR(sunk.y + r.move.y, c.expect, 1e-4f) << c.drop;
    EXPECT_NEAR(r.move.x, 0.0f, 1e-4f);
    EXPECT_NEAR(r.move.z, 0.0f, 1e-4f);
  }
}

TEST_F(Solver, AHandInsideTheWorldIsPushedOutOrBecomesAGhostThatCannotDragTheBody) {
  TerrainWorld terrain;
  loco.world = &terrain;
  const float m = loco.minimum_raycast_distance;

  // A hand dipped into the surface from above is pushed out before and after the passes.
  Vec3 dipped(0.3f, 0.005f, -0.3f);
  loco.reset({air_left, dipped});
  loco.step(head, {air_left, dipped}, head, DT);
  EXPECT_GT(terrain.depenetrations, 0);
  EXPECT_GT(terrain.phasings, 0);
  EXPECT_FALSE(loco.ghost[1]);
  EXPECT_TRUE(loco.touching[1]);
  EXPECT_GE(loco.hand_pos[1].y, 0.6f * m);

  // A hand brought up from under the terrain passes through its underside as a ghost ...
  Vec3 under(0.3f, -0.2f, -0.3f), in_surface(0.3f, 0.01f, -0.3f);
  loco.reset({air_left, under});
  loco.step(head, {air_left, under}, head, DT);
  StepResult r = loco.step(head, {air_left, in_surface}, head, DT);
  EXPECT_TRUE(loco.ghost[1]);
  EXPECT_FALSE(loco.touching[1]);
  EXPECT_TRUE(approx_equal(loco.hand_pos[1], in_surface, 1e-5f));
  // ... and while it is one, pressing it down moves nothing.
  r = loco.step(head, {air_left, in_surface - Vec3(0, 0.01f, 0)}, head, DT);
  EXPECT_TRUE(loco.ghost[1]);
  EXPECT_FALSE(r.stop);
  EXPECT_LT(glm::length(r.move), 1e-6f);
  // Once its sphere overlaps nothing it is solid again, and then pressing down lifts the body.
  Vec3 above(0.3f, 0.1f, -0.3f);
  loco.step(head, {air_left, above}, head, DT);
  EXPECT_FALSE(loco.ghost[1]);
  r = loco.step(head, {air_left, Vec3(0.3f, -0.1f, -0.3f)}, head, DT);
  EXPECT_TRUE(r.stop);
  EXPECT_GT(r.move.y, 0.1f);
  EXPECT_FALSE(loco.ghost[1]);
}
