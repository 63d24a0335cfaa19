// Pictures of the palms into <build>/pictures/trees/: the five palm variants side by side, and the
// generated hub with its planted, batched palms from the arrival meadow (noon and night), in the
// western forest and from above the island, where the far palms draw. Each is checked to show
// something in many colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/paths.h"
#include "engine/physics/physics_server.h"
#include "engine/render/environment.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/world_environment.h"
#include "tools/shot/shot.h"
#include "world/hub/hub_map.h"
#include "world/trees/hub_trees.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// Creates the folder on the way, so a test run by itself in a fresh build can still save. The name
// "oak" would give <build>/pictures/trees/oak.png.
std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "trees";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

// Call it after the trees are added and before the render: three steps of 1/60 s, 0.05 s of scene
// time in total.
void settle(Shot& shot) {
  for (int i = 0; i < 3; ++i) shot.tree()->step(1.0 / 60.0);  // shadows drape, far groups fill
}

TEST(TreesPictures, TheFivePalmVariantsStandSideBySide) {
  Shot shot;
  if (!shot.begin({960, 480})) GTEST_SKIP() << "no offscreen GL here";
  // Declared after the shot, so it is destroyed before the shot whose tree it was given.
  PhysicsServer physics(shot.tree());
  auto root = std::make_unique<Node3D>("Row");
  MeshData d;
  d.add_surface(PrimitiveMeshes::box(Vec3(80, 0.2f, 30)));
  auto ground = Mesh::create(std::move(d));
  auto sand = StandardMaterial3D::create();
  sand->albedo_color = Color(0.91f, 0.85f, 0.65f);
  ground->set_surface_material(0, sand);
  auto* g = root->create_child<MeshInstance3D>("Ground");
  g->set_mesh(ground);
  // Lowered by half the box's 0.2 thickness, which puts the top at y = 0, where the palms stand.
  g->set_position(Vec3(0, -0.1f, 0));
  auto* row = shot.add(std::move(root));
  for (int v = 0; v < TreeGen::VARIANTS; ++v) {
    TreeRecord r = TreeGen::generate("palm", v);
    auto* at = row->create_child<Node3D>("Palm");
    // Five variants land at x = -26, -13, 0, 13 and 26, centred on the point the camera looks at.
    at->set_position(Vec3(-26.0f + 13.0f * float(v), 0, 0));
    at->add_child(TreeGen::mesh_instance(r));
  }
  settle(shot);
  // The sun high over the viewer's shoulder, as at noon on the hub.
  auto* sun = static_cast<DirectionalLight3D*>(shot.tree()->root()->find_child("Sun", false));
  sun->set_transform(Transform3D(Basis::from_euler_yxz(Vec3(deg_to_rad(-55.0f), deg_to_rad(25.0f), 0)), Vec3(0)));
  shot.look(Vec3(0, 3.5f, 27), Vec3(0, 6.5f, 0), 62);
  Image img = shot.render();
  ASSERT_FALSE(img.empty());
  img.save_png(picture("palm-variants"));
  EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.15f);
  // Coverage alone would also pass for a flat silhouette; the colour count asks for shading and
  // texture as well.
  EXPECT_GE(Shot::colour_count(img, Shot::SKY), 12);
}

TEST(TreesPictures, ABroadleafStyleGrowsARoundedTree) {
  // A table of its own with one broadleaf style, in a resource folder searched first.
  fs::path dir = fs::temp_directory_path() / ("vt_trees_pic_" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the table is read.
  std::ofstream(dir / "data" / "trees.json") << R"({"styles": {"oak": {"bark": "#6b4a30",
    "leaves": ["#3f8a3a", "#4c9a40"], "height": [7, 9], "radius": 0.3, "levels": 3, "bend": 0.3,
    "splits": [2, 3], "spread": [25, 45], "clumps": [2, 3], "clump": [0.9, 1.3]}}})";
  setenv("VANTORRA_RES_DIR", dir.c_str(), 1);
  // Both resets follow the change of the variable, here and again in the cleanup, so that paths
  // and tables from the previous folder don't linger.
  Paths::reset();
  GameData::_forget();
  Shot shot;
  // The result is kept and the skip left to the end: GTEST_SKIP returns from the test at once,
  // which here would leave the variable set and the folder on disk.
  bool ran = shot.begin({640, 480});
  if (ran) {
    auto root = std::make_unique<Node3D>("Trees");
    auto* row = shot.add(std::move(root));
    for (int v = 0; v < 3; ++v) {
      TreeRecord r = TreeGen::generate("oak", v);
      auto* at = row->create_child<Node3D>("Tree");
      at->set_position(Vec3(-9.0f + 9.0f * float(v), 0, 0));
      at->add_child(TreeGen::mesh_instance(r));
    }
    settle(shot);
    shot.look(Vec3(0, 5, 22), Vec3(0, 5, 0), 55);
    Image img = shot.render();
    img.save_png(picture("broadleaf"));
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.1f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 8);
    shot.end();
  }
  unsetenv("VANTORRA_RES_DIR");
  Paths::reset();
  GameData::_forget();
  fs::remove_all(dir);
  if (!ran) GTEST_SKIP() << "no offscreen GL here";
}

