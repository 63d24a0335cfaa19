// Outlines: the shared materials and their configuration, smoothed normals, the own-forearm ring,
// stencil copies and the colour boost; and on real GL, a rim that shows around a mesh only while on.
#include "world/look/outline.h"

#include <gtest/gtest.h>

#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "engine/scene3d/skin.h"
#include "engine/scene3d/world_environment.h"
#include "world/look/look.h"
#include "tests/engine/render/render_fixture.h"

namespace vt {
namespace {

// std::get throws std::bad_variant_access when the parameter is unset or holds another type, so a
// renamed or retyped parameter ends the test with an exception rather than a failed comparison.
float fparam(const ShaderMaterial& m, const char* name) { return std::get<float>(m.get_param(name)); }
bool bparam(const ShaderMaterial& m, const char* name) { return std::get<bool>(m.get_param(name)); }

// These tests read only settings, materials, nodes and mesh arrays, never pixels, so the null
// backend is enough. What does need pixels uses the OutlineGL fixture further down.
class OutlineTest : public testing::RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    // Outline keeps its settings, shared materials and mesh copies in static state. It is reset
    // before and after a test, so a width or switch set in one test cannot decide the result of
    // the next.
    Outline::reset();
    Look::reset();
    start(BackendKind::NULL_BACKEND);
  }
  void TearDown() override {
    Outline::reset();
    Look::reset();
    RenderEnv::TearDown();
  }
  // A new source mesh is made on each call, so two boxes share a source only when a test hands the
  // mesh of one to the other.
  MeshInstance3D* box_instance(const std::string& name = "Box") {
    auto* mi = tree->root()->create_child<MeshInstance3D>(name);
    mi->set_mesh(Mesh::create(testing::box_mesh()));
    return mi;
  }
};

TEST_F(OutlineTest, ConfigureClampsAndReachesEveryVariant) {
  // The rows run in order and build on each other. Width is clamped to 1..20: 0 and -4 give 1, 25
  // gives 20. A height of zero or less keeps the one before: the first row still has the 1080 that
  // follows a reset, and the last two keep the 1440 set by the second.
  struct Case {
    bool on;
    int px;
    double h;
    int want_px;
    double want_h;
  } cases[] = {{true, 0, 0, 1, 1080}, {true, 25, 1440, 20, 1440}, {false, 3, 0, 3, 1440}, {true, -4, -1, 1, 1440}};
  for (const Case& c : cases) {
    Outline::configure(c.on, c.px, c.h);
    EXPECT_EQ(Outline::enabled(), c.on);
    EXPECT_EQ(Outline::width_px(), c.want_px) << c.px;
    EXPECT_EQ(Outline::screen_h(), c.want_h) << c.h;
  }
  // Stored values reach the materials made later, and later changes reach the ones made already.
  auto base = Outline::base();
  ASSERT_TRUE(base->shader && base->shader->valid());
  // The last row asked for -4 pixels, so the material carries the clamped 1, stored as a float
  // although configure takes an int.
  EXPECT_EQ(fparam(*base, "width_px"), 1.0f);
  Outline::configure(false, 6, 700);
  for (auto& m : {Outline::base(), Outline::slime_mat(), Outline::item_mat(), Outline::big_mat(), Outline::prop_mat(),
                  Outline::self_mat()}) {
    EXPECT_FALSE(bparam(*m, "enabled")) << m->name;
    EXPECT_EQ(fparam(*m, "width_px"), 6.0f) << m->name;
    EXPECT_EQ(fparam(*m, "screen_h"), 700.0f) << m->name;
  }
  Outline::configure(true, 2, 0);
  EXPECT_TRUE(bparam(*Outline::self_mat(), "enabled"));
  // The height of 0 passed just above keeps the 700 from the call before, in the materials too.
  EXPECT_EQ(fparam(*Outline::prop_mat(), "screen_h"), 700.0f);
}

