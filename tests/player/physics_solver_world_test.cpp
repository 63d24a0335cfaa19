// The locomotion on the real physics world: a one-sided terrain mesh and a box.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "player/arm_swing_locomotion.h"
#include "player/physics_solver_world.h"

using namespace vt;

namespace {

constexpr float DT = 1.0f / 90.0f;

std::vector<Vec3> floor_faces(float half = 6.0f) {
  std::vector<Vec3> f;
  for (float x = -half; x < half; x += 1.0f)
    for (float z = -half; z < half; z += 1.0f) {
      Vec3 a(x, 0, z), b(x, 0, z + 1), c(x + 1, 0, z), d(x + 1, 0, z + 1);
      f.insert(f.end(), {a, b, c, c, b, d});
    }
  return f;
}

struct RealWorld : ::testing::Test {
  SceneTree tree;
  PhysicsServer physics{&tree};
  PhysicsSolverWorld world{1};
  ArmSwingLocomotion loco;
  StaticBody3D* terrain = nullptr;
  void SetUp() override {
    auto t = std::make_unique<StaticBody3D>("terrain");
    t->create_child<CollisionShape3D>("mesh", Shape3D::triangle_mesh(floor_faces()));
    terrain = tree.root()->add_child(std::move(t));
    auto b = std::make_unique<StaticBody3D>("rock");
    b->set_position(Vec3(3, 0.5f, 0));
    b->create_child<CollisionShape3D>("box", Shape3D::box(Vec3(1.0f)));
    tree.root()->add_child(std::move(b));
    loco.world = &world;
    loco.minimum_raycast_distance = 0.025f;
  }
};

}  // namespace

TEST_F(RealWorld, SphereCastsHitFrontFacesAndSkipTheUndersideOfTerrain) {
  WorldHit h = world.sphere_cast(Vec3(0.3f, 1, 0.3f), 0.025f, Vec3(0, -1, 0), 2.0f);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h.point.y, 0.0f, 1e-3f);
  EXPECT_TRUE(approx_equal(h.normal, Vec3(0, 1, 0), 1e-3f));
  EXPECT_NEAR(h.distance, 0.975f, 2e-3f);
  EXPECT_EQ(h.collider, terrain);
  // From under the terrain, going up: its underside is a back face and does not stop the sphere.
  EXPECT_FALSE(world.sphere_cast(Vec3(0.3f, -1, 0.3f), 0.025f, Vec3(0, 1, 0), 2.0f));
  // The box stops a sideways sweep at its face.
  h = world.sphere_cast(Vec3(0, 0.5f, 0), 0.1f, Vec3(1, 0, 0), 5.0f);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h.point.x, 2.5f, 2e-3f);
  EXPECT_TRUE(approx_equal(h.normal, Vec3(-1, 0, 0), 1e-3f));
  // Degenerate queries are misses.
  EXPECT_FALSE(world.sphere_cast(Vec3(0, 1, 0), 0.025f, Vec3(0.0f), 1.0f));
  EXPECT_FALSE(world.ray_cast(Vec3(0, 1, 0), Vec3(0, -1, 0), 0.0f));
  // So are non-finite ones, whichever number is broken.
  const float nan = std::nanf(""), inf = INFINITY;
  EXPECT_FALSE(world.sphere_cast(Vec3(nan, 1, 0), 0.025f, Vec3(0, -1, 0), 2.0f));
  EXPECT_FALSE(world.sphere_cast(Vec3(0.3f, 1, 0.3f), 0.025f, Vec3(0, -inf, 0), 2.0f));
  EXPECT_FALSE(world.sphere_cast(Vec3(0.3f, 1, 0.3f), 0.025f, Vec3(0, -1, 0), inf));
  EXPECT_FALSE(world.sphere_cast(Vec3(0.3f, 1, 0.3f), nan, Vec3(0, -1, 0), 2.0f));
  EXPECT_FALSE(world.ray_cast(Vec3(0, nan, 0), Vec3(0, -1, 0), 2.0f));
  EXPECT_FALSE(world.ray_cast(Vec3(0.3f, 1, 0.3f), Vec3(0, -1, 0), inf));
  EXPECT_FALSE(world.behind_face(Vec3(nan), Vec3(0, 1, 0), 1.0f));
  EXPECT_FALSE(world.phasing(false, Vec3(0), Vec3(nan), 0.025f));
  Vec3 out = world.depenetrate(Vec3(0, inf, 0), 0.025f);
  EXPECT_TRUE(std::isinf(out.y));  // left as it was, nothing asked of the physics
  // Excluding a body hides it.
  world.exclude = {terrain->body_id()};
  EXPECT_FALSE(world.ray_cast(Vec3(0.3f, 1, 0.3f), Vec3(0, -1, 0), 2.0f));
}

TEST_F(RealWorld, DepenetratePushesAHandOutOfTheFloorAndTheBox) {
  Vec3 out = world.depenetrate(Vec3(0.2f, 0.005f, 0.2f), 0.025f);
  EXPECT_GE(out.y, 0.6f * 0.025f - 1e-4f);
  EXPECT_NEAR(out.x, 0.2f, 1e-3f);
  out = world.depenetrate(Vec3(2.49f, 0.5f, 0.0f), 0.025f);
  EXPECT_LE(out.x, 2.5f - 0.6f * 0.025f + 1e-4f);
}

