// Modular houses from the generated kit model: the layout's rows, the platform boxes, the built
// node tree, and what a missing, truncated or broken kit file does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/assets/gltf_loader.h"
#include "engine/assets/gltf_writer.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/kit/kit_builder.h"
#include "tests/support/error_lines.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<KitBuilder::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.piece);
  return out;
}
int count(const std::vector<KitBuilder::Row>& rows, const std::string& piece) {
  int n = 0;
  for (const auto& r : rows) n += r.piece == piece;
  return n;
}

using Logs = test::ErrorLines;

class KitBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override { KitBuilder::use_kit(KitBuilder::KIT_PATH); }
  void TearDown() override { KitBuilder::use_kit(KitBuilder::KIT_PATH); }
};

TEST_F(KitBuilderTest, GeneratedKitHasEveryPiece) {
  const auto& kit = KitBuilder::pieces();
  std::vector<std::string> want = {"floor", "wall", "wall_door", "wall_window", "corner_stone", "roof_ridge"};
  for (int s = 1; s <= 4; ++s) {
    for (const char* e : {"", "_l", "_r", "_lr"}) want.push_back("roof_side_" + std::to_string(s) + e);
    want.push_back("roof_gable_" + std::to_string(s));
  }
  for (const auto& w : want) EXPECT_TRUE(kit.count(w)) << w;
  AABB door = kit.at("wall_door").aabb(), wall = kit.at("wall").aabb();
  EXPECT_NEAR(wall.size.x, KitBuilder::G, 1e-4f);
  EXPECT_NEAR(wall.size.y, KitBuilder::H, 1e-4f);
  EXPECT_NEAR(wall.size.z, KitBuilder::T, 1e-4f);
  EXPECT_NEAR(door.size.x, KitBuilder::G, 1e-4f);
  for (const auto& w : want)
    for (int s = 0; s < kit.at(w).surface_count(); ++s) {
      ASSERT_TRUE(kit.at(w).surface_material(s)) << w;
      std::string key = kit.at(w).surface_material(s)->name;
      EXPECT_TRUE(key == "Wood_11" || key == "Stone_12" || key == "Roofs_18" || key == "Tile_18" || key == "Metal_03") << key;
    }
  for (const char* key : {"Wood_11", "Stone_12", "Roofs_18", "Tile_18", "Metal_03"})
    EXPECT_TRUE(fs::exists(Paths::res(std::string("assets/textures/") + key + "-128x128.png"))) << key;
}

TEST_F(KitBuilderTest, LayoutTable) {
  HouseSpec one;
  one.cells = {{0, 0}};
  auto rows = KitBuilder::layout(one);
  EXPECT_EQ(names(rows), (std::vector<std::string>{"floor", "wall_window", "wall_window", "wall_window", "wall_window",
                                                    "corner_stone", "corner_stone", "corner_stone", "corner_stone"}));
  EXPECT_TRUE(approx_equal(rows[0].transform.origin, Vec3(0.75f, -0.101f, -0.75f)));
  EXPECT_TRUE(approx_equal(rows[1].transform.origin, Vec3(0.75f, 0, 0)));  // the -y edge

  HouseSpec ell;  // L shape: one inner corner, and the straight runs get no stone
  ell.cells = {{0, 0}, {1, 0}, {0, 1}, {0, 0}};
  EXPECT_EQ(count(KitBuilder::layout(ell), "corner_stone"), 6);
  EXPECT_EQ(count(KitBuilder::layout(ell), "floor"), 3);
  EXPECT_EQ(count(KitBuilder::layout(ell), "wall_window"), 8);

  HouseSpec two;
  two.cells = {{0, 0}};
  two.floors = 2;
  two.doors = {{{0, 0}, "-y"}};
  auto r2 = KitBuilder::layout(two);
  EXPECT_EQ(r2[1].piece, "wall_door");
  EXPECT_EQ(r2[10].piece, "wall_window");
  EXPECT_NEAR(r2[r2.size() - 1].transform.origin.y, KitBuilder::H + 0.003f, 1e-5f);
  two.solid = {{{0, 0}, "-y"}};
  r2 = KitBuilder::layout(two);
  EXPECT_EQ(r2[1].piece, "wall_door");
  EXPECT_EQ(r2[10].piece, "wall");

  HouseSpec roofed;
  roofed.cells = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  roofed.roofs = {{0, 0, 1, 1, "x"}};
  auto r3 = KitBuilder::layout(roofed);
  std::vector<std::string> all = names(r3), roof(all.end() - 7, all.end());
  EXPECT_EQ(roof, (std::vector<std::string>{"roof_side_2_l", "roof_side_2_r", "roof_side_2_r", "roof_side_2_l", "roof_ridge",
                                            "roof_gable_2", "roof_gable_2"}));
  const auto& ridge = r3[r3.size() - 3].transform;
  EXPECT_NEAR(ridge.basis.get_scale().x, 2.4533f, 1e-3f);
  EXPECT_NEAR(ridge.origin.y, KitBuilder::H + 0.9513f, 1e-3f);
  HouseSpec column;
  column.cells = {{0, 0}, {0, 1}};
  column.roofs = {{0, 0, 0, 1, "x"}};
  auto r4 = KitBuilder::layout(column);
  EXPECT_EQ(count(r4, "roof_side_2_lr"), 2);
  column.roofs = {{0, 0, 0, 1, "y"}};
  auto r5 = KitBuilder::layout(column);
  EXPECT_EQ(count(r5, "roof_side_1_l") + count(r5, "roof_side_1_r"), 4);
  EXPECT_EQ(count(r5, "roof_gable_1"), 2);
}

