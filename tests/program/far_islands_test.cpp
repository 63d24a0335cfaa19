// The far views in the real main scene, headless: the hub's proxy stands for the hub from the sea and
// gives way to the hub itself near it.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "engine/core/camera3d.h"
#include "engine/render/render_backend.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "tests/program/hub_session.h"
#include "startup/steps.h"
#include "engine/scene3d/label_3d.h"
#include "game/progress/quest_state.h"
#include "player/spawn_guard.h"
#include "world/islands/island_build.h"
#include "world/islands/layout.h"
#include "world/kit/hex_kit.h"
#include "world/lights/lanterns.h"
#include "world/loot/crate.h"
#include "world/mine/mine_cave.h"
#include "world/nature/ambient.h"
#include "world/trees/chop_tree.h"
#include "world/lod/island_lod.h"
#include "world/sea/sea.h"
#include "world/town/old_man.h"

namespace vt::testing {
namespace {

class FarIslands : public HubSession {
 protected:
  void before_scene() override {
    // The loading card's moves, from the first stage on.
    tree.node_added.connect(tree.root(), [this](Node* n) {
      if (auto* m = dynamic_cast<MainScene*>(n); m && !hooked) {
        hooked = true;
        m->loading_moved.connect(m, [this, m](const std::string& text, float f) {
          card.push_back({text, f});
          // Whatever islands stand so far, as the card moves on.
          for (const auto& c : m->children())
            if (auto* k = dynamic_cast<KingdomIsland*>(c.get()); k && k->visible()) shown_while_loading.insert(k->name());
        });
      }
    });
  }
  std::vector<KingdomIsland*> islands() const {
    std::vector<KingdomIsland*> out;
    for (Node* n : main->kingdoms) out.push_back(dynamic_cast<KingdomIsland*>(n));
    return out;
  }
  // The islands in the order the log says they were built whole.
  std::vector<std::string> streamed() const {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (auto at = l.find("streamed in: "); at != std::string::npos) out.push_back(l.substr(at + 13));
    return out;
  }
  // Walks at the desk toward each point in turn until within `near` of it (flat distance), W held and
  // the view turned to it every two steps; false when pinned, under the island's ground or not there
  // in 90 s. A straight walk may meet a town's house or wall: that stops it where a player would
  // turn (walled), and is no pin.
  bool desk_walk(KingdomIsland* k, const std::vector<Vec3>& points, float near, const char* what, bool* walled_out) {
    PhysicsServer* space = PhysicsServer::get();
    bool walled = false;
    auto wall_ahead = [&](const Vec3& at, const Vec3& to) {
      const Vec3 d = glm::normalize(Vec3(to.x - at.x, 0.0f, to.z - at.z));
      RayQuery q;
      const BodyId self = p->body_id();
      q.exclude = std::span<const BodyId>(&self, 1);
      for (float h : {0.15f, 0.4f, 0.8f, 1.2f}) {
        q.from = at + Vec3(0, h, 0);
        q.to = q.from + d * 1.5f;
        RayResult r;
        if (!space->ray(q, r) || !r.hit || r.collider->is_in_group(SpawnGuard::GROUND)) continue;
        for (Node* up = r.collider; up; up = up->parent())
          if (up == k) return true;
      }
      return false;
    };
    hub_key(Key::W, true);
    bool ok = true;
    for (const Vec3& to : points) {
      Vec3 last = p->global_position();
      for (int i = 0; ok && !walled; ++i) {
        const Vec3 at = p->global_position();
        if (glm::length(Vec2(to.x - at.x, to.z - at.z)) < near) break;
        look_at(Vec3(to.x, at.y + 1.0f, to.z));
        // Under the island's ground: its collider stands above the body (what floats on the water,
        // such as a raft brought to a swimmer, and the dock a swimmer passes under, are looked
        // through).
        RayQuery q;
        q.from = at + Vec3(0, 30, 0);
        q.to = at;
        RayResult r;
        for (int hits = 0; hits < 4 && space->ray(q, r) && r.hit; ++hits) {
          bool own = false;
          for (Node* up = r.collider; up; up = up->parent()) own = own || up == k;
          own = own && r.collider->is_in_group(SpawnGuard::GROUND);
          if (own) {
            if (r.point.y > at.y + 0.3f) {
              ADD_FAILURE() << what << ": under the ground at " << at.x << ", " << at.y << ", " << at.z << " (ground "
                            << r.point.y << ")";
              ok = false;
            }
            break;
          }
          q.from = r.point - Vec3(0, 0.01f, 0);
          r = RayResult();
        }
        if (i % 30 == 29) {  // a second
          if (glm::length(Vec2(at.x - last.x, at.z - last.z)) < 0.5f) {
            if (walled_out && wall_ahead(at, to)) {
              walled = true;
              break;
            }
            ADD_FAILURE() << what << ": pinned at " << at.x << ", " << at.y << ", " << at.z;
            ok = false;
          }
          last = at;
        }
        if (i > 30 * 90) {
          ADD_FAILURE() << what << ": not there in 90 s";
          ok = false;
        }
      }
    }
    hub_key(Key::W, false);
    steps(30);
    if (walled_out) *walled_out = walled;
    return ok;
  }
  bool hooked = false;
  std::set<std::string> shown_while_loading;
  std::vector<std::pair<std::string, float>> card;
  // Whether the renderer draws g from a camera at eye looking at target.
  bool drawn_from(const Vec3& eye, const Vec3& target, const GeometryInstance3D* g) {
    if (!cam) {
      cam = tree.root()->create_child<Camera3D>("TestEye");
      cam->far = 5000.0f;
    }
    cam->set_position(eye);
    cam->look_at(target);
    cam->make_current();
    steps(1);
    FrameView v;
    v.rt = RenderingServer::get().render_target_get(RenderingServer::get().root_target());
    v.has_camera = true;
    v.camera.transform = cam->global_transform();
    v.camera.projection = cam->projection(1.0f);
    v.camera.far = cam->far;
    RenderingServer::get().build_view(v);
    for (const auto* list : {&v.opaque, &v.transparent})
      for (const DrawItem& d : *list)
        if (d.instance == g->instance()) return true;
    return false;
  }
  Camera3D* cam = nullptr;
};

TEST_F(FarIslands, TheHubsProxyStandsForTheHubFromTheSea) {
  auto* proxy = dynamic_cast<MeshInstance3D*>(main->get_node(IslandLod::MAIN_NAME));
  ASSERT_NE(proxy, nullptr) << tail();
  EXPECT_TRUE(proxy->is_in_group(IslandLod::GROUP));
  EXPECT_FLOAT_EQ(proxy->visibility_range_end(), IslandLod::MAIN_END);
  EXPECT_FLOAT_EQ(proxy->visibility_range_begin(), IslandLod::dist()) << "ready at once: the hub is built";
  const MeshArrays& a = proxy->mesh()->surface_arrays(0);
  EXPECT_GT(a.vertex_count(), 200u);
  EXPECT_LE(a.vertex_count(), size_t(IslandLod::MAIN_BUDGET) + 200u) << "about the hub's budget";

  // Every terrain chunk of the hub is tied to the proxy; the sea is not.
  const Vec3 middle = proxy->global_transform().xform(proxy->mesh()->aabb().center());
  MeshInstance3D* ground = nullptr;
  float best = 1e9f;
  int chunks = 0;
  main->view->walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi || !mi->mesh()) return;
    for (Node* up = mi; up; up = up->parent())
      if (dynamic_cast<Sea*>(up)) EXPECT_NE(mi->visibility_parent(), proxy) << "the sea's " << mi->name();
    if (mi->name().rfind("Plane_Island", 0) != 0) return;
    ++chunks;
    EXPECT_EQ(mi->visibility_parent(), proxy) << mi->name();
    const Vec3 c = mi->global_transform().xform(mi->mesh()->aabb().center());
    if (glm::distance(c, middle) < best) {
      best = glm::distance(c, middle);
      ground = mi;
    }
  });
  EXPECT_GT(chunks, 10);
  ASSERT_NE(ground, nullptr) << "the hub's terrain";
  const Vec3 centre = ground->global_transform().xform(ground->mesh()->aabb().center());

  // Near: the hub itself; from 1.5 km out at sea: the proxy alone; past its end: nothing.
  EXPECT_TRUE(drawn_from(centre + Vec3(0, 60, 120), centre, ground));
  EXPECT_FALSE(drawn_from(centre + Vec3(0, 60, 120), centre, proxy));
  EXPECT_TRUE(drawn_from(centre + Vec3(0, 30, 1500), centre, proxy));
  EXPECT_FALSE(drawn_from(centre + Vec3(0, 30, 1500), centre, ground));
  EXPECT_FALSE(drawn_from(centre + Vec3(0, 30, 2600), centre, proxy));
}

