// The flat look: standard lit materials under a node become one shared flat material each; on real
// GL the flat material shades a face in one colour from its albedo or texture.
#include "world/look/look.h"

#include <gtest/gtest.h>

#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/world_environment.h"
#include "tests/engine/render/render_fixture.h"

namespace vt {
namespace {

// Null stands for "not flat": an empty pointer, a material of another kind, or a shader material
// running some other shader. The kind is checked first because the static cast is valid only for a
// SHADER material.
std::shared_ptr<ShaderMaterial> as_flat(const std::shared_ptr<Material>& m) {
  if (!m || m->kind() != Material::Kind::SHADER) return nullptr;
  auto s = std::static_pointer_cast<ShaderMaterial>(m);
  return s->shader == Look::shader() ? s : nullptr;
}

// Runs on the null backend, so these tests compare material pointers and parameters, not pixels.
// Look is reset on both sides of each test so that what it holds does not carry over into the next
// one.
class LookTest : public testing::RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    Look::reset();
    start(BackendKind::NULL_BACKEND);
  }
  void TearDown() override {
    Look::reset();
    RenderEnv::TearDown();
  }
  // Every call makes its own mesh, so two boxes have only the material in common. A null override
  // leaves the mesh's surface material in charge.
  MeshInstance3D* box(Node* parent, std::shared_ptr<Material> override_mat) {
    auto* mi = parent->create_child<MeshInstance3D>("Box");
    mi->set_mesh(Mesh::create(testing::box_mesh()));
    mi->set_material_override(std::move(override_mat));
    return mi;
  }
};

TEST_F(LookTest, StandardMaterialsBecomeSharedFlatOnes) {
  ASSERT_TRUE(Look::shader() && Look::shader()->valid());
  auto shared = StandardMaterial3D::create();
  shared->albedo_color = Color(0.2f, 0.4f, 0.6f);
  auto glass = StandardMaterial3D::create();
  // Transparent and unshaded sources are left alone: the checks below expect the very same objects
  // back, not equal copies.
  glass->transparency = Transparency::ALPHA;
  auto lamp = StandardMaterial3D::create();
  lamp->unshaded = true;
  auto kept = StandardMaterial3D::create();
  // The "keep" mark stops the replacement but not the change: the same object stays on the node
  // and is made matt in place. Roughness 0.1 and metallic 0.9 start far from the expected 1 and 0,
  // so the edit shows.
  kept->marks.insert("keep");
  kept->roughness = 0.1f;
  kept->metallic = 0.9f;
  // Already runs the flat shader, so flatten must hand back this object and not wrap or copy it.
  auto custom = ShaderMaterial::create(Look::shader());

  auto* root = tree->root()->create_child<MeshInstance3D>("Root");  // root itself is flattened too
  root->set_mesh(Mesh::create(testing::box_mesh()));
  root->set_material_override(shared);
  MeshInstance3D* a = box(root, shared);
  MeshInstance3D* b = box(root, shared);
  MeshInstance3D* g = box(root, glass);
  MeshInstance3D* l = box(root, lamp);
  MeshInstance3D* k = box(root, kept);
  MeshInstance3D* c = box(root, custom);
  // A surface's own material is replaced as a surface override; the mesh keeps its material.
  MeshInstance3D* s = box(root, nullptr);
  auto surface_mat = StandardMaterial3D::create();
  s->mesh()->set_surface_material(0, surface_mat);
  auto* bare = root->create_child<MeshInstance3D>("NoMesh");
  bare->set_material_override(shared);

  Look::flatten(root);
  auto fa = as_flat(a->material_override());
  ASSERT_TRUE(fa);
  // Pointer equality: four nodes carry the same source, and all of them must end with one flat
  // object.
  EXPECT_EQ(b->material_override(), fa) << "one flat material per source";
  EXPECT_EQ(root->material_override(), fa);
  EXPECT_EQ(bare->material_override(), fa) << "an instance without a mesh still gets the override step";
  EXPECT_EQ(std::get<Color>(fa->get_param("albedo")), Color(0.2f, 0.4f, 0.6f));
  EXPECT_EQ(g->material_override(), glass);
  EXPECT_EQ(l->material_override(), lamp);
  EXPECT_EQ(k->material_override(), kept);
  EXPECT_EQ(kept->roughness, 1.0f);
  EXPECT_EQ(kept->metallic, 0.0f);
  EXPECT_TRUE(kept->specular_disabled);
  EXPECT_EQ(c->material_override(), custom);
  EXPECT_TRUE(as_flat(s->surface_override_material(0)));
  EXPECT_EQ(s->mesh()->surface_material(0), surface_mat);

  // Flattening again changes nothing.
  Look::flatten(root);
  // A second pass meets flat materials as its input; a new object here would break the sharing
  // between nodes.
  EXPECT_EQ(a->material_override(), fa);
}

