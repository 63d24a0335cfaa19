// One physics step of a small scene, and the queries the player's hands issue many times a step.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/rigid_body_3d.h"
#include "engine/physics/static_body_3d.h"
#include "player/arm_swing_locomotion.h"
#include "player/physics_solver_world.h"
#include "player/monke_player.h"
#include "engine/xr/xr_server.h"

using namespace vt;

// Heap allocations made by this process, so a benchmark can report how many one step makes.
static std::atomic<long> g_allocs{0};
void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced new takes its memory from malloc, so free is the right release; the compiler
// cannot see that the two replacements belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

float terrain_height(float x, float z) { return 0.3f * std::sin(x * 0.7f) * std::cos(z * 0.5f); }

std::vector<Vec3> terrain(int cells, float size) {
  std::vector<Vec3> f;
  float step = size / cells;
  auto h = terrain_height;
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j) {
      float x = -size / 2 + i * step, z = -size / 2 + j * step;
      Vec3 a(x, h(x, z), z), b(x, h(x, z + step), z + step), c(x + step, h(x + step, z), z),
          d(x + step, h(x + step, z + step), z + step);
      f.insert(f.end(), {a, b, c, c, b, d});
    }
  return f;
}

// Where a hand sphere of radius r rests on the terrain mesh's faces (not on the smooth function)
// above (x, z): the face's height there plus r along its slope.
float rest_height(float x, float z, float r, int cells = 40, float size = 80.0f) {
  float step = size / cells;
  float gx = (x + size / 2) / step, gz = (z + size / 2) / step;
  float x0 = std::floor(gx) * step - size / 2, z0 = std::floor(gz) * step - size / 2;
  float u = gx - std::floor(gx), v = gz - std::floor(gz);
  float ha = terrain_height(x0, z0), hb = terrain_height(x0, z0 + step), hc = terrain_height(x0 + step, z0),
        hd = terrain_height(x0 + step, z0 + step);
  float h, dx, dz;  // height and slopes of the face under the point
  if (u + v <= 1.0f) {
    h = ha + u * (hc - ha) + v * (hb - ha);
    dx = (hc - ha) / step;
    dz = (hb - ha) / step;
  } else {
    h = hd + (1.0f - u) * (hb - hd) + (1.0f - v) * (hc - hd);
    dx = (hd - hb) / step;
    dz = (hd - hc) / step;
  }
  return h + r * std::sqrt(1.0f + dx * dx + dz * dz);
}

struct Scene {
  SceneTree tree;
  PhysicsServer physics{&tree};
  std::vector<RigidBody3D*> bodies;
  explicit Scene(int rigid) {
    auto ground = std::make_unique<StaticBody3D>("ground");
    ground->create_child<CollisionShape3D>("mesh", Shape3D::triangle_mesh(terrain(40, 80.0f)));
    tree.root()->add_child(std::move(ground));
    for (int i = 0; i < 6; ++i) {
      auto box = std::make_unique<StaticBody3D>("crate");
      box->set_position(Vec3(-10 + 4 * i, 1, 3));
      box->create_child<CollisionShape3D>("box", Shape3D::box(Vec3(2.0f)));
      tree.root()->add_child(std::move(box));
    }
    for (int i = 0; i < rigid; ++i) {
      auto b = std::make_unique<RigidBody3D>("rigid");
      b->set_position(Vec3(-8 + (i % 8) * 2.0f, 2 + (i / 8) * 1.5f, -4));
      b->create_child<CollisionShape3D>("s", i % 2 ? Shape3D::sphere(0.4f) : Shape3D::box(Vec3(0.6f)));
      bodies.push_back(tree.root()->add_child(std::move(b)));
    }
  }
};

void BM_StepSmallScene(benchmark::State& st) {
  Scene s((int)st.range(0));
  for (int i = 0; i < 30; ++i) s.physics.step(1.0f / 90.0f);
  for (auto _ : st) {
    // Keep the bodies awake and moving so every step does full work.
    for (auto* b : s.bodies) b->set_sleeping(false);
    s.physics.step(1.0f / 90.0f);
  }
}
BENCHMARK(BM_StepSmallScene)->Arg(0)->Arg(8)->Arg(32);

