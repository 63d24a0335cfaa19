// Cliff Cove's ground: the shared terrain functions, the heights of the beach, the pad, both
// terraces, the knoll, the ridge, the stack and the border, the surfaces and the collision grid, and
// the cove in the real main scene, solid where its heights say and clear of every sandbar.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/physics/static_body_3d.h"
#include "player/spawn_guard.h"
#include "tests/program/hub_session.h"
#include "world/islands/near/cove_terrain.h"
#include "world/islands/near/rope_bridge.h"
#include "world/islands/near/sandbars.h"

using namespace vt;
using namespace vt::testing;

TEST(CoveTerrain, HeightsOfEachPlace) {
  const struct {
    const char* place;
    float x, z, want, tol;
  } cases[] = {
      {"beach crest", 0.0f, 4.0f, 1.8f, 1e-4f},      {"house pad", -7.5f, 10.0f, 1.75f, 1e-4f},
      {"lower terrace", 4.5f, -5.2f, 8.0f, 1e-4f},   {"upper terrace", -15.5f, -8.0f, 15.0f, 1e-4f},
      {"sea stack", -15.5f, 4.5f, 13.0f, 1e-4f},     {"knoll", -16.0f, -16.5f, 18.454f, 2e-3f},
      {"back ridge", 0.0f, -16.0f, 13.5f, 1e-4f},    {"beach cut", 1.5f, -3.0f, 1.8f, 1e-4f},
      {"west border", -32.0f, 0.0f, -3.0f, 1e-5f},   {"east border", 40.0f, 0.0f, -3.0f, 1e-5f},
      {"1 m in", -31.0f, 10.0f, -1.4f, 1e-4f},
  };
  for (const auto& c : cases) EXPECT_NEAR(TimmyIsland::ground_y(c.x, c.z), c.want, c.tol) << c.place;
  // Round the whole border the ground lies at the sea floor and rises at most 1.6 m a metre inward.
  for (float t = 0.0f; t <= 1.0f; t += 1.0f / 64.0f)
    for (float in : {0.0f, 1.0f, 2.0f}) {
      const float x = -32.0f + 72.0f * t, z = -32.0f + 68.0f * t;
      for (const Vec2 p : {Vec2(x, -32.0f + in), Vec2(x, 36.0f - in), Vec2(-32.0f + in, z), Vec2(40.0f - in, z)}) {
        const float y = TimmyIsland::ground_y(p.x, p.y);
        if (in == 0.0f) EXPECT_EQ(y, -3.0f) << p.x << ", " << p.y;
        EXPECT_LE(y, -3.0f + 1.6f * in + 1e-4f) << p.x << ", " << p.y;
      }
    }
}

TEST(CoveTerrain, TheSharedFunctionsJoinSmoothly) {
  // The shelf's two pieces meet at d = 0.6 with the same value and slope.
  const float k = 1.0f, e = 1e-3f;
  EXPECT_NEAR(TimmyIsland::_shelf(0.6f - e, 0.0f, k), -0.3f + e, 2e-3f);
  EXPECT_NEAR(TimmyIsland::_shelf(0.6f + e, 0.0f, k), -0.3f - e, 2e-3f);
  EXPECT_EQ(TimmyIsland::_shelf(-1.0f, 5.0f, 3.0f), 5.0f);
  for (float gap : {1.2f, 2.0f, -1.2f, -5.0f}) EXPECT_FLOAT_EQ(TimmyIsland::_smax(3.0f + gap, 3.0f), std::max(3.0f + gap, 3.0f));
  EXPECT_GT(TimmyIsland::_smax(3.0f, 3.0f), 3.0f) << "blended over the width";
  const TimmyIsland::Rect r{-18.0f, -18.0f, 32.0f, 15.0f};
  EXPECT_NEAR(TimmyIsland::_rect(-2.0f, -10.5f, r), -7.5f, 1e-5f) << "minus half the smaller side at the centre";
  EXPECT_NEAR(TimmyIsland::_rect(14.0f + 3.0f, -10.5f, r), 3.0f, 1e-5f);
}

TEST(CoveTerrain, SurfacesShareVerticesAndTheColliderFollowsTheHeights) {
  auto surf = TimmyIsland::surfaces();
  size_t tris = 0;
  for (const char* kind : {"sand", "grass", "rock"}) {
    SCOPED_TRACE(kind);
    const MeshArrays& a = surf[kind];
    ASSERT_FALSE(a.indices.empty());
    tris += a.indices.size() / 3;
    EXPECT_LE(a.positions.size(), size_t(73 * 69));
    for (size_t t = 0; t + 2 < a.indices.size(); t += 3) {
      const Vec3 &p = a.positions[a.indices[t]], &q = a.positions[a.indices[t + 1]], &s = a.positions[a.indices[t + 2]];
      ASSERT_GT(glm::cross(q - p, s - p).y, 0.0f) << "faces look up";
    }
  }
  EXPECT_LT(tris, size_t(72 * 68 * 2)) << "cells under the sea floor are left out";
  const auto faces = TimmyIsland::collision_faces();
  EXPECT_EQ(faces.size(), size_t(72 * 72 * 2 * 3));
  for (const Vec3& p : faces)
    EXPECT_NEAR(p.y, p.z > 36.0f ? -3.0f : TimmyIsland::ground_y(p.x, p.z), 1e-5f);
}

