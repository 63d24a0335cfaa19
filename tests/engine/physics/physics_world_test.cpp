// The real Bullet world under the engine's physics nodes: falling and resting, filtering, kinematic
// moves, queries on a triangle-mesh floor and boxes, contact reports and areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/animatable_body_3d.h"
#include "engine/physics/area_3d.h"
#include "engine/physics/character_body_3d.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/kinematic_body_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/rigid_body_3d.h"
#include "engine/physics/static_body_3d.h"

using namespace vt;

namespace {

// A flat floor of 2 x 2 m squares at y = 0, 20 m across, front faces up.
std::vector<Vec3> floor_faces(float half = 10.0f) {
  std::vector<Vec3> f;
  for (float x = -half; x < half; x += 2.0f)
    for (float z = -half; z < half; z += 2.0f) {
      Vec3 a(x, 0, z), b(x, 0, z + 2), c(x + 2, 0, z), d(x + 2, 0, z + 2);
      f.insert(f.end(), {a, b, c, c, b, d});
    }
  return f;
}

struct World : ::testing::Test {
  SceneTree tree;
  PhysicsServer physics{&tree};
  std::vector<std::string> warnings;

  void SetUp() override {
    set_log_sink([this](LogLevel l, const std::string& s) {
      if (l != LogLevel::Info) warnings.push_back(s);
    });
    set_log_echo(false);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    set_log_echo(true);
  }

  template <class T>
  T* body(const char* name, std::shared_ptr<Shape3D> shape, Vec3 at, uint32_t layer = 1, uint32_t mask = 1) {
    auto b = std::make_unique<T>(name);
    b->set_position(at);
    b->set_collision_layer(layer);
    b->set_collision_mask(mask);
    b->template create_child<CollisionShape3D>("shape", std::move(shape));
    return tree.root()->add_child(std::move(b));
  }
  StaticBody3D* mesh_floor(bool back_faces = false) {
    return body<StaticBody3D>("floor", Shape3D::triangle_mesh(floor_faces(), back_faces), Vec3(0.0f));
  }
  void run(int steps) {
    for (int i = 0; i < steps; ++i) tree.step(1.0 / 60.0);
  }
  RayResult ray(Vec3 from, Vec3 to, uint32_t mask = 0xFFFFFFFFu) {
    RayQuery q;
    q.from = from;
    q.to = to;
    q.mask = mask;
    RayResult r;
    physics.ray(q, r);
    return r;
  }
};

}  // namespace

TEST_F(World, BodiesFallAndComeToRestOnMeshAndBoxes) {
  mesh_floor();
  body<StaticBody3D>("crate", Shape3D::box(Vec3(2.0f)), Vec3(5, 1, 0));
  auto* ball = body<RigidBody3D>("ball", Shape3D::sphere(0.5f), Vec3(0, 3, 0));
  auto* box = body<RigidBody3D>("box", Shape3D::box(Vec3(1.0f)), Vec3(5, 4, 0));
  run(240);
  EXPECT_NEAR(ball->global_position().y, 0.5f, 0.03f);
  EXPECT_NEAR(box->global_position().y, 2.5f, 0.03f);
  EXPECT_NEAR(ball->global_position().x, 0.0f, 0.01f);
  // Left alone, resting bodies fall asleep (bounded wait).
  for (int i = 0; i < 600 && !(ball->sleeping() && box->sleeping()); ++i) run(1);
  EXPECT_TRUE(ball->sleeping());
  EXPECT_TRUE(box->sleeping());
  ball->set_sleeping(false);
  EXPECT_FALSE(ball->sleeping());
}

// What is at rest keeps its box between steps; whatever is moved afterwards is met where it is now:
// by what falls onto it, by an area it enters, and a sleeper moved by code falls and rests again.
TEST_F(World, RestingBodiesMovedLaterAreMetWhereTheyAreNow) {
  mesh_floor();
  auto* crate = body<StaticBody3D>("crate", Shape3D::box(Vec3(2.0f)), Vec3(-6, 1, 0));
  auto* zone = body<Area3D>("zone", Shape3D::box(Vec3(1.0f)), Vec3(6, 1, 6));
  auto* box = body<RigidBody3D>("box", Shape3D::box(Vec3(1.0f)), Vec3(0, 2, 0));
  for (int i = 0; i < 900 && !box->sleeping(); ++i) run(1);
  ASSERT_TRUE(box->sleeping());
  run(60);  // many steps with nothing awake
  crate->set_position(Vec3(6, 1, 0));
  auto* drop = body<RigidBody3D>("drop", Shape3D::sphere(0.5f), Vec3(6, 4, 0));
  run(240);
  EXPECT_NEAR(drop->global_position().y, 2.5f, 0.05f) << "the moved crate stopped the fall";
  crate->set_position(Vec3(6, 1, 6));
  run(2);
  auto seen = zone->overlapping_bodies();
  EXPECT_NE(std::find(seen.begin(), seen.end(), crate), seen.end()) << "the zone saw the crate arrive";
  box->set_position(Vec3(0, 3, 0));
  run(240);
  EXPECT_NEAR(box->global_position().y, 0.5f, 0.05f) << "the sleeper fell and rests on the floor";
}

