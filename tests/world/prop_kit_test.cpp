// Props from the generated models and the procedural pieces: unit meshes, placement, and dressing
// a place through the real work train until its merged mesh appears.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>

#include <pthread.h>

#include "engine/assets/gltf_writer.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/train.h"
#include "world/kit/prop_kit.h"

namespace vt {
namespace {

class PropKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PropKit::reset();
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    tree = std::make_unique<SceneTree>();
    Train::install(*tree)->loading = false;  // the playing budget
    place = tree->root()->create_child<Node3D>("Place");
  }
  void TearDown() override {
    tree.reset();
    PropKit::reset();
  }
  // Steps frames until the node holds "Props": at least `frames` frames, and while a background
  // load may still be running, up to a generous 30 s.
  MeshInstance3D* dressed(Node3D* node, int frames = 600) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int f = 0; f < frames || std::chrono::steady_clock::now() < until; ++f) {
      if (auto* mi = dynamic_cast<MeshInstance3D*>(node->find_child("Props", false))) return mi;
      tree->step(1.0 / 60.0);
      if (f >= frames) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
  }
  std::unique_ptr<SceneTree> tree;
  Node3D* place = nullptr;
};

TEST_F(PropKitTest, SizeClasses) {
  const std::vector<std::pair<float, float>> cases = {{0.25f, 0.0f}, {0.24f, 0.5f}, {0.17f, 0.5f}, {0.169f, 1.0f}, {2.0f, 0.0f}};
  for (const auto& [size, cls] : cases) EXPECT_EQ(PropKit::size_class(size), cls) << size;
}

// Every piece of the library list is a unit mesh: largest extent 1, centred, on the ground, with a
// class in each vertex colour's alpha and smoothed normals for the outline.
TEST_F(PropKitTest, EveryPieceIsAUnitMesh) {
  for (const char* key : PropKit::PIECES) {
    SCOPED_TRACE(key);
    auto u = PropKit::unit(key);
    ASSERT_TRUE(u);
    ASSERT_GE(u->positions.size(), 12u);
    EXPECT_EQ(u->positions.size() % 3, 0u);
    EXPECT_TRUE(u->indices.empty());
    ASSERT_EQ(u->tangents.size(), u->positions.size());
    ASSERT_EQ(u->uvs.size(), u->positions.size());
    AABB b = u->aabb();
    EXPECT_NEAR(b.longest_axis_size(), 1.0f, 1e-4);
    EXPECT_NEAR(b.position.y, 0.0f, 1e-5);
    EXPECT_NEAR(b.position.x + b.size.x / 2, 0.0f, 1e-4);
    EXPECT_NEAR(b.position.z + b.size.z / 2, 0.0f, 1e-4);
    std::set<float> classes;
    for (const Color& c : u->colors) classes.insert(c.a);
    for (float c : classes) EXPECT_TRUE(c == PropKit::WOOD || c == PropKit::METAL || c == PropKit::STONE) << c;
    for (const Vec4& t : u->tangents) ASSERT_EQ(t.w, 1.0f);
  }
  // Weapons read as metal somewhere, the crate as wood only.
  auto has = [](const char* key, float cls) {
    for (const Color& c : PropKit::unit(key)->colors)
      if (c.a == cls) return true;
    return false;
  };
  EXPECT_TRUE(has("weapons:sword_B", PropKit::METAL));
  EXPECT_TRUE(has("rpg:anvil", PropKit::WOOD));
  EXPECT_FALSE(has("crate", PropKit::METAL));
  EXPECT_TRUE(has("barrel", PropKit::METAL));
}

