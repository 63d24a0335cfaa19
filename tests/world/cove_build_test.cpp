// What stands on Cliff Cove's ground: the woodwork's stairs, the palms' and chests' spots, the rocks,
// the split into pieces, the near and hidden switch, and the cove built whole in the real main scene
// (its bodies where the player stands, its houses, keyed palms, chests, proxy, base and grass).
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/physics/static_body_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "player/spawn_guard.h"
#include "tests/program/hub_session.h"
#include "world/islands/near/cove_terrain.h"
#include "world/islands/near/rope_bridge.h"
#include "world/islands/near/timmy.h"
#include "world/lod/island_lod.h"
#include "world/loot/chest.h"
#include "world/nature/grass_field.h"
#include "world/town/npc.h"
#include "world/trees/chop_tree.h"

using namespace vt;
using namespace vt::testing;

namespace {

// The stair boxes: between the stringers' inner faces, below the lower terrace.
std::vector<TimmyIsland::WoodBox> stair_boxes(const std::vector<TimmyIsland::WoodBox>& all) {
  std::vector<TimmyIsland::WoodBox> out;
  for (const auto& b : all)
    if (std::abs(b.centre.x - 7.25f) < 1e-3f && std::abs(b.size.x - 2.34f) < 1e-3f) out.push_back(b);
  return out;
}

}  // namespace

TEST(CoveBuild, TheStairsClimbToTheTerraceAndTheTopStepMeetsTheGround) {
  TimmyIsland cove;
  const auto boxes = stair_boxes(cove.woodwork());
  // Per step: its tread (1.05 m deep) and, where there is room, its riser (0.1 m deep).
  std::map<int, std::vector<TimmyIsland::WoodBox>> by_step;
  for (const auto& b : boxes) by_step[int(std::lround(10.05f - (b.centre.z + b.size.z / 2.0f)))].push_back(b);
  const struct {
    int k;
    float tread_lo, tread_hi;
    bool riser;
  } cases[] = {
      {0, 1.8f, 2.0f, true},
      {6, 4.8f, 5.0f, true},
      // On the analytic ground the top step's floor (8.04) lies above its top: a 4 cm box between.
      {12, 8.0f, 8.04f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    auto it = by_step.find(c.k);
    ASSERT_NE(it, by_step.end());
    const auto& tread = it->second.front();
    EXPECT_NEAR(tread.size.z, 1.05f, 1e-4f);
    EXPECT_NEAR(tread.centre.y - tread.size.y / 2, c.tread_lo, 2e-3f);
    EXPECT_NEAR(tread.centre.y + tread.size.y / 2, c.tread_hi, 2e-3f);
    EXPECT_EQ(it->second.size() == 2, c.riser);
  }
  EXPECT_EQ(by_step.size(), 13u);
  // Every tread stands on or above the ground under it.
  for (const auto& b : boxes) EXPECT_GE(b.centre.y + b.size.y / 2, cove.ground_at(b.centre.x, b.centre.z) - 1e-3f);
}

TEST(CoveBuild, PalmsAndChestsStandWhereTheTablesPutThem) {
  TimmyIsland cove;
  // The analytic ground is at least 1.1 m under every palm's table spot, so none moves.
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const Vec3 want = TimmyIsland::PALMS[size_t(k)];
    const Vec3 at = cove.palm_spot(k);
    EXPECT_GE(cove.ground_at(want.x, want.z), 1.1f);
    EXPECT_FLOAT_EQ(at.x, want.x);
    EXPECT_FLOAT_EQ(at.z, want.z);
    EXPECT_NEAR(at.y, cove.ground_at(at.x, at.z) - 0.1f, 1e-5f);
  }
  const struct {
    int k;
    bool given;  // the table gives its heights
  } chests[] = {{0, false}, {1, false}, {2, true}, {3, false}};
  for (const auto& c : chests) {
    SCOPED_TRACE(c.k);
    const auto s = cove.loot_spot(c.k);
    const auto& t = TimmyIsland::LOOT_TABLE[size_t(c.k)];
    if (c.given) {
      EXPECT_FLOAT_EQ(s.at.y, TimmyIsland::T1 + 0.2f);
      EXPECT_FLOAT_EQ(s.faces.y, TimmyIsland::T1 + 0.4f);
    } else {
      EXPECT_NEAR(s.at.y, cove.ground_at(t.at.x, t.at.z) + 0.2f, 1e-5f);
      EXPECT_NEAR(s.faces.y, cove.ground_at(t.faces.x, t.faces.z) + 0.5f, 1e-5f);
    }
  }
}

