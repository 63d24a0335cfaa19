// Cliff Cove from an art model: a small model written with the engine's glTF writer into a temp
// folder gives the cove its ground, its wood, its places (dock, houses, chests) and its bridge,
// fitted onto the model's planks; without the model the generated cove stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/assets/gltf_writer.h"
#include "engine/assets/scene_desc.h"
#include "engine/core/log.h"
#include "tests/support/error_lines.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/islands/near/cove_art.h"
#include "world/islands/near/cove_terrain.h"
#include "world/islands/near/rope_bridge.h"
#include "world/islands/near/timmy.h"
#include "world/loot/chest.h"

using namespace vt;

namespace {

// A flat square of ground at height y over [x0, x1] x [z0, z1], two triangles facing up.
MeshArrays square(float x0, float z0, float x1, float z1, float y) {
  MeshArrays a;
  a.positions = {Vec3(x0, y, z0), Vec3(x1, y, z0), Vec3(x1, y, z1), Vec3(x0, y, z1)};
  a.normals.assign(4, Vec3(0, 1, 0));
  a.indices = {0, 2, 1, 0, 3, 2};
  return a;
}

// A box's twelve triangles between two corners.
MeshArrays box(const Vec3& lo, const Vec3& hi) {
  MeshArrays a;
  for (int i = 0; i < 8; ++i) a.positions.push_back(Vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
  a.normals.assign(8, Vec3(0, 1, 0));
  a.indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  return a;
}

int add_mesh(SceneDesc& sc, const char* node, std::vector<std::pair<MeshArrays, std::string>> surfaces,
             const Transform3D& xf = Transform3D(), int parent = -1) {
  MeshData m;
  m.name = node;
  for (auto& [a, material] : surfaces) {
    MaterialDesc d;
    d.name = material;
    m.add_surface(std::move(a), &d);
  }
  sc.meshes.push_back(std::move(m));
  const int n = sc.add_node(node, xf, parent);
  sc.nodes[size_t(n)].mesh = int(sc.meshes.size()) - 1;
  return n;
}

// Where the generated bridge's plank k of n hangs.
Vec3 rest(int k, int n) {
  const float t = (float(k) + 0.5f) / float(n);
  Vec3 p = TimmyIsland::BRIDGE_A + (TimmyIsland::BRIDGE_B - TimmyIsland::BRIDGE_A) * t;
  p.y = TimmyIsland::BRIDGE_A.y + (TimmyIsland::BRIDGE_B.y - TimmyIsland::BRIDGE_A.y) * t - 4.0f * TimmyIsland::BRIDGE_SAG * t * (1.0f - t);
  return p;
}

const Vec3 SHIFT(4.0f, 0.5f, -1.0f);  // where the model's bridge hangs, from the generated one's place
const Vec3 DOCK_AT(2.0f, 1.4f, 12.0f);
const Vec3 HOUSE_AT(-6.0f, 2.0f, 9.0f);
const Vec3 LOOT_AT(3.0f, 2.2f, -2.0f), LOOT_FROM(3.0f, 2.5f, 2.0f);

// The model: a beach at 2 m under a rock shelf at 9 m, an older terrain piece beside the one named
// "Terrain", two wood pieces in one mesh, fifteen planks, and the places.
SceneDesc cove_model() {
  SceneDesc sc;
  sc.name = "cove";
  const int root = sc.add_node("CoveRoot");
  add_mesh(sc, "Terrain", {{square(-30, -10, 30, 30, 2.0f), "Beach Sand"}, {square(-30, -30, 30, -10, 9.0f), "cliff rock"}},
           Transform3D(), root);
  add_mesh(sc, "Terrain_old", {{square(-30, -30, 30, 30, 40.0f), "sand"}}, Transform3D(), root);
  MeshArrays wood = box(Vec3(-1.5f, 0.9f, 11.0f), Vec3(1.5f, 1.1f, 30.0f));
  MeshArrays post = box(Vec3(4.0f, 0.0f, 4.0f), Vec3(4.3f, 3.0f, 4.3f));
  const uint32_t base = uint32_t(wood.positions.size());
  for (const Vec3& p : post.positions) wood.positions.push_back(p), wood.normals.push_back(Vec3(0, 1, 0));
  for (uint32_t i : post.indices) wood.indices.push_back(base + i);
  add_mesh(sc, "Wood_dock", {{wood, "planks"}}, Transform3D(), root);
  MeshArrays planks;
  for (int k = 0; k < RopeBridge::PLANKS; ++k) {
    const Vec3 c = rest(k, RopeBridge::PLANKS) + SHIFT;
    MeshArrays q = square(c.x - 0.5f, c.z - 0.15f, c.x + 0.5f, c.z + 0.15f, c.y);
    const uint32_t b = uint32_t(planks.positions.size());
    for (size_t v = 0; v < q.positions.size(); ++v) planks.positions.push_back(q.positions[v]), planks.normals.push_back(q.normals[v]);
    for (uint32_t i : q.indices) planks.indices.push_back(b + i);
  }
  add_mesh(sc, "Bridge_planks", {{planks, "wood"}}, Transform3D(), root);
  sc.add_node("Dock", Transform3D(Basis(), DOCK_AT), root);
  sc.add_node("House_1", Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 0.5f), HOUSE_AT), root);
  sc.add_node("Loot_1", Transform3D(Basis(), LOOT_AT), root);
  sc.add_node("Loot_1_From", Transform3D(Basis(), LOOT_FROM), root);
  sc.add_node("Spot_Mom", Transform3D(Basis(), Vec3(10, 0, 10)), root);
  sc.add_node("Signpost", Transform3D(), root);  // no place of the cove's: left out
  return sc;
}