TEST(FarLoad, TheCardCountsNineteenIslandsInBothPasses) {
  struct Case {
    bool full;
    int n;
    const char* text;
    float fraction;
  } cases[] = {
      {false, 0, "Raising the far islands (1 / 19)...", 0.9f},
      {false, 18, "Raising the far islands (19 / 19)...", 0.9f + 0.03f * 18.0f / 19.0f},
      {true, 1, "Building the kingdoms (1 / 19)...", 0.93f},
      {true, 19, "Building the kingdoms (19 / 19)...", 0.93f + 0.04f * 18.0f / 19.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.full ? FarLoad::full_text(c.n, 19) : FarLoad::far_text(c.n, 19), c.text);
    EXPECT_NEAR(c.full ? FarLoad::full_fraction(c.n, 19) : FarLoad::far_fraction(c.n, 19), c.fraction, 1e-6f) << c.text;
  }
  EXPECT_NEAR(FarLoad::far_fraction(18, 19), 0.928f, 0.001f);
  EXPECT_NEAR(FarLoad::full_fraction(19, 19), 0.968f, 0.001f);
}

TEST(FarLoad, NearestFirstFromThePlayerOrTheFocus) {
  const std::vector<Vec3> at{Vec3(500, 0, 0), Vec3(-100, 0, 0), Vec3(0, 0, 300), Vec3(100, 0, 0)};
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Vec3 focus, player, vel;
    std::vector<int> order;
  } cases[] = {
      {"standing still at the hub", Vec3(inf), Vec3(0), Vec3(0), {1, 3, 2, 0}},
      {"still, nearer the east", Vec3(inf), Vec3(60, 5, 0), Vec3(0), {3, 1, 2, 0}},
      {"sailing east at 20 m/s: 400 m ahead (a tie goes to the first)", Vec3(inf), Vec3(0), Vec3(20, 3, 0), {0, 3, 1, 2}},
      {"a focus point wins over the motion", Vec3(0, 0, 280), Vec3(0), Vec3(20, 0, 0), {2, 1, 3, 0}},
  };
  for (const Case& c : cases) {
    std::vector<bool> taken(at.size(), false);
    std::vector<int> got;
    for (size_t k = 0; k < at.size(); ++k) {
      const int i = FarLoad::nearest(at, taken, FarLoad::aim(c.focus, c.player, c.vel));
      ASSERT_GE(i, 0) << c.what;
      taken[size_t(i)] = true;
      got.push_back(i);
    }
    EXPECT_EQ(got, c.order) << c.what;
    EXPECT_EQ(FarLoad::nearest(at, taken, Vec3(0)), -1);
  }
  // A tie goes to the first in list order.
  EXPECT_EQ(FarLoad::nearest({Vec3(10, 0, 0), Vec3(-10, 0, 0)}, {false, false}, Vec3(0)), 0);
}