TEST(CoveBuild, RocksAreClosedAndFaceOutAndPiecesSplitBySharedPoints) {
  for (const auto& r : TimmyIsland::ROCK_TABLE) {
    const auto f = TimmyIsland::rock_faces(r);
    ASSERT_FALSE(f.empty());
    ASSERT_EQ(f.size() % 3, 0u);
    for (size_t t = 0; t < f.size(); t += 3)
      ASSERT_GT(glm::dot(glm::cross(f[t + 1] - f[t], f[t + 2] - f[t]), (f[t] + f[t + 1] + f[t + 2]) / 3.0f - r.pos), 0.0f);
    EXPECT_EQ(TimmyIsland::pieces(f).size(), 1u) << "one closed rock";
  }
  const Vec3 a(0, 0, 0), b(1, 0, 0), c(0, 0, 1), d(5, 0, 5), e(6, 0, 5), g(5, 0, 6);
  const struct {
    const char* what;
    std::vector<Vec3> tris;
    std::vector<size_t> sizes;  // triangles per piece, in order
  } cases[] = {
      {"two apart", {a, b, c, d, e, g}, {1, 1}},
      {"sharing a point within a millimetre", {a, b, c, b + Vec3(0.0004f, 0, 0), e, g}, {2}},
      {"a millimetre and more apart", {a, b, c, b + Vec3(0.002f, 0, 0), e, g}, {1, 1}},
      {"a late bridge joins the first two", {a, b, c, d, e, g, c, d, Vec3(9, 9, 9)}, {3}},
      {"pieces in the order of their first triangles", {d, e, g, a, b, c, e, g, Vec3(7, 0, 7)}, {2, 1}},
      {"nothing", {}, {}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    const auto p = TimmyIsland::pieces(cs.tris);
    ASSERT_EQ(p.size(), cs.sizes.size());
    for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i].size(), 3 * cs.sizes[i]);
  }
  // Triangles keep their input order within a piece.
  const auto p = TimmyIsland::pieces({d, e, g, a, b, c, e, g, Vec3(7, 0, 7)});
  EXPECT_EQ(p[0][3], e);
}

TEST(CoveBuild, NearAndHiddenByDistanceWithHysteresis) {
  const struct {
    const char* from;
    float d;
    const char* to;
  } cases[] = {
      {"far", 250.0f, "far"},     {"far", 200.0f, "far"},    {"far", 199.9f, "near"},   {"near", 200.0f, "near"},
      {"near", 280.0f, "near"},   {"near", 280.1f, "hidden"}, {"hidden", 240.0f, "hidden"}, {"hidden", 150.0f, "near"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " at " + std::to_string(c.d));
    TimmyIsland cove;
    cove.state = c.from;
    EXPECT_EQ(cove.switch_near(c.d), std::string(c.from) != c.to);
    EXPECT_EQ(cove.state, c.to);
  }
}

namespace {
struct CoveBuilt : HubSession {
  TimmyIsland* cove() { return dynamic_cast<TimmyIsland*>(main->find_child("CliffCove", false)); }
  // The first body a ray straight down from above a cove point meets, and where.
  std::optional<RayResult> down(const Vec3& c) {
    const Vec3 w = TimmyIsland::to_world(c);
    RayQuery q;
    q.from = w + Vec3(0, 30, 0);
    q.to = w - Vec3(0, 30, 0);
    RayResult hit;
    if (!PhysicsServer::get()->ray(q, hit)) return std::nullopt;
    return hit;
  }
};
}  // namespace

