// The far proxies: the shapes' vertex counter, the hand-off distance, the registry's tying of detail
// to its proxy (and what the renderer then draws), the colour averages and the hub's raster.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/args.h"
#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/core/camera3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/perf_ab.h"
#include "game/core/settings.h"
#include "world/lod/island_lod.h"
#include "world/sea/sea.h"

namespace vt {
namespace {

// Checks the far proxies' geometry, hand-off distance, registry and colours on a real scene tree
// over the null rendering backend, so no picture is compared. The registry, the arguments, the A/B
// switches and the settings path are process-wide, so each test starts from a reset and leaves one
// behind. Tests build detail with box and a proxy at the origin, tie the two through IslandLod,
// then read either the nodes' visibility fields or, through drawn_from, the renderer's own draw
// lists. The tree owns the nodes these helpers return, so their pointers last only as long as it
// does.
class IslandLodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Args::set({});
    PerfAB::reset();
    IslandLod::reset();
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    // A settings file of its own in the temp folder keeps the tests off the real one. It is
    // deleted before use, so a view setting left by an earlier run cannot change the hand-off
    // distance.
    Settings::path_override = (std::filesystem::temp_directory_path() / "vt_lod_test_settings.cfg").string();
    std::filesystem::remove(Settings::path_override);
    tree = std::make_unique<SceneTree>();
  }
  void TearDown() override {
    // The nodes go first and the registry is emptied after them, so no entry pointing at a
    // destroyed proxy or root reaches the next test.
    tree.reset();
    IslandLod::reset();
    // One test switches the lod feature off through the arguments, so both the arguments and the
    // switches read from them are put back, in that order.
    Args::set({});
    PerfAB::reset();
    std::filesystem::remove(Settings::path_override);
    Settings::path_override.clear();
  }
  MeshInstance3D* box(Node* parent, const char* name, const Vec3& at) {
    MeshData md;
    md.add_surface(PrimitiveMeshes::box(Vec3(1.0f)));
    auto* mi = parent->create_child<MeshInstance3D>(name);
    mi->set_mesh(Mesh::create(md));
    mi->set_position(at);
    return mi;
  }
  // A proxy at the origin, in the tree.
  MeshInstance3D* proxy(const char* name = "Proxy") {
    IslandLod::Builder b;
    int n = 0;
    // The box spans -5 to 5 in x and z and 0 to 4 in y, so it surrounds the point that drawn_from
    // aims its camera at. A proxy that is not drawn is therefore out by its visibility rules, not
    // by the view direction.
    IslandLod::add_box(b, AABB(Vec3(-5, 0, -5), Vec3(10, 4, 10)), Color(1, 0, 0), n);
    // The tree takes ownership here. add_child hands the node back under a base type, hence the
    // cast.
    return static_cast<MeshInstance3D*>(tree->root()->add_child(IslandLod::make_proxy(b, name)));
  }
  // Whether the renderer draws this geometry from a camera at eye, looking at the origin.
  bool drawn_from(const Vec3& eye, const GeometryInstance3D* g) {
    // The camera is made at the first call and reused, so several distances can be tried in one
    // test with one current camera.
    if (!cam) {
      cam = tree->root()->create_child<Camera3D>("Cam");
      cam->make_current();
    }
    cam->set_position(eye);
    cam->look_at(Vec3(0, 0, 0));
    // One frame runs after the camera has moved and before the view is built by hand, so the new
    // transform and any pending node changes are in place.
    tree->step(1.0 / 60.0);
    FrameView v;
    v.rt = RenderingServer::get().render_target_get(RenderingServer::get().root_target());
    v.has_camera = true;
    v.camera.transform = cam->global_transform();
    v.camera.projection = cam->projection(1.0f);
    RenderingServer::get().build_view(v);
    // The geometry may stand in either list, so both are searched before it counts as not drawn.
    for (const auto& d : v.opaque)
      if (d.instance == g->instance()) return true;
    for (const auto& d : v.transparent)
      if (d.instance == g->instance()) return true;
    return false;
  }
  std::unique_ptr<SceneTree> tree;
  Camera3D* cam = nullptr;
};

