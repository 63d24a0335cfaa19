// The graphics settings reaching the running scene: every block on a scene's first call, then only
// the blocks whose value changed; view distances that never compound; glow saved and restored.
#include "world/look/graphics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "engine/render/rendering_server.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/world_environment.h"
#include "engine/xr/xr_server.h"
#include "world/look/art_style.h"
#include "world/look/grass_control.h"
#include "world/look/outline.h"
#include "game/core/settings.h"
#include "tests/game/user_dir_fixture.h"

// The system OpenXR loader keeps a few bookkeeping objects of a destroyed instance until the
// process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libopenxr_loader.so\n"; }

namespace vt {
namespace {

// The headset-free OpenXR runtime built with the engine's tests, or "" when it is not built.
std::string test_runtime_manifest() {
  std::string manifest = std::string(VT_BUILD_DIR) + "/tests/engine/xr/xr_test_runtime.json";
  std::ifstream in(manifest);
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  std::string t = text.str();
  // A manifest that cannot be opened leaves the text empty, so the pattern finds nothing and the
  // answer is "". The search must come before the exists() check, because m[1] is filled only by a
  // match. The matches point into t, so t has to stay a named string for as long as m is used.
  if (!std::regex_search(t, m, std::regex("\"library_path\": \"([^\"]+)\"")) || !std::filesystem::exists(m[1].str()))
    return "";
  return manifest;
}

// A grass field as the graphics settings see one: it keeps what it was told last.
class Field : public Node3D, public GrassControl {
 public:
  Field() : Node3D("Grass") {}
  void set_quality(bool d) override {
    dense = d;
    ++told;
  }
  void set_off(bool o) override { off = o; }
  bool dense = false, off = false;
  // Counts calls rather than changes, so a test can tell a block that ran again with the same
  // value from one that was skipped.
  int told = 0;
};

// Graphics, ArtStyle and Outline keep static state, so it is reset on both sides of each test.
// Every test gets a fresh small scene under Main: a sun, an environment, a camera, a grass field
// and one box with its own material.
class GraphicsTest : public testing::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    Args::set({});
    Graphics::reset();
    ArtStyle::reset();
    Outline::reset();
    // The null backend needs no GL context but still keeps render target records, which is what
    // target() reads.
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    tree = std::make_unique<SceneTree>();
    tree->root()->height = 900;
    settings = Settings::install(*tree);
    main = tree->root()->create_child<Node3D>("Main");
    sun = main->create_child<DirectionalLight3D>("Sun");
    env = Environment::create();
    main->create_child<WorldEnvironment>()->set_environment(env);
    cam = main->create_child<Camera3D>("Cam");
    // A far distance of 100 lets the view factors be read off directly: 30 after NEAR means a
    // factor of 0.3.
    cam->far = 100.0f;
    grass = main->create_child<Field>();
    mat = StandardMaterial3D::create();
    // Must differ from the 1.0 that the art style writes, or neither the treatment nor its undoing
    // would show.
    mat->roughness = 0.3f;
    MeshData md;
    md.add_surface(PrimitiveMeshes::box(Vec3(1)));
    auto* rock = main->create_child<MeshInstance3D>("Rock");
    rock->set_mesh(Mesh::create(md));
    rock->set_material_override(mat);
    lods = 0;
    Graphics::lod_refresh = [this] { ++lods; };
  }
  void TearDown() override {
    // The hook captures this fixture, so it is cleared first; a call after the test would count
    // into a destroyed object. The resets below then run while the scene still exists.
    Graphics::lod_refresh = nullptr;
    Graphics::reset();
    ArtStyle::reset();
    Outline::reset();
    tree.reset();
    UserDirTest::TearDown();
  }
  // Looked up afresh on each call, because one test changes the backend midway; do not keep the
  // pointer across an init().
  RenderTargetRecord* target() {
    RenderingServer& rs = RenderingServer::get();
    return rs.render_target_get(rs.root_target());
  }