TEST_F(CoveBuilt, TheCoveStandsWholeWithItsHousesPalmsChestsProxyAndGrass) {
  TimmyIsland* c = cove();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->full, nullptr);
  ASSERT_NE(c->mesh, nullptr);
  EXPECT_EQ(c->mesh->name(), "Mesh");
  // Where the player walks: the right body at the right height.
  const struct {
    const char* place;
    Vec3 at;
    StaticBody3D* TimmyIsland::*body;
    float y, tol;
  } places[] = {
      {"dock deck", {0.0f, 0.0f, 25.0f}, &TimmyIsland::wood_body, 1.15f, 0.01f},
      // At its front edge a tread lies over the walking slope; behind it the slope rises above.
      {"a stair tread's front", {7.25f, 0.0f, 7.0f}, &TimmyIsland::wood_body, 3.5f, 0.01f},
      {"the stairs' slope behind it", {7.25f, 0.0f, 6.1f}, &TimmyIsland::wood_body, 3.92f, 0.03f},
      {"the ramp", {1.3f, 0.0f, -11.0f}, &TimmyIsland::wood_body, TimmyIsland::T1 + 0.1f + 4.7f / 9.4f * 6.95f + 0.08f, 0.05f},
      {"the big rock", {1.5f, 0.0f, -4.4f}, &TimmyIsland::rock_body, 6.8f + 2.8f, 1.0f},
      {"the lower terrace", {4.5f, 0.0f, -7.5f}, &TimmyIsland::body, TimmyIsland::T1, 0.3f},
      {"the stack", {-15.5f, 0.0f, 4.5f}, &TimmyIsland::body, TimmyIsland::STACK, 0.3f},
  };
  for (const auto& pl : places) {
    SCOPED_TRACE(pl.place);
    auto hit = down(pl.at);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->collider, c->*pl.body);
    EXPECT_NEAR(hit->point.y, pl.y, pl.tol);
  }
  EXPECT_TRUE(c->body->is_in_group(SpawnGuard::GROUND));
  EXPECT_FALSE(c->rock_body->is_in_group(SpawnGuard::GROUND));
  EXPECT_FALSE(c->wood_body->is_in_group(SpawnGuard::GROUND));

  // Two houses, each with its drawing and its walls; the beach house's ground is not level.
  ASSERT_EQ(c->_houses.size(), 2u);
  for (const char* name : {"House_1", "House_2"}) {
    SCOPED_TRACE(name);
    auto* h = dynamic_cast<Node3D*>(c->full->find_child(name, false));
    ASSERT_NE(h, nullptr);
    auto* m = dynamic_cast<MeshInstance3D*>(h->find_child("Mesh", false));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->distance_cull, GeometryInstance3D::DistanceCull::KEEP);
    EXPECT_NE(h->find_child("Body", false), nullptr);
  }
  // Six palms keyed for the room, four chests facing where the table says.
  ASSERT_EQ(c->palms.size(), 6u);
  std::set<std::string> keys;
  for (ChopTree* p : c->palms) keys.insert(p->net_key);
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(keys.count("timmy:" + std::to_string(k))) << k;
  ASSERT_EQ(c->loot.size(), 4u);
  for (size_t k = 0; k < c->loot.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& l = c->loot[k];
    ASSERT_NE(l.node, nullptr);
    EXPECT_TRUE(l.node->is_built());
    EXPECT_EQ(l.node->respawn_time, TimmyIsland::LOOT_RESPAWN);
    const Vec3 front = l.node->transform().basis.xform(Vec3(0, 0, 1));
    const Vec3 want = safe_normalize(Vec3(l.from_local.x - l.local.x, 0, l.from_local.z - l.local.z), Vec3(0, 0, 1));
    EXPECT_GT(glm::dot(safe_normalize(Vec3(front.x, 0, front.z), Vec3(0)), want), 0.95f);
    // Settled on flat free ground within the fit's few rings of its spot.
    EXPECT_LT(glm::length(Vec3(l.node->position().x - l.local.x, 0, l.node->position().z - l.local.z)), 3.0f);
    EXPECT_NEAR(l.node->position().y, c->ground_at(l.node->position().x, l.node->position().z), 0.3f);
  }

  // The far proxy stands for the mesh, the bodies, the bridge, the grass and Timmy.
  ASSERT_NE(c->proxy, nullptr);
  EXPECT_LE(c->proxy_verts, TimmyIsland::PROXY_BUDGET);
  bool registered = false;
  for (const auto& e : IslandLod::entries())
    if (e.proxy.get() == c->proxy) {
      registered = true;
      std::set<Node*> roots;
      for (const auto& r : e.roots) roots.insert(r.get());
      for (Node* n : {static_cast<Node*>(c->mesh), static_cast<Node*>(c->full), static_cast<Node*>(c->bridge),
                      static_cast<Node*>(c->grass)})
        EXPECT_TRUE(roots.count(n)) << n->name();
      ASSERT_NE(c->people, nullptr);
      EXPECT_TRUE(roots.count(c->people->timmy));
    }
  EXPECT_TRUE(registered);
  // The underwater base hangs under the mesh from the ground's outer edge.
  ASSERT_NE(c->sea_base, nullptr);
  EXPECT_GT(c->base_verts, 0);

  // Grass and bridge sleep while the player is at the hub and wake as they come near.
  ASSERT_NE(c->grass, nullptr);
  EXPECT_FALSE(c->grass->visible());
  EXPECT_FALSE(c->bridge->active());
  p->teleport(TimmyIsland::to_world(Vec3(0.0f, 2.0f, 25.0f)));
  steps(10);
  EXPECT_EQ(c->state, "near");
  EXPECT_TRUE(c->grass->visible());
  EXPECT_TRUE(c->bridge->active());
  EXPECT_GT(c->grass->grass_nodes(), 0) << "grass grows on the cove";
}

namespace {
// One leg of a walk at the desk: W held toward a cove point until the player is within a metre of it.
struct Leg {
  const char* what;
  Vec3 to;       // cove coordinates; y is the height the player should stand at
  float y_tol;
};
}  // namespace

