// The rendering server's bookkeeping without GL: shader files and their parameters, materials,
// bad input and its fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "engine/core/log.h"
#include "engine/render/canvas_texture.h"
#include "engine/render/shader_material.h"
#include "engine/render/vertex_weld.h"
#include "tests/engine/render/render_fixture.h"

namespace vt::testing {
namespace {

// Checks the rendering server, shaders, materials, meshes, render targets and canvas textures on
// the null backend, where the evidence is returned values, ids, sizes, image pixels and log lines
// rather than a drawn frame. The fixture starts the server, then routes log lines above Info into
// a list that a test searches after handing over bad input, so a refusal is checked both by its
// result and by its message. Resources are made through the engine's own factories and looked up
// again in the server by id. The vertex welding test at the end needs no server and works on plain
// float buffers.
class RenderNull : public RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    start(BackendKind::NULL_BACKEND);
    // Installed after start(), so lines logged while the backend comes up are not recorded. The
    // lambda holds this, which is why TearDown has to take the sink out again before the fixture
    // is destroyed.
    set_log_sink([this](LogLevel l, const std::string& m) {
      if (l != LogLevel::Info) warnings.push_back(m);
    });
    set_log_echo(false);
  }
  void TearDown() override {
    // Goes before the base teardown, so lines logged while the server and scene are taken down no
    // longer reach this fixture's list.
    set_log_sink(nullptr);
    set_log_echo(true);
    RenderEnv::TearDown();
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string p = (dir / name).string();
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the path is returned and can be loaded at once.
    std::ofstream(p) << text;
    return p;
  }
  // Matches a part of a line against everything recorded since SetUp. The list is not emptied
  // between checks, so a second check for the same words within one test would be met by the
  // earlier line.
  bool warned(const std::string& part) const {
    for (auto& w : warnings)
      if (w.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> warnings;
};

TEST_F(RenderNull, ShaderParametersAreParsedWithTypesAndDefaults) {
  auto s = Shader::from_source(R"(
#pragma mode 2d
uniform bool on = true;
uniform int count = 3;
uniform float gain = 0.5;
uniform vec2 offset = vec2(1.0, 2.0);
uniform vec3 axis = vec3(0.0, 1.0, 0.0);
uniform vec4 plain;
uniform vec4 tint = vec4(1.0, 0.5, 0.25, 1.0); // hint: color
uniform sampler2D tex;
uniform float weights[64];
uniform int not_array[4];
uniform mat4 vt_reserved;
uniform float u_reserved;
void surface(inout Surface s) {}
)");
  // Uniforms without an initialiser expect an empty ShaderValue, not a zero of their type. "tint"
  // is declared vec4 just like "plain", and only its hint comment turns it into COLOR.
  struct Case {
    const char* name;
    ShaderParamType type;
    ShaderValue def;
  } cases[] = {
      {"on", ShaderParamType::BOOL, true},
      {"count", ShaderParamType::INT, 3},
      {"gain", ShaderParamType::FLOAT, 0.5f},
      {"offset", ShaderParamType::VEC2, Vec2(1, 2)},
      {"axis", ShaderParamType::VEC3, Vec3(0, 1, 0)},
      {"plain", ShaderParamType::VEC4, ShaderValue()},
      {"tint", ShaderParamType::COLOR, Color(1, 0.5f, 0.25f, 1)},
      {"tex", ShaderParamType::TEXTURE, ShaderValue()},
      {"weights", ShaderParamType::FLOAT_ARRAY, ShaderValue()},
  };
  // Twelve uniforms are declared and nine expected: the int array and the two names starting with
  // vt_ and u_ must not show up as parameters. The loop below looks up expected names only, so
  // this count is what catches an extra one.
  ASSERT_EQ(s->params().size(), std::size(cases));
  for (const Case& c : cases) {
    const ShaderParam* p = s->find_param(c.name);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->type, c.type) << c.name;
    EXPECT_TRUE(p->def == c.def) << c.name;
  }
  EXPECT_EQ(s->find_param("weights")->array_size, 64);
  EXPECT_TRUE(s->is_2d());
  EXPECT_TRUE(s->has_surface());
  EXPECT_FALSE(s->has_deform());
}

// What a shader declares is read from its words, whatever white space stands between them, but
// words run together are not the declaration.
TEST_F(RenderNull, ShaderKindsAreReadAcrossWhiteSpace) {
  struct Case {
    const char* code;
    bool is_2d, deform, surface, sky;
  } cases[] = {
      {"#pragma mode 2d\nvoid surface(inout Surface s) {}", true, false, true, false},
      {"#  pragma\tmode\n2d\nvoid\n  deform (inout Vertex v) {}", true, true, false, false},
      {"#pragma mode2d\nvoiddeform(x) vec3sky() void surfaces()", false, false, false, false},
      {"// void surface\nvec3 sky(vec3 dir) { return dir; }", false, false, false, true},
  };
  for (const Case& c : cases) {
    auto s = Shader::from_source(c.code, "case");
    EXPECT_EQ(s->is_2d(), c.is_2d) << c.code;
    EXPECT_EQ(s->has_deform(), c.deform) << c.code;
    EXPECT_EQ(s->has_surface(), c.surface) << c.code;
    EXPECT_EQ(s->has_sky(), c.sky) << c.code;
  }
}

TEST_F(RenderNull, ShaderFilesIncludeAndFailSafely) {
  write("a.glsl", "#include \"b.glsl\"\nuniform float from_a = 1.0;\n");
  write("b.glsl", "uniform float from_b = 2.0;\n");
  auto s = Shader::load((dir / "a.glsl").string());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->valid());
  // Finding both names shows that the included file's uniforms become parameters of the shader
  // that includes it.
  EXPECT_TRUE(s->find_param("from_a") && s->find_param("from_b"));