TEST_F(PropKitTest, BadKeysAreLeftOutWithOneWarning) {
  std::vector<std::string> warned;
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l == LogLevel::Warn && m.rfind("PropKit: missing ", 0) == 0) warned.push_back(m);
  });
  for (const char* key : {"rpg:no_such_tool", "nowhere:anvil", "rpg:anvil:x", "barrel2", "rpg:no_such_tool"}) EXPECT_FALSE(PropKit::unit(key)) << key;
  // A model file cut short is missing too, and the loader's own line names the file.
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vt_prop_cut_" + std::to_string(::getpid()));
  fs::create_directories(dir / "art" / "workshop");
  std::ifstream in(Paths::res("art/workshop/anvil.gltf"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 1000u);
  std::ofstream((dir / "art" / "workshop" / "cut_anvil.gltf").string(), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::vector<std::string> named;
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (m.rfind("PropKit: missing ", 0) == 0) warned.push_back(m);
    else if (m.find("cut_anvil.gltf") != std::string::npos) named.push_back(m);
  });
  ::setenv("VANTORRA_RES_DIR", dir.string().c_str(), 1);
  Paths::reset();
  EXPECT_FALSE(PropKit::unit("rpg:cut_anvil"));
  ::unsetenv("VANTORRA_RES_DIR");
  Paths::reset();
  set_log_sink(nullptr);
  fs::remove_all(dir);
  EXPECT_EQ(warned, (std::vector<std::string>{"PropKit: missing rpg:no_such_tool", "PropKit: missing nowhere:anvil",
                                              "PropKit: missing rpg:anvil:x", "PropKit: missing barrel2", "PropKit: missing rpg:cut_anvil"}));
  EXPECT_EQ(named.size(), 1u);
}

// The fit gives the scale; a turned or tilted prop rests its lowest point on the item's height with
// its box centred on the item's x and z.
TEST_F(PropKitTest, Placement) {
  struct Case {
    const char* key;
    const char* fit;
    float size;
    Basis rot;
    int axis;  // the extent that must equal size: 1 height, 3 the longer horizontal, 4 the largest
  };
  const std::vector<Case> cases = {
      {"rpg:anvil", "h", 0.8f, Basis(), 1},
      {"plank", "max", 0.66f, Basis(), 4},
      {"rpg:saw", "len", 0.5f, Basis(), 3},
      {"crate", "max", 0.9f, Basis::from_axis_angle(Vec3(1, 0, 0), 0.6f) * Basis::from_axis_angle(Vec3(0, 1, 0), 1.1f), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto u = PropKit::unit(c.key);
    ASSERT_TRUE(u);
    PropItem it = PropKit::item(c.key, c.size, Transform3D(c.rot, Vec3(3, 1.5f, -2)), c.fit);
    Transform3D xf = PropKit::placed(it, u->aabb());
    AABB b(xf.xform(u->positions[0]), Vec3(0));
    for (const Vec3& p : u->positions) b = b.expand(xf.xform(p));
    EXPECT_NEAR(b.position.y, 1.5f, 1e-4);
    EXPECT_NEAR(b.position.x + b.size.x / 2, 3.0f, 1e-4);
    EXPECT_NEAR(b.position.z + b.size.z / 2, -2.0f, 1e-4);
    const float extent = c.axis == 1 ? b.size.y : c.axis == 3 ? std::max(b.size.x, b.size.z) : b.longest_axis_size();
    if (c.axis != 0) { EXPECT_NEAR(extent, c.size, 1e-4); }
  }
}

// Dressing through the work train: the size classes come out grouped in rising order, the size
// channel only when a small or tiny prop is there, a missing prop left out, and nothing for an empty
// list or a place freed before its jobs ran.
TEST_F(PropKitTest, DressMergesThroughTheTrain) {
  set_log_sink([](LogLevel, const std::string&) {});
  auto at = [](float x) { return Transform3D(Vec3(x, 0, 0)); };
  std::vector<PropItem> mixed = {PropKit::item("rpg:chisel", 0.12f, at(0)), PropKit::item("crate", 0.8f, at(1)),
                                 PropKit::item("rpg:tongs", 0.2f, at(2)), PropKit::item("rpg:nothing", 1.0f, at(3)),
                                 PropKit::item("barrel", 1.0f, at(4)), PropKit::item("rpg:file", 0.1f, at(5))};
  Node3D* a = PropKit::dress(place, "Workshop", mixed, Vec3(0));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->parent(), place);
  EXPECT_EQ(a->child_count(), 0u);
  MeshInstance3D* mi = dressed(a);
  ASSERT_TRUE(mi);
  const MeshArrays& arr = mi->mesh()->surface_arrays(0);
  EXPECT_TRUE(mi->mesh()->data().metas.value("outline_smooth", false));
  EXPECT_EQ(mi->visibility_range_end(), PropKit::VIEW);
  EXPECT_EQ(mi->cast_shadow(), ShadowCasting::OFF);
  EXPECT_TRUE(mi->material_overlay());
  size_t expect = 0;
  for (const char* k : {"crate", "barrel", "rpg:tongs", "rpg:chisel", "rpg:file"}) expect += PropKit::unit(k)->positions.size();
  ASSERT_EQ(arr.positions.size(), expect);
  ASSERT_EQ(arr.custom.size(), expect);
  // Classes 0, then 0.5, then 1, never falling.
  for (size_t i = 1; i < arr.custom.size(); ++i) ASSERT_GE(arr.custom[i], arr.custom[i - 1]);
  EXPECT_EQ(arr.custom.front(), 0.0f);
  EXPECT_EQ(arr.custom.back(), 1.0f);

  Node3D* big = PropKit::dress(place, "Yard", {PropKit::item("crate", 0.25f, at(0)), PropKit::item("plank", 0.66f, at(1))});
  MeshInstance3D* bm = dressed(big);
  ASSERT_TRUE(bm);
  EXPECT_TRUE(bm->mesh()->surface_arrays(0).custom.empty());

  Node3D* empty = PropKit::dress(place, "Empty", {PropKit::item("rpg:nothing", 1.0f, at(0))});
  Node3D* gone = PropKit::dress(place, "Gone", {PropKit::item("crate", 1.0f, at(0))});
  gone->queue_free();
  for (int f = 0; f < 30; ++f) tree->step(1.0 / 60.0);
  EXPECT_EQ(empty->child_count(), 0u);
  EXPECT_FALSE(place->find_child("Gone", false));
  set_log_sink(nullptr);
}

