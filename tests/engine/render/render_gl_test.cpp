// The rendering server on real OpenGL (surfaceless EGL, llvmpipe): materials, shaders and their
// parameters, instancing, decals, stencil, glow and capture, checked by pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/render/gl_render_backend.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/texture.h"
#include "engine/scene3d/decal.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "engine/scene3d/world_environment.h"
#include "tests/engine/render/render_fixture.h"

namespace vt::testing {
namespace {

class RenderGL : public RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    ASSERT_TRUE(start(BackendKind::OFFSCREEN, {64, 64}));
    env = Environment::create();
    env->background = Environment::Background::COLOR;
    env->background_color = Color(0, 0, 0);
    tree->root()->create_child<WorldEnvironment>()->set_environment(env);
    add_camera(Vec3(0, 0, 2), Vec3(0, 0, 0));
  }
  Image frame() {
    tree->step(1.0 / 60.0);
    return RenderingServer::get().capture();
  }
  MeshInstance3D* add(MeshData md, std::shared_ptr<Material> m, Vec3 pos = Vec3(0)) {
    auto* mi = tree->root()->create_child<MeshInstance3D>();
    mi->set_mesh(Mesh::create(std::move(md)));
    mi->set_material_override(std::move(m));
    mi->set_position(pos);
    return mi;
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string p = (dir / name).string();
    std::ofstream(p) << text;
    return p;
  }
  // A small quad of `hot`, bright enough to glow, with the glow and the adjustments on.
  MeshInstance3D* glowing_quad(const std::shared_ptr<StandardMaterial3D>& hot) {
    hot->emission_enabled = true;
    hot->emission = Color(4, 4, 4);
    env->glow_enabled = true;
    env->glow_hdr_threshold = 1.0f;
    env->glow_intensity = 1.0f;
    env->glow_blend = Environment::GlowBlend::ADDITIVE;
    env->adjustments_enabled = true;
    env->brightness = 0.8f;
    return add(quad_mesh(0.3f, 0.3f), hot);
  }
  // A target drawn every frame through the window camera's eyes.
  RID camera_view() {
    RenderingServer& rs = RenderingServer::get();
    auto* cam = dynamic_cast<Camera3D*>(tree->root()->find_child("Cam"));
    RID t = rs.render_target_create({64, 64});
    RenderTargetRecord* rt = rs.render_target_get(t);
    rt->update = UpdateMode::ALWAYS;
    rt->has_camera_override = true;
    rt->camera_override.transform = cam->global_transform();
    rt->camera_override.projection = cam->projection(1.0f);
    rt->camera_override.near = cam->near;
    rt->camera_override.far = cam->far;
    return t;
  }
  static bool same_picture(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.width() == 0) return false;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (!near_color(a.get_pixel(x, y), b.get_pixel(x, y), 1.5f / 255.0f)) return false;
    return true;
  }
  std::shared_ptr<Environment> env;
};

TEST_F(RenderGL, ShaderParametersReachTheShader) {
  write("common.glsl", "vec3 scaled(vec3 c, float k) { return c * k; }\n");
  std::string path = write("tint.glsl", R"(
#include "common.glsl"
uniform vec4 tint = vec4(1.0, 0.0, 0.0, 1.0); // hint: color
uniform float gain = 1.0;
uniform bool use_table = false;
uniform int pick = 0;
uniform float table[64];
uniform vec3 sea_light = vec3(0.0);
uniform sampler2D pattern;
void surface(inout Surface s) {
  s.unshaded = true;
  vec3 c = scaled(tint.rgb, gain);
  if (use_table) c = vec3(table[pick]);
  s.albedo = c + sea_light + texture(pattern, s.uv).rgb * 0.0;
}
)");
  auto shader = Shader::load(path);
  ASSERT_TRUE(shader && shader->valid());
  auto mat = ShaderMaterial::create(shader);
  auto* mi = add(quad_mesh(4, 4), mat);
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(1, 0, 0))) << "the default from the initialiser";
  ASSERT_TRUE(mat->set_param("tint", Color(0, 1, 0)));
  ASSERT_TRUE(mat->set_param("gain", 0.5f));
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0, 0.5f, 0)));
  std::vector<float> table(64, 0.0f);
  table[37] = 0.75f;
  mat->set_param("table", table);
  mat->set_param("use_table", true);
  mat->set_param("pick", 37);
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0.75f, 0.75f, 0.75f)));
  // Global parameters fill uniforms of the same name; per-instance values win over the material.
  RenderingServer::get().global_shader_param_set("sea_light", Vec3(0, 0, 0.25f));
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0.75f, 0.75f, 1.0f)));
  RenderingServer::get().global_shader_param_set("sea_light", ShaderValue());
  mi->set_instance_shader_parameter("pick", 0);
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0, 0, 0)));
  // A second instance of the same material keeps the material's values.
  auto* other = add(quad_mesh(1, 1), mat, Vec3(0, 0, 0.5f));
  (void)other;
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0.75f, 0.75f, 0.75f)));
  EXPECT_FALSE(mat->set_param("gain", Vec3(1))) << "a vector for a float is refused";
  EXPECT_FALSE(mat->set_param("missing", 1.0f));
}

TEST_F(RenderGL, VertexChannelsReachTheShader) {
  // Every vertex of the quad carries the same extra channels; the shader shows one of them.
  MeshArrays a = PrimitiveMeshes::quad(Vec2(4, 4));
  a.colors.assign(a.positions.size(), Color(0.2f, 0.9f, 0.4f, 1.0f));
  a.uv2s.assign(a.positions.size(), Vec2(0.25f, 0.75f));
  a.custom.assign(a.positions.size(), 0.6f);
  a.tangents.assign(a.positions.size(), Vec4(0.0f, 0.0f, 1.0f, 1.0f));
  auto mat = ShaderMaterial::create(Shader::from_source(R"(
uniform int pick = 0;
void surface(inout Surface s) {
  s.unshaded = true;
  if (pick == 0) s.albedo = s.color.rgb;
  else if (pick == 1) s.albedo = vec3(s.uv2, 0.0);
  else if (pick == 2) s.albedo = vec3(s.custom);
  else if (pick == 3) s.albedo = s.tangent.xyz;
  else s.albedo = s.instance_custom.rgb;
}
)", "channels"));
  auto mm = MultiMesh::create();
  mm->set_mesh(Mesh::create(one_surface(a, "channels")));
  mm->set_instance_count(1);
  mm->set_instance_custom(0, Vec4(0.1f, 0.5f, 0.8f, 0.0f));
  auto* mmi = tree->root()->create_child<MultiMeshInstance3D>();
  mmi->set_multimesh(mm);
  mmi->set_material_override(mat);
  struct Case {
    int pick;
    Color want;
  } cases[] = {{0, Color(0.2f, 0.9f, 0.4f)}, {1, Color(0.25f, 0.75f, 0.0f)}, {2, Color(0.6f, 0.6f, 0.6f)},
               {3, Color(0, 0, 1)}, {4, Color(0.1f, 0.5f, 0.8f)}};
  for (const Case& c : cases) {
    mat->set_param("pick", c.pick);
    EXPECT_TRUE(near_color(frame().get_pixel(32, 32), c.want)) << "channel " << c.pick;
  }
  // The standard material takes vertex colour as albedo when asked.
  auto std_mat = flat(Color(1, 1, 1));
  std_mat->vertex_color_use_as_albedo = true;
  mmi->set_material_override(std_mat);
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0.2f, 0.9f, 0.4f)));
}