TEST_F(LookTest, TextureAndMappingCarryOver) {
  Image img(2, 2, Image::Format::RGB8);
  img.fill(Color(0, 1, 0));
  auto tex = Texture::from_image(img);
  // The two source flags fold into one integer: 0 for plain UVs, 1 for triplanar, 2 for triplanar
  // in world space.
  struct Case {
    bool tri, world;
    int want;
  } cases[] = {{false, false, 0}, {true, false, 1}, {true, true, 2}};
  for (const Case& c : cases) {
    auto m = StandardMaterial3D::create();
    m->albedo_texture = tex;
    m->triplanar = c.tri;
    m->triplanar_world = c.world;
    // Three different components show which ones are used: tri_scale takes x, giving 3, uv_scale
    // takes x and y, giving (3, 4), and the 5 appears in neither.
    m->uv_scale = Vec3(3, 4, 5);
    auto f = as_flat(Look::flat_form(m));
    ASSERT_TRUE(f);
    // std::get throws when the variant holds another type, so these lines also pin the type each
    // parameter is stored as.
    EXPECT_EQ(std::get<int>(f->get_param("triplanar")), c.want);
    EXPECT_TRUE(std::get<bool>(f->get_param("use_tex")));
    EXPECT_EQ(std::get<float>(f->get_param("tri_scale")), 3.0f);
    EXPECT_EQ(std::get<Vec2>(f->get_param("uv_scale")), Vec2(3, 4));
  }
  auto plain = as_flat(Look::flat_form(StandardMaterial3D::create()));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(std::get<bool>(plain->get_param("use_tex")));
}

// On real GL: flat colour per face whatever the vertex normals say.
class LookGL : public testing::RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    Look::reset();
    ASSERT_TRUE(start(BackendKind::OFFSCREEN, {64, 64}));
    auto env = Environment::create();
    // Black background and no ambient leave the sun as the only light, so a pixel's brightness
    // follows from the shading normal.
    env->background = Environment::Background::COLOR;
    env->background_color = Color(0, 0, 0);
    env->ambient_color = Color(0, 0, 0);
    tree->root()->create_child<WorldEnvironment>()->set_environment(env);
    add_camera(Vec3(0, 0, 2), Vec3(0, 0, 0));
    auto* sun = tree->root()->create_child<DirectionalLight3D>("Sun");  // shines along -z
    // A highlight would vary across the face and shift the colour ratios measured below.
    sun->specular = 0.0f;
  }
  void TearDown() override {
    Look::reset();
    RenderEnv::TearDown();
  }
  // A quad facing the camera whose right-hand vertices claim to face sideways.
  MeshInstance3D* bent_quad(std::shared_ptr<Material> m) {
    MeshArrays a = PrimitiveMeshes::quad(Vec2(4, 4));
    // Only normals change; the positions stay flat. The bent normal's z is 0.2 / sqrt(1.04), about
    // 0.2, so under light along -z the right edge gets roughly a fifth of the left edge's diffuse
    // light.
    for (size_t i = 0; i < a.positions.size(); ++i)
      if (a.positions[i].x > 0) a.normals[i] = glm::normalize(Vec3(1, 0, 0.2f));
    auto* mi = tree->root()->create_child<MeshInstance3D>("Quad");
    mi->set_mesh(Mesh::create(testing::one_surface(a, "bent")));
    mi->set_material_override(std::move(m));
    return mi;
  }
  // The step comes before the capture so that material changes made since the last frame are in
  // the image.
  Image frame() {
    tree->step(1.0 / 60.0);
    return RenderingServer::get().capture();
  }
};

TEST_F(LookGL, FacesShadeInOneColour) {
  auto lit = StandardMaterial3D::create();
  lit->albedo_color = Color(1, 0.5f, 0.25f);
  MeshInstance3D* mi = bent_quad(lit);
  // Baseline taken before flattening: it proves the bent normals do show, without which the even
  // colour later would mean nothing.
  Image smooth = frame();
  EXPECT_GT(smooth.get_pixel(8, 32).r - smooth.get_pixel(56, 32).r, 0.2f) << "standard shading follows the normals";
  Look::flatten(mi);
  ASSERT_TRUE(as_flat(mi->material_override()));
  Image img = frame();
  Color left = img.get_pixel(8, 32), right = img.get_pixel(56, 32);
  EXPECT_TRUE(testing::near_color(left, right, 0.02f)) << "one colour across the face";
  // Rules out a black frame, which would also pass as one colour.
  EXPECT_GT(left.r, 0.5f);
  // Dividing by red cancels the brightness: albedo (1, 0.5, 0.25) leaves 0.5 for green and 0.25
  // for blue however strongly the face is lit.
  EXPECT_NEAR(left.g / left.r, 0.5f, 0.05f) << "the albedo's hue";
  EXPECT_NEAR(left.b / left.r, 0.25f, 0.05f);

  // A textured source shows its texture.
  Image tex(2, 2, Image::Format::RGB8);
  tex.fill(Color(0, 1, 0));
  auto textured = StandardMaterial3D::create();
  textured->albedo_texture = Texture::from_image(tex);
  // Puts a standard material back over the flat one, so the next flatten has a new source to
  // convert.
  mi->set_material_override(textured);
  Look::flatten(mi);
  Color c = frame().get_pixel(32, 32);
  EXPECT_GT(c.g, 0.5f);
  EXPECT_LT(c.r, 0.1f);
}

}  // namespace
}  // namespace vt