// Many props are cut into several merge jobs, each with at least one piece; the merged mesh holds
// them all.
TEST_F(PropKitTest, ManyPropsMergeInSeveralJobs) {
  std::vector<PropItem> items;
  for (int i = 0; i < 200; ++i)
    items.push_back(PropKit::item(PropKit::PIECES[size_t(i) % PropKit::PIECES.size()], 0.3f + float(i % 5) * 0.2f,
                                  Transform3D(Vec3(float(i % 20), 0, float(i / 20)))));
  size_t expect = 0;
  for (const PropItem& it : items) expect += PropKit::unit(it.file)->positions.size();
  Node3D* node = PropKit::dress(place, "Many", items);
  int frames = 0;
  MeshInstance3D* mi = nullptr;
  for (; frames < 2000 && !(mi = dynamic_cast<MeshInstance3D*>(node->find_child("Props", false))); ++frames) tree->step(1.0 / 60.0);
  ASSERT_TRUE(mi);
  EXPECT_EQ(mi->mesh()->surface_arrays(0).positions.size(), expect);
  EXPECT_GT(frames, 2);  // merge jobs, commit and upload did not all run in one go
}

// Writes the baked library the tests use under dir: its "crate" is a plank, so its use shows in a
// merged mesh, and its wood factor is 0.5. (The resource cache keeps a library once loaded, so
// every test writes the same one.)
void write_library(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "world" / "kit");
  SceneDesc sc;
  int root = sc.add_node("prop_kit");
  sc.roots = {root};
  sc.nodes[size_t(root)].extras = Json{{"tex_k", Json{{"wood", Json::array({0.5, 0.5, 0.5})}}}};
  int n = sc.add_node("crate", Transform3D(), root);
  MeshData md;
  md.add_surface(*PropKit::unit("plank"));
  sc.nodes[size_t(n)].mesh = 0;
  sc.meshes.push_back(md);
  ASSERT_TRUE(GltfWriter::write(sc, (dir / "world" / "kit" / "prop_kit.glb").string()));
}

