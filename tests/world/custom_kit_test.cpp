// The generated harbour kit read through CustomKit: its pieces, layers, boxes and the nodes put
// makes, and what a missing, truncated or broken kit file does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/assets/gltf_loader.h"
#include "engine/assets/gltf_writer.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/kit/custom_kit.h"
#include "world/kit/custom_paths.h"
#include "tests/support/error_lines.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

using Logs = test::ErrorLines;

// Every test here works on CustomKit's static state, so the fixture points it back at the
// generated file before and after each one. The kit is read by the first main-thread call that
// needs it, not by use_kit. That is why a test can swap in another file, or check what a worker
// thread sees before anything is loaded.
class CustomKitTest : public ::testing::Test {
 protected:
  void SetUp() override { CustomKit::use_kit(CustomKit::KIT_PATH); }
  // BadKitFiles ends with the kit pointing into a folder it has just deleted, so the path must be
  // put back here.
  void TearDown() override { CustomKit::use_kit(CustomKit::KIT_PATH); }
};

// Joins the three name lists into one. The total, 41, is written out in two tests, so a piece
// added to a list means changing both.
std::vector<std::string> all_names() {
  std::vector<std::string> out;
  for (const char* n : CustomKit::BUILDINGS) out.push_back(n);
  for (const char* n : CustomKit::PROPS) out.push_back(n);
  for (const char* n : CustomKit::WALKWAYS) out.push_back(n);
  return out;
}

TEST_F(CustomKitTest, GeneratedKitKeepsTheContract) {
  auto mat = CustomKit::material();  // first call: the load gives the pieces this very material
  ASSERT_TRUE(mat);
  auto k = mat->get_param("k");
  // Checked with ASSERT because std::get on the next line throws if the parameter holds another
  // type.
  ASSERT_TRUE(std::holds_alternative<std::vector<float>>(k));
  EXPECT_EQ(std::get<std::vector<float>>(k).size(), 42u);
  ASSERT_EQ(all_names().size(), 41u);
  for (const std::string& n : all_names()) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(CustomKit::has(n));
    auto m = CustomKit::mesh(n);
    // Stops here on a mismatch, since the code below reads surface 0 only.
    ASSERT_EQ(m->surface_count(), 1);
    // Compares pointers, not contents: every piece must share the one material fetched before the
    // meshes.
    EXPECT_EQ(m->surface_material(0), mat);
    const MeshArrays& a = m->surface_arrays(0);
    EXPECT_FALSE(a.indices.empty());
    // The vertex streams run in parallel, one entry per position. WalkwayPiecesHaveTheirMeasures
    // indexes uv2s by position index and relies on this.
    ASSERT_EQ(a.uv2s.size(), a.positions.size());
    ASSERT_EQ(a.uvs.size(), a.positions.size());
    ASSERT_EQ(a.colors.size(), a.positions.size());
    // The x of the second texture coordinate carries a layer number stored as a float, so it must
    // be whole and lie from 0 to 13; 5.5 would fail the round comparison. The y is a separate
    // mark, read in the walkway test.
    for (const Vec2& l : a.uv2s) {
      ASSERT_GE(l.x, 0.0f);
      ASSERT_LE(l.x, 13.0f);
      ASSERT_EQ(l.x, std::round(l.x));
    }
    // Boardwalk and dock pieces get their deck boxes where they are laid; the rope coil lies flat.
    bool none = n == "rope_coil" || n.rfind("boardwalk_", 0) == 0 || (n.rfind("dock_", 0) == 0 && n != "dock_crane");
    // Checks both ways: listed exceptions must have no boxes and every other piece must have some.
    // "dock_end" starts with "dock_", so it must have none, while "dock_crane" is exempt from that
    // prefix and must have boxes.
    EXPECT_EQ(CustomKit::boxes(n).empty(), none);
    for (const auto& b : CustomKit::boxes(n)) {
      EXPECT_GT(b.size.x * b.size.y * b.size.z, 0.0f);
      EXPECT_FALSE(b.kind.empty());
    }
    EXPECT_GT(CustomKit::aabb(n).size.y, 0.0f);
  }
  // Names outside the lists, including the kit file's own stem, are answered with false and a zero
  // box instead of a failure.
  EXPECT_FALSE(CustomKit::has("lobster_pot"));
  EXPECT_FALSE(CustomKit::has("custom_kit"));
  EXPECT_EQ(CustomKit::aabb("lobster_pot").size, Vec3(0));
  EXPECT_EQ(CustomKit::aabb("lobster_pot").position, Vec3(0));
}

