// The hub's palm placements in the real physics world: the seeded plan on the generated hub (with
// its batch, the terminal's place and the lake's shore map), markers on a small scene made here, and
// the layout file's rows checked entry by entry.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/shader_material.h"
#include "world/hub/hub_map.h"
#include "world/trees/hub_trees.h"

namespace vt {
namespace {

std::vector<PalmTree*> palms_of(const Node& map) {
  std::vector<PalmTree*> out;
  for (const auto& c : map.children())
    if (auto* p = dynamic_cast<PalmTree*>(c.get())) out.push_back(p);
  return out;
}

class PlannedHub : public ::testing::Test {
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
    // The plan as the palms see it before they stand (their trunks are solid), made twice.
    rows = HubTrees::_plan_palms(*hub->map, physics);
    again = HubTrees::_plan_palms(*hub->map, physics);
    // A stand-in terminal: the terminal's own scene belongs to the interface.
    HubTrees::computer_scene = [] {
      auto c = std::make_unique<Node3D>("Computer");
      auto* body = c->create_child<StaticBody3D>("Desk");
      body->set_meta("built", true);
      body->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::box(Vec3(1))));
      c->create_child<MeshInstance3D>("Screen");
      return c;
    };
    count = HubTrees::install(*hub->map, physics);
    HubTrees::computer_scene = nullptr;
    tree->step(1.0 / 60.0);
  }
  static void TearDownTestSuite() {
    delete tree;
    delete physics;
  }
  static inline SceneTree* tree = nullptr;
  static inline PhysicsServer* physics = nullptr;
  static inline MapView* hub = nullptr;
  static inline int count = 0;
  static inline std::vector<PalmRow> rows, again;
};

TEST_F(PlannedHub, ThePlannedPalmsStandApartOnOpenDryGroundInPlantingOrder) {
  HubMap& map = *hub->map;
  auto palms = palms_of(map);
  ASSERT_EQ(int(palms.size()), count);
  EXPECT_GE(count, 120);
  EXPECT_LE(count, 24 + 110 + 36);
  // The same plan on every run and every peer, and the palms stand in its order.
  ASSERT_EQ(rows.size(), palms.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at, again[i].at);
    EXPECT_EQ(rows[i].seed, again[i].seed);
    EXPECT_EQ(palms[i]->global_position(), rows[i].at);
    EXPECT_EQ(palms[i]->seed, rows[i].seed);
    EXPECT_TRUE(palms[i]->size >= 0.9f && palms[i]->size <= 1.4f);
  }
  // The map keeps the layout in use, row by row.
  ASSERT_EQ(map.layout["palms"].size(), rows.size());
  EXPECT_EQ(map.layout["palms"][0][3].get<int64_t>(), rows[0].seed);
  std::vector<Node*> group;
  for (Node* n : tree->root()->find_children([](Node* n) { return n->is_in_group("chop_trees"); })) group.push_back(n);
  ASSERT_EQ(group.size(), palms.size());
  for (size_t i = 0; i < palms.size(); ++i) EXPECT_EQ(group[i], palms[i]);
  for (size_t i = 0; i < palms.size(); ++i) {
    const Vec3 p = palms[i]->global_position();
    EXPECT_GE(glm::distance(p, map.spawn), HubTrees::SPAWN_ROOM);
    EXPECT_FALSE(map.is_wet(p + Vec3(0, 0.05f, 0))) << i;
    EXPECT_FALSE(HubTrees::_near_built(physics, p)) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_GE(glm::distance(p, palms[j]->global_position()), HubTrees::SPACING);
  }
  // Blob shadows lie on the ground, never on a neighbour's trunk.
  int draped = 0;
  for (PalmTree* p : palms)
    if (auto* sh = dynamic_cast<GroundShadow*>(p->find_child("TreeShadow", false)); sh && sh->draped()) {
      ++draped;
      const Transform3D xf = sh->global_transform();
      for (const Vec3& v : sh->mesh()->surface_arrays(0).positions) {
        Vec3 w = xf.xform(v);
        // The first thing under it that is no palm: the ground (or a path) right there.
        RayResult r;
        Vec3 from = w + Vec3(0, 0.3f, 0);
        for (int hop = 0; hop < 4; ++hop) {
          RayQuery q;
          q.from = from;
          q.to = w - Vec3(0, 2, 0);
          q.mask = 1;
          if (!physics->ray(q, r) || !r.hit || !(r.collider && dynamic_cast<PalmTree*>(r.collider->parent()))) break;
          from = r.point - Vec3(0, 0.01f, 0);
          r.hit = false;
        }
        // Only where something lies under it: on steep slopes a corner beyond the drape's reach stays flat.
        if (!r.hit || (r.collider && r.collider->get_meta_bool("built"))) continue;
        EXPECT_LT(w.y - r.point.y, 0.3f) << w.x << " " << w.z;
      }
    }
  EXPECT_EQ(draped, count);
  // Every palm is drawn by its cell.
  auto* batch = dynamic_cast<PalmBatch*>(map.find_child("PalmBatch", false));
  ASSERT_TRUE(batch);
  size_t batched = 0;
  for (const auto& [k, cell] : batch->cells()) {
    batched += cell.trees.size();
    EXPECT_EQ(cell.mi->mesh()->surface_count(), 2);
  }
  EXPECT_EQ(batched, palms.size());
  EXPECT_LT(batch->cells().size(), palms.size() / 2);
}