TEST_F(RenderGL, BrokenShaderDrawsNothingAndSaysWhy) {
  std::vector<std::string> errors;
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l != LogLevel::Info) errors.push_back(m);
  });
  set_log_echo(false);
  auto shader = Shader::from_source("void surface(inout Surface s) { s.albedo = nonsense; }", "broken");
  add(quad_mesh(4, 4), ShaderMaterial::create(shader));
  Image img = frame();
  frame();
  set_log_sink(nullptr);
  set_log_echo(true);
  EXPECT_TRUE(near_color(img.get_pixel(32, 32), Color(0, 0, 0)));
  int compile_lines = 0;
  for (auto& e : errors) compile_lines += e.find("Render: fragment shader") != std::string::npos ? 1 : 0;
  EXPECT_EQ(compile_lines, 1) << "logged once, not every frame";
}

TEST_F(RenderGL, DeformMovesVertices) {
  auto shader = Shader::from_source(R"(
uniform float lift = 0.0;
void deform(inout Vertex v) { v.position.y += lift; }
void surface(inout Surface s) { s.unshaded = true; s.albedo = vec3(1.0); }
)");
  auto mat = ShaderMaterial::create(shader);
  auto* mi = add(quad_mesh(0.5f, 0.5f), mat);
  mi->set_custom_aabb(AABB(Vec3(-1, -1, -1), Vec3(2, 3, 2)));
  EXPECT_GT(frame().get_pixel(32, 32).r, 0.9f);
  mat->set_param("lift", 0.8f);
  Image img = frame();
  EXPECT_LT(img.get_pixel(32, 32).r, 0.1f);
  EXPECT_GT(img.get_pixel(32, 12).r, 0.9f) << "moved up";
}

TEST_F(RenderGL, MultiMeshInstancesCarryTheirColours) {
  auto mm = MultiMesh::create();
  mm->set_mesh(Mesh::create(quad_mesh(0.5f, 0.5f)));
  mm->set_instance_count(3);
  const Color cols[3] = {Color(1, 0, 0), Color(0, 1, 0), Color(0, 0, 1)};
  for (int i = 0; i < 3; ++i) {
    mm->set_instance_transform(i, Transform3D(Vec3(float(i - 1) * 0.6f, 0, 0)));
    mm->set_instance_color(i, cols[i]);
  }
  auto* mmi = tree->root()->create_child<MultiMeshInstance3D>();
  mmi->set_multimesh(mm);
  mmi->set_material_override(flat(Color(1, 1, 1)));
  Image img = frame();
  EXPECT_EQ(RenderingServer::get().target_stats(0).draw_calls, 1);
  const int xs[3] = {22, 32, 42};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(near_color(img.get_pixel(xs[i], 32), cols[i])) << i;
  mm->set_visible_instance_count(1);
  img = frame();
  EXPECT_TRUE(near_color(img.get_pixel(32, 32), Color(0, 0, 0)));
  EXPECT_TRUE(near_color(img.get_pixel(22, 32), cols[0]));
}

TEST_F(RenderGL, DecalPaintsOnlyItsLayersInsideItsBox) {
  auto* floor = add(quad_mesh(4, 4), flat(Color(1, 1, 1)));
  Image red(4, 4, Image::Format::RGBA8);
  red.fill(Color(1, 0, 0, 1));
  auto* decal = tree->root()->create_child<Decal>("Stain");
  decal->texture_albedo = Texture::from_image(red);
  decal->size = Vec3(0.5f, 1.0f, 0.5f);
  decal->upper_fade = decal->lower_fade = 0.0f;
  // Project down -y onto the quad facing +z: turn the decal so its -y runs along -z.
  decal->set_basis(Basis::from_axis_angle(Vec3(1, 0, 0), PI / 2));
  Image img = frame();
  EXPECT_TRUE(near_color(img.get_pixel(32, 32), Color(1, 0, 0))) << "inside the box";
  EXPECT_TRUE(near_color(img.get_pixel(5, 32), Color(1, 1, 1))) << "outside the box";
  floor->set_layer_mask(1u << 15);
  decal->cull_mask = 1;
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(1, 1, 1))) << "the floor left the decal's layers";
}

TEST_F(RenderGL, DecalFadesWithFacingAndDistance) {
  auto* floor = add(quad_mesh(4, 4), flat(Color(1, 1, 1)));
  Image red(4, 4, Image::Format::RGBA8);
  red.fill(Color(1, 0, 0, 1));
  auto* decal = tree->root()->create_child<Decal>("Stain");
  decal->texture_albedo = Texture::from_image(red);
  decal->size = Vec3(0.5f, 1.0f, 0.5f);
  decal->upper_fade = decal->lower_fade = 0.0f;
  decal->set_basis(Basis::from_axis_angle(Vec3(1, 0, 0), PI / 2));  // its up is +z, the floor's facing
  decal->normal_fade = 0.5f;
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(1, 0, 0))) << "a surface facing the decal";
  floor->set_basis(Basis::from_axis_angle(Vec3(0, 1, 0), 1.2f));  // about 69 degrees off
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(1, 1, 1))) << "turned away past the normal fade";
  floor->set_basis(Basis());
  decal->normal_fade = 0.0f;
  // Distance fade: whole up to 3 m, gone past 5 m, halfway between.
  decal->distance_fade_enabled = true;
  decal->distance_fade_begin = 3.0f;
  decal->distance_fade_length = 2.0f;
  auto* cam = tree->root()->create_child<Camera3D>("Far");
  cam->make_current();
  struct Case {
    float dist;
    float green;  // white floor under red paint: green is what the paint leaves
  } cases[] = {{2.0f, 0.0f}, {4.0f, 0.5f}, {6.0f, 1.0f}};
  for (const Case& c : cases) {
    cam->set_position(Vec3(0, 0, c.dist));
    EXPECT_NEAR(frame().get_pixel(32, 32).g, c.green, 0.08f) << "camera at " << c.dist << " m";
  }
}