TEST(FarLoad, StreamHoldReadsSecondsAndRefusesTheRest) {
  Args::set({"--stream-hold=2", "--stream-hold=0.5", "--stream-hold=soon", "--stream-hold=-1"});
  std::vector<std::string> errors;
  set_log_sink([&](LogLevel, const std::string& s) { errors.push_back(s); });
  set_log_echo(false);
  EXPECT_EQ(FarLoad::holds(), (std::vector<double>{2.0, 0.5}));
  set_log_sink(nullptr);
  set_log_echo(true);
  Args::set({});
  EXPECT_EQ(errors.size(), 2u);
}

TEST_F(FarIslands, AllNineteenIslandsAreBuiltWholeNearestFirstBehindTheCard) {
  const std::vector<KingdomIsland*> all = islands();
  ASSERT_EQ(all.size(), 19u) << tail();
  const std::vector<std::string>& ids = Kingdoms::ids();
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_NE(all[i], nullptr);
    EXPECT_EQ(all[i]->id, ids[i]) << "the islands keep the specs' order";
    EXPECT_TRUE(all[i]->built) << all[i]->name();
    EXPECT_EQ(all[i]->parent(), main);
    ASSERT_NE(all[i]->proxy, nullptr) << all[i]->name();
    EXPECT_NE(all[i]->ground_mesh(), nullptr) << all[i]->name();
  }
  EXPECT_TRUE(main->far_done);
  EXPECT_TRUE(main->full_done);

  // Both passes on the card, 1 to 19 each, at their fractions, in order.
  std::vector<std::pair<std::string, float>> want;
  for (int n = 0; n < 19; ++n) want.push_back({FarLoad::far_text(n, 19), FarLoad::far_fraction(n, 19)});
  for (int n = 1; n <= 19; ++n) want.push_back({FarLoad::full_text(n, 19), FarLoad::full_fraction(n, 19)});
  std::vector<std::pair<std::string, float>> got;
  for (const auto& c : card)
    if (c.first.rfind("Raising the far", 0) == 0 || c.first.rfind("Building the kingdoms", 0) == 0) got.push_back(c);
  EXPECT_EQ(got, want);

  // The player stood still at the spawn: nearest first from there.
  const std::vector<std::string> order = streamed();
  ASSERT_EQ(order.size(), 19u) << tail();
  float last = 0.0f;
  for (const std::string& name : order) {
    auto* k = dynamic_cast<KingdomIsland*>(main->get_node(name));
    ASSERT_NE(k, nullptr) << name;
    const float d = glm::distance(k->global_position(), main->spawn);
    EXPECT_GE(d + 1e-3f, last) << name << " came before a nearer island";
    last = d;
  }
}