TEST_F(World, LayersAndMasksDecideWhatCollides) {
  struct Case {
    uint32_t floor_layer, floor_mask, ball_layer, ball_mask;
    bool rests;
  } cases[] = {
      {1, 1, 1, 1, true},
      {1, 0, 2, 1, true},    // the ball's mask sees the floor
      {1, 2, 2, 0, true},    // the floor's mask sees the ball: either side is enough
      {1, 0, 8, 2, false},   // neither sees the other
      {4096, 0, 2, 1, false},
      {0x80000000u, 0, 2, 0x80000000u, true},  // the top bit works like any other
  };
  float x = -8.0f;
  std::vector<std::pair<RigidBody3D*, bool>> balls;
  for (const Case& c : cases) {
    body<StaticBody3D>("slab", Shape3D::box(Vec3(1, 0.2f, 1)), Vec3(x, 0, 0), c.floor_layer, c.floor_mask);
    balls.emplace_back(body<RigidBody3D>("ball", Shape3D::sphere(0.25f), Vec3(x, 1, 0), c.ball_layer, c.ball_mask), c.rests);
    x += 3.0f;
  }
  run(90);
  for (size_t i = 0; i < balls.size(); ++i) {
    float y = balls[i].first->global_position().y;
    if (balls[i].second) { EXPECT_NEAR(y, 0.35f, 0.03f) << "case " << i; }
    else EXPECT_LT(y, -0.5f) << "case " << i;
  }
  // Switching a layer at run time takes effect for queries at once.
  auto* slab = body<StaticBody3D>("late", Shape3D::box(Vec3(1.0f)), Vec3(0, 0, 5));
  EXPECT_TRUE(ray(Vec3(0, 3, 5), Vec3(0, -3, 5), 1).hit);
  slab->set_collision_layer(2);
  EXPECT_FALSE(ray(Vec3(0, 3, 5), Vec3(0, -3, 5), 1).hit);
  EXPECT_TRUE(ray(Vec3(0, 3, 5), Vec3(0, -3, 5), 2).hit);
}

TEST_F(World, CodeMovedBodiesAreSeenByTheNextQueryAtOnce) {
  auto* platform = body<KinematicBody3D>("platform", Shape3D::box(Vec3(2, 0.5f, 2)), Vec3(0, 1, 0));
  auto* door = body<AnimatableBody3D>("door", Shape3D::box(Vec3(1, 2, 0.2f)), Vec3(0, 1, 10));
  auto* wall = body<StaticBody3D>("wall", Shape3D::box(Vec3(1.0f)), Vec3(0, 0, 20));
  for (CollisionObject3D* b : std::initializer_list<CollisionObject3D*>{platform, door, wall}) {
    Vec3 p = b->global_position();
    ASSERT_TRUE(ray(p + Vec3(0, 5, 0), p - Vec3(0, 5, 0)).hit) << b->name();
    b->set_position(p + Vec3(30, 0, 0));  // no step in between
    EXPECT_FALSE(ray(p + Vec3(0, 5, 0), p - Vec3(0, 5, 0)).hit) << b->name();
    RayResult r = ray(p + Vec3(30, 5, 0), p + Vec3(30, -5, 0));
    EXPECT_TRUE(r.hit && r.collider == b) << b->name();
  }
  // A box riding the kinematic platform is carried along when it moves.
  platform->set_position(Vec3(0, 1, 0));
  auto* rider = body<RigidBody3D>("rider", Shape3D::box(Vec3(0.5f)), Vec3(0, 1.6f, 0));
  run(30);
  for (int i = 0; i < 60; ++i) {
    platform->translate(Vec3(0.01f, 0, 0));
    run(1);
  }
  EXPECT_NEAR(rider->global_position().x, 0.6f, 0.15f);
  EXPECT_NEAR(rider->global_position().y, 1.5f, 0.05f);
}

TEST_F(World, RaysReportPointNormalColliderAndFilter) {
  auto* floor = mesh_floor();
  floor->set_meta("surface", std::string("ice"));
  auto* box = body<StaticBody3D>("box", Shape3D::box(Vec3(1.0f)), Vec3(3, 0.5f, 0));
  auto* area = body<Area3D>("area", Shape3D::box(Vec3(1.0f)), Vec3(-3, 0.5f, 0));

  RayResult r = ray(Vec3(0.3f, 2, 0.7f), Vec3(0.3f, -2, 0.7f));
  ASSERT_TRUE(r.hit);
  EXPECT_TRUE(approx_equal(r.point, Vec3(0.3f, 0, 0.7f), 1e-4f));
  EXPECT_TRUE(approx_equal(r.normal, Vec3(0, 1, 0), 1e-4f));
  ASSERT_EQ(r.collider, floor);
  EXPECT_EQ(r.collider->get_meta_string("surface"), "ice");

  r = ray(Vec3(3, 2, 0), Vec3(3, -2, 0));
  EXPECT_EQ(r.collider, box);
  EXPECT_NEAR(r.point.y, 1.0f, 1e-3f);

  // Exclusions and masks.
  BodyId skip[] = {box->body_id()};
  RayQuery q;
  q.from = Vec3(3, 2, 0);
  q.to = Vec3(3, -2, 0);
  q.exclude = skip;
  physics.ray(q, r);
  EXPECT_EQ(r.collider, floor);
  EXPECT_FALSE(ray(Vec3(3, 2, 0), Vec3(3, -2, 0), 2).hit);

  // Areas only when asked.
  q = RayQuery();
  q.from = Vec3(-3, 2, 0);
  q.to = Vec3(-3, -2, 0);
  physics.ray(q, r);
  EXPECT_EQ(r.collider, floor);
  q.areas = true;
  physics.ray(q, r);
  EXPECT_EQ(r.collider, area);
  q.bodies = false;
  q.to = Vec3(-3, 0.2f, 0);
  q.from = Vec3(-3, 0.1f, 0);
  EXPECT_FALSE(physics.ray(q, r));
}

TEST_F(World, RaysSeeBackFacesAndInsidesOnlyWhenAsked) {
  mesh_floor();
  auto* box = body<StaticBody3D>("box", Shape3D::box(Vec3(2.0f)), Vec3(5, 3, 5));
  struct Case {
    Vec3 from, to;
    bool back, inside;
    bool hit;
    Vec3 normal;
    const char* what;
  } cases[] = {
      {{0, -1, 0}, {0, 1, 0}, true, false, true, {0, -1, 0}, "floor from below, back faces on"},
      {{0, -1, 0}, {0, 1, 0}, false, false, false, {}, "floor from below, front faces only"},
      {{0, 1, 0}, {0, -1, 0}, false, false, true, {0, 1, 0}, "floor from above, front faces only"},
      {{5, 3, 5}, {5, 3, 9}, false, true, true, {0, 0, 0}, "inside the box, hits from inside"},
      {{5, 3, 5}, {5, -1, 5}, false, false, true, {0, 1, 0}, "inside the box, passes on to the floor"},
  };
  for (const Case& c : cases) {
    RayQuery q;
    q.from = c.from;
    q.to = c.to;
    q.hit_back_faces = c.back;
    q.hit_from_inside = c.inside;
    RayResult r;
    EXPECT_EQ(physics.ray(q, r), c.hit) << c.what;
    if (c.hit) { EXPECT_TRUE(approx_equal(r.normal, c.normal, 1e-4f)) << c.what; }
    if (c.inside) { EXPECT_EQ(r.collider, box) << c.what; }
  }
  // A mesh whose faces collide on both sides is hit from below even by a front-face ray.
  body<StaticBody3D>("two-sided", Shape3D::triangle_mesh(floor_faces(3), true), Vec3(0, -5, 40));
  RayQuery q;
  q.from = Vec3(0, -6, 40);
  q.to = Vec3(0, -4, 40);
  q.hit_back_faces = false;
  RayResult r;
  EXPECT_TRUE(physics.ray(q, r));
}