// What put makes: bodies per surface kind in first-shape order, the round pieces' one cylinder.
TEST_F(CustomKitTest, PutMakesMeshAndBodies) {
  struct Case {
    const char* piece;
    std::vector<std::pair<std::string, int>> bodies;  // name, shape count
  };
  // The order inside a row matters, because bodies are matched to children by index. The tavern
  // has three shapes in two bodies, wood first with two and then stone with one.
  const std::vector<Case> cases = {
      {"rum_barrel", {{"Body_wood", 1}}},
      {"rope_coil", {}},
      {"tavern", {{"Body_wood", 2}, {"Body_stone", 1}}},
      {"boardwalk_straight", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    Node3D parent("Parent");
    Node3D* node = CustomKit::put(&parent, c.piece, Transform3D(Vec3(1, 2, 3)));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name(), c.piece);
    EXPECT_EQ(node->transform().origin, Vec3(1, 2, 3));
    // The mesh is child 0 and the bodies follow it, so rope_coil has 1 child and tavern has 3.
    ASSERT_EQ(node->child_count(), 1 + c.bodies.size());
    auto* mi = dynamic_cast<MeshInstance3D*>(node->get_child(0));
    ASSERT_TRUE(mi);
    EXPECT_EQ(mi->name(), "Mesh");
    EXPECT_EQ(mi->mesh(), CustomKit::mesh(c.piece));
    EXPECT_EQ(mi->gi_mode(), GeometryInstance3D::GIMode::DISABLED);
    // Props cast no shadow and stop being drawn at PROP_VIEW; other pieces keep their shadow and a
    // range end of 0.
    bool prop = CustomKit::is_prop(c.piece);
    EXPECT_EQ(mi->cast_shadow() == ShadowCasting::OFF, prop);
    EXPECT_EQ(mi->visibility_range_end(), prop ? CustomKit::PROP_VIEW : 0.0f);
    for (size_t i = 0; i < c.bodies.size(); ++i) {
      auto* body = dynamic_cast<StaticBody3D*>(node->get_child(i + 1));
      ASSERT_TRUE(body);
      EXPECT_EQ(body->name(), c.bodies[i].first);
      // Dropping the five characters of "Body_" leaves the surface kind, so "Body_wood" must carry
      // the meta value "wood".
      EXPECT_EQ(body->get_meta<std::string>("surface"), c.bodies[i].first.substr(5));
      EXPECT_EQ(int(body->child_count()), c.bodies[i].second);
    }
    // With false as the last argument the bodies are left out, so even the tavern has only its
    // mesh child.
    auto bare = CustomKit::unattached(c.piece, Transform3D(), false);
    EXPECT_EQ(bare->child_count(), 1u);
  }
  // The barrel's cylinder stands on its mesh's bounds.
  auto shapes = CustomKit::_shapes_of("rum_barrel");
  ASSERT_EQ(shapes.size(), 1u);
  AABB b = CustomKit::aabb("rum_barrel");
  // The shape's origin is its middle, so for bounds from y = 0 to y = 1 it must sit at 0.5.
  EXPECT_NEAR(shapes[0].xf.origin.y, b.position.y + b.size.y / 2, 1e-4);
  EXPECT_TRUE(CustomKit::is_prop("palm_rug"));
  EXPECT_FALSE(CustomKit::is_prop("tavern"));
}