TEST_F(OutlineTest, VariantsCarryTheirParameters) {
  auto item = Outline::item_mat(), big = Outline::big_mat(), prop = Outline::prop_mat(), slime = Outline::slime_mat();
  EXPECT_EQ(Outline::base()->render_priority, Outline::PRIORITY);
  EXPECT_EQ(prop->render_priority, Outline::PRIORITY);
  EXPECT_EQ(Outline::self_mat()->render_priority, Outline::SELF_PRIORITY);
  EXPECT_TRUE(bparam(*slime, "slime"));
  EXPECT_FALSE(bparam(*Outline::base(), "slime"));
  struct P {
    ShaderMaterial* m;
    const char* name;
    // The table holds raw pointers; the shared pointers at the top of the test keep the materials
    // alive while it is read.
    float v;
  } ps[] = {{item.get(), "push", 0.05f},       {item.get(), "contact_bias", 1.0f}, {item.get(), "max_width_m", 0.006f},
            {item.get(), "fade_start", 25.0f}, {item.get(), "fade_end", 35.0f},    {big.get(), "max_width_m", 0.22f},
            {big.get(), "fade_start", 70.0f},  {big.get(), "fade_end", 110.0f},    {big.get(), "push", 1.2f},
            {prop.get(), "push", 0.05f},       {prop.get(), "fade_end", 35.0f}};
  for (const P& p : ps) EXPECT_FLOAT_EQ(fparam(*p.m, p.name), p.v) << p.m->name << "." << p.name;
  EXPECT_TRUE(bparam(*prop, "use_cut"));
  EXPECT_FALSE(bparam(*item, "use_cut"));
  EXPECT_EQ(Outline::base(), Outline::base()) << "made once";

  auto shared = StandardMaterial3D::create();
  Outline::chain(shared);
  EXPECT_EQ(shared->next_pass, Outline::base());
  // add: smoothed and base; slime: not smoothed; big; item; items skips those marked no_outline.
  auto* a = box_instance();
  // The source mesh is fetched first because add puts a smoothed copy in its place on the
  // instance.
  auto src = a->mesh();
  Outline::add(a);
  EXPECT_NE(a->mesh(), src);
  EXPECT_EQ(a->material_overlay(), Outline::base());
  auto* s = box_instance();
  auto slime_src = s->mesh();
  Outline::add(s, true);
  EXPECT_EQ(s->mesh(), slime_src);
  EXPECT_EQ(s->material_overlay(), slime);
  auto* b = box_instance();
  Outline::add_big(b);
  EXPECT_EQ(b->material_overlay(), big);
  auto* holder = tree->root()->create_child<Node3D>("Held");
  auto* kept = holder->create_child<MeshInstance3D>("Sword");
  kept->set_mesh(Mesh::create(testing::box_mesh()));
  auto* chest = holder->create_child<MeshInstance3D>("Chest");
  chest->no_outline = true;
  Outline::items(holder);
  EXPECT_EQ(kept->material_overlay(), item);
  EXPECT_EQ(chest->material_overlay(), nullptr);
}

