// The hub map against the generated hub scene in the real physics world: the arrival point, the old
// man's spot, water levels, wetness, the waterfall and the surface a hand touches; and its dressing
// and ground rules on small scenes made here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/hub/ground_blend_map.h"
#include "world/hub/hub_map.h"

namespace vt {
namespace {

// The generated hub, loaded once for the suite.
class GeneratedHub : public ::testing::Test {
 protected:
  // The tree takes ownership of the view, so `hub` is a borrowed pointer that lives as long as
  // `tree`. One tree step runs before the first ray is cast, and tests below that add bodies later
  // do the same.
  static void SetUpTestSuite() {
    tree = new SceneTree();
    physics = new PhysicsServer(tree);
    auto view = MapView::load();
    ASSERT_TRUE(view);
    hub = tree->root()->add_child(std::move(view));
    tree->step(1.0 / 60.0);
    ASSERT_TRUE(hub->map);
  }
  // The physics server was built on the tree, so it goes first. `hub` needs no delete because the
  // tree owns it.
  static void TearDownTestSuite() {
    delete physics;
    delete tree;
  }
  // Dereferences `hub->map`, so it may be used only after the suite's set-up has passed its last
  // assertion.
  static HubMap& map() { return *hub->map; }
  // The first point of the hit found straight down through (x, z), man-made bodies included.
  static RayResult down(float x, float z) {
    // The ray covers heights from 60 down to -50. A miss isn't reported here, so callers must
    // check `hit` before they use the point.
    RayQuery q;
    q.from = Vec3(x, 60, z);
    q.to = Vec3(x, -50, z);
    q.mask = 1;
    RayResult r;
    physics->ray(q, r);
    return r;
  }
  static inline SceneTree* tree = nullptr;
  static inline PhysicsServer* physics = nullptr;
  static inline MapView* hub = nullptr;
};

TEST_F(GeneratedHub, SpawnIsOnDryGentleGround) {
  auto drop = map()._drop(physics, HubMap::SPAWN_AT);
  ASSERT_TRUE(drop);
  EXPECT_GT(drop->y, 0.5f);
  // The drop point lies on the ground itself, so the test looks 5 cm above it. A water level of 0
  // on the next line is the sea's, which also holds over dry land.
  EXPECT_FALSE(map().is_wet(*drop + Vec3(0, 0.05f, 0)));
  EXPECT_EQ(map().water_y(*drop), 0.0f);
  auto hit = map()._ground_under(physics, HubMap::SPAWN_AT);
  ASSERT_TRUE(hit);
  EXPECT_GT(hit->normal.y, 0.97f);  // gentle: under 14 degrees
  // `spawn` is read only after this call, which sets it to the drop point raised by SPAWN_LIFT.
  // The map is shared by the suite, so the change stays for the tests that run afterwards.
  map().place(physics);
  EXPECT_NEAR(map().spawn.y, drop->y + HubMap::SPAWN_LIFT, 1e-4f);
  EXPECT_NEAR(map().spawn.x, 48.0f, 1e-4f);
  // Ground all round the arrival point is gentle and dry too: nobody lands on a slope or in water.
  for (int a = 0; a < 8; ++a) {
    // The angles are whole radians, so the eight points fall at about 0, 57, 115, 172, 229, 286,
    // 344 and 41 degrees on a circle of 4 m. They are uneven but leave no side unprobed.
    Vec3 p = HubMap::SPAWN_AT + Vec3(std::cos(float(a)) * 4.0f, 0, std::sin(float(a)) * 4.0f);
    EXPECT_TRUE(map()._drop(physics, p)) << a;
  }
}

TEST_F(GeneratedHub, OldManStandsOnFlatDryGroundNearHisMark) {
  Vec3 spot = map().old_man_spot(physics);
  EXPECT_LT(std::hypot(spot.x - HubMap::OLD_MAN_AT.x, spot.z - HubMap::OLD_MAN_AT.z), 3.0f);
  EXPECT_GT(spot.y, 0.3f);
  // The ceiling leaves OLD_MAN_ROOM free below the metal roof, so a spot on top of that roof
  // fails.
  EXPECT_LT(spot.y, HubMap::METAL_ROOF_Y - HubMap::OLD_MAN_ROOM);
  // A rise of 0.14 m over 0.4 m is a slope of about 19 degrees, the steepest that passes in these
  // four directions.
  for (Vec3 d : {Vec3(0.4f, 0, 0), Vec3(-0.4f, 0, 0), Vec3(0, 0, 0.4f), Vec3(0, 0, -0.4f)})
    EXPECT_LE(std::fabs(map().ground_height(physics, spot + d) - spot.y), 0.14f);
}

TEST_F(GeneratedHub, WaterLevelsOfTheSeaAndTheLake) {
  const AABB lake = map()._lake;
  ASSERT_TRUE(map()._has_lake());
  const Vec3 c = lake.center();
  const float level = map().water_y(c);
  EXPECT_GT(level, 10.0f);
  // The level depends on x and z alone: a point 20 m below the sea, one on the surface and one at
  // 80 m give the same answer.
  for (float y : {-20.0f, level, 80.0f}) EXPECT_FLOAT_EQ(map().water_y(Vec3(c.x, y, c.z)), level);
  // One metre past the lake's box the level falls back to the sea's 0, with no blending between
  // the two.
  EXPECT_EQ(map().water_y(Vec3(lake.end().x + 1.0f, level, c.z)), 0.0f);
  EXPECT_EQ(map().water_y(Vec3(150, 0, 150)), 0.0f);
  // The lake's bed lies under its surface, so swimmers have water to swim in.
  EXPECT_LT(map().ground_height(physics, c), level - 1.0f);

  struct Wet {
    Vec3 p;
    float margin;
    bool wet;
  };
  const Vec3 land = HubMap::SPAWN_AT;
  // Wetness goes by height against the water level, not by the ground there: the arrival point is
  // dry land, yet 0.14 m at its x and z is wet. The sea reaches 0.15 m above its level of 0, while
  // the lake has no such allowance, so 0.1 m above it is dry. The margin raises either limit: with
  // 0.35, the lake is wet at 0.3 m above its level and dry at 0.4 m.
  const Wet cases[] = {
      {Vec3(land.x, 0.14f, land.z), 0, true},      {Vec3(land.x, 0.15f, land.z), 0, false},
      {Vec3(land.x, 0.4f, land.z), 0.35f, true},   {Vec3(land.x, 3.0f, land.z), 0.35f, false},
      {Vec3(c.x, level - 1.0f, c.z), 0, true},     {Vec3(c.x, level - 0.05f, c.z), 0, true},
      {Vec3(c.x, level + 0.1f, c.z), 0, false},    {Vec3(c.x, level + 0.3f, c.z), 0.35f, true},
      {Vec3(c.x, level + 0.4f, c.z), 0.35f, false},
  };
  for (const Wet& w : cases) EXPECT_EQ(map().is_wet(w.p, w.margin), w.wet) << w.p.x << " " << w.p.y << " " << w.margin;
}

TEST_F(GeneratedHub, WaterfallRunsFromTheLakeDownToTheSea) {
  ASSERT_TRUE(map()._fall);
  const auto& mesh = map()._fall->mesh();
  ASSERT_TRUE(mesh);
  const MeshArrays& a = mesh->surface_arrays(0);
  float foot = 1e9f, top = -1e9f;
  int feet = 0, tops = 0;
  for (size_t i = 0; i < a.positions.size(); ++i) {
    // The second texture coordinate tells the ends apart: above 0.9 is the foot, below 0.1 the
    // top. The counts guard against a mesh with no such vertices, which would leave `foot` and
    // `top` at their starting values.
    if (a.uvs[i].y > 0.9f) foot = std::min(foot, a.positions[i].y), ++feet;
    if (a.uvs[i].y < 0.1f) top = std::max(top, a.positions[i].y), ++tops;
  }
  ASSERT_GT(feet, 0);
  ASSERT_GT(tops, 0);
  // These heights are the mesh's own, compared directly with world levels. That works while the
  // waterfall's node adds no vertical offset or scale; the box below does go through the node's
  // transform.
  EXPECT_LT(foot, 0.5f);  // its foot is in the sea gorge
  EXPECT_NEAR(top, map().water_y(map()._lake.center()), 0.5f);
  AABB box = mesh->aabb().transformed(map()._fall->global_transform());
  Vec3 mid = box.center();
  float y = map().fall_y(mid, 0.5f);
  EXPECT_GT(y, box.position.y);
  EXPECT_LE(y, box.end().y + 1e-3f);
  // Minus infinity means no falling water here, so no height can lie below it.
  EXPECT_EQ(map().fall_y(Vec3(100, 0, 100)), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(map().is_wet(Vec3(mid.x, 0.1f, box.position.z)));
}

TEST_F(GeneratedHub, SurfaceKindsByHandHit) {
  // A beach south-east of the arrival point, found by walking out to the sea.
  Vec3 beach(0.0f);
  // The direction is about one unit long, so `t` is roughly metres walked. Where no ground is
  // found, ground_height returns the height it was given, here 0, which is outside 0.25 to 0.6 and
  // so can't pass for a beach.
  for (float t = 0; t < 80; t += 0.5f) {
    Vec3 p = HubMap::SPAWN_AT + Vec3(0.55f, 0, 0.83f) * t;
    float h = map().ground_height(physics, Vec3(p.x, 0, p.z));
    if (h < 0.6f && h > 0.25f) {
      beach = Vec3(p.x, h, p.z);
      break;
    }
  }
  ASSERT_NE(beach, Vec3(0.0f));
  // The lake cliff's face, found by level rays from the sea on its north side.
  RayResult cliff;
  // At most 17 rays, 1.5 m apart, stopping at the first face steeper than 60 degrees (a normal
  // with |y| under 0.5). The loop also ends when x runs out, so the assertion after it repeats the
  // condition.
  for (float x = -24; x <= 0 && !(cliff.hit && std::fabs(cliff.normal.y) < 0.5f); x += 1.5f) {
    RayQuery q;
    q.from = Vec3(x, 9, -95);
    q.to = Vec3(x, 9, -40);
    q.mask = 1;
    physics->ray(q, cliff);
  }
  ASSERT_TRUE(cliff.hit && std::fabs(cliff.normal.y) < 0.5f);
  RayResult path = down(48.0f, 48.0f), square = down(52.0f, 9.0f);
  ASSERT_TRUE(path.hit && square.hit);
  // A house roof: straight down through the first house's middle.
  Node3D* house = static_cast<Node3D*>(hub->find_child("Village", false)->get_child(0));
  // The offset is in the house's own space, so the point stays over the house however it is placed
  // or turned in the village.
  Vec3 hc = house->global_transform().xform(Vec3(1.5f, 0, -1.5f));
  RayResult roof = down(hc.x, hc.z);
  ASSERT_TRUE(roof.hit);
  struct Case {
    const char* what;
    Vec3 p;
    const char* kind;
  };
  // Each touching point is set 8 to 10 cm off the surface, as a hand would be. The cliff's is
  // moved along its normal, since moving it up would leave it inside or along the face. Open air
  // gives an empty kind.
  const Case cases[] = {
      {"meadow", Vec3(44, map().ground_height(physics, Vec3(44, 0, 57)) + 0.1f, 57), "grass"},
      {"beach", beach + Vec3(0, 0.1f, 0), "sand"},
      {"cliff", cliff.point + cliff.normal * 0.1f, "rock"},
      {"path", path.point + Vec3(0, 0.08f, 0), "cobble"},
      {"square", square.point + Vec3(0, 0.08f, 0), "cobble"},
      {"roof", roof.point + Vec3(0, 0.1f, 0), "wood"},
      {"open air", Vec3(48, 40, 58), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(map().surface_near(physics, c.p), c.kind) << c.what;
  // Under a house the ground is the terrain beneath it, not its roof.
  EXPECT_GT(roof.point.y, 5.0f);
  // The point passed in is on the roof, above 5 m, yet the answer is about 2.2 m: the house's body
  // is looked through and the terrain below is found.
  EXPECT_NEAR(map().ground_height(physics, roof.point), 2.2f, 0.3f);
}

TEST_F(GeneratedHub, DressingTagsBodiesAndSharesTerrainMaterials) {
  int natural = 0, built = 0;
  hub->walk([&](Node* n) {
    auto* body = dynamic_cast<StaticBody3D*>(n);
    // Counts just the bodies hanging directly under a mesh instance; the rest are left out of both
    // totals.
    if (!body || !dynamic_cast<MeshInstance3D*>(body->parent())) return;
    if (body->get_meta_bool("built")) {
      ++built;
      // "built" and the "ground" group exclude each other. A body with both, or with neither,
      // would break the split between man-made things and terrain.
      EXPECT_FALSE(body->is_in_group("ground"));
    } else {
      ++natural;
      EXPECT_TRUE(body->is_in_group("ground"));
    }
  });
  EXPECT_GT(natural, 8);
  EXPECT_GT(built, 3);
  // Asking twice must give the same pointer, which shows the material is kept and shared rather
  // than made anew for each mesh.
  for (const SurfaceRow& row : HubMap::SURFACES) EXPECT_EQ(map()._ground(row), map()._ground(row)) << row.key;
  EXPECT_EQ(map()._ground(*HubMap::surface_row("path")), HubMap::stone());
  EXPECT_NE(map()._ground(*HubMap::surface_row("grass")), map()._ground(*HubMap::surface_row("sand")));
  ASSERT_TRUE(map().blend_map());
  EXPECT_FALSE(map().blend_map()->weights().empty());
  EXPECT_TRUE(hub->find_child("Map", false)->find_child("Sea", false));
  // The torches' places are known to the map.
  EXPECT_EQ(map().light_spots.size(), hub->find_child("Torches", false)->child_count());
}

// What the rest of the world finds in the hub scene: its parts by name, the mesh-name prefixes and
// material keys the dressing reads, houses whose bodies hold ground-level walls with one door wall,
// torches with lights, and the markers for vases and fruit baskets.
TEST_F(GeneratedHub, SceneHoldsWhatTheWorldReliesOn) {
  for (const char* part : {"AlphaMap", "Village", "Torches", "Vases", "FruitBaskets", "LightmapGI"})
    EXPECT_TRUE(hub->find_child(part, false)) << part;
  std::map<std::string, int> prefixes;
  std::set<std::string> keys;
  hub->find_child("AlphaMap", false)->walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi || !mi->mesh()) return;
    std::string name = text_lower(mi->name());
    // None of these prefixes begins another, so a name adds to one count at most even though the
    // loop doesn't stop at a match.
    for (const char* p : {"ocean", "mountianlake", "waterfall", "lodisland", "path", "plane", "cube"})
      if (name.rfind(p, 0) == 0) ++prefixes[p];
    // Reads the mesh's own materials, not the overrides that the dressing lays over them, so the
    // keys are those of the scene file.
    for (int s = 0; s < mi->mesh()->surface_count(); ++s) keys.insert(HubMap::_mat_key(mi->mesh()->surface_material(s).get()));
  });
  for (const char* p : {"ocean", "mountianlake", "waterfall", "lodisland", "path", "plane", "cube"}) EXPECT_GT(prefixes[p], 0) << p;
  for (const char* k : {"grass", "sand", "rock", "dirt", "cobblestone", "wood", "rooftile"}) EXPECT_TRUE(keys.count(k)) << k;
  // A material name new to the scene fails here until it gets a surface row or joins this short
  // list.
  for (const std::string& k : keys) EXPECT_TRUE(HubMap::surface_row(k) || k == "water" || k == "path" || k == "pathtile") << k;

  Node* village = hub->find_child("Village", false);
  ASSERT_GE(village->child_count(), 4u);
  for (const auto& house : village->children()) {
    SCOPED_TRACE(house->name());
    auto* body = dynamic_cast<StaticBody3D*>(house->find_child("Body", false));
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->get_meta_bool("built"));
    std::map<const Shape3D*, int> uses;
    std::vector<const Shape3D*> walls;
    for (const auto& c : body->children()) {
      auto* cs = dynamic_cast<CollisionShape3D*>(c.get());
      // Triangle meshes at height 0 are the ground-level walls; other shapes and anything placed
      // higher are skipped.
      if (cs && cs->shape()->kind() == Shape3D::Kind::TriangleMesh && std::fabs(cs->position().y) < 0.05f) {
        walls.push_back(cs->shape().get());
        // Walls are told apart by shape pointer. Three walls sharing one shape and a fourth with
        // its own give the counts 3 and 1, so `unique` ends at 1. A house whose plain walls each
        // had a shape of their own would fail.
        ++uses[cs->shape().get()];
      }
    }
    EXPECT_GE(walls.size(), 4u);
    int unique = 0;
    for (const auto& [shape, n] : uses) unique += n == 1;
    EXPECT_EQ(unique, 1);  // the door wall
    auto* drawn = dynamic_cast<MeshInstance3D*>(house->find_child("Mesh", false));
    ASSERT_TRUE(drawn && drawn->mesh());
    for (int s = 0; s < drawn->mesh()->surface_count(); ++s) EXPECT_EQ(drawn->active_material(s)->kind(), Material::Kind::SHADER);
  }
  Node* torches = hub->find_child("Torches", false);
  ASSERT_GE(torches->child_count(), 8u);
  for (const auto& t : torches->children()) EXPECT_TRUE(t->find_child("Light", false)) << t->name();
  EXPECT_GE(hub->find_child("Vases", false)->child_count(), 3u);
  Node* baskets = hub->find_child("FruitBaskets", false);
  ASSERT_GE(baskets->child_count(), 2u);
  // Checks that the keys are present, not what they hold.
  for (const auto& b : baskets->children())
    for (const char* key : {"fill", "inner", "bed_count", "real_count", "mix_seed"}) EXPECT_TRUE(b->has_meta(key)) << b->name() << " " << key;
}

// ---------------------------------------------------------------- small scenes

struct Mesh1 {
  std::vector<std::pair<std::string, MeshArrays>> surfaces;
};

// A level square at height `y`, `2 * half` metres wide, centred on x = c.x and z = c.y. The
// corners run so that both triangles face up, in agreement with the normals.
MeshArrays quad(float y, float half = 5.0f, Vec2 c = Vec2(0)) {
  MeshArrays a;
  a.positions = {{c.x - half, y, c.y - half}, {c.x - half, y, c.y + half}, {c.x + half, y, c.y + half}, {c.x + half, y, c.y - half}};
  a.normals.assign(4, Vec3(0, 1, 0));
  a.indices = {0, 1, 2, 0, 2, 3};
  return a;
}

// Surfaces are added in list order, so a position in the list is also the surface index used by
// the tests. The materials carry just a name, which is what the dressing has to go by.
std::unique_ptr<MeshInstance3D> mesh_node(const std::string& name, std::vector<std::pair<std::string, MeshArrays>> surfaces) {
  MeshData d;
  d.name = name;
  for (auto& [mat, a] : surfaces) {
    MaterialDesc m;
    m.name = mat;
    d.add_surface(std::move(a), &m);
  }
  auto mi = std::make_unique<MeshInstance3D>(name);
  mi->set_mesh(Mesh::create(std::move(d)));
  return mi;
}

// Member order matters: `physics` and `alpha` are made from `tree`, and members are destroyed in
// reverse, so the server goes before the tree. `alpha` and `map` belong to the tree.
class SmallScene : public ::testing::Test {
 protected:
  SceneTree tree;
  PhysicsServer physics{&tree};
  Node3D* alpha = tree.root()->create_child<Node3D>("AlphaMap");
  HubMap* map = nullptr;
  // Call it after the meshes have been added under `alpha`, since the bodies are made from what is
  // there. The step comes before any ray the test casts.
  void build() {
    map = tree.root()->add_child(std::make_unique<HubMap>());
    map->build(alpha);
    tree.step(1.0 / 60.0);
  }
  // The mesh must exist, because the result of the first search is dereferenced. A mesh that was
  // given no body yields null, which the sea and lake test relies on.
  StaticBody3D* body_of(const std::string& mesh) {
    return static_cast<StaticBody3D*>(alpha->find_child(mesh, true)->find_child("Body", false));
  }
};

// A key is the name in lower case without a final dot and digits. "Grass.003" loses its suffix,
// "ROCK.12a" keeps it because of the letter, and ".001" stays whole as nothing would be left.
TEST(HubMapKeys, MaterialKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"Grass.003", "grass"}, {"Stone.Tile", "stone.tile"}, {"Wood.002", "wood"}, {".001", ".001"},
      {"Sand", "sand"},       {"ROCK.12a", "rock.12a"},     {"", ""},            {"PathTile.7", "pathtile"}};
  for (auto [name, key] : cases) EXPECT_EQ(HubMap::_mat_key(std::string(name)), key) << name;
  // The cast picks the overload that takes a material; a null one gives an empty key.
  EXPECT_EQ(HubMap::_mat_key(static_cast<const Material*>(nullptr)), "");
}

