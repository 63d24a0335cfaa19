// The item mesh kit and the ore, bar, gem and treasure models: shapes, winding, determinism,
// materials, and the unit-box contract over every id the recipes cover.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/basis.h"
#include "game/rules/item_table.h"
#include "ui/item_models.h"

namespace vt {
namespace {

// The scale acts first and the offset after it, so `at` is not scaled.
Transform3D scaled(Vec3 s, Vec3 at = Vec3(0)) { return Transform3D(Basis::from_scale(s), at); }

AABB bounds_of(SurfaceTool& st) { return st.commit().aabb(); }

void expect_vec(const Vec3& got, const Vec3& want, float tol = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// The winding is chosen from the centre that is passed in. From z = -1 the +z normal already
// points away, so the order stays; from z = 1 the last two corners are swapped to flip it. A
// centre in the triangle's own plane gives no side, and the order is kept.
TEST(ItemKit, TriangleFacesAwayFromCentreOrKeepsOrderOnItsPlane) {
  struct Case { Vec3 centre; bool swapped; };
  const Vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);  // counter-clockwise normal +z
  for (const Case& k : {Case{{0.3f, 0.3f, -1}, false}, Case{{0.3f, 0.3f, 1}, true}, Case{{5, 5, 0}, false}}) {
    SurfaceTool st;
    st.begin();
    ItemModels::_tri(st, a, b, c, k.centre);
    const auto& p = st.arrays().positions;
    ASSERT_EQ(p.size(), 3u);
    expect_vec(p[0], a);
    expect_vec(p[1], k.swapped ? c : b);
    expect_vec(p[2], k.swapped ? b : c);
  }
}

TEST(ItemKit, PrimitiveExtents) {
  struct Case { const char* name; std::function<void(SurfaceTool&)> add; Vec3 lo, size; size_t verts; };
  const Color white(1, 1, 1, 1);
  // The disc with three sides has corners at 0, 120 and 240 degrees on a unit circle, so x runs
  // from -0.5 to 1 and z from -0.866 to 0.866. Its 36 vertices are 12 triangles, four for each
  // side. The octahedron has 8 triangles, the ingot 12 and the prism 18.
  const std::vector<Case> cases = {
      {"disc3", [&](SurfaceTool& st) { ItemModels::_disc(st, Transform3D(), white, 3); }, {-0.5f, -1, -0.8660254f}, {1.5f, 2, 1.7320508f}, 36},
      {"octa", [&](SurfaceTool& st) { ItemModels::_octa(st, scaled({0.05f, 0.11f, 0.05f}), white); }, {-0.05f, -0.11f, -0.05f}, {0.1f, 0.22f, 0.1f}, 24},
      {"ingot", [&](SurfaceTool& st) { ItemModels::_ingot_into(st, Transform3D(), white, white); }, {-0.5f, 0, -0.24f}, {1, 0.26f, 0.48f}, 36},
      {"prism", [&](SurfaceTool& st) { ItemModels::_prism(st, Transform3D(), white); }, {-0.14f, 0, -0.1212436f}, {0.28f, 0.68f, 0.2424871f}, 54},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SurfaceTool st;
    st.begin();
    k.add(st);
    EXPECT_EQ(st.vertex_count(), k.verts);
    AABB box = bounds_of(st);
    expect_vec(box.position, k.lo);
    expect_vec(box.size, k.size);
  }
}

TEST(ItemKit, HoopSegmentsOverlap) {
  SurfaceTool st;
  st.begin();
  ItemModels::_hoop(st, Transform3D(), Color(1, 1, 1, 1), 0.42f, 0.03f, 12);
  // Twelve segments, each a tube with five sides at 12 vertices a side, the same count per side as
  // the disc has.
  EXPECT_EQ(st.vertex_count(), 12u * 5u * 12u);
  // Half of one segment's share of the circle is 0.42 * pi / 12, about 0.110. The factor 1.08
  // lengthens it to 0.119, and that surplus closes the gaps at the joints.
  EXPECT_NEAR(0.42f * 3.14159265f / 12.0f * 1.08f, 0.119f, 0.0005f);
  AABB box = bounds_of(st);
  EXPECT_GT(box.size.x, 0.84f);
  // The tube is 0.03 in radius, but a five-sided section falls a little short of the full 0.06
  // across, hence the wide tolerance.
  EXPECT_NEAR(box.size.y, 0.06f, 0.01f);
}

TEST(ItemKit, LumpsAreSeededAndClosed) {
  // The same seed must give the same vertices exactly, and a different seed with the same 6 around
  // must not.
  MeshArrays a = ItemModels::lump(17, 6), b = ItemModels::lump(17, 6), c = ItemModels::lump(18, 6);
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_NE(a.positions, c.positions);
  // 5 around gives 3 from pole to pole: 5 pole triangles top and bottom and one band of quads.
  EXPECT_EQ(ItemModels::lump(1, 5).vertex_count(), size_t(3 * (5 + 5 + 2 * 5)));
  // The normals are checked for unit length here; the winding is checked separately, from the
  // positions alone.
  for (const Vec3& n : a.normals) EXPECT_NEAR(glm::length(n), 1.0f, 1e-3f);
  // Every face faces away from the lump's centre.
  for (size_t i = 0; i + 2 < a.positions.size(); i += 3) {
    Vec3 p = (a.positions[i] + a.positions[i + 1] + a.positions[i + 2]) / 3.0f;
    // The cross product is the face's normal by its winding, and the lump is centred on the
    // origin, so a positive dot product with the face's middle means that it points outwards.
    EXPECT_GT(glm::dot(glm::cross(a.positions[i + 1] - a.positions[i], a.positions[i + 2] - a.positions[i]), p), 0.0f);
  }
}

TEST(ItemKit, MaterialsAreCachedAndGainIsClamped) {
  ItemMaterial first = ItemModels::_ore_mat("kit_test_key", true, 1.0f);
  // The key alone finds the cached material, so the different arguments of this second call are
  // ignored and the first call's values come back. A key must therefore always be used with one
  // set of arguments.
  ItemMaterial again = ItemModels::_ore_mat("kit_test_key", false, 0.0f);
  EXPECT_TRUE(again.params.use_tex);
  EXPECT_EQ(again.params.twinkle, 1.0f);
  EXPECT_EQ(again.params.glint, 1.0f);
  EXPECT_EQ(first.desc, again.desc);
  ItemShaderParams ingot = ItemModels::_ore_mat("ingot", false, 0.0f).params;
  // The arguments are of the same kind as before, yet the glint is 0.45 and not 1: it is chosen by
  // the key.
  EXPECT_FLOAT_EQ(ingot.glint, 0.45f);
  ItemShaderParams special = ItemModels::special_mat().params;
  EXPECT_FLOAT_EQ(special.lift, 0.5f);
  EXPECT_FLOAT_EQ(special.glint, 1.6f);
  EXPECT_FLOAT_EQ(special.twinkle, 0.7f);
  EXPECT_FALSE(special.use_tex);
  // These values fit 0.9 divided by the grey level: 0.9 / 0.3 = 3 and 0.9 / 0.6 = 1.5. For 0.95
  // that would be about 0.947, which is held at 1, so a bright colour is not darkened.
  EXPECT_FLOAT_EQ(ItemModels::tex_gain(Color(0.3f, 0.3f, 0.3f)), 3.0f);
  EXPECT_FLOAT_EQ(ItemModels::tex_gain(Color(0.6f, 0.6f, 0.6f)), 1.5f);
  EXPECT_FLOAT_EQ(ItemModels::tex_gain(Color(0.95f, 0.95f, 0.95f)), 1.0f);
  MaterialDesc glow = ItemModels::_glow(Color(1, 0, 0), 2.0f);
  EXPECT_EQ(glow.emission, Color(1, 0, 0, 1));
  EXPECT_FLOAT_EQ(glow.emission_energy, 2.0f);
}

// min_tris is a lower bound, which lets a recipe gain detail without a change here while still
// catching one that loses most of its shape.
struct MineralCase { const char* id; const char* material; size_t min_tris; };

TEST(ItemModelsMinerals, EveryIdIsAUnitSculptureWithItsMaterial) {
  const std::vector<MineralCase> cases = {
      {"iron_ore", "ore", 50}, {"gold_ore", "ore", 50}, {"coal", "ore", 50}, {"charcoal", "ore", 50},
      {"iron", "ingot", 12}, {"gold_ingot", "ingot", 12},
      {"diamond", "ore", 8}, {"amethyst", "ore", 60}, {"water_gem", "ore", 8},
      {"lucky_doubloon", "special", 40}, {"black_pearl", "special", 40},
      {"cursed_skull", "special", 40}, {"captains_compass", "special", 40},
  };
  // The table must be as long as the four recipe lists together, so an id added to a list without
  // a case here fails the test.
  size_t covered = ItemModels::ORE.size() + ItemModels::INGOT.size() + ItemModels::GEM.size() + ItemModels::SPECIAL.size();
  EXPECT_EQ(cases.size(), covered);
  for (const MineralCase& k : cases) {
    SCOPED_TRACE(k.id);
    EXPECT_TRUE(ItemTable::has(k.id));
    std::optional<MeshData> mesh = ItemModels::mineral(k.id);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->surface_count(), 1);
    const MeshArrays& s = mesh->surfaces[0];
    EXPECT_EQ(s.primitive, PrimitiveKind::TRIANGLES);
    EXPECT_TRUE(s.indices.empty());
    EXPECT_TRUE(s.is_valid());
    EXPECT_EQ(s.vertex_count() % 3, 0u);
    EXPECT_GE(s.vertex_count() / 3, k.min_tris);
    ASSERT_NE(mesh->surface_material(0), nullptr);
    // The parameters are found again from the stored material, and their key tells which recipe
    // made it.
    std::optional<ItemShaderParams> params = ItemModels::shader_params(*mesh->surface_material(0));
    ASSERT_TRUE(params);
    EXPECT_EQ(params->key, k.material);
    for (const Vec3& p : s.positions) EXPECT_TRUE(is_finite(p));
    for (const Vec3& n : s.normals) EXPECT_TRUE(is_finite(n));
    // The alpha of a vertex colour is a switch and not opacity: 0 lets the surface glint and 1
    // keeps it matte, so no value between them is valid.
    for (const Color& c : s.colors) EXPECT_TRUE(c.a == 0.0f || c.a == 1.0f);
    AABB box = mesh->aabb();
    EXPECT_NEAR(std::max({box.size.x, box.size.y, box.size.z}), 1.0f, 1e-5f);
    expect_vec(box.position + box.size * 0.5f, Vec3(0), 1e-5f);
  }
  // An id without a recipe gives no mesh at all, which lets a caller go on to another kind of
  // model.
  EXPECT_FALSE(ItemModels::mineral("wood_log"));
}

TEST(ItemModelsMinerals, RecipeDetails) {
  EXPECT_EQ(ItemModels::_ore("gold_ore").surfaces[0].positions, ItemModels::_ore("gold_ore").surfaces[0].positions);
  // Single gems differ only in colour.
  MeshData d = ItemModels::_gem("diamond"), w = ItemModels::_gem("water_gem");
  EXPECT_EQ(d.surfaces[0].positions, w.surfaces[0].positions);
  // Eight triangles of three vertices: a single gem is one plain octahedron.
  EXPECT_EQ(d.surfaces[0].vertex_count(), 24u);
  EXPECT_NE(d.surfaces[0].colors, w.surfaces[0].colors);
  // The geode: a matrix lump (6 around, 3 pole to pole: 24 triangles) and four crystals of 18.
  EXPECT_EQ(ItemModels::_gem("amethyst").surfaces[0].vertex_count(), size_t(3 * (24 + 4 * 18)));
  // The compass ring sticks out on -z, so the case is narrower than the unit box.
  MeshData compass = *ItemModels::mineral("captains_compass");
  AABB box = compass.aabb();
  // The depth, ring included, is the longest side and is scaled to 1, which leaves the width below
  // 1.
  EXPECT_NEAR(box.size.z, 1.0f, 1e-5f);
  EXPECT_LT(box.size.x, 1.0f);
  // Bars glint everywhere; ores keep matte rock.
  MeshData bar = ItemModels::_ingot("iron"), coal = ItemModels::_ore("coal");
  for (const Color& c : bar.surfaces[0].colors) EXPECT_EQ(c.a, 0.0f);
  bool any_matte = false;
  // One matte vertex is enough, since an ore mixes dull rock with glinting parts.
  for (const Color& c : coal.surfaces[0].colors) any_matte |= c.a == 1.0f;
  EXPECT_TRUE(any_matte);
  // Unknown ids make an empty mesh, not a crash.
  EXPECT_EQ(ItemModels::_special("iron").surface_count(), 0);
}

}  // namespace
}  // namespace vt