TEST_F(RenderGL, FixedSizeKeepsItsSizeOnScreen) {
  auto width_at = [&](float z, bool fixed) {
    auto m = flat(Color(1, 0, 0));
    m->fixed_size = fixed;
    m->billboard = BillboardMode::ENABLED;
    auto* mi = add(quad_mesh(0.8f, 0.8f), m, Vec3(0, 0, z));
    Image img = frame();
    mi->queue_free();
    int n = 0;
    for (int x = 0; x < img.width(); ++x) n += img.get_pixel(x, 32).r > 0.5f;
    return n;
  };
  int near_fixed = width_at(0.0f, true), far_fixed = width_at(-6.0f, true);
  EXPECT_GT(near_fixed, 4);
  EXPECT_NEAR(far_fixed, near_fixed, 1) << "2 m and 8 m away";
  int near_plain = width_at(0.0f, false), far_plain = width_at(-6.0f, false);
  EXPECT_LE(far_plain * 3, near_plain) << "without it, four times as far looks a quarter as wide";
}

TEST_F(RenderGL, CutOutShowsWhatIsBehindItsHoles) {
  // A front quad whose texture is clear on its left half, over a green wall.
  add(quad_mesh(4, 4), flat(Color(0, 1, 0)), Vec3(0, 0, -1));
  Image half(8, 8, Image::Format::RGBA8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) half.set_pixel(x, y, x < 4 ? Color(1, 0, 0, 0) : Color(1, 0, 0, 1));
  auto cut = flat(Color(1, 1, 1));
  cut->albedo_texture = Texture::from_image(half, false);
  cut->texture_filter = TextureFilter::NEAREST;
  cut->transparency = Transparency::ALPHA_SCISSOR;
  cut->alpha_scissor_threshold = 0.5f;
  auto* front = add(quad_mesh(4, 4), cut, Vec3(0, 0, 0));
  Image img = frame();
  EXPECT_TRUE(near_color(img.get_pixel(12, 32), Color(0, 1, 0))) << "through the hole: the wall behind";
  EXPECT_TRUE(near_color(img.get_pixel(52, 32), Color(1, 0, 0))) << "solid part";
  // The same texture without cutting is drawn whole (opaque materials ignore alpha).
  auto whole = flat(Color(1, 1, 1));
  whole->albedo_texture = cut->albedo_texture;
  whole->texture_filter = TextureFilter::NEAREST;
  front->set_material_override(whole);
  EXPECT_TRUE(near_color(frame().get_pixel(12, 32), Color(1, 0, 0)));
}

TEST_F(RenderGL, StencilMarkGatesAnotherDraw) {
  // A small marking quad in front hides nothing (it writes no colour of its own: it is drawn behind
  // the wall), and a later overlay draws only where the mark is.
  auto mark = flat(Color(0, 0, 1));
  mark->stencil_mode = StencilMode::MARK;
  mark->render_priority = -10;
  add(quad_mesh(0.5f, 0.5f), mark, Vec3(0, 0, -1));
  auto wall = flat(Color(1, 1, 1));
  add(quad_mesh(4, 4), wall, Vec3(0, 0, 0));
  auto reveal = flat(Color(0, 1, 0));
  reveal->stencil_mode = StencilMode::READ_EQUAL;
  reveal->no_depth_test = true;
  reveal->render_priority = 10;
  add(quad_mesh(4, 4), reveal, Vec3(0, 0, 0.1f));
  Image img = frame();
  EXPECT_TRUE(near_color(img.get_pixel(32, 32), Color(0, 1, 0))) << "marked, even where the mark lost the depth test";
  EXPECT_TRUE(near_color(img.get_pixel(8, 32), Color(1, 1, 1))) << "unmarked";
}

TEST_F(RenderGL, NextPassAndOverlayDrawOver) {
  auto base = flat(Color(1, 0, 0));
  auto over = flat(Color(0, 0, 1, 0.5f));
  over->transparency = Transparency::ALPHA;
  base->next_pass = over;
  auto* mi = add(quad_mesh(4, 4), base);
  Color c = frame().get_pixel(32, 32);
  EXPECT_NEAR(c.r, 0.5f, 0.05f);
  EXPECT_NEAR(c.b, 0.5f, 0.05f);
  base->next_pass = nullptr;
  auto green = flat(Color(0, 1, 0));
  green->render_priority = 1;
  mi->set_material_overlay(green);
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0, 1, 0)));
}

TEST_F(RenderGL, AMirroredTransformKeepsItsFrontFacesOut) {
  // A one-sided quad facing the camera, then the same quad under transforms with a negative
  // determinant: mirrored across x it still faces the camera; mirrored across its own plane its
  // front faces away and it is culled, as its normal says.
  auto* mi = add(quad_mesh(1, 1), flat(Color(0, 1, 0)));
  struct Case {
    const char* what;
    Basis basis;
    bool seen;
  };
  const Case cases[] = {{"plain", Basis(), true},
                        {"mirrored across x", Basis::from_scale(Vec3(-1, 1, 1)), true},
                        {"mirrored across y, scaled", Basis::from_scale(Vec3(1.5f, -1.5f, 1.5f)), true},
                        {"mirrored across its plane", Basis::from_scale(Vec3(1, 1, -1)), false},
                        {"turned away", Basis::from_euler_yxz(Vec3(0, PI, 0)), false}};
  for (const Case& c : cases) {
    mi->set_basis(c.basis);
    EXPECT_TRUE(near_color(frame().get_pixel(32, 32), c.seen ? Color(0, 1, 0) : Color(0, 0, 0))) << c.what;
  }
}