// The walkway pieces carry the measures the boardwalk and dock laying relies on.
TEST_F(CustomKitTest, WalkwayPiecesHaveTheirMeasures) {
  struct Case {
    const char* piece;
    // The deck's size along x, its size along z and the height of its upper face.
    float across, along, top;
    bool feet;
  };
  const std::vector<Case> cases = {
      {"boardwalk_straight", 1.6f, 2.0f, 0.45f, true}, {"boardwalk_corner", 1.6f, 1.6f, 0.45f, true},
      {"dock_straight", 2.6f, 2.0f, 0.0f, true},       {"dock_corner", 2.6f, 2.6f, 0.0f, true},
      {"dock_end", 3.4f, 3.4f, 0.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    const MeshArrays& a = CustomKit::mesh(c.piece)->surface_arrays(0);
    AABB deck;
    bool first = true, feet = false;
    for (size_t i = 0; i < a.positions.size(); ++i) {
      feet = feet || a.uv2s[i].y > 0.5f;
      // Vertices whose second coordinate has y above 0.5 are marked as feet and must stay clear of
      // the deck. With the top at 0.45 they have to lie below 0.35.
      if (a.uv2s[i].y > 0.5f) { EXPECT_LT(a.positions[i].y, c.top - 0.1f); }
      // Keeps only a band around the deck: y from 0.10 to 0.50 for a top of 0.45, and -0.35 to
      // 0.05 for a top of 0. Without it, posts and legs would widen the measured box.
      if (a.positions[i].y < c.top - 0.35f || a.positions[i].y > c.top + 0.05f) continue;  // legs, posts, bollards
      // The box starts at the first kept vertex, so it never takes in a point that is not on the
      // piece.
      if (first) deck = AABB(a.positions[i], Vec3(0)), first = false;
      else deck = deck.expand(a.positions[i]);
    }
    EXPECT_EQ(feet, c.feet);
    EXPECT_NEAR(deck.size.x, c.across, 0.02f);
    EXPECT_NEAR(deck.size.z, c.along, 0.02f);
    // Held to 5 mm, tighter than the 2 cm allowed on the sides. A vertex at 0.47 is still inside
    // the band for a top of 0.45, so it would raise the box and fail here.
    EXPECT_NEAR(deck.position.y + deck.size.y, c.top, 0.005f);
  }
}

// A missing or truncated kit file, or one whose pieces lack their mesh or boxes: one error naming
// the file, and the whole pieces stay usable.
TEST_F(CustomKitTest, BadKitFiles) {
  // The process id keeps test processes running side by side out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("vt_custom_kit_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ifstream in(Paths::res("world/kit/custom_kit.glb"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // A file that could not be opened reads as an empty string, so this stops the test before it
  // cuts nothing in half.
  ASSERT_GT(bytes.size(), 1000u);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // use_kit names the file.
  std::ofstream((dir / "cut.glb").string(), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  SceneDesc sc;
  ASSERT_TRUE(GltfLoader::load(Paths::res("world/kit/custom_kit.glb"), sc));
  // Two different kinds of damage: the tavern loses the extras that hold its boxes but keeps its
  // mesh, while the anchor loses its mesh.
  sc.nodes[size_t(sc.find_node("tavern"))].extras = Json::object();
  sc.nodes[size_t(sc.find_node("anchor"))].mesh = -1;
  ASSERT_TRUE(GltfWriter::write(sc, (dir / "broken.glb").string()));
  for (const char* f : {"none.glb", "cut.glb"}) {
    SCOPED_TRACE(f);
    // Created anew on each pass, so the counts below belong to one file.
    Logs logs;
    CustomKit::use_kit((dir / f).string());
    EXPECT_FALSE(CustomKit::has("tavern"));
    EXPECT_TRUE(CustomKit::boxes("tavern").empty());
    // The two reads above share one error line, so a failed load is not tried and reported again
    // on each call.
    EXPECT_EQ(logs.with("CustomKit: run tools/bake_custom_kit"), 1);
    EXPECT_EQ(logs.with(f), 1);
    auto node = CustomKit::unattached("tavern", Transform3D());
    // Callers still get a node with its mesh child when the kit is unusable; only the mesh inside
    // is null.
    ASSERT_EQ(node->child_count(), 1u);
    EXPECT_FALSE(dynamic_cast<MeshInstance3D*>(node->get_child(0))->mesh());
    EXPECT_TRUE(CustomKit::material());
  }
  Logs logs;
  CustomKit::use_kit((dir / "broken.glb").string());
  EXPECT_TRUE(CustomKit::has("tavern"));
  // A piece without boxes still counts as present, whereas one without a mesh does not.
  EXPECT_TRUE(CustomKit::boxes("tavern").empty());
  EXPECT_FALSE(CustomKit::has("anchor"));
  EXPECT_TRUE(CustomKit::has("lighthouse"));
  EXPECT_FALSE(CustomKit::boxes("lighthouse").empty());
  // One line covers the file and both damaged pieces, so the total is checked and not just the
  // matches.
  ASSERT_EQ(logs.lines.size(), 1u);
  EXPECT_NE(logs.lines[0].find("broken.glb"), std::string::npos);
  EXPECT_NE(logs.lines[0].find("tavern"), std::string::npos);
  EXPECT_NE(logs.lines[0].find("anchor"), std::string::npos);
  fs::remove_all(dir);
}

// After the warm-up, workers read the kit at the same time; before it, a worker gets an error line
// and nothing, and never loads the kit itself.
TEST_F(CustomKitTest, WorkersReadAfterTheWarmUp) {
  {
    // This block has to come first: any kit read on the main thread before it would load the kit,
    // and the worker would then succeed.
    Logs logs;
    // Starts as true so that the false expected below can only have come from the worker.
    bool has = true;
    std::thread([&] { has = CustomKit::has("tavern"); }).join();
    EXPECT_FALSE(has);
    EXPECT_EQ(logs.with("worker"), 1);
  }
  // The warm-up: this main-thread call loads the kit before any worker starts.
  CustomKit::material();
  std::vector<std::thread> workers;
  // Sized before the threads start and written at one index per worker, so the counters need no
  // lock.
  std::vector<int> found(4, 0);
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      // The whole && chain adds 1 or 0, so a worker reaches 41 only if every piece has a mesh and
      // some height.
      for (const std::string& n : all_names()) found[size_t(w)] += CustomKit::has(n) && CustomKit::mesh(n) && CustomKit::aabb(n).size.y > 0;
    });
  for (auto& t : workers) t.join();
  for (int f : found) EXPECT_EQ(f, 41);
}

}  // namespace
}  // namespace vt