// Every shape adds what it says and numbers its triangles by the shared counter, whatever it started at.
TEST_F(IslandLodTest, ShapesAdvanceTheSharedVertexCounter) {
  PalmLod palm;
  palm.spine = {Vec3(0), Vec3(0, 3, 0), Vec3(0, 6, 0)};
  palm.radius = 0.2f;
  palm.frond_len = 3.0f;
  palm.bark = Color(0.4f, 0.3f, 0.2f);
  palm.green = Color(0.2f, 0.6f, 0.2f);
  auto land = [](float, float) { return 2.0f; };
  auto sea = [](float, float) { return -3.0f; };
  auto grey = [](float, float, const Vec3&, float) { return Color(0.5f, 0.5f, 0.5f); };
  // Expected counts follow from the faces. A box is five faces of 4 vertices and 2 triangles, 20
  // and 10, with no underside; without its lid it is 16 and 8. A rock shares no vertices: 8
  // triangles times 3 is 24. A polygon of 5 points gives 5 - 2 = 3 triangles. A 3 by 3 grid has 2
  // x 2 squares of 2 triangles, so 8 on 9 points.
  struct Case {
    const char* what;
    std::function<void(IslandLod::Builder&, int&)> add;
    int verts;
    int tris;
  } cases[] = {
      {"house", [](auto& b, int& n) { IslandLod::add_house(b, Transform3D(), Vec3(4, 3, 5), 2, Color(1, 1, 1), Color(1, 0, 0), n); }, 28, 12},
      {"flat house", [](auto& b, int& n) { IslandLod::add_house(b, Transform3D(), Vec3(4, 3, 5), 0, Color(1, 1, 1), Color(1, 0, 0), n); }, 28, 12},
      {"rock", [](auto& b, int& n) { IslandLod::add_rock(b, Vec3(0), Vec3(2, 3, 2), Color(0.5f, 0.5f, 0.5f), n); }, 24, 8},
      {"box", [](auto& b, int& n) { IslandLod::add_box(b, AABB(Vec3(0), Vec3(1)), Color(1, 1, 1), n); }, 20, 10},
      {"box without lid", [](auto& b, int& n) { IslandLod::add_box(b, AABB(Vec3(0), Vec3(1)), Color(1, 1, 1), n, false); }, 16, 8},
      {"palm", [&](auto& b, int& n) { IslandLod::add_palm(b, Transform3D(), palm, n); }, 22, 14},
      {"pentagon", [](auto& b, int& n) {
         IslandLod::add_face(b, {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1.5f, 0, 1), Vec3(0.5f, 0, 2), Vec3(-0.5f, 0, 1)}, Color(1, 1, 1), n);
       }, 5, 3},
      {"grid of land", [&](auto& b, int& n) { IslandLod::add_grid(b, Rect2(Vec2(0), Vec2(20, 20)), 3, 3, land, grey, n); }, 9, 8},
      {"grid all at the sea floor", [&](auto& b, int& n) { IslandLod::add_grid(b, Rect2(Vec2(0), Vec2(20, 20)), 3, 3, sea, grey, n); }, 0, 0},
  };
  // A start of 0 cannot tell a shape that numbers from the counter from one that numbers from
  // zero. A start of 7 can, as the latter would then point below 7.
  for (int start : {0, 7}) {
    for (const Case& c : cases) {
      IslandLod::Builder b;
      // Another writer's vertices already stand in the builder when the counter does not start at 0.
      for (int k = 0; k < start; ++k) {
        b.positions.push_back(Vec3(0));
        b.normals.push_back(Vec3(0, 1, 0));
        b.colors.push_back(Color(1, 1, 1));
      }
      // The counter has to equal the number of vertices already in the builder before a shape is
      // added. The check on positions.size() below holds the shape to the same rule afterwards.
      int n = start;
      c.add(b, n);
      EXPECT_EQ(n - start, c.verts) << c.what;
      EXPECT_EQ(int(b.positions.size()), n) << c.what;
      EXPECT_EQ(int(b.indices.size()), 3 * c.tris) << c.what;
      for (uint32_t i : b.indices) {
        EXPECT_GE(int(i), start) << c.what << ": a triangle reaches another writer's vertices";
        EXPECT_LT(int(i), n) << c.what;
      }
    }
  }
}