TEST_F(RenderGL, OverTheWorldNothingOfTheWorldCutsItButItsPartsStillHideOneAnother) {
  // A wall and a transparent sheet between the camera and a card: the world cuts the card until
  // the card's holder is drawn over the world; a part added later in front of the card inherits
  // that and covers it, one added behind it stays hidden by it.
  add(quad_mesh(4, 4), flat(Color(1, 0, 0)), Vec3(0, 0, 0.6f));
  auto sheet = flat(Color(0, 0, 1, 0.5f));
  sheet->transparency = Transparency::ALPHA;
  add(quad_mesh(4, 4), sheet, Vec3(0, 0, 0.8f));
  auto* holder = tree->root()->create_child<Node3D>("Card");
  auto* card = holder->create_child<MeshInstance3D>("Face");
  card->set_mesh(Mesh::create(quad_mesh(1, 1)));
  card->set_material_override(flat(Color(0, 1, 0)));
  Color cut = frame().get_pixel(32, 32);
  EXPECT_GT(cut.r, 0.3f) << "in the world the wall hides the card";
  EXPECT_LT(cut.g, 0.1f);
  holder->set_over_world(true);
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0, 1, 0))) << "over the world";
  auto part = [&](float z, Color c) {
    auto* p = holder->create_child<MeshInstance3D>("Part");
    p->set_mesh(Mesh::create(quad_mesh(0.3f, 0.3f)));
    p->set_material_override(flat(c));
    p->set_position(Vec3(0, 0, z));
    return p;
  };
  MeshInstance3D* behind = part(-0.05f, Color(1, 1, 0));
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0, 1, 0))) << "the card hides what is behind it";
  behind->queue_free();
  part(0.05f, Color(1, 0, 1));
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(1, 0, 1))) << "a part in front of the card";
  // A hand of the world reaching in front of the card hides it once it is marked as such; the
  // wall, further off and unmarked, still does not.
  auto* hand_holder = tree->root()->create_child<Node3D>("Hand");
  auto* hand = hand_holder->create_child<MeshInstance3D>("Palm");
  hand->set_mesh(Mesh::create(quad_mesh(0.2f, 0.2f)));
  hand->set_material_override(flat(Color(1, 1, 1)));
  hand->set_position(Vec3(0, 0, 0.9f));
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(1, 0, 1))) << "an unmarked hand is world";
  hand_holder->set_occludes_over_world(true);
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(1, 1, 1))) << "the marked hand in front of the card";
  EXPECT_TRUE(near_color(frame().get_pixel(32, 25), Color(0, 1, 0))) << "the card round the hand";
  hand_holder->queue_free();
  holder->set_over_world(false);
  EXPECT_GT(frame().get_pixel(32, 32).r, 0.3f) << "back in the world";
}

TEST_F(RenderGL, ACardOverTheWorldStaysWhenADrawMeetsATargetsPictureForTheFirstTime) {
  // The shader warm-up draws every look once, among them materials that show another target's
  // picture before that target was ever drawn: making that picture's buffers in the middle of the
  // view must leave the view drawing into its own picture, so the card over the world still
  // covers it and the window never shows the world drawn straight into it.
  RenderingServer& rs = RenderingServer::get();
  RID unseen = rs.render_target_create({32, 32});
  rs.render_target_get(unseen)->update = UpdateMode::DISABLED;
  auto shows = flat(Color(1, 1, 1));
  shows->albedo_texture = Texture::from_render_target(unseen);
  auto sheet = flat(Color(0, 0, 1, 0.5f));
  sheet->transparency = Transparency::ALPHA;
  add(quad_mesh(4, 4), flat(Color(1, 0, 0)), Vec3(0, 0, -0.5f));
  add(quad_mesh(0.2f, 0.2f), shows, Vec3(0.6f, 0.6f, 0.0f));
  add(quad_mesh(4, 4), sheet, Vec3(0, 0, 0.2f));
  auto* holder = tree->root()->create_child<Node3D>("Card");
  holder->set_over_world(true);
  add(quad_mesh(0.5f, 0.5f), flat(Color(0, 1, 0)))->reparent(holder);
  const Image first = frame();
  EXPECT_TRUE(near_color(first.get_pixel(32, 32), Color(0, 1, 0))) << "the card over the world";
  EXPECT_GT(first.get_pixel(4, 4).b, 0.3f) << "the sheet drawn after the new picture's buffers";
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0, 1, 0))) << "and the frame after";
  rs.free(unseen);
}

TEST_F(RenderGL, OpaqueNextPassDrawsAfterItsBaseWhateverTheirOrderInMemory) {
  // Both passes write the same depth; the next pass must land on top either way round.
  for (bool next_first : {true, false}) {
    std::shared_ptr<StandardMaterial3D> base, next;
    if (next_first) {
      next = flat(Color(0, 1, 0));
      base = flat(Color(1, 0, 0));
    } else {
      base = flat(Color(1, 0, 0));
      next = flat(Color(0, 1, 0));
    }
    base->next_pass = next;
    auto* mi = add(quad_mesh(4, 4), base);
    EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0, 1, 0))) << (next_first ? "next made first" : "base made first");
    mi->queue_free();
  }
}

TEST_F(RenderGL, LitSurfaceFacesItsLight) {
  auto lit = StandardMaterial3D::create();
  lit->albedo_color = Color(1, 1, 1);
  env->ambient_color = Color(0, 0, 0);
  add(quad_mesh(4, 4), lit);
  EXPECT_LT(frame().get_pixel(32, 32).r, 0.05f) << "no light, no ambient";
  RID sun = RenderingServer::get().light_create(LightType::DIRECTIONAL);
  // Shining along -z onto the quad that faces +z.
  RenderingServer::get().light_get(sun)->specular = 0.0f;
  EXPECT_GT(frame().get_pixel(32, 32).r, 0.9f);
  RenderingServer::get().light_get(sun)->transform.basis = Basis::from_axis_angle(Vec3(0, 1, 0), PI);
  EXPECT_LT(frame().get_pixel(32, 32).r, 0.05f) << "light from behind";
  RenderingServer::get().free(sun);
}

// One material, so one program, for every quad and every view: each draw still gets its own
// view's camera and only the lights that reach its layers.
TEST_F(RenderGL, DrawsSharingAProgramKeepTheirOwnViewAndLights) {
  auto lit = StandardMaterial3D::create();
  lit->albedo_color = Color(1, 1, 1);
  lit->specular_disabled = true;
  env->ambient_color = Color(0, 0, 0);
  add(quad_mesh(1, 1), lit, Vec3(-0.6f, 0, 0))->set_layer_mask(1);
  add(quad_mesh(1, 1), lit, Vec3(0.6f, 0, 0))->set_layer_mask(2);
  add(quad_mesh(0.4f, 0.4f), lit, Vec3(0, 5, 0))->set_layer_mask(1);  // only the two views see it
  RenderingServer& rs = RenderingServer::get();
  RID sun = rs.light_create(LightType::DIRECTIONAL);  // shining along -z onto every quad
  rs.light_get(sun)->specular = 0.0f;
  rs.light_get(sun)->cull_mask = 1;
  RID views[2] = {camera_view(), camera_view()};
  const float at[2] = {-0.3f, 0.3f};
  for (int k = 0; k < 2; ++k)
    rs.render_target_get(views[k])->camera_override.transform = Transform3D(Basis(), Vec3(at[k], 5, 2));
  for (int pass = 0; pass < 2; ++pass) {  // the second frame: programs that drew last frame
    const Image whole = frame();
    EXPECT_GT(whole.get_pixel(20, 32).r, 0.9f) << "the quad on the light's layer " << pass;
    EXPECT_LT(whole.get_pixel(44, 32).r, 0.05f) << "the quad the light leaves out " << pass;
    // The small quad lies right of the left view's centre and left of the right view's.
    const Image left = rs.texture_get_image(rs.render_target_texture(views[0]));
    const Image right = rs.texture_get_image(rs.render_target_texture(views[1]));
    EXPECT_GT(left.get_pixel(38, 32).r, 0.9f) << pass;
    EXPECT_LT(left.get_pixel(25, 32).r, 0.05f) << pass;
    EXPECT_GT(right.get_pixel(25, 32).r, 0.9f) << pass;
    EXPECT_LT(right.get_pixel(38, 32).r, 0.05f) << pass;
  }
  for (RID t : views) rs.free(t);
  rs.free(sun);
}