TEST_F(CoveBuilt, ADeskPlayerWalksFromTheDockUpBothTerracesOverTheBridgeAndBack) {
  TimmyIsland* c = cove();
  ASSERT_NE(c, nullptr);
  auto world = [](const Vec3& v) { return TimmyIsland::to_world(v); };
  p->teleport(world(Vec3(0.0f, 2.2f, 36.0f)));
  steps(60);
  ASSERT_EQ(c->state, "near");
  const Leg legs[] = {
      {"along the dock", {0.0f, 1.15f, 13.0f}, 0.5f},
      {"to the stairs' foot", {7.25f, 1.6f, 11.2f}, 0.8f},
      {"up the stairs", {7.25f, 8.0f, -3.2f}, 0.6f},
      {"across the lower terrace", {7.0f, TimmyIsland::T1, -9.0f}, 0.6f},
      {"to the ramp's foot", {7.0f, TimmyIsland::T1, -11.0f}, 0.6f},
      {"up the ramp", {-4.6f, TimmyIsland::T2, -11.0f}, 0.8f},
      {"round the rock at the ramp's top", {-7.0f, TimmyIsland::T2, -12.4f}, 0.8f},
      {"to the bridge", {-15.5f, TimmyIsland::T2, -9.2f}, 0.8f},
      {"over the bridge to the stack", {-15.5f, TimmyIsland::STACK, 3.8f}, 0.8f},
      {"back over the bridge", {-15.5f, TimmyIsland::T2, -9.5f}, 0.8f},
  };
  for (const Leg& l : legs) {
    SCOPED_TRACE(l.what);
    const Vec3 goal = world(l.to);
    int n = 0, stuck = 0;
    float best = 1e9f;
    for (; n < 60 * 40; ++n) {
      const Vec3 at = p->global_position();
      const Vec3 d = goal - at;
      const float flat = std::hypot(d.x, d.z);
      if (flat < 1.0f) break;
      // Pinned: no metre of progress in ten seconds.
      if (flat < best - 1.0f) best = flat, stuck = 0;
      if (++stuck > 60 * 10) break;
      p->look_yaw = std::atan2(-d.x, -d.z);
      hub_key(Key::W, true);
      steps(1);
    }
    hub_key(Key::W, false);
    steps(30);
    const Vec3 at = p->global_position();
    ASSERT_LT(std::hypot(goal.x - at.x, goal.z - at.z), 1.6f) << "blocked or pinned at " << TimmyIsland::to_cove(at).x << ", "
                                                             << TimmyIsland::to_cove(at).y << ", " << TimmyIsland::to_cove(at).z
                                                             << "\n" << tail();
    EXPECT_NEAR(at.y, l.to.y, l.y_tol + 1.0f) << "feet, not thrown off";
  }
}

TEST_F(CoveBuilt, NoWayUnderTheStairsTopStepsBoxesAWalkerIn) {
  TimmyIsland* c = cove();
  ASSERT_NE(c, nullptr);
  auto world = [](const Vec3& v) { return TimmyIsland::to_world(v); };
  // Under the top steps the cliff climbs into the treads: a walker must never get in between.
  auto under_the_top = [&](const Vec3& at) {
    const Vec3 l = TimmyIsland::to_cove(at);
    return l.x > 6.0f && l.x < 8.5f && l.z > -3.0f && l.z < -0.95f && l.y < 7.4f + 0.5f * (-0.95f - l.z) - 0.05f;
  };
  const struct {
    const char* what;
    Vec3 from, toward;  // cove coordinates
  } ways[] = {
      {"over the cliff beside the stairs", {9.8f, 0.0f, -2.4f}, {5.0f, 0.0f, -2.4f}},
      {"up the cliff under the stairs", {7.25f, 0.0f, 2.5f}, {7.25f, 0.0f, -4.0f}},
      {"along the cliff under the treads", {9.8f, 0.0f, -1.6f}, {4.0f, 0.0f, -1.6f}},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.what);
    const size_t said = lines.size();
    p->teleport(world(Vec3(w.from.x, c->ground_at(w.from.x, w.from.z) + 0.6f, w.from.z)));
    steps(30);
    const Vec3 goal = world(w.toward);
    bool under = false;
    for (int n = 0; n < 60 * 12; ++n) {
      const Vec3 d = goal - p->global_position();
      p->look_yaw = std::atan2(-d.x, -d.z);
      hub_key(Key::W, true);
      steps(1);
      under = under || under_the_top(p->global_position());
    }
    hub_key(Key::W, false);
    steps(10);
    EXPECT_FALSE(under) << "got under the top steps";
    for (size_t i = said; i < lines.size(); ++i) EXPECT_EQ(lines[i].find("boxed in"), std::string::npos) << lines[i];
  }
}