TEST_F(PlannedHub, TheTerminalStandsBesideTheSpawnAndTheLakeKnowsItsShore) {
  HubMap& map = *hub->map;
  auto* computer = dynamic_cast<Node3D*>(map.find_child("Computer", false));
  ASSERT_TRUE(computer);
  const Vec3 at = computer->global_position();
  EXPECT_NEAR(at.x, map.spawn.x, 1e-4f);
  EXPECT_NEAR(at.z, map.spawn.z - 3.0f, 1e-4f);
  EXPECT_NEAR(at.y, map.ground_height(physics, at + Vec3(0, 0.5f, 0)), 0.15f);  // on the path, or the ground under it
  EXPECT_NEAR(computer->global_transform().basis.xform(Vec3(1, 0, 0)).z, 1.0f, 1e-4f);  // turned -90 degrees
  EXPECT_EQ(computer->find_child("Desk")->get_meta_string("surface"), "wood");
  EXPECT_EQ(static_cast<MeshInstance3D*>(computer->find_child("Screen"))->gi_mode(), GeometryInstance3D::GIMode::DISABLED);

  ASSERT_TRUE(map._lake_mesh);
  auto* lake = dynamic_cast<ShaderMaterial*>(map._lake_mesh->material_override().get());
  ASSERT_TRUE(lake);
  auto area = std::get<Vec4>(lake->get_param("area"));
  EXPECT_NEAR(area.z, map._lake.size.x + 2.0f, 1e-3f);
  EXPECT_FLOAT_EQ(std::get<float>(lake->get_param("bank_max")), HubTrees::BANK_MAX);
  auto tex = HubTrees::_bake_lake(map);
  ASSERT_TRUE(tex);
  Image img = tex->get_image();
  ASSERT_EQ(img.width(), HubTrees::BANK_TEX);
  // The middle of the lake lies away from its shore.
  EXPECT_GT(img.get_pixel(48, 48).r, 0.1f);
  if (map._fall) {
    EXPECT_NE(std::get<Vec2>(lake->get_param("impact_a")), std::get<Vec2>(lake->get_param("impact_b")));
  }
}

// A small island: flat ground at y = 0, a map and markers.
struct MarkerScene {
  SceneTree tree;
  PhysicsServer physics{&tree};
  Node3D* scene = nullptr;
  HubMap* map = nullptr;
  Node3D* trees = nullptr;
  MarkerScene() {
    scene = tree.root()->create_child<Node3D>("Hub");
    auto* ground = scene->create_child<StaticBody3D>("Ground");
    ground->set_collision_layer(1);
    auto* shape = ground->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::box(Vec3(400, 2, 400))));
    shape->set_position(Vec3(0, -1, 0));
    map = scene->create_child<HubMap>("Map");
    trees = scene->create_child<Node3D>("Trees");
  }
  void mark(const std::string& name, Vec3 at, double seed, double scale) {
    auto* m = trees->create_child<Node3D>(name);
    m->set_position(at);
    m->set_meta("palm_seed", seed);
    m->set_meta("palm_scale", scale);
  }
};