// Every island's town stands, made from the rows its worker laid out: the merged kit pieces, the
// docks with one sign each naming the island, the lamps, and the walkways of the generated islands;
// the rows are the ones a layout of the same spec gives anywhere else (every peer's).
TEST_F(FarIslands, EveryTownStandsFromItsLayoutsRows) {
  for (KingdomIsland* k : islands()) {
    SCOPED_TRACE(k->name());
    ASSERT_NE(k->layout, nullptr);
    Node3D* town = k->town();
    ASSERT_NE(town, nullptr);
    int kit = 0, signs = 0;
    bool docks = false, lamps = false;
    for (const auto& c : town->children()) {
      const std::string& n = c->name();
      kit += n.rfind("Kit_", 0) == 0 || n.rfind("Props_", 0) == 0;
      docks = docks || n == "Docks";
      lamps = lamps || dynamic_cast<Lanterns*>(c.get());
      if (auto* l = dynamic_cast<Label3D*>(c.get()); l && n.rfind("Sign", 0) == 0) {
        ++signs;
        EXPECT_EQ(l->text, jstr(k->spec, "title"));
      }
    }
    EXPECT_GT(kit, 2) << "a town of merged kit pieces";
    EXPECT_LT(kit, 120) << "a few dozen draws, not one a piece";
    EXPECT_TRUE(docks);
    EXPECT_TRUE(lamps);
    EXPECT_EQ(size_t(signs), jget(k->spec, "docks").size());
    const bool walks = !k->layout->walkways.empty();
    EXPECT_EQ(k->full()->get_node("Walkways") != nullptr, walks);
    // The palisades, the palms and the crates stand, and the wilds' records are the island's.
    EXPECT_EQ(town->get_node("Stakes") != nullptr, !k->camps.empty());
    EXPECT_EQ(k->camps.size(), k->layout->camps.size());
    EXPECT_EQ(k->wild_spawns, k->layout->wild_spawns);
    EXPECT_FALSE(k->wild_spawns.empty());
    EXPECT_EQ(k->palm_nodes.size(), k->layout->palms.size());
    if (jnum(k->spec, "palms", 8.0) > 0) EXPECT_GE(k->palm_nodes.size(), 1u);
    for (size_t n = 0; n < k->palm_nodes.size(); ++n)
      if (auto* palm = dynamic_cast<ChopTree*>(k->palm_nodes[n])) EXPECT_EQ(palm->net_key, strf("k:%s:%d", k->id.c_str(), int(n)));
    size_t crates = 0;
    for (const CrateSpot& c : k->layout->pl.crates) crates += c.parts ? HexKit::breakables(c.piece).size() : 1;
    EXPECT_EQ(k->crate_nodes.size(), crates);
    for (Crate* c : k->crate_nodes) EXPECT_NE(c->inventory, nullptr) << "a crate pays into the bag";
    // A mill's sails turn while the island is near.
    if (k->id == "willowmere" && !HexKit::spinners("building_windmill_blue").empty()) {
      ASSERT_FALSE(k->spinners.empty());
      const Basis before = k->spinners[0].node->transform().basis;
      k->turn_spinners(1.0);
      EXPECT_FALSE(k->spinners[0].node->transform().basis == before);
    }
  }
}

TEST_F(FarIslands, EachIslandsGroundStandsUnderItsDocks) {
  PhysicsServer* space = PhysicsServer::get();
  ASSERT_NE(space, nullptr);
  int docks = 0;
  for (KingdomIsland* k : islands()) {
    const Json& rows = jget(k->spec, "docks");
    ASSERT_TRUE(rows.is_array()) << k->name();
    for (const Json& d : rows) {
      ++docks;
      // The dock's root stands on the island's own ground, not out at sea.
      const Vec3 root = k->to_world(d[0].get<double>(), 0.0, d[1].get<double>());
      RayQuery q;
      q.from = root + Vec3(0, 40, 0);
      q.to = root - Vec3(0, 20, 0);
      RayResult r;
      ASSERT_TRUE(space->ray(q, r) && r.hit) << k->name() << " has nothing under its dock";
      bool own = false;
      for (Node* up = r.collider; up; up = up->parent()) own = own || up == k;
      EXPECT_TRUE(own) << k->name() << ": what stands under its dock is not its own ground";
      EXPECT_NEAR(r.point.y, float(k->ground_at(d[0].get<double>(), d[1].get<double>())), 0.6f) << k->name();
      EXPECT_GT(r.point.y, -3.0f) << k->name() << ": its dock's root lies on the sea floor";
    }
  }
  EXPECT_GE(docks, 19);
}

