// The dungeon kit from the generated kit file: its eight pieces, their materials, putting a piece
// into the world, and missing or broken kit files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/assets/gltf_loader.h"
#include "engine/assets/gltf_writer.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/kit/dungeon_kit.h"
#include "tests/support/error_lines.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

using Logs = test::ErrorLines;

// DungeonKit keeps its loaded file and its prop_material slot in static state shared by the tests.
// The fixture therefore restores the kit path on both sides of each test and empties the slot
// afterwards. The tests then go from the pieces' meshes and bounds, through materials and put, to
// files that cannot be fully read.
class DungeonKitTest : public ::testing::Test {
 protected:
  void SetUp() override { DungeonKit::use_kit(DungeonKit::PATH); }
  void TearDown() override {
    DungeonKit::use_kit(DungeonKit::PATH);
    // MaterialsAndPut stores a callback here; left in place, it would go on replacing the kit's
    // own stone material.
    DungeonKit::prop_material = nullptr;
  }
};

TEST_F(DungeonKitTest, PiecesStandOnTheFloorAtTheirSizes) {
  // Piece, lowest and highest height in metres.
  const std::tuple<const char*, float, float> cases[] = {
      {"pillar", 2.8f, 3.2f},       {"rubble_half", 0.4f, 1.0f}, {"barrel_large", 1.0f, 1.4f}, {"barrel_small", 0.6f, 1.0f},
      {"box_large", 0.9f, 1.1f},    {"box_small", 0.5f, 0.7f},   {"table_medium", 0.7f, 0.9f}, {"stool", 0.4f, 0.55f},
  };
  for (const auto& [piece, lo, hi] : cases) {
    SCOPED_TRACE(piece);
    auto m = DungeonKit::mesh(piece);
    ASSERT_TRUE(m);
    AABB b = DungeonKit::aabb(piece);
    // The lowest point is at height 0, so a piece put at floor level stands on the floor without
    // an offset.
    EXPECT_NEAR(b.position.y, 0.0f, 0.02f);
    EXPECT_GE(b.size.y, lo);
    EXPECT_LE(b.size.y, hi);
    const MeshArrays& a = m->surface_arrays(0);
    // Checks both ways: the two stone pieces must have no texture coordinates and the six timber
    // ones must have them.
    EXPECT_EQ(a.uvs.empty(), std::string(piece) == "pillar" || std::string(piece) == "rubble_half")
        << "the timber texture is mapped by texture coordinates";
  }
  // An unknown piece gives a null mesh and a zero box.
  EXPECT_FALSE(DungeonKit::mesh("throne"));
  EXPECT_EQ(DungeonKit::aabb("throne").size, Vec3(0));
}

TEST_F(DungeonKitTest, MaterialsAndPut) {
  // Two materials serve the whole kit, so these comparisons are of pointers: timber pieces share
  // one, stone pieces the other.
  auto timber = DungeonKit::mat("stool");
  EXPECT_EQ(DungeonKit::mat("table_medium"), timber);
  auto prop = DungeonKit::mat("pillar");
  EXPECT_EQ(DungeonKit::mat("rubble_half"), prop);
  EXPECT_NE(prop, timber);
  auto p = std::dynamic_pointer_cast<ShaderMaterial>(prop);
  ASSERT_TRUE(p);
  // The stone meshes carry no texture coordinates, so their material has to be mapped triplanar.
  EXPECT_EQ(std::get<int>(p->get_param("triplanar")), 1);
  EXPECT_EQ(std::get<Color>(p->get_param("albedo")), Color(0.95f, 0.8f, 0.58f, 1.0f));
  // Once the dungeon fills the slot, its shared material is the one the stone wears.
  auto theirs = StandardMaterial3D::create();
  // The lambda holds its own shared pointer, which keeps the material alive as long as the slot is
  // filled. The pillar's material was already fetched above, so the slot must be consulted again
  // on later calls.
  DungeonKit::prop_material = [theirs] { return theirs; };
  EXPECT_EQ(DungeonKit::mat("pillar"), theirs);

  Node3D parent;
  MeshInstance3D* table = DungeonKit::put(&parent, "table_medium", Transform3D(Vec3(1, 0, 2)));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->name(), "table_medium");
  EXPECT_EQ(table->mesh(), DungeonKit::mesh("table_medium"));
  EXPECT_EQ(table->transform().origin, Vec3(1, 0, 2));
  EXPECT_EQ(table->cast_shadow(), ShadowCasting::OFF);
  // A caller copies the override and recolours its copy; the kit's material is untouched.
  auto own = std::dynamic_pointer_cast<ShaderMaterial>(table->material_override()->duplicate());
  ASSERT_TRUE(own);
  own->set_param("albedo", Color(0.2f, 0.3f, 0.9f, 1.0f));
  table->set_material_override(own);
  // Reads the pointer fetched at the start of the test: had duplicate shared its parameters, the
  // blue set on the copy would show up here.
  EXPECT_EQ(std::get<Color>(std::dynamic_pointer_cast<ShaderMaterial>(timber)->get_param("albedo")), DungeonKit::TIMBER);
  // An unknown piece still gets a node under the parent, with no mesh, so callers need no null
  // check on the result. With the table that makes two children.
  MeshInstance3D* none = DungeonKit::put(&parent, "throne", Transform3D());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->mesh());
  EXPECT_EQ(parent.child_count(), 2u);
}

TEST_F(DungeonKitTest, BadKitFiles) {
  fs::path dir = fs::temp_directory_path() / ("vt_dungeonkit_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ifstream in(Paths::res("world/kit/dungeon_kit.glb"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 1000u);
  std::ofstream((dir / "cut.glb").string(), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  for (const char* f : {"none.glb", "cut.glb"}) {
    std::string path = (dir / f).string();
    Logs logs;
    DungeonKit::use_kit(path);
    EXPECT_FALSE(DungeonKit::mesh("stool"));
    EXPECT_FALSE(DungeonKit::mesh("pillar"));
    // Two failed lookups, one timber and one stone, must leave a single line holding the full
    // path.
    EXPECT_EQ(logs.with(path), 1) << f;
  }
  SceneDesc sc;
  ASSERT_TRUE(GltfLoader::load(Paths::res("world/kit/dungeon_kit.glb"), sc));
  // Taking the mesh index off one node leaves the file readable, so only the stool may go missing
  // while the pillar still loads.
  sc.nodes[size_t(sc.find_node("stool"))].mesh = -1;
  std::string broken = (dir / "broken.glb").string();
  ASSERT_TRUE(GltfWriter::write(sc, broken));
  Logs logs;
  DungeonKit::use_kit(broken);
  EXPECT_FALSE(DungeonKit::mesh("stool"));
  EXPECT_TRUE(DungeonKit::mesh("pillar"));
  EXPECT_EQ(logs.with(broken), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vt