// The grid drops only the triangles wholly at the sea floor and gives each kept point one vertex.
TEST_F(IslandLodTest, GridKeepsTrianglesThatTouchLand) {
  IslandLod::Builder b;
  int n = 0;
  // One land point in the middle of a 3 by 3 grid: every triangle touching it stays.
  auto h = [](float x, float z) { return (x == 10.0f && z == 10.0f) ? 4.0f : -3.0f; };
  IslandLod::add_grid(b, Rect2(Vec2(0), Vec2(20, 20)), 3, 3, h,
                      [](float, float, const Vec3&, float y) { return y > 0 ? Color(0, 1, 0) : Color(1, 1, 0); }, n);
  // The diagonals alternate with the square's parity, so in all four squares the diagonal ends at
  // the middle point and both triangles hold it. With one fixed direction, two squares would each
  // have a triangle that misses it.
  EXPECT_EQ(b.indices.size() / 3, 8u) << "every triangle of the split touches the middle point";
  EXPECT_EQ(n, 9);
  IslandLod::Builder c;
  int m = 0;
  auto corner = [](float x, float z) { return (x == 0.0f && z == 0.0f) ? 4.0f : -3.0f; };
  IslandLod::add_grid(c, Rect2(Vec2(0), Vec2(20, 20)), 3, 3, corner, nullptr, m);
  // Square (0, 0) is even: its diagonal runs from (0, 0) to (1, 1), so both of its triangles hold the corner.
  EXPECT_EQ(c.indices.size() / 3, 2u);
  // The two triangles share their diagonal, so they need 4 vertices rather than 6, and the five
  // points no kept triangle uses get none.
  EXPECT_EQ(m, 4);
}

TEST_F(IslandLodTest, HandOffDistanceFollowsTheViewSetting) {
  EXPECT_FLOAT_EQ(IslandLod::dist(), 350.0f) << "no settings node";
  Settings* s = Settings::install(*tree);
  struct Case {
    const char* view;
    float d;
  } cases[] = {{"NEAR", 210.0f}, {"NORMAL", 350.0f}, {"FAR", 525.0f}, {"HUGE", 350.0f}};
  // NEAR is 0.6 and FAR 1.5 times the normal 350 m. HUGE is no known name and falls back to the
  // normal distance.
  for (const Case& c : cases) {
    s->view = c.view;
    EXPECT_NEAR(IslandLod::dist(), c.d, 1e-3f) << c.view;
  }
  // The switch takes effect only once PerfAB is reset after the arguments change, so the order of
  // these two calls matters.
  Args::set({"--ab-off=lod"});
  PerfAB::reset();
  EXPECT_GE(IslandLod::dist(), 1.0e9f) << "with the switch off no proxy ever takes over";
}