// What stands in a town is solid: a desk player walking at a house stops at its wall, and one
// dropped over a dock's far end, out over the water, lands and stands on its deck.
TEST_F(FarIslands, ADeskPlayerStopsAtAHouseWallAndStandsOnADock) {
  KingdomIsland* k = islands().at(0);
  ASSERT_NE(k, nullptr);
  ASSERT_NE(k->layout, nullptr);
  const Transform3D to_local = k->global_transform().affine_inverse();
  auto inside = [](const BuildingFootprint& f, Vec2 q) {
    bool in = false;
    for (size_t a = 0, b = 3; a < 4; b = a++) {
      const Vec2 pa = f.poly[a], pb = f.poly[b];
      if ((pa.y > q.y) != (pb.y > q.y) && q.x < (pb.x - pa.x) * (q.y - pa.y) / (pb.y - pa.y) + pa.x) in = !in;
    }
    return in;
  };
  // A house with dry, open ground five metres out from one of its sides.
  const BuildingFootprint* house = nullptr;
  Vec2 start(0.0f);
  for (const BuildingFootprint& f : k->layout->pl.builds) {
    if (f.piece.rfind("building_", 0) != 0) continue;
    for (int side = 0; side < 4 && !house; ++side) {
      const Vec2 mid = (f.poly[size_t(side)] + f.poly[size_t((side + 1) % 4)]) * 0.5f;
      const Vec2 out = glm::normalize(mid - f.centre);
      const Vec2 at = mid + out * 5.0f;
      bool clear = k->ground_at(at.x, at.y) > 1.5;
      for (float t = 0.0f; t <= 5.0f && clear; t += 0.5f) {
        const Vec2 q = mid + out * t;
        clear = clear && k->ground_at(q.x, q.y) > 1.0;
        for (const BuildingFootprint& o : k->layout->pl.builds) clear = clear && (&o == &f || !inside(o, q));
      }
      if (clear) {
        house = &f;
        start = at;
      }
    }
    if (house) break;
  }
  ASSERT_NE(house, nullptr) << k->name() << " has no house with open ground beside it";
  p->teleport(k->to_world(start.x, k->ground_at(start.x, start.y) + 1.5, start.y));
  for (int i = 0; i < 600 && !p->on_floor(); ++i) steps(1);
  ASSERT_TRUE(p->on_floor());
  look_at(k->to_world(house->centre.x, k->ground_at(start.x, start.y) + 1.0, house->centre.y));
  Input::set_mouse_captured(true);
  hub_key(Key::W, true);
  bool entered = false;
  float nearest = 1e9f;
  for (int i = 0; i < 360; ++i) {  // six seconds of walking at the wall
    steps(1);
    const Vec3 l = to_local.xform(p->global_position());
    entered = entered || inside(*house, Vec2(l.x, l.z));
    nearest = std::min(nearest, glm::distance(Vec2(l.x, l.z), house->centre));
  }
  hub_key(Key::W, false);
  Input::set_mouse_captured(false);
  steps(10);
  EXPECT_FALSE(entered) << "walked through the wall of " << house->piece;
  EXPECT_LT(nearest, glm::distance(start, house->centre) - 3.0f) << "never got to the wall";

  // The dock: its far end, where the water is deep under the deck.
  const Json& d = jget(k->spec, "docks").at(0);
  const double x = d[0].get<double>(), z = d[1].get<double>(), yaw = d[2].get<double>() * M_PI / 180.0,
               len = d[3].get<double>();
  const double ex = x + std::sin(yaw) * (len - 1.5), ez = z + std::cos(yaw) * (len - 1.5);
  ASSERT_LT(k->ground_at(ex, ez), 0.0) << "the dock's end stands over water";
  p->teleport(k->to_world(ex, KingdomIsland::deck_y(k->spec) + 1.5, ez));
  steps(180);
  EXPECT_TRUE(p->on_floor()) << "stands on the deck";
  const Vec3 l = to_local.xform(p->global_position());
  EXPECT_GT(l.y, KingdomIsland::deck_y(k->spec) - 0.5) << "has not sunk through the deck";
  EXPECT_FALSE(p->swim.in_water) << "is not in the water";
}

// A house still being built stands on its foundation with its lumber and a stone waiting beside
// it: a desk player walks up over the lumber and the foundation and down the far side, as one
// steps over them, and is never caught under what floats at head height.
TEST_F(FarIslands, ADeskPlayerWalksOverAFoundationAndItsLumber) {
  KingdomIsland* k = nullptr;
  for (KingdomIsland* i : islands()) k = i && i->id == "mill_meadow" ? i : k;
  ASSERT_NE(k, nullptr);
  ASSERT_NE(k->layout, nullptr);
  const PlacedPiece* stage = nullptr;
  for (const PlacedPiece& pp : k->layout->pl.placed) stage = pp.piece == "building_stage_A" ? &pp : stage;
  ASSERT_NE(stage, nullptr) << "Mill Meadow builds a house";
  // Across the foundation along its depth, over the lumber's side first, clear of the stone.
  const Basis b = stage->xf.basis;
  const AABB box = HexKit::aabb(stage->piece);
  auto at = [&](float z) {
    const Vec3 l = stage->xf.origin + b.xform(Vec3(-0.05f, 0.0f, z));
    return k->to_world(l.x, k->ground_at(l.x, l.z), l.z);
  };
  const Vec3 from = at(box.end().z + 0.06f), to = at(box.position.z - 0.12f);
  p->teleport(from + Vec3(0, 0.6f, 0));
  for (int i = 0; i < 600 && !p->on_floor(); ++i) steps(1);
  ASSERT_TRUE(p->on_floor());
  Input::set_mouse_captured(true);
  hub_key(Key::W, true);
  float top = -1e9f;
  int i = 0;
  for (; i < 30 * 20; ++i) {  // twenty seconds for a walk of a few metres
    const Vec3 here = p->global_position();
    if (glm::length(Vec2(to.x - here.x, to.z - here.z)) < 0.4f) break;
    look_at(Vec3(to.x, here.y, to.z));
    steps(1);
    top = std::max(top, p->global_position().y - (p->capsule_down() + 0.5f * p->capsule_height()));
  }
  hub_key(Key::W, false);
  Input::set_mouse_captured(false);
  const Vec3 end = p->global_position();
  EXPECT_LT(glm::length(Vec2(to.x - end.x, to.z - end.z)), 0.4f)
      << "stopped at " << end.x << ", " << end.y << ", " << end.z << ", " << glm::distance(end, to) << " m short";
  EXPECT_GT(top, std::max(from.y, to.y) + 0.3f) << "walked up onto the foundation, not round it";
}