TEST_F(World, ShapeQueriesOnMeshFloorAndBoxes) {
  auto* floor = mesh_floor();
  auto* crate = body<StaticBody3D>("crate", Shape3D::box(Vec3(1.0f)), Vec3(2, 0.5f, 0));
  auto* ball = body<RigidBody3D>("ball", Shape3D::sphere(0.3f), Vec3(-2, 0.3f, 0));
  auto probe = Shape3D::sphere(0.25f);  // one query shape, resized per query

  ShapeQuery q;
  q.shape = probe.get();
  // Overlapping the crate's corner region and the floor.
  q.transform = Transform3D(Vec3(1.4f, 0.1f, 0));
  ShapeResult found[8];
  int n = physics.intersect_shape(q, found, 8);
  ASSERT_EQ(n, 2);
  for (int i = 0; i < n; ++i) EXPECT_TRUE(found[i].is_static);
  EXPECT_EQ(physics.intersect_shape(q, found, 1), 1);
  q.transform = Transform3D(Vec3(-2, 0.3f, 0.4f));
  n = physics.intersect_shape(q, found, 8);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(found[0].collider, ball);
  EXPECT_FALSE(found[0].is_static);

  // Contact pairs: point on the probe, point on the other body.
  Vec3 pairs[16];
  q.transform = Transform3D(Vec3(0, 0.2f, 0));
  n = physics.collide_shape(q, pairs, 8);
  ASSERT_GE(n, 1);
  ASSERT_LE(n, 8);
  EXPECT_NEAR(pairs[1].y, 0.0f, 1e-3f);
  EXPECT_NEAR(pairs[0].y, -0.05f, 1e-2f);

  // A sweep down onto the floor from 2 m: first contact when the centre is one radius up.
  q.transform = Transform3D(Vec3(0, 2, 0));
  q.motion = Vec3(0, -3, 0);
  float safe = 0, unsafe = 0;
  ASSERT_TRUE(physics.cast_motion(q, safe, unsafe));
  EXPECT_NEAR(unsafe, (2.0f - 0.25f) / 3.0f, 2e-3f);
  EXPECT_LE(safe, unsafe);
  // Starting inside the crate: the crate is ignored, the floor below still stops it.
  q.transform = Transform3D(Vec3(2, 0.6f, 0));
  q.motion = Vec3(0, -1, 0);
  ASSERT_TRUE(physics.cast_motion(q, safe, unsafe));
  EXPECT_NEAR(unsafe, 0.35f, 2e-3f);
  // Nothing in the way.
  q.transform = Transform3D(Vec3(0, 5, 0));
  q.motion = Vec3(0, 1, 0);
  ASSERT_TRUE(physics.cast_motion(q, safe, unsafe));
  EXPECT_EQ(unsafe, 1.0f);

  // Rest info where a sweep left the probe; and on the crate's side after resizing the probe.
  RestInfo rest;
  q.transform = Transform3D(Vec3(0.5f, 0.25f, 0.5f));
  ASSERT_TRUE(physics.rest_info(q, rest));
  EXPECT_EQ(rest.collider, floor);
  EXPECT_TRUE(approx_equal(rest.point, Vec3(0.5f, 0, 0.5f), 1e-3f));
  EXPECT_TRUE(approx_equal(rest.normal, Vec3(0, 1, 0), 1e-3f));
  probe->set_radius(0.1f);
  q.transform = Transform3D(Vec3(1.4f, 0.5f, 0));
  ASSERT_TRUE(physics.rest_info(q, rest));
  EXPECT_EQ(rest.collider, crate);
  EXPECT_TRUE(approx_equal(rest.normal, Vec3(-1, 0, 0), 1e-3f));
  EXPECT_NEAR(rest.point.x, 1.5f, 1e-3f);
  q.transform = Transform3D(Vec3(0, 3, 0));
  EXPECT_FALSE(physics.rest_info(q, rest));
  // Where a sweep first touched the floor, right on an edge two triangles share.
  probe->set_radius(0.0248f);
  q.transform = Transform3D(Vec3(0.5f, 1, 1.5f));
  q.motion = Vec3(0, -2, 0);
  ASSERT_TRUE(physics.cast_motion(q, safe, unsafe));
  q.transform.origin += q.motion * unsafe;
  ASSERT_TRUE(physics.rest_info(q, rest));
  EXPECT_EQ(rest.collider, floor);
  EXPECT_TRUE(approx_equal(rest.normal, Vec3(0, 1, 0), 1e-3f));

  // Bad queries are refused with a clear line.
  auto mesh = Shape3D::triangle_mesh(floor_faces(1));
  q.shape = mesh.get();
  EXPECT_FALSE(physics.cast_motion(q, safe, unsafe));
  EXPECT_FALSE(warnings.empty());
}