TEST_F(IslandLodTest, RegistryKeepsOneEntryPerProxyAndItsFirstFlag) {
  MeshInstance3D* p = proxy();
  Node* root = tree->root()->create_child<Node3D>("Detail");
  MeshInstance3D* house = box(root, "House", Vec3(0));
  // The second call passes the opposite flag and the same root, to show that attaching again
  // neither adds an entry nor overwrites the first one's flag.
  IslandLod::attach(p, {root}, true);
  IslandLod::attach(p, {root}, false);
  ASSERT_EQ(IslandLod::entries().size(), 1u);
  EXPECT_EQ(IslandLod::entries()[0].roots.size(), 1u) << "a root attached twice is listed once";
  EXPECT_TRUE(IslandLod::entries()[0].show_always) << "an existing entry keeps its flag";
  EXPECT_EQ(p->visibility_range_begin(), 0.0f) << "shown always";
  EXPECT_EQ(house->visibility_parent(), p);

  // add_roots makes an always-shown entry and ties nothing.
  MeshInstance3D* q = proxy("Other");
  Node* other = tree->root()->create_child<Node3D>("OtherDetail");
  MeshInstance3D* hut = box(other, "Hut", Vec3(30, 0, 0));
  // Unlike attach, this leaves the detail's visibility parent empty; a later hook or attach has to
  // do the tying.
  IslandLod::add_roots(q, {other});
  ASSERT_EQ(IslandLod::entries().size(), 2u);
  EXPECT_TRUE(IslandLod::entries()[1].show_always);
  EXPECT_EQ(hut->visibility_parent(), nullptr);

  // set_full_ready for a proxy without an entry changes nothing.
  MeshInstance3D* lone = proxy("Lone");
  IslandLod::set_full_ready(lone, true);
  EXPECT_EQ(IslandLod::entries().size(), 2u);
  // A new proxy already begins at the hand-off distance, and without an entry nothing has moved
  // it.
  EXPECT_FLOAT_EQ(lone->visibility_range_begin(), IslandLod::DIST);

  IslandLod::set_full_ready(p, true);
  EXPECT_FLOAT_EQ(p->visibility_range_begin(), IslandLod::DIST);
  // Readiness can be withdrawn: the range start goes back to 0, so the proxy covers the near
  // distances again.
  IslandLod::set_full_ready(p, false, false);
  EXPECT_EQ(p->visibility_range_begin(), 0.0f);

  // A freed proxy's entry goes at the next refresh.
  q->queue_free();
  // queue_free only marks the node, so a frame has to pass before the refresh can find the proxy
  // gone.
  tree->step(1.0 / 60.0);
  IslandLod::refresh();
  EXPECT_EQ(IslandLod::entries().size(), 1u);
}

TEST_F(IslandLodTest, TyingSkipsTheSeaOtherProxiesAndWhatVanishesFirst) {
  Settings* s = Settings::install(*tree);
  MeshInstance3D* p = proxy();
  Node* root = tree->root()->create_child<Node3D>("Detail");
  MeshInstance3D* plain = box(root, "Plain", Vec3(0));
  MeshInstance3D* short_end = box(root, "ShortEnd", Vec3(0));
  short_end->set_visibility_range(0, 400.0f);
  auto* sea = root->create_child<Sea>("Sea");
  // The wave is an ordinary mesh, so only its place below the sea can keep it untied: the skip
  // covers the whole subtree. The box under the other proxy tests the same.
  MeshInstance3D* wave = box(sea, "Wave", Vec3(0));
  IslandLod::Builder b;
  int n = 0;
  IslandLod::add_box(b, AABB(Vec3(0), Vec3(1)), Color(1, 1, 1), n);
  auto* other = static_cast<MeshInstance3D*>(root->add_child(IslandLod::make_proxy(b, "Cove_lod")));
  MeshInstance3D* under_other = box(other, "UnderOther", Vec3(0));

  s->view = "FAR";  // 525 m: the 400 m end vanishes before the hand-off
  IslandLod::hook(p, root);
  // The plain box shows that hook did tie something, so the empty parents below come from the skip
  // rules.
  EXPECT_EQ(plain->visibility_parent(), p);
  EXPECT_EQ(short_end->visibility_parent(), nullptr);
  EXPECT_EQ(wave->visibility_parent(), nullptr);
  EXPECT_EQ(other->visibility_parent(), nullptr);
  EXPECT_EQ(under_other->visibility_parent(), nullptr);
  s->view = "NORMAL";  // 350 m: now it would show beyond the hand-off, so it is tied
  // The distance is read again at each hook, so 400 m now lies beyond the 350 m hand-off. Left
  // untied, the mesh would be drawn together with the proxy between the two.
  IslandLod::hook(p, root);
  EXPECT_EQ(short_end->visibility_parent(), p);
  s->view = "FAR";  // once tied it stays tied
  IslandLod::hook(p, root);
  EXPECT_EQ(short_end->visibility_parent(), p);
}