TEST_F(KitBuilderTest, PlatformBoxesSpanTheMargins) {
  HouseSpec sq;
  sq.cells = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  auto boxes = KitBuilder::_platform_boxes(sq, 0.1f);
  ASSERT_EQ(boxes.size(), 4u);
  Vec3 lo(1e9f), hi(-1e9f);
  for (const auto& b : boxes) lo = glm::min(lo, b.lo), hi = glm::max(hi, b.hi);
  EXPECT_TRUE(approx_equal(lo, Vec3(-0.35f, -0.1f, -3.35f), 1e-5f));
  EXPECT_TRUE(approx_equal(hi, Vec3(3.35f, 0.0f, 0.35f), 1e-5f));
}

TEST_F(KitBuilderTest, BuiltHouseHasMeshBodyAndPlatform) {
  HouseSpec h;
  h.cells = {{0, 0}, {1, 0}};
  h.doors = {{{0, 0}, "-y"}};
  h.roofs = {{0, 0, 1, 0, "x"}};
  auto b = KitBuilder::build(h, 3.5f);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->name(), "Building");
  // The house stands unscaled, its drawing carries the kit's scale.
  EXPECT_NEAR(b->transform().basis.get_scale().x, 1.0f, 1e-5f);
  auto* mesh = dynamic_cast<MeshInstance3D*>(b->find_child("Mesh", false));
  ASSERT_TRUE(mesh && mesh->mesh());
  EXPECT_NEAR(mesh->transform().basis.get_scale().x, KitBuilder::SCALE, 1e-5f);
  // One surface per material name plus the platform.
  EXPECT_EQ(mesh->mesh()->surface_count(), 6);
  EXPECT_EQ(mesh->mesh()->surface_name(mesh->mesh()->surface_count() - 1), "Stone_12");
  EXPECT_GT(mesh->get_meta_number("tris_kept"), 100.0);
  Node* body = b->find_child("Body", false);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->get_meta<std::string>("surface"), "wood");
  Node* plat = b->find_child("PlatformBody", false);
  ASSERT_TRUE(plat);
  EXPECT_EQ(plat->get_meta<std::string>("surface"), "cobble");
  ASSERT_EQ(plat->children().size(), 2u);
  auto* cs = dynamic_cast<CollisionShape3D*>(plat->children()[0].get());
  EXPECT_NEAR(cs->shape()->box_size().y, 3.5f, 1e-4f);  // the depth asked for, in the parent's units
  // Walls share one shape per piece name.
  std::map<Shape3D*, int> uses;
  for (const auto& c : body->children())
    if (auto* s = dynamic_cast<CollisionShape3D*>(c.get()); s && s->shape()->kind() == Shape3D::Kind::TriangleMesh)
      ++uses[s->shape().get()];
  EXPECT_EQ(uses.size(), 2u);  // wall_door and wall_window
  EXPECT_FALSE(KitBuilder::build(h, 0.0f)->find_child("PlatformBody", false));
}

