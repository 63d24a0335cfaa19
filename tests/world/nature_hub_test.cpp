// The hub's grass grown on the generated hub scene in the real physics world: grass where the
// ground is grass, none on paths, sand or water, and the clearings round what stands in bare ground.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/slice.h"
#include "game/core/train.h"
#include "world/hub/hub_map.h"
#include "world/nature/ambient.h"
#include "world/nature/grass_field.h"
#include "world/nature/hub_nature.h"
#include "world/trees/palm_gen.h"

namespace vt {
namespace {

class HubGrass : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree = new SceneTree();
    physics = new PhysicsServer(tree);
    auto view = MapView::load();
    ASSERT_TRUE(view);
    hub = tree->root()->add_child(std::move(view));
    tree->step(1.0 / 60.0);
    ASSERT_TRUE(hub->map);
    hub->map->place(physics);
    field = tree->root()->create_child<GrassField>();
    grow_hub_grass(field, hub);
  }
  static void TearDownTestSuite() {
    delete physics;
    delete tree;
  }
  static inline SceneTree* tree = nullptr;
  static inline PhysicsServer* physics = nullptr;
  static inline MapView* hub = nullptr;
  static inline GrassField* field = nullptr;
};

TEST_F(HubGrass, GrassGrowsOnlyOnGrassGround) {
  ASSERT_GT(field->grass_nodes(), 5000);
  int grass = 0, wrong = 0;
  for (int z = 0; z < field->nz(); z += 2)
    for (int x = 0; x < field->nx(); x += 2) {
      if (field->node_density(x, z) <= 0.0f) continue;
      const Vec3 p(field->origin().x + float(x), field->node_height(x, z), field->origin().y + float(z));
      ++grass;
      EXPECT_FALSE(hub->map->is_wet(p, 0.3f)) << p.x << " " << p.z;
      std::string kind = hub->map->surface_near(physics, p);
      // Full grass stands on grass; the sparse fringe may stand on the sand beside it.
      if (kind != "grass" && !(kind == "sand" && field->node_density(x, z) == GrassField::SAND_EDGE)) ++wrong;
    }
  ASSERT_GT(grass, 1000);
  // Nodes on a seam between two surfaces may report either; a stray few are all that is allowed.
  EXPECT_LT(wrong, grass / 100) << wrong << " of " << grass;
}

TEST_F(HubGrass, PathsAndTheirBordersStayBare) {
  int checked = 0;
  for (Node* n : hub->find_children([](Node* c) { return dynamic_cast<MeshInstance3D*>(c) != nullptr; })) {
    auto* mi = static_cast<MeshInstance3D*>(n);
    std::string name = mi->name();
    if (name.rfind("Path", 0) != 0 || !mi->mesh()) continue;
    const Transform3D xf = mi->global_transform();
    for (int s = 0; s < mi->mesh()->surface_count(); ++s) {
      const MeshArrays& a = mi->mesh()->surface_arrays(s);
      for (size_t i = 0; i + 2 < a.indices.size(); i += 3) {
        Vec3 c = (xf.xform(a.positions[a.indices[i]]) + xf.xform(a.positions[a.indices[i + 1]]) +
                  xf.xform(a.positions[a.indices[i + 2]])) / 3.0f;
        float h = field->height_at(c.x, c.z);
        if (std::isnan(h) || c.y < h - 0.2f || c.y > h + 0.5f) continue;  // a bridge or a step, not lying on the ground
        ++checked;
        ASSERT_LE(field->density_at(c.x, c.z), 0.0f) << name << " at " << c.x << " " << c.z;
      }
    }
  }
  EXPECT_GT(checked, 100);
}

TEST_F(HubGrass, SandAndWaterGrowNoFullGrass) {
  // The beach from the spawn down to the sea, and the lake.
  int sand = 0;
  for (int z = 0; z < field->nz(); ++z)
    for (int x = 0; x < field->nx(); ++x) {
      const Vec3 p(field->origin().x + float(x), field->node_height(x, z), field->origin().y + float(z));
      if (std::isnan(p.y)) continue;
      if (hub->map->is_wet(p, 0.35f)) ADD_FAILURE() << "wet node keeps a height at " << p.x << " " << p.z;
      if (field->node_density(x, z) == 0.0f) ++sand;
    }
  EXPECT_GT(sand, 200);  // the dry beach above the tide line
  // Every node the map calls deep in water has no grass.
  const AABB lake = hub->map->_lake;
  ASSERT_TRUE(hub->map->_has_lake());
  const Vec3 mid = lake.position + lake.size * 0.5f;
  EXPECT_LT(field->density_at(mid.x, mid.z), 0.0f);
  EXPECT_TRUE(std::isnan(field->height_at(mid.x, mid.z)));
}

// The stations where the main scene placed them, as it hands them to the grass.
HubStations stations_of(MapView* hub) {
  HubStations at;
  at.old_man = hub->map->old_man_spot(PhysicsServer::get());
  at.archery_target = *at.old_man + Vec3(7.0f, 0.0f, 0.0f);
  return at;
}