  // The tree holds the nodes, and the raw pointers below only look into it, so they are dead once
  // tree.reset() has run. The environment and the material are shared with the test.
  std::unique_ptr<SceneTree> tree;
  Settings* settings = nullptr;
  Node3D* main = nullptr;
  DirectionalLight3D* sun = nullptr;
  std::shared_ptr<Environment> env;
  Camera3D* cam = nullptr;
  Field* grass = nullptr;
  std::shared_ptr<StandardMaterial3D> mat;
  int lods = 0;
};

TEST_F(GraphicsTest, FirstCallAppliesEveryBlockThenOnlyWhatChanged) {
  settings->shadows = true;
  settings->grass = "DENSE";
  settings->outline_px = 3;
  Graphics::apply(main);
  EXPECT_TRUE(sun->shadow_enabled);
  EXPECT_EQ(sun->shadow_max_distance, Graphics::SHADOW_FAR);
  EXPECT_EQ(sun->shadow_splits, 4);
  EXPECT_FALSE(env->glow_enabled) << "not HIGH: the environment's own switch";
  EXPECT_EQ(cam->far, 100.0f);
  EXPECT_TRUE(grass->dense);
  EXPECT_FALSE(grass->off);
  EXPECT_TRUE(ArtStyle::is_on());
  EXPECT_EQ(mat->roughness, 1.0f) << "the art style treated the scene";
  EXPECT_EQ(lods, 1);
  EXPECT_EQ(Outline::width_px(), 3);
  EXPECT_EQ(Outline::screen_h(), 900.0) << "the viewport's height";
  EXPECT_EQ(target()->msaa, 0);

  // Only the outline width changes: outlines, anti-aliasing and grass are redone, the costly
  // blocks are not (hand-made changes to lights, cameras and environments survive).
  sun->shadow_enabled = false;
  cam->far = 55.0f;
  env->glow_enabled = true;
  settings->outline_px = 5;
  // Taken just before the second call, so the check below proves exactly one more call to the
  // grass.
  int told = grass->told;
  Graphics::apply(main);
  EXPECT_EQ(Outline::width_px(), 5);
  EXPECT_EQ(grass->told, told + 1);
  EXPECT_FALSE(sun->shadow_enabled);
  EXPECT_EQ(cam->far, 55.0f);
  EXPECT_TRUE(env->glow_enabled);
  EXPECT_EQ(lods, 1);

  // A new scene root forgets what was applied: every block runs on it.
  auto* other = tree->root()->create_child<Node3D>("Other");
  auto* light2 = other->create_child<DirectionalLight3D>("Sun2");
  Graphics::apply(other);
  // The shadows setting is the same as before, so this light is reached only if the earlier record
  // of applied values was dropped for the new root.
  EXPECT_TRUE(light2->shadow_enabled);
  EXPECT_EQ(lods, 2);
}

// The factors are 0.3 for NEAR, 2 for FAR and 1 for anything else, taken from each camera's own
// distance. NEAR straight after FAR must give 100 * 0.3 = 30; scaling the current distance would
// give 200 * 0.3 = 60.
TEST_F(GraphicsTest, ViewModesScaleEachCamerasOwnDistance) {
  auto* cam2 = main->create_child<Camera3D>("Cam2");
  cam2->far = 40.0f;
  struct Step {
    const char* view;
    float far1, far2;
  } steps[] = {{"NEAR", 30, 12}, {"FAR", 200, 80}, {"NEAR", 30, 12}, {"ODD", 100, 40}, {"NORMAL", 100, 40}};
  int lod_before = lods;
  for (const Step& s : steps) {
    settings->view = s.view;
    Graphics::apply(main);
    EXPECT_NEAR(cam->far, s.far1, 1e-3f) << s.view;
    EXPECT_NEAR(cam2->far, s.far2, 1e-3f) << s.view;
  }
  // ODD and NORMAL give the same distances, yet the step between them counts too: a refresh
  // follows the setting's value, not the resulting distance.
  EXPECT_EQ(lods - lod_before, int(std::size(steps))) << "every view change refreshes the far islands";
}