TEST_F(FarIslands, TheProxyGivesWayToTheIslandNearAndComesBackFar) {
  KingdomIsland* k = islands().at(0);
  ASSERT_NE(k, nullptr);
  const Vec3 o = k->global_position();
  const Vec3 out = glm::normalize(Vec3(o.x, 0, o.z));  // from the hub towards the island
  const Vec3 look = o + Vec3(0, 5, 0);
  // Near: the island's ground, not its proxy; far: the proxy alone.
  EXPECT_TRUE(drawn_from(o - out * 100.0f + Vec3(0, 40, 0), look, k->ground_mesh()));
  EXPECT_FALSE(drawn_from(o - out * 100.0f + Vec3(0, 40, 0), look, k->proxy));
  EXPECT_TRUE(drawn_from(o - out * 900.0f + Vec3(0, 40, 0), look, k->proxy));
  EXPECT_FALSE(drawn_from(o - out * 900.0f + Vec3(0, 40, 0), look, k->ground_mesh()));
  EXPECT_TRUE(drawn_from(o - out * 100.0f + Vec3(0, 40, 0), look, k->ground_mesh())) << "and back again";

  // The near features follow the player with their hysteresis.
  struct Step {
    double d;
    const char* state;
  } walk[] = {{150, "near"}, {250, "near"}, {290, "hidden"}, {210, "hidden"}, {190, "near"}};
  const double land = std::max(1.2 * k->radius, k->reach) + 0.6 * std::max(jnum(k->spec, "ice", 0.0), 0.0);
  for (const Step& s : walk) {
    p->teleport(o - out * float(land + s.d) + Vec3(0, 3, 0));
    steps(2);
    EXPECT_EQ(k->state, s.state) << "at " << s.d << " m from its land";
    EXPECT_EQ(k->near_on(), std::string(s.state) == "near");
  }
}

// At the desk, from the water off an island's dock up the shore, over its ground onto a pad and back
// into the water, W held and the view turned toward where the walk goes, as a desk player steers:
// the body is never pinned while it walks (it gains ground every second) and never under the
// island's ground.
TEST_F(FarIslands, AtTheDeskAWalkAshoreOntoAPadAndBackIsNeverPinnedNorUnderTheGround) {
  PhysicsServer* space = PhysicsServer::get();
  ASSERT_NE(space, nullptr);
  const std::vector<KingdomIsland*> all = islands();
  ASSERT_EQ(all.size(), 19u);
  // The player came by raft: no rescue drops one in the way of the swim ashore.
  QuestState::set_flag(OldMan::QUEST, "raft", true);
  int on_pads = 0;
  // The seven laid out by hand and two generated ones, a desert and a temperate one.
  int walks = 0;
  for (KingdomIsland* k : all) {
    if (walks >= 7 && k->id != "willowmere" && k->id != "scorpion_ruins") continue;
    ++walks;
    SCOPED_TRACE(k->id);
    const Json& d = jget(k->spec, "docks")[0];
    const double rx = d[0].get<double>(), rz = d[1].get<double>(), a = d[2].get<double>() * PI / 180.0;
    const double ux = std::sin(a), uz = std::cos(a);
    // Water a raft floats in, out along the dock's line, and 6 m on; the swim runs 6 m to the side
    // of the dock, whose deck stands solid over the water out of a swimmer's reach.
    const double sx = std::cos(a) * 6.0, sz = -std::sin(a) * 6.0;
    double s = 0.0;
    while (s < 300.0 && k->ground_at(rx + sx + ux * s, rz + sz + uz * s) > -1.2) s += 0.5;
    const Vec3 sea = k->to_world(rx + sx + ux * (s + 6.0), 0.0, rz + sz + uz * (s + 6.0));
    // The pad nearest the dock's root whose line from the root climbs nowhere steeper than 30 degrees.
    const Json& pads = jget(k->spec, "_pads");
    ASSERT_TRUE(pads.is_array() && !pads.empty());
    std::optional<Vec3> pad;
    double pad_r = 0.0, best = 1e9;
    for (const Json& row : pads) {
      const double px = row[0].get<double>(), pz = row[1].get<double>(), pr = row[2].get<double>();
      const double len = std::hypot(px - rx, pz - rz);
      bool gentle = true;
      for (double t = 0.0; t + 0.5 <= len && gentle; t += 0.5) {
        const double x0 = rx + (px - rx) * t / len, z0 = rz + (pz - rz) * t / len;
        const double x1 = rx + (px - rx) * (t + 0.5) / len, z1 = rz + (pz - rz) * (t + 0.5) / len;
        gentle = std::abs(k->ground_at(x1, z1) - k->ground_at(x0, z0)) < 0.5 * std::tan(30.0 * PI / 180.0);
      }
      if (gentle && len < best) {
        best = len;
        pad = k->to_world(px, row[3].get<double>(), pz);
        pad_r = pr;
      }
    }
    if (!pad) {
      // No pad this walk can climb to: over the ground 20 m inland instead.
      const double ix = rx - ux * 20.0, iz = rz - uz * 20.0;
      pad = k->to_world(ix, k->ground_at(ix, iz), iz);
      pad_r = 2.0;
    } else {
      ++on_pads;
    }
    const Vec3 root = k->to_world(rx + sx, 0.0, rz + sz);

    p->teleport(sea + Vec3(0, 0.3f, 0));
    steps(30);
    bool walled = false;
    auto walk = [&](std::vector<Vec3> points, float near, const char* what) { return desk_walk(k, points, near, what, &walled); };
    ASSERT_TRUE(walk({root, *pad}, float(std::max(pad_r * 0.5, 1.0)), "ashore"));
    EXPECT_TRUE(p->on_floor()) << "stands on the ground";
    if (!walled) EXPECT_NEAR(p->global_position().y, pad->y, 1.5f) << "on the pad's level";
    ASSERT_TRUE(walk({root, sea}, 2.0f, "back"));
    if (!walled) EXPECT_LT(p->global_position().y, 0.8f) << "back in the water";
  }
  EXPECT_EQ(walks, 9);
  EXPECT_GE(on_pads, 7) << "most walks end on a pad";
}