TEST_F(SmallScene, OneSurfaceMeshesAreTaggedByTheirMaterial) {
  struct Case {
    const char* material;
    bool built;
    const char* kind;
  };
  // "built" and the kind are separate answers: Carpet is man-made but feels like grass. Lava, a
  // name with no row of its own, falls back to natural grass.
  const Case cases[] = {{"Wood.002", true, "wood"}, {"Carpet", true, "grass"}, {"Lava", false, "grass"},
                        {"Sand.001", false, "sand"}, {"Metal", true, "metal"}, {"PathTile", false, "pathtile"},
                        {"RoofTile", true, "cobble"}};
  int k = 0;
  for (const Case& c : cases) alpha->add_child(mesh_node(std::string("Slab") + std::to_string(k++), {{c.material, quad(float(k), 2, Vec2(float(k) * 10, 0))}}));
  build();
  k = 0;
  for (const Case& c : cases) {
    StaticBody3D* body = body_of(std::string("Slab") + std::to_string(k++));
    ASSERT_TRUE(body) << c.material;
    EXPECT_EQ(body->get_meta_bool("built"), c.built) << c.material;
    EXPECT_EQ(body->get_meta_string("surface"), c.kind) << c.material;
    EXPECT_EQ(body->is_in_group("ground"), !c.built) << c.material;
  }
  // Slab2 is the third case, Lava, because the slabs are numbered from 0 in case order.
  auto* lava = static_cast<MeshInstance3D*>(alpha->find_child("Slab2", true));
  EXPECT_EQ(lava->surface_override_material(0), map->_ground(*HubMap::surface_row("grass")));  // drawn as grass
}