TEST_F(RenderGL, SpotLightsOnlyInsideItsCone) {
  auto lit = StandardMaterial3D::create();
  lit->albedo_color = Color(1, 1, 1);
  lit->specular_disabled = true;
  env->ambient_color = Color(0, 0, 0);
  add(quad_mesh(4, 4), lit);
  struct Case {
    LightType type;
    bool edge_lit;
  } cases[] = {{LightType::SPOT, false}, {LightType::OMNI, true}};
  for (const Case& c : cases) {
    RID l = RenderingServer::get().light_create(c.type);
    LightRecord* r = RenderingServer::get().light_get(l);
    r->transform.origin = Vec3(0, 0, 1);  // shining along -z onto the quad
    r->range = 6.0f;
    r->energy = 4.0f;
    r->attenuation = 0.5f;
    r->spot_angle = 10.0f;
    Image img = frame();
    EXPECT_GT(img.get_pixel(32, 32).r, 0.5f) << int(c.type);
    EXPECT_EQ(img.get_pixel(6, 32).r > 0.1f, c.edge_lit) << int(c.type);
    RenderingServer::get().free(l);
  }
}

// A positional light's energy is its strength one metre out (never more closer in), falling with
// the square of the distance; the soft tone curve leaves colours below its knee alone and rolls
// brighter ones off short of white.
TEST_F(RenderGL, PositionalLightFallsWithDistanceAndTheSoftCurveRollsItOff) {
  auto lit = StandardMaterial3D::create();
  lit->albedo_color = Color(1, 1, 1);
  lit->specular_disabled = true;
  env->ambient_color = Color(0, 0, 0);
  add(quad_mesh(4, 4), lit);
  const float knee = 0.6f;
  auto soft = [&](float x) { return x <= knee ? x : knee + (1 - knee) * (1 - std::exp(-(x - knee) / (1 - knee))); };
  const struct {
    float dist, energy;
    Environment::Tonemap map;
    float red;
  } cases[] = {
      {2.0f, 2.0f, Environment::Tonemap::LINEAR, 0.5f},  {2.0f, 2.0f, Environment::Tonemap::SOFT, 0.5f},
      {0.5f, 0.8f, Environment::Tonemap::LINEAR, 0.8f},  {1.0f, 1.2f, Environment::Tonemap::LINEAR, 1.0f},
      {1.0f, 1.2f, Environment::Tonemap::SOFT, soft(1.2f)}, {1.0f, 6.0f, Environment::Tonemap::SOFT, soft(6.0f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dist << " m, energy " << c.energy << (c.map == Environment::Tonemap::SOFT ? " soft" : ""));
    env->tonemap = c.map;
    env->tonemap_knee = knee;
    RID l = RenderingServer::get().light_create(LightType::OMNI);
    LightRecord* r = RenderingServer::get().light_get(l);
    r->transform.origin = Vec3(0, 0, c.dist);
    r->range = 1000.0f;
    r->energy = c.energy;
    r->attenuation = 0.0f;
    r->specular = 0.0f;
    EXPECT_NEAR(frame().get_pixel(32, 32).r, c.red, 0.02f);
    RenderingServer::get().free(l);
  }
  env->tonemap = Environment::Tonemap::LINEAR;
}

TEST_F(RenderGL, DirectionalShadowFallsBesideTheCaster) {
  tree->current_camera()->set_position(Vec3(0, 8, 0.5f));
  tree->current_camera()->look_at(Vec3(0, 0, 0));
  env->ambient_color = Color(0.1f, 0.1f, 0.1f);
  auto lit = StandardMaterial3D::create();
  lit->specular_disabled = true;
  auto* floor = add(quad_mesh(10, 10), lit);
  floor->set_rotation_euler(Vec3(-PI / 2, 0, 0));  // facing up
  add(box_mesh(), lit, Vec3(0, 1, 0));
  RID sun = RenderingServer::get().light_create(LightType::DIRECTIONAL);
  LightRecord* l = RenderingServer::get().light_get(sun);
  // Towards the light is up and to +x: the shadow falls towards -x.
  l->transform.basis = Basis::looking_at(-glm::normalize(Vec3(1, 1, 0)), Vec3(0, 0, -1));
  l->shadow_max_distance = 70.0f;
  Image img = frame();
  float shade_off = img.get_pixel(25, 32).r, open_off = img.get_pixel(45, 32).r;
  l->shadow = true;
  img = frame();
  img.save_png((std::filesystem::path(VT_BUILD_DIR) / "render_shadow.png").string());
  float shade_on = img.get_pixel(25, 32).r, open_on = img.get_pixel(45, 32).r;
  EXPECT_NEAR(shade_off, open_off, 0.05f) << "without shadows the floor is even";
  EXPECT_LT(shade_on, open_on - 0.3f) << "the floor beside the box darkens";
  EXPECT_NEAR(open_on, open_off, 0.05f) << "open floor stays lit";
  RenderingServer::get().free(sun);
}

// The shadow pass is left out when nothing can cast into it, and the picture is the one drawn
// without shadows; a caster is drawn only into the splits whose box it reaches.
TEST_F(RenderGL, ShadowPassesThatAddNothingAreLeftOutAndChangeNoPixel) {
  RenderingServer& rs = RenderingServer::get();
  tree->current_camera()->set_position(Vec3(0, 30, 0.5f));
  tree->current_camera()->look_at(Vec3(0, 0, 0));
  env->ambient_color = Color(0.1f, 0.1f, 0.1f);
  auto lit = StandardMaterial3D::create();
  lit->specular_disabled = true;
  auto* floor = add(quad_mesh(40, 40), lit);
  floor->set_rotation_euler(Vec3(-PI / 2, 0, 0));
  floor->set_cast_shadow(ShadowCasting::OFF);
  auto* box = add(box_mesh(Vec3(4)), lit, Vec3(0, 2, 0));
  box->set_cast_shadow(ShadowCasting::OFF);
  RID sun = rs.light_create(LightType::DIRECTIONAL);
  LightRecord* l = rs.light_get(sun);
  l->transform.basis = Basis::looking_at(-glm::normalize(Vec3(1, 1, 0)), Vec3(0, 0, -1));
  l->shadow_max_distance = 70.0f;
  frame();
  Image plain = frame();
  l->shadow = true;
  frame();
  Image shadowed = frame();
  EXPECT_EQ(rs.target_stats(rs.root_target()).shadow_casters, 0);
  EXPECT_EQ(rs.target_stats(rs.root_target()).shadow_draws, 0);
  EXPECT_EQ(plain.data(), shadowed.data()) << "with nothing to cast, the picture is the one without shadows";

  // The box on the floor is far below the eye: the nearest split, round the eye, leaves it out.
  box->set_cast_shadow(ShadowCasting::ON);
  Image cast = frame();
  EXPECT_EQ(rs.target_stats(rs.root_target()).shadow_casters, 1);
  EXPECT_GT(rs.target_stats(rs.root_target()).shadow_draws, 0);
  EXPECT_LT(rs.target_stats(rs.root_target()).shadow_draws, 4);
  EXPECT_NE(cast.data(), plain.data()) << "and its shadow still falls";
  rs.free(sun);
}

// A glow whose bright pass finds nothing blurs no level and leaves the picture as it was; once
// something passes the threshold the levels come back within a few frames.
TEST_F(RenderGL, AnEmptyGlowBlursNoLevelAndChangesNoPixel) {
  RenderingServer& rs = RenderingServer::get();
  add(quad_mesh(0.6f, 0.6f), flat(Color(0.5f, 0.4f, 0.3f)));
  env->glow_enabled = true;
  env->glow_hdr_threshold = 1.0f;
  env->glow_intensity = 1.0f;
  env->glow_bloom = 0.0f;
  env->glow_blend = Environment::GlowBlend::SOFT_LIGHT;  // a black glow still darkens: it must be applied
  const float levels[7] = {0, 0, 1, 1, 1, 1, 0};
  std::copy(levels, levels + 7, env->glow_levels);
  Image counted = frame();  // nothing known yet: every level is blurred
  EXPECT_EQ(rs.target_stats(rs.root_target()).glow_levels, 6);
  Image skipped;
  int frames = 0;
  while (frames++ < 10 && rs.target_stats(rs.root_target()).glow_levels > 0) skipped = frame();
  ASSERT_EQ(rs.target_stats(rs.root_target()).glow_levels, 0) << "the empty glow's levels are left out";
  EXPECT_EQ(counted.data(), skipped.data());
  auto hot = flat(Color(1, 1, 1));
  hot->emission_enabled = true;
  hot->emission = Color(4, 4, 4);
  add(quad_mesh(0.2f, 0.2f), hot, Vec3(0, 0, 0.1f));
  frames = 0;
  while (frames++ < 10 && rs.target_stats(rs.root_target()).glow_levels == 0) frame();
  EXPECT_EQ(rs.target_stats(rs.root_target()).glow_levels, 6) << "a bright thing brings the glow back";
}

// A software rasteriser is known by the name its driver gives: the graphics settings pick their
// software preset from it.
TEST_F(RenderGL, ASoftwareRasteriserIsKnownByItsName) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(GLRenderBackend::software_name(c.renderer), c.software) << c.renderer;
  RenderingServer& rs = RenderingServer::get();
  EXPECT_FALSE(rs.device_name().empty());
  EXPECT_EQ(rs.software_renderer(), GLRenderBackend::software_name(rs.device_name())) << rs.device_name();
}