TEST_F(RealWorld, AHandNearASurfaceIsNotPulledIntoIt) {
  physics.step(DT);  // the world's bounds of the bodies take their contact margins
  const float r = 0.025f;
  struct Case {
    const char* what;
    Vec3 at;
  };
  const Case cases[] = {
      {"0.5 cm above the terrain", Vec3(0.2f, r + 0.005f, 0.2f)},
      {"1 cm above the terrain", Vec3(0.2f, r + 0.01f, 0.2f)},
      {"0.5 cm above the rock", Vec3(3.0f, 1.0f + r + 0.005f, 0.0f)},
      {"1 cm beside the rock", Vec3(2.5f - r - 0.01f, 0.5f, 0.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(approx_equal(world.depenetrate(c.at, r), c.at, 1e-6f));
    EXPECT_FALSE(world.phasing(false, c.at, c.at, r));
    // Held there step after step, the solver's hand stays at its target and touches nothing.
    Vec3 body = c.at + Vec3(0, 0.6f, 0.3f);
    loco.reset({c.at, c.at});
    for (int i = 0; i < 10; ++i) {
      StepResult res = loco.step(body, {c.at, c.at}, body, DT);
      EXPECT_FALSE(res.stop);
      EXPECT_EQ(res.move, Vec3(0.0f));
    }
    EXPECT_FALSE(loco.any_touching());
    EXPECT_TRUE(approx_equal(loco.hand_pos[0], c.at, 1e-5f));
  }
}

TEST_F(RealWorld, AHandRestsOnTheWorldAndLeavesItAtOnce) {
  physics.step(DT);
  const float r = 0.025f, q = loco.default_precision;
  for (float top : {0.0f, 1.0f}) {  // on the terrain, on top of the rock
    SCOPED_TRACE(top);
    const float x = top > 0.0f ? 3.0f : 0.0f;
    const Vec3 body(x, top + 1, 0);
    const Vec3 l(x - 0.3f, top + r - 0.01f, -0.3f), rt(x + 0.3f, top + r - 0.01f, -0.3f);  // pressed 1 cm in
    loco.reset({l + Vec3(0, 0.1f, 0), rt + Vec3(0, 0.1f, 0)});
    Vec3 b = body;
    for (int i = 0; i < 10; ++i) {
      StepResult res = loco.step(b, {l + (b - body), rt + (b - body)}, b, DT);
      b += res.move;
    }
    ASSERT_TRUE(loco.touching[0] && loco.touching[1]);
    for (const Vec3& h : loco.hand_pos) {
      EXPECT_GE(h.y, top + r * q - 1e-4f);  // on the surface, not in it
      EXPECT_LE(h.y, top + r + 1e-4f);
    }
    // Targets lifted to 5 mm above where the hands touch: the hands follow them in that very step.
    EXPECT_NEAR(l.y + (b - body).y, top + r, 1e-3f);
    const Vec3 up(0, 0.005f, 0);
    StepResult res = loco.step(b, {l + (b - body) + up, rt + (b - body) + up}, b, DT);
    EXPECT_FALSE(res.stop);
    EXPECT_FALSE(loco.any_touching());
    EXPECT_NEAR(loco.hand_pos[0].y, l.y + (b - body).y + up.y, 1e-4f);
  }
}

TEST_F(RealWorld, PressingBothHandsIntoTheFloorLiftsTheBody) {
  Vec3 body(0, 1, 0);
  std::array<Vec3, 2> rest = {Vec3(-0.3f, 0.025f, -0.3f), Vec3(0.3f, 0.025f, -0.3f)};
  loco.reset(rest);
  loco.step(body, rest, body, DT);
  ASSERT_TRUE(loco.touching[0] && loco.touching[1]);
  // Push the real hands 20 cm down over 10 steps: the solver hands stay, the body rises.
  for (int i = 1; i <= 10; ++i) {
    Vec3 down(0, -0.02f * i, 0);
    StepResult r = loco.step(body, {rest[0] + down + (body - Vec3(0, 1, 0)), rest[1] + down + (body - Vec3(0, 1, 0))},
                             body, DT);
    EXPECT_TRUE(r.stop);
    body += r.move;
    for (const Vec3& h : loco.hand_pos) EXPECT_GT(h.y, 0.02f) << "step " << i;
  }
  EXPECT_NEAR(body.y, 1.2f, 0.02f);
  EXPECT_FALSE(loco.ghost[0] || loco.ghost[1]);
}

TEST_F(RealWorld, AHandPushedUpThroughTheUndersideBecomesAGhostUntilItIsFree) {
  Vec3 body(0, 1, 0);
  Vec3 below(0.3f, -0.2f, -0.3f), air(-0.3f, 0.6f, -0.3f);
  loco.reset({air, below});
  // Into the floor plane from underneath: caught inside a one-sided surface, it turns ghost.
  StepResult r = loco.step(body, {air, Vec3(0.3f, 0.01f, -0.3f)}, body, DT);
  EXPECT_TRUE(loco.ghost[1]);
  EXPECT_FALSE(loco.touching[1]);
  EXPECT_EQ(r.move, Vec3(0.0f));  // a ghost does not drag the body
  // Up into free air: solid again.
  loco.step(body, {air, Vec3(0.3f, 0.3f, -0.3f)}, body, DT);
  EXPECT_FALSE(loco.ghost[1]);
  EXPECT_NEAR(loco.hand_pos[1].y, 0.3f, 1e-3f);
  // And now it lands on the floor from above like any hand.
  loco.step(body, {air, Vec3(0.3f, -0.1f, -0.3f)}, body, DT);
  EXPECT_TRUE(loco.touching[1]);
  EXPECT_GT(loco.hand_pos[1].y, 0.02f);
}