TEST_F(World, HandSizedQueriesAreExactNextToASurface) {
  // A big box floor (its top at y = 0) and a mesh floor with a wall of the same mesh (at z = -4).
  body<StaticBody3D>("slab", Shape3D::box(Vec3(40.0f, 1.0f, 40.0f)), Vec3(0, -0.5f, 0));
  std::vector<Vec3> faces;
  for (float x = -2; x < 2; x += 1.0f)
    for (float z = -4; z < 0; z += 1.0f) {
      Vec3 a(x, 5, z), b(x, 5, z + 1), c(x + 1, 5, z), d(x + 1, 5, z + 1);
      faces.insert(faces.end(), {a, b, c, c, b, d});
    }
  for (float x = -2; x < 2; x += 1.0f) {  // facing +z
    Vec3 a(x, 5, -4), b(x + 1, 5, -4), c(x, 6, -4), d(x + 1, 6, -4);
    faces.insert(faces.end(), {a, b, c, c, b, d});
  }
  body<StaticBody3D>("ledge", Shape3D::triangle_mesh(faces), Vec3(0.0f));
  run(1);  // the world's bounds of the bodies take their contact margins
  const float r = 0.025f;
  auto probe = Shape3D::sphere(r);
  ShapeQuery q;
  q.shape = probe.get();

  // Rays down onto the big box meet its face, not a few millimetres above it.
  float worst = 0.0f;
  for (float x = -1.0f; x <= 1.0f; x += 0.0537f)
    for (float z = -1.0f; z <= 1.0f; z += 0.0619f) {
      RayResult hit = ray(Vec3(x, 0.03f, z), Vec3(x, -0.01f, z));
      ASSERT_TRUE(hit.hit);
      worst = std::max(worst, std::fabs(hit.point.y));
    }
  EXPECT_LT(worst, 1e-4f);

  // Contact pairs only for a sphere that really touches: none while it stands half a centimetre off.
  Vec3 pairs[16];
  for (float top : {0.0f, 5.0f}) {
    SCOPED_TRACE(top);
    q.transform = Transform3D(Vec3(0.5f, top + r + 0.005f, -1.5f));
    EXPECT_EQ(physics.collide_shape(q, pairs, 8), 0);
    q.transform = Transform3D(Vec3(0.5f, top + r - 0.002f, -1.5f));
    ASSERT_GE(physics.collide_shape(q, pairs, 8), 1);
    EXPECT_NEAR(pairs[1].y, top, 1e-3f);
  }

  // A sweep that starts less than a millimetre from a surface gets its first contact, not 0.
  struct Case {
    float top, gap;
    Vec3 motion;
  };
  const Case cases[] = {
      {0.0f, 1e-4f, Vec3(0, -0.01f, 0)},       {0.0f, 5e-4f, Vec3(0, -0.01f, 0)},
      {0.0f, 9e-4f, Vec3(0.02f, -0.0024f, 0)}, {5.0f, 1e-4f, Vec3(0, -0.01f, 0)},
      {5.0f, 5e-4f, Vec3(0, -0.0024f, 0.02f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top + c.gap);
    q.transform = Transform3D(Vec3(0.5f, c.top + r + c.gap, -1.5f));
    q.motion = c.motion;
    float safe = 0.0f, unsafe = 0.0f;
    ASSERT_TRUE(physics.cast_motion(q, safe, unsafe));
    EXPECT_NEAR(unsafe, c.gap / -c.motion.y, 2e-3f);
    EXPECT_LE(safe, unsafe);
    RestInfo rest;
    q.transform.origin += q.motion * unsafe;
    ASSERT_TRUE(physics.rest_info(q, rest));
    EXPECT_NEAR(rest.point.y, c.top, 1e-3f);
  }
  // Sliding along the mesh floor toward its wall, barely sinking: the wall comes first.
  q.transform = Transform3D(Vec3(0.5f, 5.0f + r + 2e-4f, -3.9f));
  q.motion = Vec3(0, -0.0002f, -0.2f);  // it would meet the floor only after 0.2 m
  float safe = 0.0f, unsafe = 0.0f;
  ASSERT_TRUE(physics.cast_motion(q, safe, unsafe));
  EXPECT_NEAR(unsafe * 0.2f, 0.1f - r, 1e-3f);
  // Moving away from the surface it stands by, a sweep meets nothing.
  q.transform = Transform3D(Vec3(0.5f, r + 2e-4f, 1.0f));
  q.motion = Vec3(0.01f, 0.01f, 0);
  ASSERT_TRUE(physics.cast_motion(q, safe, unsafe));
  EXPECT_EQ(unsafe, 1.0f);
}

TEST_F(World, ContactReportsAndAreas) {
  auto* floor = mesh_floor();
  auto* ball = body<RigidBody3D>("ball", Shape3D::sphere(0.25f), Vec3(0, 1, 0));
  ball->set_max_contacts_reported(4);
  std::vector<Node*> started, ended;
  ball->body_entered.connect([&](Node* n) { started.push_back(n); });
  ball->body_exited.connect([&](Node* n) { ended.push_back(n); });
  auto* zone = body<Area3D>("zone", Shape3D::box(Vec3(2.0f)), Vec3(0, 1.2f, 0));
  std::vector<Node*> in_zone;
  zone->body_entered.connect([&](Node* n) { in_zone.push_back(n); });

  run(60);
  ASSERT_EQ(started.size(), 1u);  // starts touching once, not every step
  EXPECT_EQ(started[0], floor);
  EXPECT_EQ(ball->colliding_bodies(), std::vector<CollisionObject3D*>{floor});
  EXPECT_EQ(in_zone, std::vector<Node*>{ball});  // the floor lies below the zone
  ball->set_linear_velocity(Vec3(0, 6, 0));
  run(10);
  EXPECT_EQ(ended, std::vector<Node*>{floor});
}

TEST_F(World, SharedAndDisabledShapes) {
  auto slab = Shape3D::box(Vec3(1, 1, 1));
  auto* a = body<StaticBody3D>("a", slab, Vec3(0, 0, 0));
  body<StaticBody3D>("b", slab, Vec3(5, 0, 0));
  EXPECT_NEAR(ray(Vec3(5, 5, 0), Vec3(5, -5, 0)).point.y, 0.5f, 1e-3f);
  slab->set_box_size(Vec3(1, 3, 1));  // both bodies grow
  EXPECT_EQ(slab->box_size(), Vec3(1, 3, 1));
  EXPECT_NEAR(ray(Vec3(0, 5, 0), Vec3(0, -5, 0)).point.y, 1.5f, 1e-3f);
  EXPECT_NEAR(ray(Vec3(5, 5, 0), Vec3(5, -5, 0)).point.y, 1.5f, 1e-3f);
  auto* cs = dynamic_cast<CollisionShape3D*>(a->get_child(0));
  cs->set_disabled(true);
  EXPECT_FALSE(ray(Vec3(0, 5, 0), Vec3(0, -5, 0)).hit);
  cs->set_disabled(false);
  a->set_physics_disabled(true);
  EXPECT_FALSE(ray(Vec3(0, 5, 0), Vec3(0, -5, 0)).hit);
  a->set_physics_disabled(false);
  EXPECT_TRUE(ray(Vec3(0, 5, 0), Vec3(0, -5, 0)).hit);
  // Faces read back as given.
  auto mesh = Shape3D::triangle_mesh(floor_faces(2));
  EXPECT_EQ(mesh->faces(), floor_faces(2));
}

// A mesh keeps its shared corners once, indexed in 16 bits while they fit and in 32 beyond: both
// read back as given and are hit where their triangles lie.
TEST_F(World, MeshesOfFewAndManyCornersReadBackAndCollide) {
  struct Case {
    int cells;   // a cells x cells grid of quads, two triangles each
    float step;  // the quads' side
  };
  for (Case c : {Case{8, 1.0f}, Case{260, 0.1f}}) {
    SCOPED_TRACE(c.cells);
    std::vector<Vec3> faces;
    auto at = [&](int i, int j) { return Vec3(float(i) * c.step, 0.05f * float((i + j) % 3), float(j) * c.step); };
    for (int j = 0; j < c.cells; ++j)
      for (int i = 0; i < c.cells; ++i) {
        faces.insert(faces.end(), {at(i, j), at(i, j + 1), at(i + 1, j)});
        faces.insert(faces.end(), {at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)});
      }
    auto mesh = Shape3D::triangle_mesh(faces);
    EXPECT_EQ(mesh->faces(), faces);
    ASSERT_EQ(mesh->triangle_count(), faces.size() / 3);
    const size_t last = faces.size() / 3 - 1;
    EXPECT_EQ(mesh->triangle(last)[2], faces.back());
    const Vec3 o(float(c.cells) * 10.0f, 0.0f, 0.0f);  // apart from the other case
    body<StaticBody3D>("grid", mesh, o);
    // Over a corner the ray meets the corner's own height.
    const Vec3 corner = at(c.cells / 2, c.cells / 2 - 1);
    EXPECT_NEAR(ray(o + corner + Vec3(0, 5, 0), o + corner - Vec3(0, 5, 0)).point.y, corner.y, 1e-4f);
  }
}

