// Character motion on the real world: flat ground, slopes and walls.
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/physics/character_body_3d.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"

using namespace vt;

namespace {

struct Character : ::testing::Test {
  SceneTree tree;
  PhysicsServer physics{&tree};
  CharacterBody3D* body = nullptr;

  void SetUp() override {
    // Flat ground.
    add_static(Shape3D::box(Vec3(40, 1, 40)), Transform3D(Vec3(0, -0.5f, 0)));
    auto c = std::make_unique<CharacterBody3D>("player");
    c->create_child<CollisionShape3D>("capsule", Shape3D::capsule(0.3f, 1.8f));
    body = tree.root()->add_child(std::move(c));
  }
  StaticBody3D* add_static(std::shared_ptr<Shape3D> s, const Transform3D& t) {
    auto b = std::make_unique<StaticBody3D>("static");
    b->set_transform(t);
    b->create_child<CollisionShape3D>("shape", std::move(s));
    return tree.root()->add_child(std::move(b));
  }
  // Gravity and move_and_slide for n steps at 60 Hz, keeping a wanted horizontal velocity.
  void walk(int steps, Vec3 horizontal = Vec3(0.0f)) {
    for (int i = 0; i < steps; ++i) {
      body->velocity.x = horizontal.x;
      body->velocity.z = horizontal.z;
      body->velocity.y -= 9.8f / 60.0f;
      body->move_and_slide(1.0 / 60.0);
      tree.step(1.0 / 60.0);
    }
  }
};

}  // namespace

TEST_F(Character, LandsAndWalksOnFlatGround) {
  body->set_position(Vec3(0, 2, 0));
  walk(90);
  EXPECT_TRUE(body->is_on_floor());
  EXPECT_TRUE(approx_equal(body->floor_normal(), Vec3(0, 1, 0), 1e-3f));
  EXPECT_NEAR(body->global_position().y, 0.9f, 0.01f);
  EXPECT_NEAR(body->velocity.y, 0.0f, 1e-4f);
  walk(60, Vec3(2, 0, 0));
  EXPECT_NEAR(body->global_position().x, 2.0f, 0.05f);
  EXPECT_NEAR(body->global_position().y, 0.9f, 0.01f);
  EXPECT_TRUE(body->is_on_floor());
}

TEST_F(Character, SlopesWithinTheFloorAngleHoldAndSteeperOnesSlide) {
  struct Case {
    float degrees;
    bool floor;
  } cases[] = {{30.0f, true}, {60.0f, false}};
  float z = -10;
  for (const Case& c : cases) {
    float a = deg_to_rad(c.degrees);
    // A long ramp rising toward +x, its top face through (0, 0, z) region, lifted well above ground.
    Transform3D t(Basis::from_axis_angle(Vec3(0, 0, 1), a), Vec3(0, 10, z));
    add_static(Shape3D::box(Vec3(20, 1, 4)), t);
    Vec3 up = t.basis.xform(Vec3(0, 1, 0));
    body->set_position(t.xform(Vec3(0, 0.5f + 0.9f + 0.05f, 0)) + up * 0.0f);
    body->velocity = Vec3(0.0f);
    walk(60);
    Vec3 settled = body->global_position();
    walk(60);
    if (c.floor) {
      EXPECT_TRUE(body->is_on_floor()) << c.degrees;
      EXPECT_TRUE(approx_equal(body->floor_normal(), up, 2e-2f)) << c.degrees;
      EXPECT_LT(glm::length(body->global_position() - settled), 0.02f) << c.degrees << " crept downhill";
    } else {
      EXPECT_FALSE(body->is_on_floor()) << c.degrees;
      EXPECT_LT(body->global_position().y, settled.y - 0.1f) << c.degrees << " should slide down";
    }
    z += 10;
  }
}

