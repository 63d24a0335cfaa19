// The gem swords: roles from material names, the baked paint, glow and shading, the merged mesh of
// a generated model, the shared materials and a missing model.
#include <gtest/gtest.h>

#include <set>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "sword/gem_swords.h"

namespace vt {
namespace {

// Follows the gem look in layers: a material's name gives a role, the role gives a paint, the
// paint and a baked colour give a vertex colour, and the builder puts all of that into one mesh.
// The last case covers the materials such a mesh is drawn with. The suite first starts the
// rendering server on the null backend, so meshes and materials can be made without drawing. The
// cases run in any order; the one that swaps the log sink puts it back.
class GemSwordsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
};

// The role is the name in lower case, cut at the first dot and not the last: "Gold.a.b" gives
// "gold". An empty name and a null material both give the empty role.
TEST_F(GemSwordsTest, RolesComeFromMaterialNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"GEM.001", "gem"}, {"Steel", "steel"}, {"Edge.002", "edge"}, {"grip", "grip"}, {"Gold.a.b", "gold"}, {"", ""}};
  for (const auto& [name, role] : cases) {
    auto m = StandardMaterial3D::create();
    m->name = name;
    EXPECT_EQ(GemSwords::role_of(m.get()), role) << name;
  }
  // The cast selects the material overload, as role_of is also called with a plain name.
  EXPECT_EQ(GemSwords::role_of(static_cast<const Material*>(nullptr)), "");
}

TEST_F(GemSwordsTest, PaintGlowAndShading) {
  struct Case {
    const char* id;
    const char* role;
    float glow;
    bool shaded;
  };
  const Case cases[] = {
      {"ruby_blade", "gem", 1.0f, false},     {"ruby_blade", "steel", 0.14f, true},  {"ruby_blade", "edge", 0.5f, false},
      {"emerald_blade", "core", 1.0f, false}, {"sapphire_cutlass", "crystal", 0.25f, true},
      {"sunstone_blade", "flame", 0.65f, false}, {"amethyst_fang", "grip", 0.0f, true}, {"amethyst_fang", "", 0.0f, true},
  };
  // Red carries the baked shade and blue the ramp to the second colour. With blue at 0 the paint's
  // first colour can be checked alone.
  const Color bk(0.5f, 0.7f, 0.0f, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.role);
    GemSwords::Paint p = GemSwords::paint_of(c.id, c.role);
    EXPECT_FLOAT_EQ(p.glow, c.glow);
    Color v = GemSwords::vertex_colour(p, bk);
    // Alpha stores the glow inverted: the ruby steel's 0.14 becomes 0.86, a full gem 0.
    EXPECT_NEAR(v.a, 1.0f - c.glow, 1e-6f);
    // Glow weakens the baked shade. At glow 0.25 half of AO is left, so a red of 0.5 gives 1 -
    // 0.25 * AO; at 0.5 nothing is left.
    float s = c.shaded ? lerpf(1.0f, bk.r, GemSwords::AO * (1.0f - 2.0f * c.glow)) : 1.0f;
    EXPECT_NEAR(v.r, p.paint.r * s, 1e-5f);
  }
  // A part without a material: the grey paint, no glow; the grip is the cord.
  GemSwords::Paint none = GemSwords::paint_of("ruby_blade", "");
  EXPECT_EQ(none.paint, GemSwords::DEFAULT_PAINT);
  EXPECT_EQ(none.glow, 0.0f);
  EXPECT_EQ(GemSwords::paint_of("ruby_blade", "grip").cord, 1.0f);
  // The emerald steel ramps to its second colour by the baked blue channel.
  GemSwords::Paint steel = GemSwords::paint_of("emerald_blade", "steel");
  // Red 1 means no darkening and blue 1 the full second colour, so this reads that colour
  // unchanged.
  Color tip = GemSwords::vertex_colour(steel, Color(1, 1, 1, 1));
  EXPECT_NEAR(tip.g, 0.66f, 1e-5f);
  EXPECT_NEAR(tip.a, 1.0f - 0.06f, 1e-5f);
}