TEST_F(World, RigidBodySettings) {
  mesh_floor();
  // A frozen body hangs where it is; unfrozen it falls.
  auto* held = body<RigidBody3D>("held", Shape3D::box(Vec3(0.5f)), Vec3(0, 3, 0));
  held->set_freeze(true);
  run(30);
  EXPECT_NEAR(held->global_position().y, 3.0f, 1e-4f);
  held->set_freeze(false);
  run(120);
  EXPECT_NEAR(held->global_position().y, 0.25f, 0.03f);

  // Damping slows a body sliding in zero gravity; a free body keeps its speed.
  physics.set_gravity(Vec3(0.0f));
  auto* free_body = body<RigidBody3D>("free", Shape3D::sphere(0.2f), Vec3(0, 5, 0));
  auto* damped = body<RigidBody3D>("damped", Shape3D::sphere(0.2f), Vec3(0, 7, 0));
  free_body->set_linear_velocity(Vec3(1, 0, 0));
  damped->set_linear_velocity(Vec3(1, 0, 0));
  damped->set_damping(0.5f, 0.5f);
  run(60);
  EXPECT_NEAR(free_body->linear_velocity().x, 1.0f, 1e-3f);
  EXPECT_LT(damped->linear_velocity().x, 0.7f);

  // An impulse through the centre of mass moves without spinning; off it, the body spins.
  auto* spun = body<RigidBody3D>("spun", Shape3D::box(Vec3(1.0f)), Vec3(0, 9, 0));
  spun->set_mass(2.0f);
  spun->set_center_of_mass(Vec3(0.5f, 0, 0));
  spun->apply_impulse(Vec3(0, 0, 2), Vec3(0.5f, 0, 0));
  EXPECT_NEAR(spun->linear_velocity().z, 1.0f, 1e-4f);
  EXPECT_NEAR(glm::length(spun->angular_velocity()), 0.0f, 1e-4f);
  spun->apply_impulse(Vec3(0, 0, 2), Vec3(-0.5f, 0, 0));
  EXPECT_GT(glm::length(spun->angular_velocity()), 0.1f);
  // Its node stays where it was put until the world moves it.
  EXPECT_TRUE(approx_equal(spun->global_position(), Vec3(0, 9, 0)));
}

TEST_F(World, ContinuousCollisionStopsFastSmallBodies) {
  physics.set_gravity(Vec3(0.0f));
  body<StaticBody3D>("pane", Shape3D::box(Vec3(4, 4, 0.1f)), Vec3(0, 0, 0));
  for (bool ccd : {false, true}) {
    auto* bullet = body<RigidBody3D>("shot", Shape3D::sphere(0.05f), Vec3(ccd ? 1.0f : -1.0f, 0, -3));
    bullet->set_ccd(ccd);
    bullet->set_linear_velocity(Vec3(0, 0, 300));  // 5 m a step: far more than the pane is thick
    run(3);
    if (ccd) { EXPECT_LT(bullet->global_position().z, 0.0f); }
    else EXPECT_GT(bullet->global_position().z, 1.0f);
  }
}