TEST_F(OutlineTest, SmoothedNormalsShareEachCorner) {
  auto src_mat = StandardMaterial3D::create();
  MeshData md = testing::box_mesh(Vec3(2));
  // This box reaches from -3 to 3, well beyond the mesh's own -1 to 1, so bounds worked out anew
  // from the vertices would not pass for the copied ones.
  md.custom_aabb = AABB(Vec3(-3), Vec3(6));
  auto src = Mesh::create(md);
  src->set_surface_material(0, src_mat);
  // A box has four vertices per face, 6 * 4 = 24, so each corner occurs three times with three
  // different face normals. An outline pushed along those would split open at the edges.
  ASSERT_EQ(src->surface_arrays(0).positions.size(), 24u);
  auto sm = Outline::smoothed(src);
  ASSERT_NE(sm, src);
  EXPECT_EQ(Outline::smoothed(src), sm) << "cached per source";
  EXPECT_EQ(Outline::smoothed(sm), sm) << "already smooth";
  EXPECT_EQ(sm->surface_material(0), src_mat);
  EXPECT_EQ(sm->data().custom_aabb.size, Vec3(6));
  const MeshArrays& a = sm->surface_arrays(0);
  ASSERT_EQ(a.tangents.size(), 24u);
  // The three face normals at a corner, such as (1,0,0), (0,1,0) and (0,0,1), average to a
  // direction with equal parts, which at unit length is 1/sqrt(3), about 0.577, on each axis.
  const float k = 1.0f / std::sqrt(3.0f);
  for (size_t i = 0; i < 24; ++i) {
    // The sign of a position gives its corner's direction only because the box is centred on the
    // origin. The smoothed direction is expected in the tangent, which leaves the normals free for
    // lighting.
    Vec3 want = glm::sign(a.positions[i]) * k;
    EXPECT_NEAR(glm::length(Vec3(a.tangents[i]) - want), 0.0f, 1e-5f) << "vertex " << i;
    EXPECT_EQ(a.tangents[i].w, 1.0f);
    EXPECT_EQ(a.normals[i], src->surface_arrays(0).normals[i]) << "own normals kept";
  }
  // Two instances of one source share the copy.
  auto* m1 = box_instance("A");
  auto* m2 = box_instance("B");
  m2->set_mesh(m1->mesh());
  Outline::item(m1);
  Outline::item(m2);
  EXPECT_EQ(m1->mesh(), m2->mesh());

  // Without normals: left as is, and remembered as such.
  MeshData bare;
  MeshArrays p;
  p.positions = {Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  bare.add_surface(p);
  auto bm = Mesh::create(bare);
  EXPECT_EQ(Outline::smoothed(bm), bm);
  // The second call takes the remembered answer, which must again be the source itself and not
  // null.
  EXPECT_EQ(Outline::smoothed(bm), bm);
  EXPECT_EQ(Outline::smoothed(nullptr), nullptr);
}

TEST_F(OutlineTest, ForearmRingKeepsOnlyForearmTriangles) {
  auto* skel = tree->root()->create_child<Skeleton3D>("Skeleton");
  skel->add_bone("UpperArm_L");
  skel->add_bone("LowerArm_L", 0);
  skel->add_bone("Hand_L", 1);
  auto skin = Skin::create();
  // The binds are added in the order of the bones, so an index in the vertex data means the same
  // bone by either list, and index 2 is Hand_L.
  skin->add_bind("UpperArm_L", Transform3D());
  skin->add_bind("LowerArm_L", Transform3D());
  skin->add_bind("", Transform3D());  // unnamed: the skeleton's bone name counts
  MeshArrays a;
  for (int i = 0; i < 6; ++i) {
    a.positions.push_back(Vec3(float(i % 3), float(i / 3), 0));
    a.normals.push_back(Vec3(0, 0, 1));
  }
  a.bones_per_vertex = 4;
  // Per vertex: (bone, weight) pairs, padded to four.
  std::vector<std::vector<std::pair<int, float>>> w = {
      {{1, 0.6f}, {0, 0.4f}},  // in: 0.6 on LowerArm
      {{1, 0.6f}},             // in
      {{2, 1.0f}},             // in: the unnamed bind is Hand_L
      {{0, 1.0f}},             // out
      {{1, 0.5f}, {0, 0.5f}},  // out: 0.5 is not above 0.5
      {{1, 0.3f}, {2, 0.3f}},  // in: 0.6 over both
  };
  for (auto& v : w)
    for (int k = 0; k < 4; ++k) {
      // Bones and weights are flat arrays with four entries per vertex, 24 in total here. The
      // padding names bone 0, the upper arm, but with weight 0, so it adds nothing to any sum.
      a.bones.push_back(uint16_t(k < int(v.size()) ? v[size_t(k)].first : 0));
      a.weights.push_back(k < int(v.size()) ? v[size_t(k)].second : 0.0f);
    }
  // A triangle stays only if its three vertices are all in. The second has vertex 3 and the third
  // has vertex 4, which are out, so the first and the last remain.
  a.indices = {0, 1, 2, 1, 2, 3, 2, 4, 5, 0, 2, 5};
  MeshData md;
  md.add_surface(a);
  auto* body = skel->create_child<MeshInstance3D>("Body");
  body->set_mesh(Mesh::create(md));
  body->set_skin(skin);
  MeshInstance3D* ring = Outline::self_ring(body);
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->name(), "SelfRing");
  EXPECT_EQ(ring->parent(), skel);
  EXPECT_EQ(ring->skeleton(), skel);
  EXPECT_EQ(ring->skin(), skin);
  EXPECT_EQ(ring->material_override(), Outline::self_mat());
  EXPECT_EQ(ring->cast_shadow(), ShadowCasting::OFF);
  EXPECT_TRUE(ring->no_outline);
  ASSERT_EQ(ring->mesh()->surface_count(), 1);
  // The kept triangles still use the old vertex numbers: vertices are not renumbered, so bones and
  // weights keep matching them.
  EXPECT_EQ(ring->mesh()->surface_arrays(0).indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 5}));
  // The ring's mesh counts as already smoothed, so outlining it again makes no further copy.
  EXPECT_EQ(Outline::smoothed(ring->mesh()), ring->mesh()) << "made for outlining";

  auto* plain = box_instance();
  EXPECT_EQ(Outline::self_ring(plain), nullptr) << "no skin";
}