TEST_F(GemSwordsTest, GeneratedModelsMergeIntoOneSurface) {
  for (const char* id : GemSwords::IDS) {
    SCOPED_TRACE(id);
    auto m = GemSwords::build(id);
    ASSERT_EQ(m->surface_count(), 1);
    const MeshArrays& s = m->surface_arrays(0);
    ASSERT_FALSE(s.indices.empty());
    // Merging leaves one material for all parts, so paint, glow, shine and cord must travel with
    // each vertex.
    EXPECT_EQ(s.uv2s.size(), s.positions.size());
    EXPECT_EQ(s.colors.size(), s.positions.size());
    EXPECT_EQ(m->surface_material(0), GemSwords::material());
    // Glowing gems (alpha 0), matte steel, shining blade faces and the cord all appear.
    bool gem = false, cord = false, shine = false;
    for (size_t i = 0; i < s.positions.size(); ++i) {
      gem = gem || s.colors[i].a < 1e-4f;
      cord = cord || s.uv2s[i].y == 1.0f;
      shine = shine || s.uv2s[i].x > 0.5f;
    }
    EXPECT_TRUE(gem && cord && shine);
    // The file holds a part for each role the look paints most.
    std::set<std::string> roles;
    // The merged mesh no longer knows its roles, so they are read from the source model.
    auto scene = ResourceCache::get().scene(GemSwords::path(id));
    ASSERT_TRUE(scene);
    for (const MeshData& md : scene->meshes)
      for (int i = 0; i < md.surface_count(); ++i)
        if (const MaterialDesc* d = md.surface_material(i)) roles.insert(GemSwords::role_of(d->name));
    for (const char* role : {"steel", "edge", "dark", "gold", "grip", "gem", "hot"}) EXPECT_TRUE(roles.count(role)) << role;
    // The holder's half scale is applied: the sword stands at its full length.
    AABB b = s.aabb();
    EXPECT_NEAR(b.position.y + b.size.y, 1.72f, 0.02f);
  }
}

TEST_F(GemSwordsTest, SharedMaterialsAndAMissingModel) {
  auto blade = GemSwords::material(), icon = GemSwords::icon_material();
  ASSERT_TRUE(blade && blade->shader && icon);
  EXPECT_EQ(icon, GemSwords::icon_material());
  EXPECT_NE(icon, blade);
  EXPECT_FLOAT_EQ(std::get<float>(icon->get_param("self_lit")), GemSwords::ICON_LIT);
  auto wheel = GemSwords::wheel_material();
  // Each call makes a new wheel material, while the icon material is one shared object.
  EXPECT_NE(wheel, GemSwords::wheel_material());
  for (const Material* m : {static_cast<Material*>(blade.get()), static_cast<Material*>(icon.get()), static_cast<Material*>(wheel.get())}) {
    EXPECT_TRUE(GemSwords::is_gem_material(m));
    ShaderValue tint = static_cast<const ShaderMaterial*>(m)->get_param("albedo2");
    // Checked first because std::get throws when the variant holds another type.
    ASSERT_TRUE(std::holds_alternative<Color>(tint));
    EXPECT_LE(std::get<Color>(tint).r, 2.5f);
  }
  EXPECT_FALSE(GemSwords::is_gem_material(StandardMaterial3D::create().get()));
  EXPECT_FALSE(GemSwords::is_gem_material(nullptr));

  std::vector<std::string> lines;
  // The sink holds a reference to the local lines, so it must be unset before they go out of
  // scope.
  set_log_sink([&](LogLevel, const std::string& line) { lines.push_back(line); });
  auto missing = GemSwords::build("no_such_blade");
  set_log_sink(nullptr);
  // A missing model still yields a mesh object, only without surfaces.
  EXPECT_EQ(missing->surface_count(), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "GemSwords: missing res://art/gem_swords/no_such_blade.glb");
}

}  // namespace
}  // namespace vt