TEST_F(World, ReparentedRigidBodyKeepsItsMotion) {
  physics.set_gravity(Vec3(0.0f));
  auto* b = body<RigidBody3D>("moving", Shape3D::sphere(0.2f), Vec3(0, 5, 0));
  b->set_linear_velocity(Vec3(2, 0, 0));
  run(2);
  auto* holder = tree.root()->create_child<Node3D>("holder");
  b->reparent(holder);
  EXPECT_NE(b->body_id(), 0u);
  EXPECT_NEAR(b->linear_velocity().x, 2.0f, 1e-4f);
}

TEST_F(World, BadInputIsRefusedWithALogLine) {
  auto* b = body<StaticBody3D>("b", Shape3D::box(Vec3(1.0f)), Vec3(0.0f));
  auto before = warnings.size();
  Transform3D bad(Vec3(NAN, 0, 0));
  physics.body_set_transform(b->body_id(), bad);
  EXPECT_GT(warnings.size(), before);
  EXPECT_TRUE(ray(Vec3(0, 5, 0), Vec3(0, -5, 0)).hit);
  before = warnings.size();
  auto odd = Shape3D::triangle_mesh({Vec3(0.0f), Vec3(1, 0, 0)});
  auto neg = Shape3D::sphere(-1.0f);
  EXPECT_GE(warnings.size(), before + 2);
  EXPECT_GT(neg->radius(), 0.0f);
  body<StaticBody3D>("empty", odd, Vec3(0.0f));
  EXPECT_FALSE(ray(Vec3(9, 5, 0), Vec3(9, -5, 0)).hit);
  RayQuery q;
  q.from = Vec3(INFINITY, 0, 0);
  RayResult r;
  EXPECT_FALSE(physics.ray(q, r));
}

TEST_F(World, EveryShapeKindIsHitSweptAndRestsWhereItsSizeSays) {
  mesh_floor();
  const float c = 0.35f;
  std::vector<Vec3> cube;
  for (float x : {-c, c})
    for (float y : {-c, c})
      for (float z : {-c, c}) cube.push_back(Vec3(x, y, z));
  struct Case {
    const char* what;
    std::shared_ptr<Shape3D> shape;
    float half;  // half height standing upright
    bool rests;  // stands on its own on a flat floor
    float tol;
  } cases[] = {
      {"box", Shape3D::box(Vec3(1, 0.6f, 1)), 0.3f, true, 2e-3f},
      {"sphere", Shape3D::sphere(0.4f), 0.4f, true, 2e-3f},
      {"capsule", Shape3D::capsule(0.3f, 1.6f), 0.8f, false, 2e-3f},
      {"cylinder", Shape3D::cylinder(0.4f, 1.0f), 0.5f, true, 2e-3f},
      // A hull keeps a thin margin around its points.
      {"convex hull", Shape3D::convex_hull(cube), c, true, 6e-3f},
  };
  auto probe = Shape3D::sphere(0.05f);
  float x = -8.0f;
  std::vector<std::pair<RigidBody3D*, const Case*>> falling;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_TRUE(k.shape->is_convex());
    auto* post = body<StaticBody3D>("post", k.shape, Vec3(x, 5, 0));
    RayResult r = ray(Vec3(x, 9, 0), Vec3(x, 0.5f, 0));
    ASSERT_TRUE(r.hit);
    EXPECT_EQ(r.collider, post);
    EXPECT_NEAR(r.point.y, 5 + k.half, k.tol);
    EXPECT_TRUE(approx_equal(r.normal, Vec3(0, 1, 0), 1e-2f));
    // The same shape as a query: swept down onto the floor, then overlapping it.
    ShapeQuery q;
    q.shape = k.shape.get();
    q.transform = Transform3D(Vec3(x, 10, 8));
    q.motion = Vec3(0, -10, 0);
    float safe = 0, unsafe = 0;
    ASSERT_TRUE(physics.cast_motion(q, safe, unsafe));
    EXPECT_NEAR(unsafe * 10.0f, 10.0f - k.half, k.tol + 2e-3f);
    q.transform.origin.y = k.half - 0.05f;
    ShapeResult found[4];
    EXPECT_EQ(physics.intersect_shape(q, found, 4), 1);
    q.transform.origin.y = k.half + 0.05f;
    EXPECT_EQ(physics.intersect_shape(q, found, 4), 0);
    // A small sphere sunk a millimetre into the post's top rests on it; one standing a little
    // above it does not, however near.
    ShapeQuery small;
    small.shape = probe.get();
    RestInfo rest;
    for (float gap : {-0.001f, 0.01f, 0.02f, 0.04f}) {
      small.transform = Transform3D(Vec3(x, 5 + k.half + 0.05f + gap, 0));
      EXPECT_EQ(physics.rest_info(small, rest), gap < 0.0f) << "gap " << gap;
      if (gap < 0.0f) { EXPECT_EQ(rest.collider, post); }
    }
    if (k.rests) falling.emplace_back(body<RigidBody3D>("faller", k.shape, Vec3(x, 2, -5)), &k);
    x += 4.0f;
  }
  run(180);
  for (auto& [b, k] : falling) EXPECT_NEAR(b->global_position().y, k->half, 0.03f) << k->what;
  // A capsule laid on its side is as high as it is thick.
  auto* log = body<StaticBody3D>("log", Shape3D::capsule(0.3f, 1.6f), Vec3(0, 5, 30));
  log->set_rotation_euler(Vec3(0, 0, PI / 2));
  EXPECT_NEAR(ray(Vec3(0.4f, 9, 30), Vec3(0.4f, 0.5f, 30)).point.y, 5.3f, 2e-3f);
  EXPECT_FALSE(ray(Vec3(0, 9, 30.4f), Vec3(0, 0.5f, 30.4f)).collider == log);
}