  // An unreadable file gives no shader at all, while the include loop below gives an object whose
  // valid() is false. A caller has to check for both.
  EXPECT_EQ(Shader::load((dir / "missing.glsl").string()), nullptr);
  EXPECT_TRUE(warned("Render: cannot read shader"));

  // Each file names the other, so pasting includes in without tracking them would never end.
  write("loop1.glsl", "#include \"loop2.glsl\"\nuniform float one;\n");
  write("loop2.glsl", "#include \"loop1.glsl\"\nuniform float two;\n");
  auto loop = Shader::load((dir / "loop1.glsl").string());
  ASSERT_TRUE(loop);
  EXPECT_FALSE(loop->valid());
  EXPECT_TRUE(warned("include loop"));
}

TEST_F(RenderNull, MaterialParametersAreTypeChecked) {
  auto s = Shader::from_source("uniform float k = 2.0;\nuniform float arr[8];\nuniform vec4 c; // hint: color\n");
  auto m = ShaderMaterial::create(s);
  EXPECT_TRUE(std::get<float>(m->get_param("k")) == 2.0f) << "the default until set";
  EXPECT_TRUE(m->set_param("k", 3));  // an int passes for a float
  // The refused value must not disturb the 3 set just before; the copy at the end of the test
  // still reads it.
  EXPECT_FALSE(m->set_param("k", Vec2(1)));
  EXPECT_TRUE(warned("wrong value type"));
  EXPECT_TRUE(m->set_param("arr", std::vector<float>(100, 1.0f)));
  EXPECT_EQ(std::get<std::vector<float>>(m->get_param("arr")).size(), 8u) << "cut to the declared length";
  EXPECT_TRUE(m->set_param("c", Vec4(1)));
  auto copy = std::static_pointer_cast<ShaderMaterial>(m->duplicate());
  EXPECT_NE(copy->rid(), m->rid());
  // set_param accepted an int for a float parameter but stored it as given: std::get<int> would
  // throw if the 3 had been turned into 3.0f. Code that reads a float parameter back must
  // therefore be ready for an int.
  EXPECT_TRUE(std::get<int>(copy->get_param("k")) == 3);
}

TEST_F(RenderNull, StandardMaterialPropertiesAndCopies) {
  auto m = StandardMaterial3D::create();
  m->unshaded = true;
  m->transparency = Transparency::ALPHA_SCISSOR;
  Image img(1, 1, Image::Format::RGBA8);
  m->albedo_texture = Texture::from_image(img);
  auto props = m->properties();
  // Returns a pointer into props, so it is good only while that list lives unchanged; null means
  // the property is not listed.
  auto find = [&](const std::string& n) -> const Material::Property* {
    for (auto& p : props)
      if (p.name == n) return &p;
    return nullptr;
  };
  ASSERT_TRUE(find("unshaded") && find("transparency") && find("albedo_texture"));
  // Flags and enums are both compared as whole numbers here, true being 1, while a texture travels
  // separately as its server id.
  EXPECT_EQ(find("unshaded")->value, 1);
  EXPECT_EQ(find("transparency")->value, int(Transparency::ALPHA_SCISSOR));
  EXPECT_EQ(find("albedo_texture")->texture, m->albedo_texture->rid());
  auto mark = m->stencil_mark_copy();
  EXPECT_EQ(mark->stencil_mode, StencilMode::MARK);
  EXPECT_EQ(m->stencil_mode, StencilMode::OFF) << "the original is untouched";
  // The cast is unchecked and holds because the copy was made from a StandardMaterial3D.
  auto sm = std::static_pointer_cast<StandardMaterial3D>(mark);
  EXPECT_TRUE(sm->unshaded);
  // The copy points at the same texture object; only the material itself is duplicated.
  EXPECT_EQ(sm->albedo_texture, m->albedo_texture);
}