// The two environments start with opposite glow switches, so a restore that simply turned glow
// off, or left it on, would fail for one of them.
TEST_F(GraphicsTest, HighPresetGlowsAndLeavingItRestoresOwnSwitch) {
  auto env2 = Environment::create();
  env2->glow_enabled = true;
  main->create_child<WorldEnvironment>()->set_environment(env2);
  // Applied once before HIGH, so that the preset arrives as a change on a scene already dealt
  // with.
  Graphics::apply(main);
  settings->gfx_preset = "HIGH";
  Graphics::apply(main);
  for (auto& e : {env, env2}) {
    EXPECT_TRUE(e->glow_enabled);
    EXPECT_FLOAT_EQ(e->glow_intensity, 0.7f);
    EXPECT_FLOAT_EQ(e->glow_strength, 1.1f);
    EXPECT_FLOAT_EQ(e->glow_bloom, 0.18f);
    EXPECT_FLOAT_EQ(e->glow_hdr_threshold, 0.85f);
    EXPECT_EQ(e->glow_blend, Environment::GlowBlend::SOFT_LIGHT);
    const float want[7] = {0, 0, 1, 1, 1, 1, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(e->glow_levels[i], want[i]) << "level " << i;
  }
  EXPECT_EQ(target()->msaa, 4);
  settings->gfx_preset = "NORMAL";
  Graphics::apply(main);
  EXPECT_FALSE(env->glow_enabled);
  EXPECT_TRUE(env2->glow_enabled);
  EXPECT_FLOAT_EQ(env->glow_bloom, 0.18f) << "only the switch is restored";
  EXPECT_EQ(target()->msaa, 0);
}

// Each preset's pass costs reach the root target; a software renderer gets its own preset, the
// same whatever the player chose, and on this machine's real renderer (the driver names a software
// rasteriser) it is the one chosen.
TEST_F(GraphicsTest, PassCostsFollowThePresetAndASoftwareRendererHasItsOwn) {
  struct Case {
    const char* preset;
    bool software;
    Graphics::Costs want;
  };
  // The real-renderer rows leave out the last member and take its default. The three software rows
  // are identical, which is how the table says that the player's preset does not matter there.
  const Case cases[] = {
      {"LOW", false, {0, 2048, 4, 0.5f, 1.0f}},     {"NORMAL", false, {0, 2048, 4, 0.5f, 1.0f}},
      {"HIGH", false, {4, 2048, 4, 0.5f, 1.0f}},    {"LOW", true, {0, 1024, 2, 0.25f, 0.75f, true}},
      {"NORMAL", true, {0, 1024, 2, 0.25f, 0.75f, true}}, {"HIGH", true, {0, 1024, 2, 0.25f, 0.75f, true}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(Graphics::costs(c.preset, c.software) == c.want) << c.preset << (c.software ? " software" : "");

  // The null renderer is no software rasteriser: the preset's own costs.
  settings->gfx_preset = "HIGH";
  Graphics::apply(main);
  EXPECT_EQ(target()->msaa, 4);
  EXPECT_EQ(target()->shadow_size, 2048);
  EXPECT_EQ(target()->shadow_splits_max, 4);
  EXPECT_FLOAT_EQ(target()->glow_scale, 0.5f);

  RenderingServer& rs = RenderingServer::get();
  // A failed init and a fall back to the null renderer both mean there is nothing real to measure.
  // The next SetUp selects the null backend again.
  if (!rs.init(BackendKind::OFFSCREEN, {64, 64}) || rs.is_null()) GTEST_SKIP() << "no OpenGL here";
  if (rs.device_name().find("llvmpipe") != std::string::npos) { EXPECT_TRUE(rs.software_renderer()); }
  // No setting has changed since the last apply, but the renderer has, so the costs must reach the
  // root target again.
  Graphics::apply(main);
  // Worked out from the renderer actually found, so the test holds on both kinds of machine: with
  // HIGH, shadow size 2048 on real hardware and 1024 in software.
  const Graphics::Costs want = Graphics::costs("HIGH", rs.software_renderer());
  EXPECT_EQ(target()->msaa, want.msaa) << rs.device_name();
  EXPECT_EQ(target()->shadow_size, want.shadow_size);
  EXPECT_EQ(target()->shadow_splits_max, want.shadow_splits);
  EXPECT_FLOAT_EQ(target()->glow_scale, want.glow_scale);
  // Fixed values instead of want: the software rows above end in 0.75 and true, which must not
  // reach an off-screen target.
  EXPECT_FLOAT_EQ(target()->render_scale, 1.0f) << "an off-screen picture keeps its full size";
  EXPECT_FALSE(target()->cheap_shading) << "and its full shading";
  rs.init(BackendKind::NULL_BACKEND);
}

TEST_F(GraphicsTest, ArtStyleFollowsTheSwitchAndGrassCanBeOff) {
  Graphics::apply(main);
  // An assert, because the restore below proves nothing unless the style had first overwritten the
  // roughness.
  ASSERT_EQ(mat->roughness, 1.0f);
  settings->art_off = true;
  settings->grass = "OFF";
  Graphics::apply(main);
  EXPECT_FALSE(ArtStyle::is_on());
  EXPECT_FLOAT_EQ(mat->roughness, 0.3f);
  EXPECT_TRUE(grass->off);
  EXPECT_FALSE(grass->dense);
}

TEST_F(GraphicsTest, HeadsetSizesOutlinesAndReappliesWhenItsSessionBegins) {
  std::string manifest = test_runtime_manifest();
  if (manifest.empty()) GTEST_SKIP() << "the test OpenXR runtime is not built";
  ::setenv("XR_RUNTIME_JSON", manifest.c_str(), 1);
  {
    // The inner scope ends the server before the environment variable is removed and before
    // TearDown destroys the tree it was given.
    XRServer xr(tree.get());
    ASSERT_TRUE(xr.initialize());
    settings->outline_px = 4;
    Graphics::apply(main);
    EXPECT_EQ(Outline::screen_h(), double(xr.render_target_size().y)) << "the eye's height, not the window's";
    // Set without calling apply, so a width of 7 further down can only come from the session's
    // beginning.
    settings->outline_px = 7;
    ASSERT_TRUE(xr.begin_session(nullptr));
    // The session does not count as running straight after begin_session; it gets up to ten frames
    // to come up, and the loop stops as soon as it has.
    for (int f = 0; f < 10 && !xr.session_running(); ++f) tree->step(1.0 / 72.0);
    ASSERT_TRUE(xr.session_running());
    EXPECT_EQ(Outline::width_px(), 7) << "applied again when the session began";
    xr.shutdown();
  }
  ::unsetenv("XR_RUNTIME_JSON");
}

TEST_F(GraphicsTest, EyeHeightOutsideAHeadset) {
  struct Case {
    int vp_h;
    // The limit is 200: a viewport of 199 is answered with 720, one of 200 with its own height.
    double eye;
  } cases[] = {{900, 900}, {150, 720}, {0, 720}, {199, 720}, {200, 200}};
  for (const Case& c : cases) {
    tree->root()->height = c.vp_h;
    EXPECT_EQ(Graphics::eye_height(main), c.eye) << c.vp_h;
  }
  Node3D loose("Loose");
  EXPECT_EQ(Graphics::eye_height(&loose), 1080.0) << "no viewport";
  // Without a settings service nothing is applied.
  settings->outline_px = 9;
  tree->root()->remove_child(settings);
  settings = nullptr;
  ASSERT_EQ(Settings::get(), nullptr);
  Graphics::apply(main);
  // Still the width that the reset in SetUp left, since this test never applied anything with a
  // settings service present; 9 would mean the call had gone through.
  EXPECT_EQ(Outline::width_px(), 2);
}

}  // namespace
}  // namespace vt