TEST_F(OutlineTest, StampedCopiesAndTheColourBoost) {
  auto m = StandardMaterial3D::create();
  m->albedo_color = Color(0.5f, 0.25f, 0.25f);
  auto st = Outline::stamped(m);
  ASSERT_NE(st, m);
  EXPECT_EQ(st->stencil_mode, StencilMode::MARK);
  EXPECT_EQ(st->stencil_reference, 1);
  EXPECT_EQ(Outline::stamped(m), st) << "one copy per source";
  std::shared_ptr<Material> sh = Outline::base();
  EXPECT_EQ(Outline::stamped(sh), sh);

  Outline::vibrant(m);
  Outline::vibrant(m);  // once only
  // s 0.5 -> 0.69, v 0.5 -> 0.53.
  EXPECT_NEAR(m->albedo_color.r, 0.53f, 1e-4f);
  // Green and blue are the smallest channels, v * (1 - s) = 0.53 * (1 - 0.69), about 0.164.
  EXPECT_NEAR(m->albedo_color.g, 0.53f * 0.31f, 1e-4f);
  EXPECT_NEAR(m->albedo_color.b, 0.53f * 0.31f, 1e-4f);
  auto flat = std::static_pointer_cast<ShaderMaterial>(Look::flat_form(StandardMaterial3D::create()));
  ASSERT_TRUE(flat);
  Outline::vibrant(flat);
  EXPECT_FLOAT_EQ(fparam(*flat, "vibrance"), 0.35f);
  Outline::vibrant(Outline::base());  // no such parameter: left alone
  // Index 0 is what get_param gives for a parameter that was never set, so this shows that the
  // boost did not add one.
  EXPECT_EQ(Outline::base()->get_param("vibrance").index(), 0u);
}

// On real GL: a red box on a light background gets a dark rim only while outlines are on.
class OutlineGL : public testing::RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    Outline::reset();
    // A fatal failure in SetUp keeps the test body from running, so without an offscreen context
    // these tests fail here and do not go on to read an image.
    ASSERT_TRUE(start(BackendKind::OFFSCREEN, {64, 64}));
    auto env = Environment::create();
    env->background = Environment::Background::COLOR;
    // No channel of the background is below 0.2 and its red is below 0.8, so row() counts it
    // neither as rim nor as box.
    env->background_color = Color(0.6f, 0.8f, 1.0f);
    tree->root()->create_child<WorldEnvironment>()->set_environment(env);
    add_camera(Vec3(0, 0, 3), Vec3(0, 0, 0));
  }
  void TearDown() override {
    Outline::reset();
    RenderEnv::TearDown();
  }
  // Counts on the middle row: the box's red pixels and the dark rim's pixels.
  std::pair<int, int> row() {
    // The tree steps before the capture, so a test can change settings or nodes and call row()
    // again to compare.
    tree->step(1.0 / 60.0);
    Image img = RenderingServer::get().capture();
    int red = 0, dark = 0;
    for (int x = 0; x < 64; ++x) {
      Color c = img.get_pixel(x, 32);
      if (c.r > 0.8f && c.g < 0.2f) ++red;
      if (c.r < 0.2f && c.g < 0.2f && c.b < 0.2f) ++dark;
    }
    return {red, dark};
  }
};