TEST_F(SmallScene, PathsSeaLakeAndFarMeshes) {
  // Neither material name is known, so it must be the "Path" in the mesh's name that decides: the
  // first surface gets the tile material and the second the blend map's last slot.
  auto path = mesh_node("Path_12", {{"Whatever", quad(0.5f, 2)}, {"Other", quad(0.6f, 1)}});
  alpha->add_child(std::move(path));
  alpha->add_child(mesh_node("Ocean_Big", {{"Water", quad(0.0f, 50)}}));
  alpha->add_child(mesh_node("MountianLake.001", {{"Water", quad(6.0f, 3, Vec2(20, 20))}}));
  alpha->add_child(mesh_node("LodIsland_Far", {{"Rock", quad(1.0f, 3, Vec2(-20, -20))}}));
  build();
  auto* p = static_cast<MeshInstance3D*>(alpha->find_child("Path_12", true));
  EXPECT_EQ(p->surface_override_material(0), map->_ground(*HubMap::surface_row("pathtile")));
  EXPECT_EQ(p->surface_override_material(1), map->blend_map()->mats[3]);
  StaticBody3D* pb = body_of("Path_12");
  // A tile material alone left a body natural in the test above; the mesh's name is what makes
  // this one man-made.
  EXPECT_TRUE(pb->get_meta_bool("built"));
  EXPECT_EQ(pb->get_meta_string("surface"), "cobble");
  EXPECT_FALSE(pb->is_in_group("ground"));
  EXPECT_FALSE(static_cast<Node3D*>(alpha->find_child("Ocean_Big", true))->visible());
  // Sea and lake meshes get no body, so rays pass through the water to the bed.
  EXPECT_FALSE(body_of("Ocean_Big"));
  EXPECT_FALSE(body_of("MountianLake.001"));
  // The lake's level comes from its mesh, 6 m, even for a point 9 m below it. The mesh spans 17 to
  // 23 on both axes.
  EXPECT_FLOAT_EQ(map->water_y(Vec3(20, -3, 20)), 6.0f);
  EXPECT_EQ(map->water_y(Vec3(24, 6, 20)), 0.0f);  // 1 m beyond the lake's box
  auto* far = static_cast<MeshInstance3D*>(alpha->find_child("LodIsland_Far", true));
  EXPECT_EQ(far->visibility_range_end(), 0.0f);  // drawn at every distance, never blended
  EXPECT_EQ(far->surface_override_material(0), map->_ground(*HubMap::surface_row("rock")));
  EXPECT_EQ(p->visibility_range_end(), HubMap::VIEW);
  EXPECT_EQ(map->fall_y(Vec3(0)), -std::numeric_limits<float>::infinity());
}