// A far palm draws only beyond the near distance: wholly nearer, none of it shows; standing
// just inside it, the side of its crown beyond that distance still shows.
TEST(TreesPictures, AFarPalmShowsOnlyBeyondTheNearDistance) {
  Shot shot;
  if (!shot.begin({320, 240})) GTEST_SKIP() << "no offscreen GL here";
  TreeRecord r = TreeGen::generate("palm", 4);
  auto* at = shot.add(std::make_unique<Node3D>("Palm"));
  TreeMesh* near = at->add_child(TreeGen::mesh_instance(r));
  near->set_layer_mask(0);  // the far palm alone
  settle(shot);
  const float near_at = TreeGen::NEAR_AT - TreeGen::LOD_OVERLAP;
  // The trunk stands at the origin, so `from` is its distance from the camera. At 30 the whole
  // palm is too near, 2 inside the limit the back of the crown reaches past it, and 14 beyond it
  // the palm is in far range.
  const struct {
    float from;
    bool shows;
  } cases[] = {{30.0f, false}, {near_at - 2.0f, true}, {near_at + 14.0f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    shot.look(Vec3(0, 6, c.from), Vec3(0, 6, 0), 30);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    // This scene has no ground, so whatever differs from the sky must be the far palm, and the
    // hidden case can demand exactly zero.
    if (c.shows) EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.0f);
    else EXPECT_EQ(Shot::coverage(img, Shot::SKY), 0.0f);
  }
  shot.end();
}

// One camera shot of the hub; the name is both the picture's file name and the trace shown when a
// check fails.
struct View {
  const char* name;
  Vec3 eye, at;
  float fov;
  bool night;
};

TEST(TreesPictures, TheHubsPalmsArePicturedFromTheMeadowTheForestAndAbove) {
  const View views[] = {
      {"hub-spawn-noon", Vec3(47, 3.9f, 61), Vec3(30, 9, -10), 60, false},
      {"hub-spawn-night", Vec3(47, 3.9f, 61), Vec3(30, 9, -10), 60, true},
      {"hub-forest-noon", Vec3(-20, 8, 60), Vec3(-60, 6, 20), 60, false},
      {"hub-above-noon", Vec3(140, 90, 170), Vec3(0, 0, 10), 50, false},
  };
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    Shot shot;
    if (!shot.begin({800, 480})) GTEST_SKIP() << "no offscreen GL here";
    // Held by pointer so it can be released by hand below, after the hub has gone and before the
    // shot ends.
    auto physics = std::make_unique<PhysicsServer>(shot.tree());
    auto* envnode = static_cast<WorldEnvironment*>(
        shot.tree()->root()->find_children([](Node* n) { return dynamic_cast<WorldEnvironment*>(n) != nullptr; }, false)[0]);
    auto env = envnode->environment();
    auto* sun = static_cast<DirectionalLight3D*>(shot.tree()->root()->find_child("Sun", false));
    env->fog_enabled = true;
    env->fog_density = 0.0015f;
    // Night recolours and dims the same sun and leaves its direction alone; noon turns it and
    // keeps its colour and energy. Both start from a fresh shot, so the night settings don't leak
    // into the next view.
    if (v.night) {
      env->background_color = Color(0.05f, 0.07f, 0.16f, 1);
      env->ambient_color = Color(0.3f, 0.38f, 0.62f, 1);
      env->ambient_energy = 0.35f;
      env->fog_light_color = Color(0.06f, 0.08f, 0.18f, 1);
      sun->color = Color(0.62f, 0.7f, 0.9f, 1);
      sun->energy = 0.25f;
    } else {
      env->fog_light_color = Color(0.72f, 0.84f, 0.93f, 1);
      sun->set_transform(Transform3D(Basis::from_euler_yxz(Vec3(deg_to_rad(-55.0f), deg_to_rad(25.0f), 0)), Vec3(0)));
    }
    auto view = MapView::load();
    ASSERT_TRUE(view);
    // The pointer is checked before this move, since the tree owns the hub from here on.
    auto* hub = static_cast<MapView*>(shot.add(std::move(view)));
    ASSERT_TRUE(hub->map);
    shot.tree()->step(1.0 / 60.0);
    hub->map->place(physics.get());
    EXPECT_GT(HubTrees::install(*hub->map, physics.get()), 100);
    settle(shot);
    shot.look(v.eye, v.at, v.fov);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(v.name));
    // Night replaces the background colour, so the picture is measured against the one in use;
    // against Shot::SKY the dark sky itself would count as covered.
    Color bg = env->background_color;
    EXPECT_GT(Shot::coverage(img, bg), 0.25f);
    // Dim light leaves fewer distinct colours, hence the lower bar of 4 at night.
    EXPECT_GE(Shot::colour_count(img, bg), v.night ? 4 : 12);
    // The freeing is queued, so one more step carries it out while the physics server still
    // exists.
    hub->queue_free();
    shot.tree()->step(1.0 / 60.0);
    physics.reset();
    shot.end();
  }
}

}  // namespace
}  // namespace vt