// At the desk, from the town's side of Port Plantain's wild bridge over it into the wilds and on to a
// spawn point, and on Mill Meadow from where the wilds begin to a camp: in at the opening that faces
// the bridge and up to its fire. Never pinned, never under the ground, and never down in the water
// under the bridge.
TEST_F(FarIslands, AtTheDeskAWalkCrossesTheWildBridgeAndEntersACampsRing) {
  QuestState::set_flag(OldMan::QUEST, "raft", true);
  KingdomIsland* port = nullptr;
  KingdomIsland* meadow = nullptr;
  for (KingdomIsland* k : islands()) {
    if (k->id == "port_plantain") port = k;
    if (k->id == "mill_meadow") meadow = k;
  }
  ASSERT_NE(port, nullptr);
  ASSERT_NE(meadow, nullptr);
  {
    SCOPED_TRACE("the bridge");
    const std::vector<Vec3>& br = port->layout->bridge;
    ASSERT_GE(br.size(), 2u);
    const Vec3 a = br.front(), b = br.back();
    const Vec3 along = glm::normalize(Vec3(b.x - a.x, 0, b.z - a.z));
    const Vec3 from = a - along * 6.0f, to = b + along * 6.0f;
    ASSERT_FALSE(IslandTerrain::in_wilds(port->ground, from.x, from.z));
    ASSERT_TRUE(IslandTerrain::in_wilds(port->ground, to.x, to.z));
    p->teleport(port->to_world(from.x, port->ground_at(from.x, from.z) + 0.3, from.z));
    steps(30);
    // Across, the deck's height checked on the way: a walker who fell off would be in the water.
    float lowest = 1e9f;
    for (size_t k = 1; k < br.size(); ++k) {
      ASSERT_TRUE(desk_walk(port, {port->to_world(br[k].x, br[k].y, br[k].z)}, 1.0f, "over the bridge", nullptr));
      lowest = std::min(lowest, p->global_position().y - port->global_position().y);
    }
    EXPECT_GT(lowest, float(IslandWilds::DECK_MIN) - 0.3f) << "on the deck all the way";
    ASSERT_TRUE(desk_walk(port, {port->to_world(to.x, port->ground_at(to.x, to.z), to.z)}, 1.0f, "off the bridge", nullptr));
    ASSERT_FALSE(port->wild_spawns.empty());
    const Vec3 here = p->global_position();
    Vec3 spawn = port->wild_spawns[0];
    for (const Vec3& w : port->wild_spawns)
      if (glm::length(port->to_world(w.x, w.y, w.z) - here) < glm::length(port->to_world(spawn.x, spawn.y, spawn.z) - here)) spawn = w;
    bool walled = false;
    EXPECT_TRUE(desk_walk(port, {port->to_world(spawn.x, spawn.y, spawn.z)}, 1.5f, "to a spawn point", &walled));
    const Vec3 at = port->global_transform().affine_inverse().xform(p->global_position());
    EXPECT_TRUE(IslandTerrain::in_wilds(port->ground, at.x, at.z)) << "in the wilds";
  }
  {
    SCOPED_TRACE("the camp");
    ASSERT_FALSE(meadow->camps.empty());
    const OrcCamp& camp = meadow->camps[0];
    const Vec2 gate = IslandWilds::wild_gate(meadow->spec, meadow->ground), c(camp.at.x, camp.at.z);
    const Vec2 dir = glm::normalize(gate - c);
    const Vec2 start = gate - glm::normalize(IslandWilds::centre(meadow->ground)) * 6.0f;
    const Vec2 door = c + dir * float(OrcCamps::R + 2.0), inside = c + dir * 1.6f;
    // Dropped from a little above: the drawn ground on a hillside stands higher than the analytic one.
    p->teleport(meadow->to_world(start.x, meadow->ground_at(start.x, start.y) + 1.5, start.y));
    steps(60);
    bool walled = false;
    ASSERT_TRUE(desk_walk(meadow, {meadow->to_world(gate.x, meadow->ground_at(gate.x, gate.y), gate.y),
                                   meadow->to_world(door.x, meadow->ground_at(door.x, door.y), door.y)},
                          1.5f, "to the camp", &walled));
    ASSERT_TRUE(desk_walk(meadow, {meadow->to_world(inside.x, meadow->ground_at(inside.x, inside.y), inside.y)}, 0.8f,
                          "into the ring", nullptr));
    const Vec3 l = meadow->global_transform().affine_inverse().xform(p->global_position());
    EXPECT_LT(glm::length(Vec2(l.x, l.z) - c), float(OrcCamps::R) - 2.0f) << "inside the palisade";
  }
}