TEST_F(RenderGL, GlowSpreadsBrightness) {
  auto hot = flat(Color(1, 1, 1));
  hot->emission_enabled = true;
  hot->emission = Color(4, 4, 4);
  add(quad_mesh(0.3f, 0.3f), hot);
  float before = frame().get_pixel(32, 20).r;
  env->glow_enabled = true;
  env->glow_hdr_threshold = 1.0f;
  env->glow_intensity = 1.0f;
  env->glow_blend = Environment::GlowBlend::ADDITIVE;
  float after = frame().get_pixel(32, 20).r;
  EXPECT_LT(before, 0.05f);
  EXPECT_GT(after, before + 0.05f);
}

TEST_F(RenderGL, GlowLevelsShapeItsSpread) {
  auto hot = flat(Color(1, 1, 1));
  hot->emission_enabled = true;
  hot->emission = Color(4, 4, 4);
  add(quad_mesh(0.3f, 0.3f), hot);
  env->glow_enabled = true;
  env->glow_hdr_threshold = 1.0f;
  env->glow_intensity = 1.0f;
  env->glow_blend = Environment::GlowBlend::ADDITIVE;
  auto glow_with = [&](std::initializer_list<float> levels) {
    std::copy(levels.begin(), levels.end(), env->glow_levels);
    Image img = frame();
    return std::pair(img.get_pixel(32, 24).r, img.get_pixel(32, 8).r);  // near the quad, far from it
  };
  auto [near_small, far_small] = glow_with({1, 0, 0, 0, 0, 0, 0});
  auto [near_wide, far_wide] = glow_with({0, 0, 0, 0, 1, 1, 0});
  EXPECT_GT(near_small, 0.05f) << "the smallest level lights the quad's edge";
  EXPECT_LT(far_small, 0.02f) << "and no farther";
  EXPECT_GT(far_wide, far_small + 0.01f) << "wide levels reach far";
  auto [near_none, far_none] = glow_with({0, 0, 0, 0, 0, 0, 0});
  EXPECT_LT(near_none, 0.02f) << "no level chosen, no glow";
  EXPECT_LT(far_none, 0.02f);
}

// Two views of one scene, as the headset's eyes: the first one's picture (glow, adjustments) is
// made after the second one's scene is drawn, or at the frame's end when no view follows it.
TEST_F(RenderGL, AViewFinishedAfterTheNextOneIsTheSamePicture) {
  auto hot = flat(Color(1, 1, 1));
  auto* quad = glowing_quad(hot);
  RenderingServer& rs = RenderingServer::get();
  RID views[2] = {camera_view(), camera_view()};
  auto pictures = [&](bool later, bool second_drawn) {
    rs.render_target_get(views[0])->finish_after_next = later;
    rs.render_target_get(views[1])->update = second_drawn ? UpdateMode::ALWAYS : UpdateMode::DISABLED;
    // Alone, the first view also serves the window, so no view at all is drawn after it.
    rs.render_target_get(rs.root_target())->show_target = second_drawn ? RID(0) : views[0];
    frame();
    return std::pair(rs.texture_get_image(rs.render_target_texture(views[0])),
                     rs.texture_get_image(rs.render_target_texture(views[1])));
  };
  const auto [first, second] = pictures(false, true);
  EXPECT_GT(first.get_pixel(32, 24).r, 0.05f) << "the glow reaches past the quad's edge";
  const auto [first_later, second_after] = pictures(true, true);
  EXPECT_TRUE(same_picture(first_later, first));
  EXPECT_TRUE(same_picture(second_after, second)) << "the next view is drawn as before";
  // A darker frame first, so a picture left unmade this frame would show it.
  env->brightness = 0.3f;
  pictures(false, true);
  env->brightness = 0.8f;
  const auto [first_alone, unused] = pictures(true, false);
  EXPECT_TRUE(same_picture(first_alone, first)) << "made at the frame's end when no view follows";
  // This frame's scene, not the last one's.
  hot->emission = Color(0, 0, 0);
  quad->set_material_override(flat(Color(1, 0, 0)));
  const auto [red, unused2] = pictures(true, true);
  EXPECT_TRUE(near_color(red.get_pixel(32, 32), Color(0.8f, 0, 0), 0.05f)) << red.get_pixel(32, 32).r;
  rs.render_target_get(rs.root_target())->show_target = 0;
  for (RID t : views) rs.free(t);
}