TEST_F(OutlineGL, RimShowsAroundTheMeshWhileOn) {
  auto* mi = tree->root()->create_child<MeshInstance3D>("Box");
  mi->set_mesh(Mesh::create(testing::box_mesh()));
  mi->set_material_override(testing::flat(Color(1, 0, 0)));
  mi->set_rotation_euler(Vec3(0.3f, 0.4f, 0.0f));
  // Counted before outlining: with no dark pixels at the start, those found later can only come
  // from the rim.
  auto [red0, dark0] = row();
  ASSERT_GT(red0, 10);
  EXPECT_EQ(dark0, 0);
  // The height given equals the image's 64 rows, so the width is meant in pixels of this image.
  Outline::configure(true, 3, 64);
  Outline::add(mi);
  auto [red1, dark1] = row();
  EXPECT_GE(dark1, 2) << "a rim on both sides";
  EXPECT_GE(red1, red0 - 2) << "the rim does not cover the mesh";
  // The overlay stays on the mesh; only the shared setting changes, and that alone must remove the
  // rim.
  Outline::configure(false, 3, 64);
  EXPECT_EQ(row().second, 0) << "switched off";
}

TEST_F(OutlineGL, RimWidthFollowsThePixelSetting) {
  // Close up, where the big variant's metre cap does not bind: the rim grows with the pixels.
  tree->current_camera()->set_position(Vec3(0, 0, 1.5f));
  auto* mi = tree->root()->create_child<MeshInstance3D>("Box");
  mi->set_mesh(Mesh::create(testing::box_mesh(Vec3(0.5f))));
  mi->set_material_override(testing::flat(Color(1, 0, 0)));
  Outline::add_big(mi);
  Outline::configure(true, 1, 64);
  int thin = row().second;
  Outline::configure(true, 5, 64);
  auto [red, wide] = row();
  EXPECT_GE(thin, 1);
  // Going from 1 to 5 pixels adds about four on each side, eight along the row. Asking for four
  // leaves room for slanted edges and rounding.
  EXPECT_GE(wide, thin + 4) << "about four more pixels on each side";
  EXPECT_GT(red, 10);
}

TEST_F(OutlineGL, OwnForearmRimStaysOffTheOwnBody) {
  // The body (stamped) and a ring over the same shape, drawn with the own-forearm outline.
  Outline::configure(true, 3, 64);
  // Body and ring share one smoothed mesh and below get the same rotation, so the ring covers the
  // body exactly and only its rim reaches past the outline of the shape.
  auto body_mesh = Outline::smoothed(Mesh::create(testing::box_mesh()));
  auto* body = tree->root()->create_child<MeshInstance3D>("Body");
  body->set_mesh(body_mesh);
  body->set_material_override(Outline::stamped(testing::flat(Color(1, 0, 0))));
  auto* ring = tree->root()->create_child<MeshInstance3D>("SelfRing");
  ring->set_mesh(body_mesh);
  ring->set_material_override(Outline::self_mat());
  for (auto* n : {body, ring}) n->set_rotation_euler(Vec3(0.3f, 0.4f, 0.0f));
  EXPECT_GE(row().second, 2) << "against the sky the rim shows";
  // The rest of the own body right behind: the rim is not drawn over it.
  auto* torso = tree->root()->create_child<MeshInstance3D>("Torso");
  torso->set_mesh(Mesh::create(testing::quad_mesh(4, 4)));
  // The torso carries the same stencil mark as the body, and that mark is what holds the rim back.
  // It is red as well, so a dark pixel in the row could only be rim.
  torso->set_material_override(Outline::stamped(testing::flat(Color(1, 0, 0))));
  torso->set_position(Vec3(0, 0, -1));
  EXPECT_EQ(row().second, 0);
}

}  // namespace
}  // namespace vt