TEST_F(Character, WallsStopAndAreReported) {
  add_static(Shape3D::box(Vec3(1, 4, 10)), Transform3D(Vec3(3, 2, 0)));  // near face at x = 2.5
  body->set_position(Vec3(0, 0.95f, 0));
  walk(120, Vec3(3, 0, 0.5f));
  EXPECT_NEAR(body->global_position().x, 2.5f - 0.3f, 0.02f);
  EXPECT_TRUE(body->is_on_wall());
  EXPECT_TRUE(approx_equal(body->wall_normal(), Vec3(-1, 0, 0), 1e-2f));
  EXPECT_TRUE(body->is_on_floor());
  // It keeps sliding along the wall.
  EXPECT_GT(body->global_position().z, 0.8f);

  // Test moves leave a safe margin and move nothing.
  KinematicCollision c;
  Vec3 before = body->global_position();
  ASSERT_TRUE(body->test_move(body->global_transform(), Vec3(1, 0, 0), &c, 0.001f));
  EXPECT_EQ(body->global_position(), before);
  EXPECT_LT(c.travel.x, 0.001f + 1e-4f);
  EXPECT_TRUE(approx_equal(c.normal, Vec3(-1, 0, 0), 1e-2f));
  EXPECT_FALSE(body->test_move(body->global_transform(), Vec3(-1, 0, 0), &c));
  // move_and_collide: back off, then run into the wall and stop at it.
  body->move_and_collide(Vec3(-1, 0, 0));
  EXPECT_NEAR(body->global_position().x, before.x - 1.0f, 1e-3f);
  ASSERT_TRUE(body->move_and_collide(Vec3(2, 0, 0), &c));
  EXPECT_NEAR(body->global_position().x, 2.5f - 0.3f, 0.005f);
  EXPECT_TRUE(c.collider != nullptr);
}

TEST_F(Character, CeilingsStopARiseAndSnapKeepsTheFloorDownASmallStep) {
  // A low roof: the jump is cut short and reported as ceiling, not wall or floor.
  add_static(Shape3D::box(Vec3(4, 0.2f, 4)), Transform3D(Vec3(0, 2.5f, 0)));  // underside at 2.4
  body->set_position(Vec3(0, 0.9f, 0));
  walk(5);
  ASSERT_TRUE(body->is_on_floor());
  body->velocity = Vec3(0, 8, 0);
  body->move_and_slide(1.0 / 10.0);  // 0.8 m up, but only 0.6 m free
  EXPECT_TRUE(body->is_on_ceiling());
  EXPECT_FALSE(body->is_on_wall());
  EXPECT_NEAR(body->global_position().y, 2.4f - 0.9f, 0.01f);
  EXPECT_LE(body->velocity.y, 1e-4f);  // the rise into the roof is gone

  // Walking off a 5 cm ledge onto lower ground keeps the floor (snap); a 1 m drop does not.
  add_static(Shape3D::box(Vec3(4, 0.05f, 4)), Transform3D(Vec3(10, 0.025f, 0)));  // top at 0.05
  add_static(Shape3D::box(Vec3(4, 1.0f, 4)), Transform3D(Vec3(10, 0.5f, 10)));    // top at 1.0
  struct Case {
    Vec3 start;
    bool keeps_floor;
  } cases[] = {{Vec3(10, 0.95f, 0), true}, {Vec3(10, 1.9f, 10), false}};
  for (const Case& c : cases) {
    body->set_position(c.start);
    body->velocity = Vec3(0.0f);
    walk(10);
    ASSERT_TRUE(body->is_on_floor());
    // Just past the edge, where the capsule's round bottom no longer reaches the corner.
    body->set_position(c.start + Vec3(2.27f, 0, 0));
    walk(2, Vec3(2.2f, 0, 0));
    EXPECT_EQ(body->is_on_floor(), c.keeps_floor) << c.start.y;
  }
}

TEST_F(Character, VelocityThatIsNotFiniteIsDropped) {
  body->set_position(Vec3(0, 0.902f, 0));  // resting, within the floor probe
  body->velocity = Vec3(NAN, 0, INFINITY);
  body->move_and_slide(1.0 / 60.0);
  EXPECT_TRUE(is_finite(body->global_position()));
  EXPECT_EQ(body->velocity, Vec3(0.0f));
  EXPECT_TRUE(body->is_on_floor());
}