TEST_F(RenderNull, BadMeshesAndImagesAreRefusedWithALogLine) {
  MeshData md = box_mesh();
  MeshArrays bad = PrimitiveMeshes::box();
  bad.name = "broken";
  bad.indices.push_back(100000);  // out of range
  md.add_surface(bad);
  auto mesh = Mesh::create(md);
  // A bad index costs only its own surface: the good box added first still makes a mesh.
  EXPECT_EQ(mesh->surface_count(), 1) << "the broken surface is dropped";
  EXPECT_TRUE(warned("dropping surface \"broken\""));
  EXPECT_EQ(Texture::from_image(Image()), nullptr);
  EXPECT_TRUE(warned("empty image"));
  EXPECT_EQ(Texture::load((dir / "nope.png").string()), nullptr);
  // Ids that were freed or never existed are ignored.
  RenderingServer& rs = RenderingServer::get();
  rs.instance_set_transform(987654321, Transform3D());
  rs.free(987654321);
  EXPECT_EQ(rs.instance_get(987654321), nullptr);
  // Freed resources leave the server.
  RID rid = mesh->rid();
  // This drops the last reference to the mesh, which frees its server entry. The id had to be
  // copied beforehand, as the mesh can't be asked for it afterwards.
  mesh.reset();
  EXPECT_FALSE(rs.owns(rid));
}

TEST_F(RenderNull, RenderTargetsKeepSaneSizes) {
  RenderingServer& rs = RenderingServer::get();
  RID t = rs.render_target_create({-5, 0});
  // Width and height are clamped separately to 1..16384: {-5, 0} becomes 1 by 1, and below
  // {100000, 20} becomes 16384 by 20, its height untouched.
  EXPECT_EQ(rs.render_target_get(t)->size, Vec2i(1, 1));
  rs.render_target_set_size(t, {100000, 20});
  EXPECT_EQ(rs.render_target_get(t)->size, Vec2i(16384, 20));
  RID tex = rs.render_target_texture(t);
  EXPECT_EQ(rs.texture_size(tex), Vec2i(16384, 20));
  rs.free(tex);  // owned by the target: ignored
  EXPECT_TRUE(rs.owns(tex));
  rs.free(t);
  // The texture lives exactly as long as its target: freeing it directly did nothing, freeing the
  // target takes it along.
  EXPECT_FALSE(rs.owns(tex));
  rs.free(rs.root_target());
  EXPECT_TRUE(rs.owns(rs.root_target())) << "the root cannot be freed";
  // The server is already running from SetUp, and the refused call must leave the root picture at
  // its old size.
  EXPECT_FALSE(rs.init(BackendKind::NULL_BACKEND, {0, -3}));
  EXPECT_EQ(rs.root_size(), Vec2i(640, 480));
}