TEST_F(SmallScene, GroundRaysLookThroughUpToFiveManMadeLayers) {
  alpha->add_child(mesh_node("Ground", {{"Grass", quad(0.0f, 10)}}));
  for (int k = 1; k <= 6; ++k) alpha->add_child(mesh_node("Deck" + std::to_string(k), {{"Wood", quad(float(k), 10)}}));
  build();
  auto hit = map->_ground_under(&physics, Vec3(0, 0, 0));
  EXPECT_FALSE(hit);  // six layers stand between the ray and the ground
  // With no ground reached, ground_height hands back the height it was given, 3.5, and not that of
  // a deck.
  EXPECT_FLOAT_EQ(map->ground_height(&physics, Vec3(1, 3.5f, 1)), 3.5f);
  // The deck leaves at the next tree step, so the step must come before the second ray. Five
  // layers then remain and the ray gets through.
  alpha->find_child("Deck6", true)->queue_free();
  tree.step(1.0 / 60.0);
  hit = map->_ground_under(&physics, Vec3(0, 0, 0));
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->position.y, 0.0f, 1e-3f);
  // The face number must be a real one, since a body with several kinds is told apart by the
  // triangle hit.
  EXPECT_GE(hit->face_index, 0);
}

TEST_F(SmallScene, ScaledMeshesCollideWhereTheyAreDrawn) {
  auto slab = mesh_node("Slab", {{"Grass", quad(1.0f, 2)}});
  // The height of 1 doubles to 2 and the half width of 2 grows to 6, turned by half a radian about
  // y. The first point below is the slab's centre.
  slab->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 0.5f) * Basis::from_scale(Vec3(3, 2, 3)), Vec3(10, 0, 0)));
  alpha->add_child(std::move(slab));
  build();
  EXPECT_NEAR(map->ground_height(&physics, Vec3(10, 0, 0)), 2.0f, 1e-3f);
  // 4.5 m from the centre, which is past even the corners of the unscaled square (2.8 m) but
  // inside the scaled one.
  EXPECT_NEAR(map->ground_height(&physics, Vec3(14.5f, -1, 0.5f)), 2.0f, 1e-3f);  // 3 times as wide
  // 7.5 m out along x is about 6.6 m along the turned slab's own axis, past its edge at 6, so the
  // height passed in comes back.
  EXPECT_FLOAT_EQ(map->ground_height(&physics, Vec3(17.5f, -1, 0)), -1.0f);
}