TEST(HubTreesMarkers, EveryThirdAndCrowdedMarkersAreDroppedAndTheRestPlantedOnTheGround) {
  MarkerScene s;
  s.mark("A", Vec3(0, 0.5f, 0), 14, 1.0);     // kept, size 1.0
  s.mark("B", Vec3(30, 0.5f, 0), 28, 1.0);    // kept, 1.2
  s.mark("C", Vec3(60, 0.5f, 0), 0, 1.0);     // index 2: dropped
  s.mark("D", Vec3(90, -0.8f, 0), 35, 5.0);   // kept, the scale clamped to 2.0, times 0.8
  s.mark("E", Vec3(7, 0.5f, 0), 0, 1.0);      // 7 m from A: dropped
  s.mark("F", Vec3(0, 0.5f, 60), 0, 1.0);     // index 5: dropped
  s.mark("G", Vec3(7, 0.5f, 60), -7, 0.1);    // 7 m from F only: kept, scale 0.5 times 1.2
  s.tree.step(1.0 / 60.0);
  int n = HubTrees::install(*s.map, &s.physics);
  EXPECT_EQ(n, 4);
  auto palms = palms_of(*s.map);
  ASSERT_EQ(palms.size(), 4u);
  const Vec3 want[] = {{0, 0, 0}, {30, 0, 0}, {90, 0, 0}, {7, 0, 60}};
  const float sizes[] = {1.0f, 1.2f, 1.6f, 0.6f};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(glm::distance(palms[i]->global_position(), want[i]), 0.0f, 1e-3f) << i;
    EXPECT_NEAR(palms[i]->size, sizes[i], 1e-5f) << i;
  }
  s.tree.step(1.0 / 60.0);
  EXPECT_EQ(s.trees->child_count(), 4u);  // the dropped markers left the scene
  EXPECT_TRUE(s.map->find_child("PalmBatch", false));
  EXPECT_FALSE(s.map->find_child("Computer", false));  // no terminal scene to put up
  EXPECT_TRUE(s.map->layout.is_null()) << "the markers planted them";

  const std::pair<int64_t, float> factors[] = {{14, 1.0f}, {28, 1.2f}, {35, 0.8f}, {-7, 1.2f}, {-1, 0.8f}, {0, 0.8f}};
  for (auto [seed, f] : factors) EXPECT_NEAR(HubTrees::marker_factor(seed), f, 1e-6f) << seed;
  EXPECT_EQ(HubTrees::clamp_seed(1e15), int64_t(UINT32_MAX));
  EXPECT_EQ(HubTrees::clamp_seed(-1e15), int64_t(INT32_MIN));
}

TEST(HubTreesLayout, EachRowIsCheckedAndABadOneSkippedWithItsIndex) {
  std::vector<std::string> said;
  set_log_echo(false);
  set_log_sink([&](LogLevel, const std::string& s) { said.push_back(s); });
  auto rows = HubTrees::_layout_rows(
      R"({"palms": [[1, 2, 3, 4, 1.1], "palm", [1, 2, 3, 4], [5, 0, 5, 1e12, 9], [1, "y", 3, 4, 1], [9, 1, 9, -3, 0.0]],
          "computer": [0, 0, 0]})",
      "data/map_layout.json");
  auto none = HubTrees::_layout_rows("[1, 2]", "data/map_layout.json");
  set_log_sink(nullptr);
  set_log_echo(true);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].at, Vec3(1, 2, 3));
  EXPECT_EQ((*rows)[1].seed, int64_t(UINT32_MAX));
  EXPECT_FLOAT_EQ((*rows)[1].scale, HubTrees::SCALE_MAX);
  EXPECT_FLOAT_EQ((*rows)[2].scale, HubTrees::SCALE_MIN);
  EXPECT_FALSE(none);
  ASSERT_EQ(said.size(), 4u);
  for (const char* idx : {"palms[1]", "palms[2]", "palms[4]"}) {
    bool found = false;
    for (const auto& l : said) found = found || (l.find(idx) != std::string::npos && l.find("data/map_layout.json") != std::string::npos);
    EXPECT_TRUE(found) << idx;
  }
}

}  // namespace
}  // namespace vt