struct CoveArtFolder : ::testing::Test {
  std::filesystem::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/vt_cove_art_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string write(const SceneDesc& sc) {
    const std::string path = (dir / "cove.glb").string();
    EXPECT_TRUE(GltfWriter::write(sc, path));
    return path;
  }
};

}  // namespace

TEST_F(CoveArtFolder, TheModelsNodesAreReadByTheirNames) {
  vt::test::ErrorLines lines(LogLevel::Warn);
  const std::string path = write(cove_model());
  const CoveArt art = CoveArt::load(path);
  ASSERT_TRUE(art.on());
  // "Terrain" wins over the older piece, with one line.
  ASSERT_EQ(art.terrain.size(), 1u);
  EXPECT_EQ(art.terrain[0].name, "terrain");
  EXPECT_EQ(lines.with("has \"Terrain\" AND 1 older Terrain_* objects"), 1);
  EXPECT_EQ(art.terrain_faces.size(), 4u * 3u);
  EXPECT_EQ(art.faces, art.terrain_faces) << "no collision meshes: the terrain collides";
  EXPECT_EQ(art.wood.size(), 1u);
  EXPECT_EQ(art.planks.size(), size_t(RopeBridge::PLANKS) * 2u * 3u);
  EXPECT_TRUE(art.bridge_ends.empty());
  EXPECT_EQ(art.anchors.size(), 5u) << "Dock, House_1, Loot_1, Loot_1_From, Spot_Mom";
  EXPECT_EQ(art.anchors.count("Signpost"), 0u);
  EXPECT_FLOAT_EQ(art.anchor_xf.at("House_1").origin.x, HOUSE_AT.x);

  // Bridge ends as empties, a collision mesh of its own; a file that is no model; no file.
  SceneDesc sc = cove_model();
  sc.add_node("Bridge Start", Transform3D(Basis(), Vec3(-15, 15, -8)));
  sc.add_node("bridge_end", Transform3D(Basis(), Vec3(-15, 13, 3)));
  add_mesh(sc, "Collision_ground", {{square(-30, -30, 30, 30, 1.0f), "x"}});
  const CoveArt more = CoveArt::load(write(sc));
  EXPECT_EQ(more.bridge_ends.size(), 2u);
  EXPECT_EQ(more.faces.size(), 2u * 3u) << "the collision mesh, not the terrain";
  std::ofstream(dir / "junk.glb") << "not a model";
  EXPECT_FALSE(CoveArt::load((dir / "junk.glb").string()).on());
  EXPECT_EQ(lines.with("junk.glb didn't load, using the procedural island"), 1);
  EXPECT_FALSE(CoveArt::load((dir / "none.glb").string()).on());
  EXPECT_EQ(lines.with("none.glb"), 0) << "no model is no news";
}