// A target drawn alongside the others (a second renderer on a context and thread of its own)
// gives the picture it gives drawn in turn, from this frame's scene, and its stats still come back.
TEST_F(RenderGL, ATargetDrawnAlongsideIsTheSamePicture) {
  RenderingServer& rs = RenderingServer::get();
  ASSERT_TRUE(rs.software_renderer()) << "only a software rasteriser draws alongside";
  auto hot = flat(Color(1, 1, 1));
  auto* quad = glowing_quad(hot);
  RID views[2] = {camera_view(), camera_view()};
  auto pictures = [&](bool alongside) {
    rs.render_target_get(views[1])->draw_alongside = alongside;
    frame();
    return std::pair(rs.texture_get_image(rs.render_target_texture(views[0])),
                     rs.texture_get_image(rs.render_target_texture(views[1])));
  };
  const auto [first, second] = pictures(false);
  EXPECT_GT(second.get_pixel(32, 24).r, 0.05f) << "the glow reaches past the quad's edge";
  {
    // The second renderer starts (on its display apart) rather than falling back to drawing in turn.
    std::vector<std::string> said;
    set_log_sink([&said](LogLevel, const std::string& m) { said.push_back(m); });
    struct Unsink {
      ~Unsink() { set_log_sink(nullptr); }
    } unsink;
    for (int k = 0; k < 2; ++k) {  // the first frame starts the second renderer
      const auto [first_beside, second_beside] = pictures(true);
      EXPECT_TRUE(same_picture(second_beside, second)) << k;
      EXPECT_TRUE(same_picture(first_beside, first)) << "the other target is drawn as before " << k;
      EXPECT_GT(rs.target_stats(views[1]).draw_calls, 0) << k;
    }
    for (const std::string& m : said) EXPECT_EQ(m.find("second renderer"), std::string::npos) << m;
  }
  // This frame's scene, not the last one's; then in turn again.
  hot->emission = Color(0, 0, 0);
  quad->set_material_override(flat(Color(1, 0, 0)));
  const auto [unused, red] = pictures(true);
  EXPECT_TRUE(near_color(red.get_pixel(32, 32), Color(0.8f, 0, 0), 0.05f)) << red.get_pixel(32, 32).r;
  quad->set_material_override(flat(Color(0, 1, 0)));
  const auto [unused2, green] = pictures(false);
  EXPECT_TRUE(near_color(green.get_pixel(32, 32), Color(0, 0.8f, 0), 0.05f)) << green.get_pixel(32, 32).g;
  for (RID t : views) rs.free(t);
}

// While passes are timed the driver's counts say how much of what a view sends lies in it.
TEST_F(RenderGL, TimedPassesCountTheTrianglesInViewAndTheFragmentsShaded) {
  // One mesh, so culling keeps it whole: a quad before the camera and its copy behind it.
  MeshArrays a = PrimitiveMeshes::quad(Vec2(0.5f, 0.5f));
  const size_t n = a.positions.size(), k = a.indices.size();
  for (size_t i = 0; i < n; ++i) {
    a.positions.push_back(a.positions[i] + Vec3(0, 0, 6));
    if (!a.normals.empty()) a.normals.push_back(a.normals[i]);
    if (!a.uvs.empty()) a.uvs.push_back(a.uvs[i]);
    if (!a.tangents.empty()) a.tangents.push_back(a.tangents[i]);
    if (!a.colors.empty()) a.colors.push_back(a.colors[i]);
  }
  for (size_t i = 0; i < k; ++i) a.indices.push_back(a.indices[i] + uint32_t(n));
  add(one_surface(std::move(a), "pair"), flat(Color(1, 1, 1)));
  RenderingServer& rs = RenderingServer::get();
  EXPECT_LT(rs.target_stats(rs.root_target()).in_view_share, 0.0f) << "unknown while not timed";
  rs.set_pass_timing(true);
  for (int i = 0; i < 3; ++i) frame();
  rs.set_pass_timing(false);
  const RenderStats& st = rs.target_stats(rs.root_target());
  if (st.in_view_share < 0.0f) GTEST_SKIP() << "this driver does not count its clipper's work";
  EXPECT_NEAR(st.in_view_share, 0.5f, 0.01f) << "two of the four triangles lie in view";
  EXPECT_GT(st.fragments, 100);
  EXPECT_LT(st.fragments, 64 * 64);
}

TEST_F(RenderGL, SkyShaderPaintsTheBackground) {
  // Above the horizon the material's colour (dimmed by night), below it a global parameter.
  auto sky = ShaderMaterial::create(Shader::from_source(R"(
uniform vec3 top = vec3(0.0);
uniform float night = 0.0;
uniform vec3 sky_sun = vec3(0.0);
vec3 sky(vec3 dir) { return dir.y > 0.0 ? top * (1.0 - night) : sky_sun; }
)", "sky"));
  sky->set_param("top", Vec3(1, 0, 0));
  RenderingServer::get().global_shader_param_set("sky_sun", Vec3(0, 1, 0));
  env->background = Environment::Background::SKY;
  env->sky_material = sky;
  struct Case {
    float night;
    Color up, down;
  } cases[] = {{0.0f, Color(1, 0, 0), Color(0, 1, 0)}, {1.0f, Color(0, 0, 0), Color(0, 1, 0)}};
  for (const Case& c : cases) {
    sky->set_param("night", c.night);
    Image img = frame();
    EXPECT_TRUE(near_color(img.get_pixel(32, 4), c.up)) << "night " << c.night;
    EXPECT_TRUE(near_color(img.get_pixel(32, 60), c.down)) << "night " << c.night;
  }
  RenderingServer::get().global_shader_param_set("sky_sun", ShaderValue());
  // A sky that does not compile logs once and leaves the gradient.
  std::vector<std::string> errors;
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l != LogLevel::Info) errors.push_back(m);
  });
  set_log_echo(false);
  env->sky_material = ShaderMaterial::create(Shader::from_source("vec3 sky(vec3 d) { return nonsense; }", "bad_sky"));
  env->sky_top = env->sky_horizon = Color(0, 0, 1);
  Image img = frame();
  set_log_sink(nullptr);
  set_log_echo(true);
  EXPECT_TRUE(near_color(img.get_pixel(32, 4), Color(0, 0, 1)));
  EXPECT_FALSE(errors.empty());
}