TEST_F(HubGrass, ClearingsStandWherePlacesAre) {
  const HubStations at = stations_of(hub);
  auto clearings = hub_clearings(hub, at);
  ASSERT_GE(clearings.size(), 2u + 4u);  // the old man, his target and at least the torches
  EXPECT_EQ(clearings[0], std::make_pair(*at.old_man, 0.9f));
  EXPECT_EQ(clearings[1], std::make_pair(*at.archery_target, 0.8f));
  auto* own = tree->root()->create_child<GrassField>();
  grow_hub_grass(own, hub, at);
  int torches = 0;
  for (const auto& [c, r] : clearings) {
    torches += r == 0.7f;
    for (float dx = -r; dx <= r; dx += 0.25f)
      for (float dz = -r; dz <= r; dz += 0.25f)
        if (dx * dx + dz * dz < r * r) {
          ASSERT_LE(own->density_at(c.x + dx, c.z + dz), 0.0f) << c.x << " " << c.z;
        }
  }
  EXPECT_GE(torches, 4);
  // Stations that were not placed keep no clearing.
  EXPECT_EQ(hub_clearings(hub).size(), clearings.size() - 2);
  own->queue_free();
  tree->step(1.0 / 60.0);
}

// A palm's clearing grows with the palm: 0.55 m for each unit of its size.
TEST_F(HubGrass, APalmsClearingFollowsItsSize) {
  const Vec3 s = hub->map->spawn;
  const struct { float size; Vec3 at; } palms[] = {{0.6f, s + Vec3(6, 0, 0)}, {1.0f, s + Vec3(0, 0, 6)}, {1.8f, s + Vec3(-6, 0, 0)}};
  std::vector<PalmTree*> planted;
  for (const auto& p : palms) planted.push_back(hub->map->create_child<PalmTree>(Transform3D(p.at), p.size, int64_t(7)));
  auto clearings = hub_clearings(hub);
  for (size_t i = 0; i < planted.size(); ++i) {
    SCOPED_TRACE(palms[i].size);
    auto it = std::find_if(clearings.begin(), clearings.end(), [&](const auto& c) { return c.first == palms[i].at; });
    ASSERT_NE(it, clearings.end());
    EXPECT_FLOAT_EQ(it->second, 0.55f * palms[i].size);
  }
  for (PalmTree* p : planted) p->queue_free();
  tree->step(1.0 / 60.0);
}

TEST_F(HubGrass, TheSpawnMeadowIsGrassy) {
  const Vec3 s = hub->map->spawn;
  int grassy = 0, cells = 0;
  for (float dz = -8; dz <= 8; dz += 1)
    for (float dx = -8; dx <= 8; dx += 1) {
      ++cells;
      grassy += field->density_at(s.x + dx, s.z + dz) > 0.0f;
    }
  EXPECT_GT(grassy, cells / 2);
}

TEST_F(HubGrass, TheMainSceneInstallsGrassFirefliesAndTheHeadLight) {
  auto* main = tree->root()->create_child<Node>("Main");
  auto* player = tree->root()->create_child<Node3D>("Player");
  player->set_position(hub->map->spawn);
  auto* head = player->create_child<Node3D>("Head");
  head->set_position(Vec3(0, 1.6f, 0));
  HubNature n = install_hub_nature(hub, main, player, head);
  ASSERT_TRUE(n.grass && n.fireflies && n.orb);
  EXPECT_EQ(n.grass->grass_nodes(), field->grass_nodes());
  EXPECT_EQ(n.fireflies->name(), "Fireflies");
  EXPECT_EQ(n.fireflies->swarms.size(), 5u);
  EXPECT_NEAR(glm::distance(n.orb->global_position(), n.orb->target()), 0.0f, 1e-4f);
  tree->step(1.0 / 60.0);
  EXPECT_FALSE(n.grass->ring_clumps().empty());
  // Without a map there is nothing to grow on, and no crash.
  MapView bare;
  HubNature none = install_hub_nature(&bare, main, player);
  EXPECT_EQ(none.grass->ring(), nullptr);
  EXPECT_TRUE(none.fireflies->swarms.empty());
  EXPECT_EQ(none.orb, nullptr);
  main->queue_free();
  player->queue_free();
  tree->step(1.0 / 60.0);
}

TEST_F(HubGrass, ASlicedBuildSpreadsOverFramesToTheSameGrass) {
  Train* train = Train::install(*tree);
  train->loading = false;
  std::vector<MeshInstance3D*> ground;
  for (Node* n : hub->find_children([](Node* c) { return c->name().rfind("Plane", 0) == 0; }))
    if (auto* mi = dynamic_cast<MeshInstance3D*>(n)) ground.push_back(mi);
  auto* at_once = tree->root()->create_child<GrassField>();
  auto* sliced = tree->root()->create_child<GrassField>();
  auto kind = [](const Material* m) { return HubMap::_mat_key(m) == "sand" ? std::string("sand") : std::string("grass"); };
  at_once->build(ground, {}, kind);
  SlicePtr sl = Slice::run([&](Slice* s) -> Task { co_await sliced->build_sliced(ground, {}, kind, nullptr, {}, s); },
                           std::nullopt, 0.0, "grass");
  ASSERT_TRUE(sl);
  int frames = 0;
  while (!sl->done && frames < 5000) tree->step(1.0 / 60.0), ++frames;
  ASSERT_TRUE(sl->done);
  EXPECT_GT(sl->slices, 1);
  EXPECT_TRUE(sl->by_stage.count("grass raster"));
  ASSERT_EQ(sliced->nx(), at_once->nx());
  ASSERT_EQ(sliced->nz(), at_once->nz());
  for (int z = 0; z < at_once->nz(); ++z)
    for (int x = 0; x < at_once->nx(); ++x) ASSERT_EQ(sliced->node_density(x, z), at_once->node_density(x, z));
  EXPECT_EQ(sliced->far_chunks().size(), at_once->far_chunks().size());
  ASSERT_TRUE(sliced->ring());
  sliced->queue_free();
  at_once->queue_free();
  train->queue_free();
  tree->step(1.0 / 60.0);
}

}  // namespace
}  // namespace vt