void BM_RayDown(benchmark::State& st) {
  Scene s(0);
  RayQuery q;
  q.mask = 1;
  RayResult r;
  float x = 0;
  for (auto _ : st) {
    x = x > 30 ? -30 : x + 0.37f;
    q.from = Vec3(x, 3, 0.5f);
    q.to = Vec3(x, -3, 0.5f);
    benchmark::DoNotOptimize(s.physics.ray(q, r));
  }
}
BENCHMARK(BM_RayDown);

void BM_HandSphereCastAndRest(benchmark::State& st) {
  Scene s(0);
  auto sphere = Shape3D::sphere(0.025f);
  ShapeQuery q;
  q.shape = sphere.get();
  q.mask = 1;
  RestInfo rest;
  float x = 0;
  for (auto _ : st) {
    x = x > 30 ? -30 : x + 0.37f;
    q.transform = Transform3D(Vec3(x, 0.6f, 0.5f));
    q.motion = Vec3(0.05f, -1.0f, 0.0f);
    float safe, unsafe;
    s.physics.cast_motion(q, safe, unsafe);
    q.transform.origin += q.motion * unsafe;
    benchmark::DoNotOptimize(s.physics.rest_info(q, rest));
  }
}
BENCHMARK(BM_HandSphereCastAndRest);

void BM_CollideShapePairs(benchmark::State& st) {
  Scene s(0);
  auto sphere = Shape3D::sphere(0.015f);
  ShapeQuery q;
  q.shape = sphere.get();
  q.mask = 1;
  Vec3 pairs[16];
  float x = 0;
  for (auto _ : st) {
    x = x > 30 ? -30 : x + 0.37f;
    q.transform = Transform3D(Vec3(x, 0.0f, 0.5f));
    benchmark::DoNotOptimize(s.physics.collide_shape(q, pairs, 8));
  }
}
BENCHMARK(BM_CollideShapePairs);

// One locomotion step with both hands pressing and sliding on the terrain: every query the rig's
// hands and head make in a physics step.
void BM_LocomotionStepHandsOnTerrain(benchmark::State& st) {
  Scene s(0);
  PhysicsSolverWorld world(1);
  ArmSwingLocomotion loco;
  loco.world = &world;
  loco.minimum_raycast_distance = 0.025f;
  Vec3 body(0, 1.2f, 0);
  std::array<Vec3, 2> rest = {Vec3(-0.3f, 0.35f, -0.3f), Vec3(0.3f, 0.35f, -0.3f)};
  loco.reset(rest);
  int i = 0;
  long allocs0 = g_allocs.load();
  for (auto _ : st) {
    // The real hands sweep back and forth through the ground, as when paddling along.
    float phase = 0.05f * (float)(i++ % 40);
    Vec3 swing(0, -0.4f, 0.6f * (phase - 1.0f));
    StepResult r = loco.step(body, {body + rest[0] - Vec3(0, 1.2f, 0) + swing, body + rest[1] - Vec3(0, 1.2f, 0) + swing},
                             body, 1.0f / 90.0f);
    body += r.move;
    if (glm::length(body) > 20.0f) {
      body = Vec3(0, 1.2f, 0);
      loco.reset(rest);
    }
    benchmark::DoNotOptimize(r);
  }
  st.counters["allocs_per_step"] = i ? double(g_allocs.load() - allocs0) / i : 0.0;
}
BENCHMARK(BM_LocomotionStepHandsOnTerrain);