// In the real physics world the door and window openings stay open and the walls around them hold,
// at the kit's own size and at the scale houses stand in the world (the house's body is unscaled,
// so the collision must be built at it).
TEST_F(KitBuilderTest, OpeningsStayOpenInThePhysicsWorld) {
  for (float k : {1.0f, KitBuilder::SCALE}) {
    SCOPED_TRACE(k);
    SceneTree tree;
    PhysicsServer physics{&tree};
    HouseSpec h;
    h.cells = {{0, 0}};
    h.doors = {{{0, 0}, "-y"}};  // the door faces local +z, the far (+y) side has a window
    auto b = KitBuilder::build(h, -1.0f, k);
    ASSERT_TRUE(b);
    tree.root()->add_child(std::move(b));
    tree.step(1.0 / 60.0);
    auto hit = [&](Vec3 from, Vec3 to) {
      RayQuery q;
      q.from = from * k;
      q.to = to * k;
      RayResult r;
      physics.ray(q, r);
      return r.hit;
    };
    struct Case {
      const char* what;
      Vec3 from, to;
      bool hit;
    };
    const std::vector<Case> cases = {
        {"through the door", Vec3(0.75f, 0.5f, 2.0f), Vec3(0.75f, 0.5f, -0.75f), false},
        {"into the door post", Vec3(0.2f, 0.5f, 2.0f), Vec3(0.2f, 0.5f, -0.75f), true},
        {"into the lintel", Vec3(0.75f, 1.2f, 2.0f), Vec3(0.75f, 1.2f, -0.75f), true},
        {"out of the window", Vec3(0.75f, 0.65f, -0.75f), Vec3(0.75f, 0.65f, -3.0f), false},
        {"into the sill", Vec3(0.75f, 0.2f, -0.75f), Vec3(0.75f, 0.2f, -3.0f), true},
        {"onto the floor", Vec3(0.75f, 1.0f, -0.75f), Vec3(0.75f, -1.0f, -0.75f), true},
        {"into the roof above the walls", Vec3(0.75f, 2.6f, 3.0f), Vec3(0.75f, 2.6f, -0.75f), false},
        {"into the far wall's top", Vec3(0.75f, 1.35f, -0.75f), Vec3(0.75f, 1.35f, -3.0f), true},
    };
    for (const Case& c : cases) EXPECT_EQ(hit(c.from, c.to), c.hit) << c.what;
  }
}

// A kit file that is missing, truncated or holds a broken piece: one error naming the file, and the
// whole pieces stay usable; with no pieces at all there is no house rather than invisible walls.
TEST_F(KitBuilderTest, BadKitFiles) {
  fs::path dir = fs::temp_directory_path() / ("vt_kit_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ifstream in(Paths::res("assets/models/kit.glb"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 1000u);
  std::ofstream((dir / "cut.glb").string(), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  HouseSpec h;
  h.cells = {{0, 0}};
  h.doors = {{{0, 0}, "-y"}};
  for (const char* f : {"none.glb", "cut.glb"}) {
    SCOPED_TRACE(f);
    std::string path = (dir / f).string();
    Logs logs;
    KitBuilder::use_kit(path);
    EXPECT_TRUE(KitBuilder::pieces().empty());
    EXPECT_FALSE(KitBuilder::build(h, 2.0f));
    EXPECT_EQ(logs.with(path), 1);
    EXPECT_EQ(logs.with("the house is not built"), 1);
  }
  // A kit with a piece that has no mesh data: one error naming the file, the whole pieces stay.
  KitBuilder::use_kit(KitBuilder::KIT_PATH);
  SceneDesc sc;
  ASSERT_TRUE(GltfLoader::load(Paths::res("assets/models/kit.glb"), sc));
  const size_t whole = KitBuilder::pieces().size();
  int n = sc.add_node("broken_piece", Transform3D(), sc.roots[0]);
  MeshData empty;
  empty.name = "broken_piece";
  MeshArrays a;
  a.positions = {Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  a.indices = {0, 1};  // no whole triangle
  empty.add_surface(std::move(a));
  sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
  sc.meshes.push_back(std::move(empty));
  std::string broken = (dir / "broken.glb").string();
  ASSERT_TRUE(GltfWriter::write(sc, broken));
  {
    Logs logs;
    KitBuilder::use_kit(broken);
    EXPECT_EQ(KitBuilder::pieces().size(), whole);
    EXPECT_FALSE(KitBuilder::pieces().count("broken_piece"));
    EXPECT_EQ(logs.with(broken), 1);
    EXPECT_TRUE(KitBuilder::build(h, 2.0f));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vt