// Runs fn on a thread of its own with a small stack, and waits for it: a chain that deepens the
// stack with every step overflows there.
void on_small_stack(std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t t;
  auto run = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, &fn), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// A process without a work train (tools, tests) dresses at once, in steps that follow one another
// rather than nest: a large place, and a place dressed while the baked library is still loading.
TEST_F(PropKitTest, WithoutAWorkTrainALargePlaceIsDressedAtOnce) {
  namespace fs = std::filesystem;
  Train::main->queue_free();
  tree->step(1.0 / 60.0);
  ASSERT_EQ(Train::main, nullptr);
  fs::path dir = fs::temp_directory_path() / ("vt_prop_lib_at_once_" + std::to_string(::getpid()));
  for (bool library : {false, true}) {
    SCOPED_TRACE(library ? "while the library loads" : "without a library");
    std::vector<PropItem> items;
    for (int i = 0; i < 1500; ++i) items.push_back(PropKit::item("crate", 0.5f, Transform3D(Vec3(float(i % 40), 0, float(i / 40)))));
    if (library) {
      write_library(dir);
      ::setenv("VANTORRA_RES_DIR", dir.string().c_str(), 1);
      Paths::reset();
    }
    PropKit::reset();
    const size_t per = library ? PropKit::unit("plank")->positions.size() : PropKit::unit("crate")->positions.size();
    PropKit::reset();
    Node3D* node = nullptr;
    on_small_stack([&] { node = PropKit::dress(place, "AtOnce", items); });
    if (library) {
      ::unsetenv("VANTORRA_RES_DIR");
      Paths::reset();
      fs::remove_all(dir);
    }
    ASSERT_TRUE(node);
    auto* mi = dynamic_cast<MeshInstance3D*>(node->find_child("Props", false));
    ASSERT_TRUE(mi) << "dressed within the call";
    EXPECT_EQ(mi->mesh()->surface_arrays(0).positions.size(), per * items.size());
    node->queue_free();
    tree->step(1.0 / 60.0);
  }
}

// A baked library beside the game's data is loaded in the background while the first dressing
// waits; its unit meshes replace the run-time ones and its factors go to the shared material.
TEST_F(PropKitTest, BakedLibraryIsUsedWhenPresent) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vt_prop_lib_" + std::to_string(::getpid()));
  auto plank = PropKit::unit("plank");
  ASSERT_TRUE(plank);
  write_library(dir);
  ::setenv("VANTORRA_RES_DIR", dir.string().c_str(), 1);
  Paths::reset();
  PropKit::reset();
  Node3D* a = PropKit::dress(place, "First", {PropKit::item("crate", 1.0f, Transform3D())});
  Node3D* b = PropKit::dress(place, "Second", {PropKit::item("crate", 1.0f, Transform3D())});
  MeshInstance3D* ma = dressed(a);
  MeshInstance3D* mb = dressed(b);
  ::unsetenv("VANTORRA_RES_DIR");
  Paths::reset();
  ASSERT_TRUE(ma && mb);
  EXPECT_EQ(ma->mesh()->surface_arrays(0).positions.size(), plank->positions.size());
  EXPECT_EQ(mb->mesh()->surface_arrays(0).positions.size(), plank->positions.size());
  auto k = PropKit::material()->get_param("wood_k");
  ASSERT_TRUE(std::holds_alternative<Vec3>(k));
  EXPECT_EQ(std::get<Vec3>(k), Vec3(0.5f));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vt