// Nothing but a node with the raft's name and class name; the ground ray has no other mark to know
// it by.
class Raft : public Node3D {
 public:
  Raft() : Node3D("Raft") {}
  std::string class_name() const override { return "Raft"; }
};

TEST_F(SmallScene, GroundRaysLookThroughTheRaft) {
  alpha->add_child(mesh_node("SeaBed", {{"Sand", quad(-4.0f, 10)}}));
  build();
  auto* raft = tree.root()->add_child(std::make_unique<Raft>());
  auto* deck = raft->create_child<StaticBody3D>("Deck");
  // The deck spans -0.15 to 0.15 m, so a ray that stopped on it would give 0.15 instead of the sea
  // bed's -4.
  deck->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::box(Vec3(3, 0.3f, 3))));
  tree.step(1.0 / 60.0);
  EXPECT_NEAR(map->ground_height(&physics, Vec3(0, 0.5f, 0)), -4.0f, 1e-3f);
  EXPECT_FLOAT_EQ(map->ground_height(&physics, Vec3(30, 0.5f, 0)), 0.5f);  // open water: the point's own height
}

TEST_F(SmallScene, HandTouchesTheTriangleItHits) {
  // Grass on top, a rock face on the side: one body with a kind per face.
  MeshArrays side;
  side.positions = {{5, -5, -5}, {5, 0, -5}, {5, 0, 5}, {5, -5, 5}};
  side.normals.assign(4, Vec3(1, 0, 0));
  side.indices = {0, 1, 2, 0, 2, 3};
  // The rock surface is listed first, so a body that took the kind of its first surface for all
  // its faces would call the top rock.
  alpha->add_child(mesh_node("Knoll", {{"Rock.004", side}, {"Grass", quad(0.0f, 5)}}));
  build();
  StaticBody3D* body = body_of("Knoll");
  // A body of several kinds carries the by-face mark in place of a single "surface", so code
  // reading "surface" must cope with its absence.
  EXPECT_TRUE(body->get_meta_bool("surface_by_face"));
  EXPECT_FALSE(body->has_meta("surface"));
  EXPECT_EQ(map->surface_near(&physics, Vec3(0, 0.1f, 0)), "grass");
  EXPECT_EQ(map->surface_near(&physics, Vec3(5.12f, -2.0f, 0)), "rock");
  EXPECT_EQ(map->surface_near(&physics, Vec3(0, 3.0f, 0)), "");
  // "surface_top" replaces the kind for the upward face only: the top turns to ice while the side
  // stays rock.
  body->set_meta("surface_top", std::string("ice"));
  EXPECT_EQ(map->surface_near(&physics, Vec3(0, 0.1f, 0)), "ice");
  EXPECT_EQ(map->surface_near(&physics, Vec3(5.12f, -2.0f, 0)), "rock");
}