TEST_F(World, ContactReportsKeepTheirCapAndAreasTellEntryExitAndMask) {
  mesh_floor();
  // A box resting on the floor against a wall: two touching bodies, reports capped at one.
  body<StaticBody3D>("wall", Shape3D::box(Vec3(0.2f, 2, 2)), Vec3(0.6f, 1, 0));
  auto* box = body<RigidBody3D>("box", Shape3D::box(Vec3(1.0f)), Vec3(0, 0.52f, 0));
  box->set_max_contacts_reported(1);
  box->set_linear_velocity(Vec3(1, 0, 0));
  run(30);
  EXPECT_EQ(box->colliding_bodies().size(), 1u);
  box->set_max_contacts_reported(4);
  box->set_linear_velocity(Vec3(1, 0, 0));
  run(5);
  EXPECT_EQ(box->colliding_bodies().size(), 2u);

  // An area that watches layer 2 only: a body on layer 1 passes unseen.
  auto* zone = body<Area3D>("zone", Shape3D::box(Vec3(2.0f)), Vec3(10, 1, 0), 0, 2);
  std::vector<Node*> in, out;
  zone->body_entered.connect([&](Node* n) { in.push_back(n); });
  zone->body_exited.connect([&](Node* n) { out.push_back(n); });
  physics.set_gravity(Vec3(0.0f));
  auto* seen = body<RigidBody3D>("seen", Shape3D::sphere(0.2f), Vec3(7, 1, 0), 2, 0);
  auto* unseen = body<RigidBody3D>("unseen", Shape3D::sphere(0.2f), Vec3(7, 1.5f, 0), 1, 0);
  seen->set_linear_velocity(Vec3(3, 0, 0));
  unseen->set_linear_velocity(Vec3(3, 0, 0));
  run(40);  // 2 m: inside
  EXPECT_EQ(in, std::vector<Node*>{seen});
  EXPECT_EQ(zone->overlapping_bodies(), std::vector<CollisionObject3D*>{seen});
  EXPECT_TRUE(out.empty());
  run(60);  // 3 m further: out the far side
  EXPECT_EQ(out, std::vector<Node*>{seen});
  EXPECT_TRUE(zone->overlapping_bodies().empty());
  // A body freed inside the area leaves it, told as it goes, and leaves no dangling entry.
  seen->set_linear_velocity(Vec3(-3, 0, 0));
  run(40);
  ASSERT_EQ(in.size(), 2u);
  seen->queue_free();
  run(2);
  EXPECT_EQ(out, (std::vector<Node*>{seen, seen}));  // compared as addresses only: it is gone now
  EXPECT_TRUE(zone->overlapping_bodies().empty());
  // The same for a body that something was touching.
  physics.set_gravity(Vec3(0, -9.8f, 0));
  auto* ball = body<RigidBody3D>("ball", Shape3D::sphere(0.2f), Vec3(-5, 0.2f, 0));
  ball->set_max_contacts_reported(2);
  auto* slab = body<StaticBody3D>("slab", Shape3D::box(Vec3(1, 0.1f, 1)), Vec3(-5, -0.05f, 0));
  std::vector<Node*> left;
  ball->body_exited.connect([&](Node* n) { left.push_back(n); });
  run(20);
  ASSERT_EQ(ball->colliding_bodies().size(), 2u);  // the slab and the floor
  slab->queue_free();
  run(1);
  EXPECT_EQ(left, std::vector<Node*>{slab});
}

TEST_F(World, ColliderMetasAreReadFromWhatEveryQueryNames) {
  auto* rock = body<StaticBody3D>("rock", Shape3D::box(Vec3(2, 1, 2)), Vec3(0, 0.5f, 0), 1 | 4096);
  rock->set_meta("surface", std::string("stone"));
  rock->set_meta("slip", 0.25);
  rock->set_meta("climbable", true);
  auto probe = Shape3D::sphere(0.1f);
  ShapeQuery q;
  q.shape = probe.get();
  q.transform = Transform3D(Vec3(0, 1.05f, 0));
  RestInfo rest;
  ASSERT_TRUE(physics.rest_info(q, rest));
  ShapeResult found[2];
  ASSERT_EQ(physics.intersect_shape(q, found, 2), 1);
  RayResult r = ray(Vec3(0, 3, 0), Vec3(0, 0, 0), 4096);
  for (CollisionObject3D* c : {rest.collider, found[0].collider, r.collider}) {
    ASSERT_EQ(c, rock);
    EXPECT_EQ(c->get_meta_string("surface"), "stone");
    EXPECT_DOUBLE_EQ(c->get_meta_number("slip"), 0.25);
    EXPECT_TRUE(c->get_meta_bool("climbable"));
  }
  // A body without them reads the rig's defaults.
  auto* plain = body<StaticBody3D>("plain", Shape3D::box(Vec3(1.0f)), Vec3(5, 0.5f, 0));
  EXPECT_EQ(ray(Vec3(5, 3, 0), Vec3(5, 0, 0)).collider, plain);
  EXPECT_FALSE(plain->has_meta("slip"));
  EXPECT_FALSE(plain->get_meta_bool("climbable"));
  EXPECT_EQ(plain->get_meta_string("surface"), "");
}

TEST_F(World, ATeleportedCodeMovedBodyDoesNotFlingWhatItLandsBeside) {
  mesh_floor();
  auto* crate = body<RigidBody3D>("crate", Shape3D::box(Vec3(0.5f)), Vec3(5, 0.25f, 0));
  run(30);
  ASSERT_LT(glm::length(crate->linear_velocity()), 0.05f);
  for (BodyKind kind : {BodyKind::Kinematic, BodyKind::Character}) {
    CollisionObject3D* mover =
        kind == BodyKind::Kinematic
            ? static_cast<CollisionObject3D*>(body<KinematicBody3D>("mover", Shape3D::box(Vec3(0.5f)), Vec3(-40, 0.25f, 0)))
            : static_cast<CollisionObject3D*>(body<CharacterBody3D>("player", Shape3D::box(Vec3(0.5f)), Vec3(-40, 0.25f, 0)));
    run(2);
    // Put down just touching the crate's side, 45 m from where it stood last step.
    mover->set_position(Vec3(5 - 0.5f, 0.25f, 0));
    run(3);
    EXPECT_LT(glm::length(crate->linear_velocity()), 0.5f) << (kind == BodyKind::Kinematic ? "kinematic" : "character");
    mover->queue_free();
    run(30);
    crate->set_position(Vec3(5, 0.25f, 0));
    crate->set_linear_velocity(Vec3(0.0f));
    run(10);
  }
}