TEST_F(CoveArtFolder, AnArtModelGivesTheCoveItsGroundWoodPlacesAndBridge) {
  const std::string path = write(cove_model());
  TimmyIsland cove;
  cove.load_art(path);
  ASSERT_TRUE(cove.art.on());
  cove.setup(nullptr);

  // The ground is the model's: the beach, the shelf, the sea floor past its edge.
  EXPECT_FLOAT_EQ(cove.ground_at(0.0f, 5.0f), 2.0f);
  EXPECT_FLOAT_EQ(cove.ground_at(0.0f, -20.0f), 9.0f);
  EXPECT_FLOAT_EQ(cove.ground_at(0.0f, -20.0f, 5.0f), TimmyIsland::SEA_FLOOR) << "nothing under the ray's start";
  EXPECT_FLOAT_EQ(cove.ground_at(50.0f, 5.0f), TimmyIsland::SEA_FLOOR);

  // The bridge fitted onto the planks: the generated bridge moved by the planks' shift.
  for (auto [got, want] : {std::pair{cove.bridge_a, TimmyIsland::BRIDGE_A + SHIFT}, std::pair{cove.bridge_b, TimmyIsland::BRIDGE_B + SHIFT}})
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-3f) << k;
  EXPECT_NEAR(cove.bridge_scale, 1.0f, 1e-4f);

  // The dock's boxes follow the dock's place; the rocks keep their height over the model's ground.
  const Vec3 dk = DOCK_AT - TimmyIsland::DOCK;
  bool deck = false;
  for (const TimmyIsland::WoodBox& b : cove.woodwork())
    deck = deck || (std::abs(b.centre.z - (25.5f + dk.z)) < 1e-3f && std::abs(b.centre.x - dk.x) < 1e-3f &&
                    std::abs(b.centre.y - (1.05f + dk.y)) < 1e-3f);
  EXPECT_TRUE(deck) << "the deck moved with the Dock";
  ASSERT_FALSE(cove._rock_specs.empty());
  const Vec3 r0 = TimmyIsland::ROCK_TABLE[0].pos;
  EXPECT_NEAR(cove._rock_specs[0].first.y, r0.y + cove.ground_at(r0.x, r0.z) - TimmyIsland::ground_y(r0.x, r0.z), 1e-4f);

  // The mesh draws the model's ground by its materials' kinds and the model's wood, not the boxes.
  ASSERT_NE(cove.mesh, nullptr);
  std::vector<std::string> names;
  size_t wood_verts = 0;
  for (int s = 0; s < cove.mesh->mesh()->surface_count(); ++s) {
    names.push_back(cove.mesh->mesh()->surface_name(s));
    if (names.back() == "wood") wood_verts += cove.mesh->mesh()->surface_arrays(s).vertex_count();
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "sand"), names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), "wood"), 1);
  EXPECT_EQ(wood_verts, 16u) << "the model's two wood pieces";
  EXPECT_EQ(std::count(names.begin(), names.end(), "grass"), 0) << "the generated ground is not drawn";

  // Bodies: the ground from the model's triangles; one convex shape per wood piece.
  ASSERT_NE(cove.wood_body, nullptr);
  int hulls = 0, boxes = 0;
  for (const auto& c : cove.wood_body->children()) {
    hulls += c->name().rfind("Wood", 0) == 0;
    boxes += c->name().rfind("Box", 0) == 0 || c->name().rfind("Stair", 0) == 0;
  }
  EXPECT_EQ(hulls, 2);
  EXPECT_EQ(boxes, 0);

  // The beach house stands on its place, turned as it is; the first chest at its place.
  ASSERT_FALSE(cove._houses.empty());
  EXPECT_EQ(cove._houses[0]->name(), "House_1");
  const Vec3 h = cove._houses[0]->transform().origin;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(h[k], HOUSE_AT[k], 1e-3f) << k;
  ASSERT_FALSE(cove.loot.empty());
  EXPECT_EQ(cove.loot[0].local, LOOT_AT);
  EXPECT_EQ(cove.loot[0].from_local, LOOT_FROM);
}

TEST_F(CoveArtFolder, TheModelsSpotsAndGroundCarryThePeople) {
  TimmyIsland cove;
  cove.load_art(write(cove_model()));
  ASSERT_TRUE(cove.art.on());
  TimmyQuest people;
  people.cove_ground = [&](float x, float z) { return cove.ground_at(x, z); };
  people.cove_anchor = [&](const std::string& n, const Vec3& d) { return cove.anchor(n, d); };
  // Timmy has no spot in the model: his default, on the model's ground; Mom's is the model's.
  const Vec3 t = TimmyIsland::to_cove(people.timmy_spot()), m = TimmyIsland::to_cove(people.mom_final());
  EXPECT_NEAR(glm::distance(Vec2(t.x, t.z), Vec2(TimmyQuest::SPOT_TIMMY.x, TimmyQuest::SPOT_TIMMY.z)), 0.0f, 1.5f);
  EXPECT_NEAR(t.y, cove.ground_at(t.x, t.z), 0.05f);
  EXPECT_NEAR(glm::distance(Vec2(m.x, m.z), Vec2(10.0f, 10.0f)), 0.0f, 1.5f);
  EXPECT_NEAR(m.y, 2.0f, 0.05f) << "on the model's beach";
}

TEST(CoveArt, WithoutAModelTheGeneratedCoveStands) {
  TimmyIsland cove;
  cove.load_art("/nonexistent/cove.glb");
  EXPECT_FALSE(cove.art.on());
  EXPECT_FLOAT_EQ(cove.ground_at(4.5f, -5.2f), TimmyIsland::T1);
  EXPECT_EQ(cove.anchor("Dock", TimmyIsland::DOCK), TimmyIsland::DOCK);
}