// What the renderer draws: the proxy alone while the island is still being built, then the detail
// within the hand-off and the proxy beyond it.
TEST_F(IslandLodTest, DetailShowsOnlyWithinTheHandOffOnceReady) {
  MeshInstance3D* p = proxy();
  // The start is passed through unchanged and only an end is added. The last check, at 3000 m,
  // lies beyond 2600 plus the 200 m margin.
  p->set_visibility_range(p->visibility_range_begin(), 2600.0f, IslandLod::MARGIN, 200.0f);
  Node* root = tree->root()->create_child<Node3D>("Detail");
  MeshInstance3D* house = box(root, "House", Vec3(0));
  // With no roots yet, the entry makes the proxy show from 0 m. The house tied to it next is
  // hidden for as long as the proxy is drawn, at 50 m as well as at 600 m.
  IslandLod::attach(p, {}, true);
  IslandLod::hook(p, root);
  for (float d : {50.0f, 600.0f}) {
    EXPECT_TRUE(drawn_from(Vec3(0, 5, d), p)) << d;
    EXPECT_FALSE(drawn_from(Vec3(0, 5, d), house)) << d;
  }
  IslandLod::add_roots(p, {root});
  // Now the proxy's range starts at the hand-off. At 50 m it is out of range, which lets its tied
  // detail show; at 600 m it is drawn and hides the detail again.
  IslandLod::set_full_ready(p, true, false);
  EXPECT_TRUE(drawn_from(Vec3(0, 5, 50), house));
  EXPECT_FALSE(drawn_from(Vec3(0, 5, 50), p));
  EXPECT_FALSE(drawn_from(Vec3(0, 5, 600), house));
  EXPECT_TRUE(drawn_from(Vec3(0, 5, 600), p));
  EXPECT_FALSE(drawn_from(Vec3(0, 5, 3000), p)) << "past the proxy's own end";
}

TEST_F(IslandLodTest, ColourAverages) {
  // No texture gives mid grey.
  EXPECT_EQ(IslandLod::tex_avg(nullptr), Color(0.5f, 0.5f, 0.5f));
  Image img(4, 4, Image::Format::RGBA8);
  // Only the pixels at even x and y count: those are white, the others black.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) img.set_pixel(x, y, (x % 2 == 0 && y % 2 == 0) ? Color(1, 1, 1) : Color(0, 0, 0));
  auto tex = Texture::from_image(img, false);
  ASSERT_TRUE(tex);
  tex->path = "test://checker";
  const Color c = IslandLod::tex_avg(tex.get());
  // A mean over all 16 pixels would be 4 / 16 = 0.25; the value of 1 shows that every second pixel
  // is read in both directions.
  EXPECT_NEAR(c.r, 1.0f, 1e-3f);
  EXPECT_NEAR(c.b, 1.0f, 1e-3f);

  auto plain = std::make_shared<StandardMaterial3D>();
  plain->albedo_color = Color(0.2f, 0.4f, 0.6f);
  EXPECT_EQ(IslandLod::color_of(plain.get()), Color(0.2f, 0.4f, 0.6f));
  plain->albedo_texture = tex;
  // The texture's average multiplies the albedo: 1.0 x 0.4 = 0.4. Had it replaced the albedo, this
  // would be 1.
  EXPECT_NEAR(IslandLod::color_of(plain.get()).g, 0.4f, 1e-3f);
  auto bare = ShaderMaterial::create(Shader::from_source("void surface(inout Surface s) {}", "bare"));
  // A shader with neither a texture nor a colour to read gives the caller's fallback.
  EXPECT_EQ(IslandLod::color_of(bare.get(), Color(0.1f, 0.2f, 0.3f)), Color(0.1f, 0.2f, 0.3f));
  auto tinted = ShaderMaterial::create(Shader::from_source(
      "uniform sampler2D tex;\nuniform vec4 tint = vec4(1.0); // hint: color\nvoid surface(inout Surface s) {}", "tinted"));
  tinted->set_texture("tex", tex);
  tinted->set_param("tint", Color(0.5f, 1.0f, 0.25f));
  const Color t = IslandLod::color_of(tinted.get());
  // The tint multiplies the white average in the same way: 1.0 x 0.5 = 0.5 in red and 1.0 x 0.25
  // in blue.
  EXPECT_NEAR(t.r, 0.5f, 1e-3f);
  EXPECT_NEAR(t.b, 0.25f, 1e-3f);
}