namespace {
struct CoveHub : HubSession {};
}  // namespace

TEST_F(CoveHub, TheCoveStandsOffTheHubSolidAndClearOfTheSandbars) {
  auto* cove = dynamic_cast<TimmyIsland*>(main->find_child("CliffCove", false));
  ASSERT_NE(cove, nullptr);
  ASSERT_NE(cove->body, nullptr);
  EXPECT_TRUE(cove->body->is_in_group(SpawnGuard::GROUND));
  EXPECT_LE(glm::length(cove->global_position() - TimmyIsland::POS), 1e-3f);
  // The dock runs out along cove +z, toward the hub.
  EXPECT_LT(cove->global_transform().basis.xform(Vec3(0, 0, 1)).x, -0.99f);
  const struct {
    const char* place;
    float x, z;
  } places[] = {{"beach", 0.0f, 4.0f}, {"lower terrace", 4.5f, -5.2f}, {"upper terrace", -15.5f, -8.0f}, {"stack", -15.5f, 4.5f}};
  for (const auto& c : places) {
    SCOPED_TRACE(c.place);
    const Vec3 w = TimmyIsland::to_world(Vec3(c.x, 0, c.z));
    RayQuery q;
    q.from = w + Vec3(0, 40, 0);
    q.to = w - Vec3(0, 10, 0);
    RayResult hit;
    ASSERT_TRUE(PhysicsServer::get()->ray(q, hit));
    EXPECT_EQ(hit.collider, cove->body);
    EXPECT_NEAR(hit.point.y, TimmyIsland::ground_y(c.x, c.z), 0.35f) << "on the 1 m grid";
  }
  auto* s = dynamic_cast<IslandStreamer*>(main->islands);
  ASSERT_NE(s, nullptr);
  for (SandbarEntry* b : s->sandbars()) {
    const float gap = std::hypot(b->pos.x - TimmyIsland::POS.x, b->pos.z - TimmyIsland::POS.z);
    EXPECT_GT(gap, b->radius * IslandStreamer::SKIRT + 40.0f * std::sqrt(2.0f)) << b->name << " lies clear of the cove";
  }
}

TEST_F(CoveHub, APlayerStandsOnTheSwayingBridgeCarriedWithItsDeckAndWalksAcross) {
  auto* cove = dynamic_cast<TimmyIsland*>(main->find_child("CliffCove", false));
  ASSERT_NE(cove, nullptr);
  RopeBridge* bridge = cove->bridge;
  ASSERT_NE(bridge, nullptr);
  EXPECT_FALSE(bridge->active()) << "off while the player is at the hub";
  auto world = [](const Vec3& c) { return TimmyIsland::to_world(c); };
  // On the upper terrace by the bridge's end: near, so the bridge runs.
  p->teleport(world(TimmyIsland::BRIDGE_A + Vec3(0.0f, 1.0f, -2.0f)));
  steps(30);
  ASSERT_EQ(cove->state, "near");
  ASSERT_TRUE(bridge->active());
  // Dropped at mid-span: the deck takes the weight and settles, the player riding it down.
  p->teleport(world(bridge->deck(0.5f) + Vec3(0.0f, 1.2f, 0.0f)));
  steps(60 * 8);
  ASSERT_TRUE(bridge->on_bridge) << tail();
  EXPECT_TRUE(p->on_floor());
  EXPECT_NEAR(bridge->q[0], RopeBridge::WEIGHT, 0.03f) << "settled under the player's weight";
  const float above = p->global_position().y - world(bridge->deck(0.5f)).y;
  EXPECT_GT(above, -0.3f);
  EXPECT_LT(above, 1.3f);
  // Walking on toward the stack at the desk: over the planks and off the far end on the stack's top.
  const Vec3 ahead = world(TimmyIsland::BRIDGE_B) - p->global_position();
  p->look_yaw = std::atan2(-ahead.x, -ahead.z);
  hub_key(Key::W, true);
  float lowest = 1e9f;
  int n = 0;
  for (; n < 60 * 30; ++n) {
    steps(1);
    const float s = bridge->span_of(TimmyIsland::to_cove(p->global_position()));
    if (s >= 1.0f) break;
    if (s > 0.0f) lowest = std::min(lowest, p->global_position().y - world(bridge->deck(s)).y);
  }
  hub_key(Key::W, false);
  ASSERT_LT(n, 60 * 30) << "reached the stack";
  EXPECT_GT(lowest, -0.3f) << "never fell through the deck";
  steps(60);
  EXPECT_NEAR(p->global_position().y, TimmyIsland::STACK, 2.5f) << "on the stack's top";
}