TEST_F(SmallScene, OldManFallsBackNearTheSpawnWithoutFlatDryGround) {
  alpha->add_child(mesh_node("Plateau", {{"Grass", quad(5.0f, 20, Vec2(58, 2))}}));  // too high everywhere
  build();
  map->spawn = Vec3(10, 3, 10);
  Vec3 spot = map->old_man_spot(&physics);
  // The fallback is the spawn moved by 4 in x and 3 in z and lowered by 1.2, so it is 5 m away on
  // the level. It depends on `spawn`, which is why that is set first.
  EXPECT_EQ(spot, Vec3(14, 1.8f, 13));
}

TEST(ColliderBufferTest, RegisterChecksTheTree) {
  std::vector<std::string> lines;
  // The sink holds a reference to `lines`, so it has to be taken off again before `lines` goes out
  // of scope.
  set_log_sink([&](LogLevel, const std::string& s) { lines.push_back(s); });
  SceneTree tree;
  PhysicsServer physics{&tree};
  StaticBody3D loose;
  ColliderBuffer::register_body(&loose, 3.0f);
  auto* placed = tree.root()->create_child<StaticBody3D>("Placed");
  ColliderBuffer::register_body(placed, 3.0f);
  set_log_sink(nullptr);
  // One line for two calls: the loose body is refused with a message, and the placed one is
  // accepted in silence.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ColliderBuffer.register: body must be in the tree"), std::string::npos);
  EXPECT_TRUE(ColliderBuffer::live_near(Vec3(1e4f, -50, 3), 0.0f));
}