TEST_F(IslandLodTest, PalmStrideAndWaterNames) {
  // The result is the step through the palm list: 400 palms at a step of 11 leave 37. It is at
  // least 1, and at most the palm count, which keeps just the first palm.
  EXPECT_EQ(IslandLod::palm_stride(400, 2000), 11);
  EXPECT_EQ(IslandLod::palm_stride(10, 0), 1);
  EXPECT_EQ(IslandLod::palm_stride(400, 5000), 400) << "no room left: one palm";
  // Case does not matter and a longer name still matches. The spelling does matter: MountianLake
  // is water while MountainLake is land, so correcting either string changes what is tested.
  for (const char* water : {"Ocean", "OCEAN_2", "waterfall", "WaterFallTop", "MountianLake"})
    EXPECT_TRUE(IslandLod::is_water_name(water)) << water;
  for (const char* land : {"Ground", "Beach", "MountainLake", "cube_lake"})
    EXPECT_FALSE(IslandLod::is_water_name(land)) << land;
}

// The hub's raster: water left out, open sea at the floor in sand, a cube marks only what it covers.
TEST_F(IslandLodTest, HubRasterLeavesWaterOutAndOpenSeaAtTheFloor) {
  Node3D* view = tree->root()->create_child<Node3D>("View");
  Node3D* alpha = view->create_child<Node3D>("AlphaMap");
  auto quad = [](float half, float y, const Color& c) {
    MeshArrays a;
    a.positions = {Vec3(-half, y, -half), Vec3(half, y, -half), Vec3(half, y, half), Vec3(-half, y, half)};
    a.normals.assign(4, Vec3(0, 1, 0));
    // Both triangles wind so that they face up, in line with the normals above.
    a.indices = {0, 2, 1, 0, 3, 2};
    MeshData md;
    MaterialDesc m;
    m.albedo = c;
    md.add_surface(a, &m);
    return Mesh::create(md);
  };
  auto* ground = alpha->create_child<MeshInstance3D>("Ground");
  ground->set_mesh(quad(20.0f, 2.0f, Color(0, 1, 0)));
  auto* ocean = alpha->create_child<MeshInstance3D>("OCEAN");
  // The ocean is ten times as wide as the 40 m ground and lies at 0, above the sea floor. If it
  // were rastered, it would show in both the proxy's extent and its lowest point.
  ocean->set_mesh(quad(200.0f, 0.0f, Color(0, 0, 1)));
  // The caller owns the result, which is not in the tree; its mesh is read directly.
  std::unique_ptr<MeshInstance3D> p = IslandLod::build_main(view, {});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name(), "MainIsland_proxy");
  EXPECT_TRUE(p->is_in_group("island_proxy"));
  const MeshArrays& a = p->mesh()->surface_arrays(0);
  float lo = 1e9f, hi = -1e9f, x0 = 1e9f, x1 = -1e9f;
  for (size_t i = 0; i < a.positions.size(); ++i) {
    lo = std::min(lo, a.positions[i].y);
    hi = std::max(hi, a.positions[i].y);
    x0 = std::min(x0, a.positions[i].x);
    x1 = std::max(x1, a.positions[i].x);
    // Only points above 0 are ground. The ground's green comes from its surface material and has
    // to reach the proxy as a vertex colour.
    if (a.positions[i].y > 0.0f) EXPECT_GT(a.colors[i].g, 0.5f) << "the ground's colour";
  }
  EXPECT_FLOAT_EQ(hi, 2.0f);
  EXPECT_FLOAT_EQ(lo, -3.0f) << "uncovered points lie at the sea floor";
  // The limit leaves room for a border around the 40 m ground, while an extent that took in the
  // ocean would reach about 400 m.
  EXPECT_LT(x1 - x0, 100.0f) << "the ocean's 400 m square is not part of the raster";
}

}  // namespace
}  // namespace vt