// One whole physics step of the player rig standing on the terrain with both hands on the ground
// (solver, grips, swimming, gravity, friction and slide, the guard and the stuck rescue), driven by
// simulated controllers that paddle back and forth on the ground.
void BM_RigStepHandsOnGround(benchmark::State& st) {
  Scene s(0);
  s.tree.set_physics_ticks_per_second(90);
  XRServer xr(&s.tree);
  xr.add_simulated_trackers();
  const Vec3 head(0, 1.6f, 0);
  xr.tracker("head")->set_pose("default", Transform3D(head));
  auto* rig = s.tree.root()->add_child(std::make_unique<MonkePlayer>());
  auto hands = [&](float z) {
    // The real hands reach 0.75 m below the head beside the body; their heights differ as the
    // ground under them does, as a player keeps both hands down on uneven ground.
    const Vec3 body = rig->global_position();
    const char* names[2] = {"left_hand", "right_hand"};
    Vec3 at[2] = {body + Vec3(-0.3f, 0, z), body + Vec3(0.3f, 0, z)};
    float rest[2], mean = 0.0f;
    for (int h = 0; h < 2; ++h) mean += 0.5f * (rest[h] = rest_height(at[h].x, at[h].z, MonkePlayer::HAND_RADIUS));
    for (int h = 0; h < 2; ++h) {
      at[h].y = body.y - 0.75f + rest[h] - mean;
      xr.tracker(names[h])->set_pose("aim", Transform3D(head + at[h] - body));
    }
  };
  rig->set_position(Vec3(0, 1.0f, 0));
  hands(-0.3f);
  rig->make_vr();
  for (int i = 0; i < 30; ++i) {
    hands(-0.3f);
    s.tree.step(1.0 / 90.0);
  }
  int i = 0, both = 0;
  for (auto _ : st) {
    // Back and forth by 15 cm, slower than a push-off (which would throw the body off the hands).
    float phase = std::fabs(float(i++ % 80) - 40.0f) / 40.0f;
    hands(-0.3f + 0.15f * phase);
    s.tree.step(1.0 / 90.0);
    both += rig->loco.touching[0] && rig->loco.touching[1];
    if (glm::length(rig->global_position()) > 20.0f) rig->teleport(Vec3(0, 1.0f, 0));
  }
  benchmark::DoNotOptimize(rig->global_position());
  // Share of steps with both hands on the ground, to show the scenario holds.
  st.counters["both_down"] = i ? double(both) / i : 0.0;
}
BENCHMARK(BM_RigStepHandsOnGround);

// A whole rig step while the player stands still on both hands pressed on level ground: the tracked
// hands tremble by a millimetre, so every step is solved (none is stale) and both hands stay down.
void BM_RigStepHandsPressedStill(benchmark::State& st) {
  SceneTree tree;
  PhysicsServer physics{&tree};
  tree.set_physics_ticks_per_second(90);
  auto ground = std::make_unique<StaticBody3D>("ground");
  const float h = 20.0f;
  Vec3 a(-h, 0, -h), b(-h, 0, h), c(h, 0, -h), d(h, 0, h);
  ground->create_child<CollisionShape3D>("mesh", Shape3D::triangle_mesh({a, b, c, c, b, d}));
  tree.root()->add_child(std::move(ground));
  XRServer xr(&tree);
  xr.add_simulated_trackers();
  const Vec3 head(0, 1.6f, 0);
  xr.tracker("head")->set_pose("default", Transform3D(head));
  auto hands = [&](const Vec3& rel) {
    xr.tracker("left_hand")->set_pose("aim", Transform3D(head + rel + Vec3(-0.3f, 0, 0)));
    xr.tracker("right_hand")->set_pose("aim", Transform3D(head + rel + Vec3(0.3f, 0, 0)));
  };
  auto* rig = tree.root()->add_child(std::make_unique<MonkePlayer>());
  rig->set_position(Vec3(0, 1.0f, 0));
  hands(Vec3(0, -0.6f, 0));
  rig->make_vr();
  for (int i = 0; i < 60; ++i) tree.step(1.0 / 90.0);
  int i = 0, both = 0;
  long allocs0 = g_allocs.load();
  for (auto _ : st) {
    hands(Vec3(0, -0.6f - 0.001f * float(i++ % 2), 0));
    tree.step(1.0 / 90.0);
    both += rig->loco.touching[0] && rig->loco.touching[1];
  }
  benchmark::DoNotOptimize(rig->global_position());
  st.counters["both_down"] = i ? double(both) / i : 0.0;
  st.counters["allocs_per_step"] = i ? double(g_allocs.load() - allocs0) / i : 0.0;
}
BENCHMARK(BM_RigStepHandsPressedStill);

}  // namespace

BENCHMARK_MAIN();