// A hand-made view: the torches' places reach the map, and their own lights go dark only when the
// light map holds baked light; a scene without an island says so and still gets its map and sea.
TEST(MapViewTest, TorchesAndTheBakedLightMap) {
  for (bool baked : {false, true}) {
    SceneTree tree;
    PhysicsServer physics{&tree};
    // The view is filled before it joins the tree, because the map is built as it is added:
    // `v->map` is checked right after add_child, with no step between.
    auto view = std::make_unique<MapView>();
    view->create_child<Node3D>("AlphaMap")->add_child(mesh_node("Ground", {{"Grass", quad(0.0f, 10)}}));
    auto* torches = view->create_child<Node3D>("Torches");
    for (int k = 0; k < 3; ++k) {
      auto* t = torches->create_child<Node3D>("Torch");
      t->set_position(Vec3(float(k) * 3, 0, 1));
      t->create_child<Node3D>("Light");
    }
    view->create_child<Node3D>("LightmapGI")->set_meta("baked", baked);
    MapView* v = tree.root()->add_child(std::move(view));
    ASSERT_TRUE(v->map);
    EXPECT_EQ(v->map->light_spots, (std::vector<Vec3>{Vec3(0, 0, 1), Vec3(3, 0, 1), Vec3(6, 0, 1)}));
    for (const auto& t : torches->children()) EXPECT_EQ(static_cast<Node3D*>(t->find_child("Light", false))->visible(), !baked);
    // The ground by the torches takes part in the baked light.
    auto* ground = static_cast<MeshInstance3D*>(v->find_child("Ground", true));
    // Expected in both rounds, so the ground's "baked" value doesn't follow the light map's flag
    // as the torches' lights do.
    EXPECT_EQ(std::get<float>(ground->instance_shader_parameter("baked")), 1.0f);
  }
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, const std::string& s) { lines.push_back(s); });
  SceneTree tree;
  MapView* bare = tree.root()->add_child(std::make_unique<MapView>());
  set_log_sink(nullptr);
  ASSERT_TRUE(bare->map);
  // The sea doesn't depend on the island's meshes: it is made even when there is nothing to dress,
  // and its level stays 0.
  EXPECT_TRUE(bare->map->find_child("Sea", false));
  EXPECT_FALSE(bare->map->_has_lake());
  EXPECT_EQ(bare->map->water_y(Vec3(1, 5, 1)), 0.0f);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("AlphaMap"), std::string::npos);
}