TEST_F(RenderGL, MultisamplingSoftensEdges) {
  auto* mi = add(quad_mesh(1, 1), flat(Color(1, 1, 1)));
  mi->set_rotation_euler(Vec3(0, 0, 0.3f));
  auto partial = [](const Image& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        float r = img.get_pixel(x, y).r;
        n += (r > 0.15f && r < 0.85f) ? 1 : 0;
      }
    return n;
  };
  RenderTargetRecord* root = RenderingServer::get().render_target_get(RenderingServer::get().root_target());
  ASSERT_TRUE(root);
  // The root's record outlives a test in this process: what this one relies on is set here.
  root->msaa = 0;
  root->render_scale = 1.0f;
  int hard = partial(frame());
  root->msaa = 4;
  int soft = partial(frame());
  EXPECT_LT(hard, 3);
  EXPECT_GT(soft, 20) << "edge pixels blend with 4 samples";
}

TEST_F(RenderGL, RenderScaleDrawsTheSceneSmallerAndStretchesIt) {
  add(box_mesh(Vec3(1)), flat(Color(1, 1, 1)), Vec3(0.13f, 0, 0));
  auto soft_pixels = [](const Image& img) {
    int n = 0;
    for (int x = 0; x < img.width(); ++x) {
      float r = img.get_pixel(x, 32).r;
      n += r > 0.1f && r < 0.9f;
    }
    return n;
  };
  RenderTargetRecord* root = RenderingServer::get().render_target_get(RenderingServer::get().root_target());
  ASSERT_TRUE(root);
  // The root's record outlives a test in this process (one before may have left multisampling on).
  root->msaa = 0;
  root->render_scale = 1.0f;
  Image sharp = frame();
  EXPECT_EQ(soft_pixels(sharp), 0) << "full scale, no multisampling: hard edges";
  root->render_scale = 0.5f;
  Image scaled = frame();
  EXPECT_EQ(scaled.width(), 64) << "the picture keeps its size";
  EXPECT_GE(soft_pixels(scaled), 2) << "stretched from half size, the edges soften";
  EXPECT_TRUE(near_color(scaled.get_pixel(36, 32), Color(1, 1, 1)));
  root->render_scale = 1.0f;
  EXPECT_EQ(soft_pixels(frame()), 0);
}

// Cheap shading leaves out the highlights and nothing else: a matte surface under the sun and a
// lamp looks as it does with full shading, a shiny one loses its highlight.
TEST_F(RenderGL, CheapShadingDropsOnlyTheHighlights) {
  RenderTargetRecord* root = RenderingServer::get().render_target_get(RenderingServer::get().root_target());
  ASSERT_TRUE(root);
  env->ambient_color = Color(0.1f, 0.1f, 0.1f);
  auto matte = StandardMaterial3D::create();
  matte->albedo_color = Color(0.4f, 0.4f, 0.4f);
  matte->specular_disabled = true;
  auto shiny = StandardMaterial3D::create();
  shiny->albedo_color = Color(0.4f, 0.4f, 0.4f);
  shiny->roughness = 0.2f;
  shiny->metallic_specular = 1.0f;
  RID sun = RenderingServer::get().light_create(LightType::DIRECTIONAL);  // along -z onto the quad
  RenderingServer::get().light_get(sun)->energy = 0.5f;
  RID lamp = RenderingServer::get().light_create(LightType::OMNI);
  LightRecord* l = RenderingServer::get().light_get(lamp);
  l->transform.origin = Vec3(0, 0, 1);
  l->range = 6.0f;
  l->energy = 0.5f;
  l->specular = 0.0f;
  auto* mi = add(quad_mesh(4, 4), matte);
  auto shade = [&](bool cheap) {
    root->cheap_shading = cheap;
    frame();
    return frame().get_pixel(32, 32);
  };
  const Color full = shade(false);
  const Color cheap = shade(true);
  EXPECT_GT(full.r, 0.3f) << "lit by both";
  EXPECT_TRUE(near_color(cheap, full, 0.01f)) << cheap.r << " against " << full.r;
  mi->set_material_override(shiny);
  const float shine = shade(false).r;
  const float dull = shade(true).r;
  EXPECT_GT(shine, dull + 0.02f) << "the highlight is left out";
  shiny->metallic_specular = 0.0f;
  EXPECT_NEAR(shade(false).r, dull, 0.005f) << "and only the highlight";
  root->cheap_shading = false;
  RenderingServer::get().free(lamp);
  RenderingServer::get().free(sun);
}

TEST_F(RenderGL, CaptureWritesAPng) {
  add(quad_mesh(4, 4), flat(Color(1, 0.5f, 0)));
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_GT(RenderingServer::get().target_stats(0).cpu_ms, 0.0);
  EXPECT_GT(RenderingServer::get().target_stats(0).gpu_ms, 0.0) << "from the timer query of an earlier frame";
  std::string png = (dir / "shot.png").string();
  ASSERT_TRUE(RenderingServer::get().save_capture_png(png));
  Image back;
  ASSERT_TRUE(back.load(png));
  EXPECT_EQ(back.width(), 64);
  EXPECT_TRUE(near_color(back.get_pixel(10, 10), Color(1, 0.5f, 0), 0.02f));
}

TEST_F(RenderGL, TexturesFromImagesAndUpdates) {
  Image img(2, 2, Image::Format::RGB8);
  img.fill(Color(0, 0, 1));
  auto tex = Texture::from_image(img);
  auto m = flat(Color(1, 1, 1));
  m->albedo_texture = tex;
  m->texture_filter = TextureFilter::NEAREST;
  add(quad_mesh(4, 4), m);
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0, 0, 1)));
  img.fill(Color(1, 1, 0));
  tex->update(img);
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(1, 1, 0)));
  EXPECT_TRUE(tex->get_image().same_pixels(img));
  // Grey-with-alpha images read as grey.
  Image la(1, 1, Image::Format::LA8);
  la.fill(Color(0.5f, 0.5f, 0.5f, 1));
  m->albedo_texture = Texture::from_image(la);
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(0.5f, 0.5f, 0.5f)));
}

}  // namespace
}  // namespace vt::testing