// Three firefly swarms along each island's wild spawn points, in the world where the points are.
TEST_F(FarIslands, FirefliesSwarmAlongEveryIslandsWilds) {
  auto* flies = dynamic_cast<FireflyField*>(main->get_node("Fireflies"));
  ASSERT_NE(flies, nullptr);
  for (KingdomIsland* k : islands()) {
    SCOPED_TRACE(k->id);
    const size_t n = k->wild_spawns.size();
    for (size_t j = 0; j < std::min<size_t>(FireflyField::PER_ISLAND, n); ++j) {
      const Vec3 want = k->global_transform().xform(k->wild_spawns[j * n / FireflyField::PER_ISLAND]) + Vec3(0, 1.2f, 0);
      bool found = false;
      for (FireflySwarm* s : flies->swarms) found = found || glm::length(s->global_position() - want) < 0.01f;
      EXPECT_TRUE(found) << "a swarm at wild point " << j * n / FireflyField::PER_ISLAND;
    }
  }
}

// The fort island's mine: its gate on the island's dry ground, facing the island's centre, clear of
// what the layout put down, with its sign, beside the hub's mine.
TEST_F(FarIslands, TheFortsMineStandsOnTheFortIslandFacingItsCentre) {
  KingdomIsland* fort = nullptr;
  for (KingdomIsland* k : islands())
    if (k->id == "fort_coconut") fort = k;
  ASSERT_NE(fort, nullptr);
  auto* cave = dynamic_cast<MineCave*>(main->get_node("MineCaveFort"));
  ASSERT_NE(cave, nullptr);
  EXPECT_NE(main->get_node("MineCaveHub"), nullptr);
  EXPECT_EQ(cave->spec.id, "fort");
  ASSERT_NE(cave->gate, nullptr);
  const Vec3 at = cave->gate->global_position();
  const Vec3 local = fort->global_transform().affine_inverse().xform(at);
  EXPECT_GT(fort->ground_at(local.x, local.z), 0.4) << "on dry ground";
  EXPECT_NEAR(local.y, fort->layout->ground_at(local.x, local.z), 0.05) << "on the island's ground";
  EXPECT_LT(std::hypot(local.x, local.z), 40.0) << "near one of the fixed offsets";
  // Level enough round it to walk up to: the ground 7 m off on either axis within 2 m of its own.
  for (const Vec2 o : {Vec2(7, 0), Vec2(-7, 0), Vec2(0, 7), Vec2(0, -7)})
    EXPECT_LE(std::fabs(fort->layout->ground_at(local.x + o.x, local.z + o.y) - local.y), MineCave::LEVEL_WITHIN + 1e-3);
  const Vec3 face = cave->gate->global_transform().basis.xform(Vec3(0, 0, 1));
  const Vec3 in = glm::normalize(Vec3(fort->global_position().x - at.x, 0, fort->global_position().z - at.z));
  EXPECT_GT(glm::dot(face, in), 0.99f) << "faces the island's centre";
  EXPECT_EQ(cave->spec.start, MineCave::start_level(glm::length(Vec2(at.x - main->spawn.x, at.z - main->spawn.z))));
  auto* sign = dynamic_cast<Label3D*>(cave->gate->find_child("Sign", true));
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(sign->text, strf("DEEP MINE\nDepth %d - 5", cave->spec.start + 1));
}

class FarIslandsTutorial : public FarIslands {
 protected:
  bool first_run() const override { return true; }
};

TEST_F(FarIslandsTutorial, ASkyTutorialRunKeepsEveryIslandHidden) {
  ASSERT_EQ(main->kingdoms.size(), 19u);
  for (Node* n : main->kingdoms) {
    auto* k = dynamic_cast<Node3D*>(n);
    ASSERT_NE(k, nullptr);
    EXPECT_FALSE(k->visible()) << k->name() << " shows during the sky tutorial";
  }
  EXPECT_TRUE(shown_while_loading.empty()) << shown_while_loading.size() << " islands showed while they loaded, "
                                           << *shown_while_loading.begin();
}

}  // namespace
}  // namespace vt::testing