TEST(MapViewTest, AMissingHubSceneIsAClearError) {
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, const std::string& s) { lines.push_back(s); });
  auto view = MapView::load("res://world/no_such_hub.glb");
  set_log_sink(nullptr);
  EXPECT_FALSE(view);
  bool said = false;
  // Any line may carry the message, so other log lines around it do no harm.
  for (const auto& l : lines) said |= l.find("hub scene") != std::string::npos;
  EXPECT_TRUE(said);
}

// Another generated model where the hub scene should be reads fine but is no hub: one line names
// the file and nothing is built from it.
TEST(MapViewTest, AnotherModelInTheHubsPlaceSaysWhichFile) {
  for (const char* other : {"res://world/kit/hex_kit.glb", "res://assets/models/monke.glb"}) {
    SCOPED_TRACE(other);
    std::vector<std::string> lines;
    set_log_sink([&](LogLevel l, const std::string& s) {
      // Info lines are left out, so the count of one below covers just warnings and errors.
      if (l != LogLevel::Info) lines.push_back(s);
    });
    auto view = MapView::load(other);
    set_log_sink(nullptr);
    EXPECT_FALSE(view);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string(other) + " is not the hub scene"), std::string::npos) << lines[0];
  }
}

// The stone material's file: what it holds of the right kind is used; a missing, unreadable or
// wrongly shaped file is one line naming it, and the cobble look stands in where it is wrong.
TEST(HubMapStone, AWronglyShapedStoneFileSaysWhichFileAndFields) {
  // Loading a file that doesn't exist yields the cobble look, used below as the expected value for
  // each field the file fails to supply. It is read before any sink is set, so its own message
  // isn't counted.
  const HubMap::StoneLook cobble = HubMap::stone_look("/nonexistent/stone.json");
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("vt_stone_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Fields are judged one by one: a bad "tex" still leaves the file's own scale and tint in use. A
  // field that is simply absent takes the cobble value without a message, as with the tint in the
  // "big" row. Valid JSON that isn't an object, like [1, 2], counts as unreadable.
  const struct {
    const char* text;  // nullptr: no file
    const char* said;  // nullptr: nothing to say
    bool own_tex, own_near, own_tint;
  } cases[] = {
      {nullptr, "is missing or unreadable", false, false, false},
      {"{\"tex\": ", "is missing or unreadable", false, false, false},
      {"[1, 2]", "is missing or unreadable", false, false, false},
      {R"({"tex": 5, "near_scale": 2.5, "tint": [0.5, 0.4, 0.3]})", "\"tex\" is not a texture name", false, true, true},
      {R"({"tex": "rock_tile", "near_scale": "big"})", "\"near_scale\" is not a positive number", true, false, false},
      {R"({"tex": "rock_tile", "tint": [1, "a", 1]})", "\"tint\" is not three numbers", true, false, false},
      {R"({"tex": "rock_tile", "near_scale": 2.5, "tint": [0.5, 0.4, 0.3]})", nullptr, true, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    // The number goes up for the case without a file too, so each case has a path of its own and
    // that one names a file never written.
    const std::string file = (dir / ("stone" + std::to_string(n++) + ".json")).string();
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before stone_look reads it.
    if (c.text) std::ofstream(file) << c.text;
    std::vector<std::string> lines;
    set_log_sink([&](LogLevel l, const std::string& s) {
      if (l != LogLevel::Info) lines.push_back(s);
    });
    HubMap::StoneLook look = HubMap::stone_look(file);
    set_log_sink(nullptr);
    if (c.said) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(file), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // Each flag picks between the file's value and the cobble one. With a tint of [0.5, 0.4, 0.3],
    // red must be 0.5; red stands for the whole tint here.
    EXPECT_EQ(look.tex, c.own_tex ? "rock_tile" : cobble.tex);
    EXPECT_FLOAT_EQ(look.near, c.own_near ? 2.5f : cobble.near);
    EXPECT_FLOAT_EQ(look.tint.r, c.own_tint ? 0.5f : cobble.tint.r);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vt