TEST_F(RenderNull, CanvasDrawsOutlinedTextWhereItIsAligned) {
  auto canvas = CanvasTexture::create({200, 100});
  CanvasTexture::TextStyle st;
  st.font_size = 48;
  st.color = Color(1, 0, 0, 1);
  st.outline_size = 4;
  st.outline_color = Color(0, 0, 1, 1);
  st.h_align = CanvasTexture::HAlign::CENTER;
  st.v_align = CanvasTexture::VAlign::CENTER;
  canvas->begin();
  canvas->fill_rect(Vec2(0, 0), Vec2(10, 10), Color(0, 1, 0, 0.5f));
  canvas->draw_text("I", Vec2(0, 0), Vec2(200, 100), st);
  // Read after the drawing calls and before end(), so the step of one checked below belongs to
  // end() alone.
  uint64_t v = canvas->version();
  canvas->end();
  EXPECT_EQ(canvas->version(), v + 1);
  const Image& img = canvas->image();
  // The one stroke of "I" crosses the centre; scanning right from it, red gives way to the blue
  // ring and then to nothing.
  int y = 50, x = 100;
  while (x > 90 && !near_color(img.get_pixel(x, y), Color(1, 0, 0))) --x;
  // The scan gives up at x = 90 whether or not it met red, so this stops the test before the edge
  // is measured from a wrong pixel.
  ASSERT_TRUE(near_color(img.get_pixel(x, y), Color(1, 0, 0))) << "text at the centre";
  EXPECT_GT(img.get_pixel(x, y).a, 0.9f);
  int edge = x;
  while (edge < 130 && img.get_pixel(edge, y).r > 0.5f) ++edge;
  // With an outline of 4 pixels, 2 past the edge of the red lies inside the ring and 8 past it
  // lies well outside.
  EXPECT_TRUE(near_color(img.get_pixel(edge + 2, y), Color(0, 0, 1))) << "outline beside the stroke";
  EXPECT_LT(img.get_pixel(edge + 8, y).a, 0.05f) << "clear past the outline";
  EXPECT_NEAR(img.get_pixel(5, 5).a, 0.5f, 0.02f);
  // Green stays at 1.0 beside an alpha of 0.5, so the picture holds colour not multiplied by
  // alpha; otherwise this would read 0.5.
  EXPECT_NEAR(img.get_pixel(5, 5).g, 1.0f, 0.02f);
  EXPECT_LT(img.get_pixel(195, 5).a, 0.01f);
  // Measured as it is laid out; a wider text is wider.
  float w1 = CanvasTexture::text_width("I", "", 48), w2 = CanvasTexture::text_width("II\nI", "", 48);
  EXPECT_GT(w1, 5.0f);
  // The widest line counts, not the sum: "II" over "I" measures two strokes, where adding the
  // lines would give three.
  EXPECT_NEAR(w2, 2 * w1, 1.0f);
  // The texture holds the picture; a new begin clears it.
  EXPECT_TRUE(canvas->texture()->get_image().same_pixels(img));
  // An empty begin and end pair. The pixel at x, y was solid red a moment ago, so finding it clear
  // shows that the old text is gone. The checks on img come before this for the same reason.
  canvas->begin();
  canvas->end();
  EXPECT_LT(canvas->image().get_pixel(x, y).a, 0.01f);
  auto huge = CanvasTexture::create({100000, 0});
  EXPECT_EQ(huge->size(), Vec2i(8192, 1));
  EXPECT_TRUE(warned("Canvas: size"));
}

// Two triangles of a quad share a side: welded, its six corners draw as four, and every original
// corner is found again through its index. Corners that differ in any bit (here only the sign of a
// zero, or a colour) stay apart, and a mesh that shares too little is left as it was.
TEST(VertexWeld, SharedCornersBecomeOneAndDrawTheSame) {
  // Counted in floats, not bytes.
  const size_t stride = 4;  // x, y, z, colour
  const std::vector<float> quad = {0, 0, 0, 1,  1, 0, 0, 1,  1, 1, 0, 1,
                                   0, 0, 0, 1,  1, 1, 0, 1,  0, 1, 0, 1};
  std::vector<float> buf = quad;
  std::vector<uint32_t> idx = weld_vertices(buf, stride);
  ASSERT_EQ(idx.size(), 6u);
  EXPECT_EQ(buf.size(), 4 * stride);
  // Corner 3 repeats corner 0 and corner 4 repeats corner 2, so 24 floats shrink to 16. Reading
  // through the index must give back all six corners in their old order.
  for (size_t v = 0; v < 6; ++v)
    for (size_t c = 0; c < stride; ++c) EXPECT_EQ(buf[idx[v] * stride + c], quad[v * stride + c]);

  // Same quad, but the second triangle's corners differ: -0 from 0, and one colour.
  std::vector<float> apart = quad;
  // -0.0f equals 0.0f as a number, so only a comparison of bits tells this corner from corner 0.
  apart[3 * stride + 0] = -0.0f;
  apart[4 * stride + 3] = 0.5f;
  std::vector<float> before = apart;
  EXPECT_TRUE(weld_vertices(apart, stride).empty());  // 6 -> 5 saves less than a quarter
  // Compared as bytes, because a float comparison would not notice a lost minus sign on the zero.
  EXPECT_EQ(0, std::memcmp(apart.data(), before.data(), apart.size() * sizeof(float)));

  // Seven floats are one whole vertex and three left over. A length that is no multiple of the
  // stride gives an empty index, and the buffer keeps its size.
  std::vector<float> ragged(7, 0.0f);
  EXPECT_TRUE(weld_vertices(ragged, stride).empty());
  EXPECT_EQ(ragged.size(), 7u);
}

}  // namespace
}  // namespace vt::testing