TEST_F(World, ResizedShapesKeepTheirHandleAndTakeTheirNewSize) {
  mesh_floor();
  struct Case {
    const char* what;
    std::shared_ptr<Shape3D> shape;
    std::function<void(Shape3D&)> resize;
    float half;  // half height after the resize
  } cases[] = {
      {"box", Shape3D::box(Vec3(1.0f)), [](Shape3D& s) { s.set_box_size(Vec3(0.6f, 1.6f, 0.6f)); }, 0.8f},
      {"sphere", Shape3D::sphere(0.5f), [](Shape3D& s) { s.set_radius(0.3f); }, 0.3f},
      {"capsule radius", Shape3D::capsule(0.3f, 1.6f), [](Shape3D& s) { s.set_radius(0.2f); }, 0.8f},
      {"capsule height", Shape3D::capsule(0.3f, 1.6f), [](Shape3D& s) { s.set_height(1.0f); }, 0.5f},
      {"cylinder", Shape3D::cylinder(0.4f, 1.0f), [](Shape3D& s) {
         s.set_radius(0.25f);
         s.set_height(2.0f);
       }, 1.0f},
  };
  float x = -8.0f;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* post = body<StaticBody3D>("post", c.shape, Vec3(x, 5, 0));
    const void* handle = c.shape->handle();
    c.resize(*c.shape);
    EXPECT_EQ(c.shape->handle(), handle);
    RayResult r = ray(Vec3(x, 9, 0), Vec3(x, 0.5f, 0));
    ASSERT_EQ(r.collider, post);
    EXPECT_NEAR(r.point.y, 5 + c.half, 2e-3f);
    ShapeQuery q;
    q.shape = c.shape.get();
    q.transform = Transform3D(Vec3(x, 10, 8));
    q.motion = Vec3(0, -10, 0);
    float safe = 0, unsafe = 0;
    ASSERT_TRUE(physics.cast_motion(q, safe, unsafe));
    EXPECT_NEAR(unsafe * 10.0f, 10.0f - c.half, 4e-3f);
    x += 4.0f;
  }
  // The capsule's sides moved in with its radius.
  auto thin = Shape3D::capsule(0.3f, 1.6f);
  body<StaticBody3D>("thin", thin, Vec3(0, 5, 20));
  thin->set_radius(0.1f);
  body<StaticBody3D>("fresh", Shape3D::capsule(0.1f, 1.6f), Vec3(0, 5, 30));
  float fresh = ray(Vec3(-2, 5, 30), Vec3(0, 5, 30)).point.x;
  // Side rays on capsules land a few millimetres out (the library's ray tolerance); the same as new.
  EXPECT_NEAR(ray(Vec3(-2, 5, 20), Vec3(0, 5, 20)).point.x, fresh, 1e-4f);
  EXPECT_NEAR(fresh, -0.1f, 5e-3f);
}

// A body under an evenly scaled node (a card popping open, a rig of another size) is hit where its
// scaled shapes are drawn, convex and triangle shapes alike, offset shapes standing out by the scale,
// and follows the scale as it changes; shared shapes stay their own size on the other bodies. An
// uneven scale cannot reach the shapes: it is named once and the shapes keep their size.
TEST_F(World, AnEvenlyScaledBodyIsHitAtItsScaledSize) {
  struct Case {
    const char* what;
    std::shared_ptr<Shape3D> shape;
    Vec3 offset;  // of the shape in its body
    float half;   // half height at scale 1
  } cases[] = {
      {"box", Shape3D::box(Vec3(1.0f)), Vec3(0.0f), 0.5f},
      {"offset sphere", Shape3D::sphere(0.5f), Vec3(0.0f, 1.0f, 0.0f), 0.5f},
      {"triangle floor", Shape3D::triangle_mesh(floor_faces(1.0f), true), Vec3(0.0f), 0.0f},
  };
  float x = -8.0f;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto holder = std::make_unique<Node3D>("card");
    holder->set_position(Vec3(x, 5, 0));
    auto* card = tree.root()->add_child(std::move(holder));
    auto* b = card->create_child<StaticBody3D>("button");
    b->create_child<CollisionShape3D>("shape", c.shape)->set_position(c.offset);
    // The same shape on an unscaled body beside it.
    auto* plain = body<StaticBody3D>("plain", c.shape, Vec3(x, 5, 20));
    auto* plain_shape = dynamic_cast<CollisionShape3D*>(plain->get_child(0));
    ASSERT_NE(plain_shape, nullptr);
    plain_shape->set_position(c.offset);
    for (float s : {1.0f, 1.09f, 0.3f, 2.0f}) {
      SCOPED_TRACE(s);
      card->set_scale(Vec3(s));
      RayResult r = ray(Vec3(x, 12, 0), Vec3(x, 0.5f, 0));
      ASSERT_EQ(r.collider, b);
      EXPECT_NEAR(r.point.y, 5 + (c.offset.y + c.half) * s, 3e-3f);
      RayResult p = ray(Vec3(x, 12, 20), Vec3(x, 0.5f, 20));
      ASSERT_EQ(p.collider, plain);
      EXPECT_NEAR(p.point.y, 5 + c.offset.y + c.half, 3e-3f);
    }
    x += 6.0f;
  }
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  auto holder = std::make_unique<Node3D>("stretched");
  holder->set_position(Vec3(0, 5, -20));
  auto* stretched = tree.root()->add_child(std::move(holder));
  stretched->set_scale(Vec3(1.0f, 3.0f, 1.0f));
  auto* b = stretched->create_child<StaticBody3D>("crate");
  b->create_child<CollisionShape3D>("shape", Shape3D::box(Vec3(1.0f)));
  RayResult r = ray(Vec3(0, 12, -20), Vec3(0, 0.5f, -20));
  ASSERT_EQ(r.collider, b);
  EXPECT_NEAR(r.point.y, 5.5f, 3e-3f);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("/root/stretched/crate"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("unevenly"), std::string::npos) << warnings[0];
}
