// The gear models on the generated model files: every id's mesh of its kind and fit, the table's
// lookups, the palette recolour, the whips, and a missing file.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/avatar/armour_look.h"
#include "game/avatar/cosmetics.h"
#include "game/avatar/gear_look.h"
#include "player/hand_stilts.h"
#include "sword/gear_install.h"
#include "sword/gear_models.h"
#include "sword/gem_swords.h"

namespace vt {
namespace {

class GearModelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
};

AABB bounds(const Mesh& m) {
  AABB box;
  for (int i = 0; i < m.surface_count(); ++i) box = i == 0 ? m.surface_arrays(i).aabb() : box.merge(m.surface_arrays(i).aabb());
  return box;
}

TEST_F(GearModelsTest, EveryIdGivesAMeshOfItsKindAndFit) {
  ASSERT_EQ(GearModels::GEAR.size(), 45u);
  std::set<std::string> seen;
  for (const GearRow& row : GearModels::GEAR) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(seen.insert(row.id).second) << "twice in the table";
    std::shared_ptr<Mesh> m = GearModels::mesh(row.id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m, GearModels::mesh(row.id));
    ASSERT_EQ(m->surface_count(), 1);
    const MeshArrays& s = m->surface_arrays(0);
    EXPECT_GT(s.draw_count(), 36u);
    EXPECT_LE(s.draw_count() / 3, 500u) << "over a held item's triangle budget";
    EXPECT_EQ(s.colors.size(), s.positions.size());
    EXPECT_EQ(s.uvs.size(), s.positions.size());
    EXPECT_TRUE(m->data().metas.contains("outline_smooth"));
    ASSERT_TRUE(m->surface_material(0));
    AABB b = bounds(*m);
    const std::string kind = row.kind;
    if (GemSwords::has(row.id)) {
      EXPECT_TRUE(GemSwords::is_gem_material(m->surface_material(0).get()));
      EXPECT_NEAR(b.position.y + b.size.y, GearModels::LENGTH, 0.02f);
    } else if (kind == "sword") {
      // Grip at the origin, the tip at the full length, the blade upright.
      EXPECT_NEAR(b.position.y + b.size.y, GearModels::LENGTH, 1e-4f);
      EXPECT_LT(b.position.y, 0.0f);
      EXPECT_GT(b.size.y, 2.0f * std::max(b.size.x, b.size.z));
    } else if (kind == "bow") {
      // Limbs upright to ±0.55, the tips bent back towards the archer about the brace height.
      EXPECT_NEAR(b.size.y, 2.0f * GearModels::BOW_LIMB, 0.03f);
      EXPECT_NEAR(b.position.y + b.size.y, GearModels::BOW_LIMB, 0.03f);
      EXPECT_NEAR(b.position.z + b.size.z, 0.85f * GearModels::BOW_BRACE, 0.03f);
      EXPECT_LT(b.size.x, 0.25f);
    } else if (kind == "axe") {
      // Turned so the head points forward (-z), standing above the hand.
      EXPECT_GT(b.size.y, 1.0f);
      EXPECT_GT(b.position.y + b.size.y, 0.9f);
      EXPECT_GT(b.size.z, b.size.x * 1.5f);
    } else {
      EXPECT_EQ(kind, "whip");
      EXPECT_GT(b.size.y, 1.5f);
    }
  }
}

TEST_F(GearModelsTest, TableLookups) {
  struct Case {
    const char* id;
    const char* kind;
    const char* path;
  };
  const Case cases[] = {
      {"sword", "sword", "res://art/weapons/sword_A.gltf"},
      {"cbone_pickaxe", "axe", "res://art/tools/pickaxe.gltf"},
      {"cbone_axe", "axe", "res://art/tools/axe.gltf"},
      {"goblin_club", "sword", "res://art/weapons_more/hammer_C.gltf"},
      {"bone_bow", "bow", "res://art/weapons/bow_A.gltf"},
      {"serpent_bow", "bow", "res://art/bows/bow_B.glb"},  // the edited bow where there is one
      {"ruby_blade", "sword", "res://art/gem_swords/ruby_blade.glb"},
      {"whip", "whip", ""},
      {"spiked_whip", "whip", ""},
      {"bow", "", ""},
      {"no_such_gear", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(GearModels::kind(c.id), c.kind);
    EXPECT_EQ(GearModels::has(c.id), *c.kind != 0);
    EXPECT_EQ(GearModels::source_path(c.id), c.path);
  }
  EXPECT_FALSE(GearModels::mesh("no_such_gear"));
  EXPECT_EQ(GearModels::ids().front(), "sword");
  EXPECT_EQ(GearModels::ids().size(), 45u);
}

TEST_F(GearModelsTest, PaletteColoursTakeTheTheme) {
  // Bright texels take the lit colour, dim ones the dark one; "marlo" only darkens.
  GearModels::Theme gold = GearModels::theme("gold");
  Color lit = GearModels::recolour(Color(0.9f, 0.9f, 0.9f), "gold"), dim = GearModels::recolour(Color(0.1f, 0.08f, 0.05f), "gold");
  EXPECT_NEAR(lit.r, gold.lit.r, 1e-5f);
  EXPECT_NEAR(dim.b, gold.dark.b, 1e-5f);
  EXPECT_NEAR(GearModels::recolour(Color(0.8f, 0.8f, 0.8f), "marlo").r, 0.8f * 0.62f, 1e-5f);
  EXPECT_NEAR(GearModels::recolour(Color(0.8f, 0.4f, 0.2f), "marlo").g, 0.4f * 0.85f, 1e-5f);
  EXPECT_NEAR(GearModels::theme("no_such_theme").lit.g, 0.55f, 1e-5f);
  // A steel sword's blade is lit steel and its grip dark: both ends of the theme appear.
  const MeshArrays& s = GearModels::mesh("steel_sword")->surface_arrays(0);
  GearModels::Theme steel = GearModels::theme("blade_steel");
  int lit_n = 0, dark_n = 0;
  for (const Color& c : s.colors) {
    lit_n += std::fabs(c.r - steel.lit.r) < 0.01f && std::fabs(c.b - steel.lit.b) < 0.01f;
    dark_n += std::fabs(c.r - steel.dark.r) < 0.06f && std::fabs(c.b - steel.dark.b) < 0.06f;
  }
  EXPECT_GT(lit_n, 30);
  EXPECT_GT(dark_n, 30);
  // Three themes, three shared materials by texture.
  EXPECT_EQ(GearModels::_material("bone"), GearModels::_material("dark"));
  EXPECT_EQ(GearModels::_material("wood"), GearModels::_material("club"));
  EXPECT_NE(GearModels::_material("wood"), GearModels::_material("gold"));
  auto* wood = static_cast<StandardMaterial3D*>(GearModels::_material("leather").get());
  EXPECT_TRUE(wood->vertex_color_use_as_albedo);
  EXPECT_EQ(wood->cull_mode, CullMode::DISABLED);
  EXPECT_EQ(wood->texture_filter, TextureFilter::NEAREST_MIPMAP);
  EXPECT_LE(std::max({wood->albedo_color.r, wood->albedo_color.g, wood->albedo_color.b}), 2.5f);
}

TEST_F(GearModelsTest, WhipsAreBuiltAndOnlyTheSpikedOneHasSpikes) {
  auto spike_tips = [](const MeshArrays& a) {
    int n = 0;
    for (const Color& c : a.colors) n += std::fabs(c.r - 0.78f) < 1e-4f && std::fabs(c.b - 0.92f) < 1e-4f;
    return n;
  };
  MeshArrays plain = GearModels::_whip(false), spiked = GearModels::_whip(true);
  EXPECT_EQ(spike_tips(plain), 0);
  // Four spikes at each of eleven segment ends and five at the end, each with four tip corners.
  EXPECT_EQ(spike_tips(spiked), (11 * 4 + 5) * 4);
  EXPECT_GT(GearModels::mesh("spiked_whip")->surface_arrays(0).positions.size(),
            GearModels::mesh("whip")->surface_arrays(0).positions.size());
  // The rope ends at the last point of the arc.
  AABB b = GearModels::mesh("whip")->surface_arrays(0).aabb();
  EXPECT_NEAR(b.position.z, -0.95f - 0.03f, 0.03f);
}

TEST_F(GearModelsTest, MissingModelGivesAnEmptyMeshAndAWarning) {
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, const std::string& line) { lines.push_back(line); });
  MeshArrays a = GearModels::_coloured("res://art/weapons/no_such_sword.gltf", "iron");
  set_log_sink(nullptr);
  EXPECT_TRUE(a.positions.empty());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "GearModels: missing res://art/weapons/no_such_sword.gltf");
}

TEST_F(GearModelsTest, BakedUvsAndAlignedBasis) {
  MeshArrays a;
  a.positions = {Vec3(1, 2, 3), Vec3(1, 2, 3), Vec3(1, 2, 3), Vec3(1, 2, 3)};
  a.normals = {Vec3(1, 0, 0), Vec3(0, -1, 0), Vec3(0, 0.3f, 0.9f), Vec3(0.5f, 0.5f, 0.5f)};
  a.tangents.assign(4, Vec4(1, 0, 0, 1));
  GearLook::bake_uv(a, 2.0f);
  EXPECT_EQ(a.uvs[0], Vec2(6, -4));
  EXPECT_EQ(a.uvs[1], Vec2(2, 6));
  EXPECT_EQ(a.uvs[2], Vec2(2, -4));
  EXPECT_EQ(a.uvs[3], Vec2(6, -4));  // a tie goes to x
  EXPECT_TRUE(a.tangents.empty());
  for (const Vec3& d : {Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(0.3f, -0.2f, 0.9f)}) {
    Basis b = GearModels::_align(d);
    EXPECT_LT(glm::length(b.z() - glm::normalize(d)), 1e-5f);
    EXPECT_NEAR(glm::dot(b.x(), b.z()), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(b.x()), 1.0f, 1e-5f);
  }
  // A baked copy keeps its materials and gets coordinates at the new scale.
  auto src = GearModels::mesh("iron_axe");
  auto copy = GearModels::baked(src, 1.5f);
  ASSERT_EQ(copy->surface_count(), 1);
  EXPECT_EQ(copy->surface_material(0), src->surface_material(0));
  EXPECT_NE(copy->surface_arrays(0).uvs, src->surface_arrays(0).uvs);
  // The node: named after the id, no shadow, the thin item outline.
  auto node = GearModels::node("iron_axe");
  EXPECT_EQ(node->name(), "iron_axe");
  EXPECT_EQ(node->mesh(), src);
  EXPECT_EQ(node->cast_shadow(), ShadowCasting::OFF);
}

// What the avatar wears takes the weapons' textured materials once the gear models are installed,
// also the pieces built before: armour on its theme's texture (the gloves worn and shown alike), the
// stilts on the wood, the cosmetics' gold on the metal's grain with its own colour.
TEST_F(GearModelsTest, WornPiecesWearTheGearMaterialsOnceInstalled) {
  auto before = ArmourLook::mesh("iron_helmet");
  ASSERT_TRUE(before);
  EXPECT_NE(before->surface_material(0), GearModels::_material("iron")) << "plain until the gear models lend theirs";
  install_gear_models();
  struct Case {
    std::shared_ptr<Mesh> mesh;
    const char* theme;
  };
  const Case cases[] = {
      {ArmourLook::mesh("iron_helmet"), "iron"},   {ArmourLook::mesh("bone_chest"), "bone"},
      {ArmourLook::mesh("gilded_gloves"), "gold"}, {ArmourLook::worn_mesh("gilded_gloves"), "gold"},
      {HandStilts::mesh(), "wood"},                {HandStilts::icon_mesh(), "wood"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.mesh);
    SCOPED_TRACE(c.mesh->name());
    ASSERT_EQ(c.mesh->surface_count(), 1);
    EXPECT_EQ(c.mesh->surface_material(0), GearModels::_material(c.theme));
    // The texture needs coordinates: box-projected over the whole piece.
    EXPECT_EQ(c.mesh->surface_arrays(0).uvs.size(), c.mesh->surface_arrays(0).positions.size());
  }
  EXPECT_EQ(ArmourLook::mesh("iron_helmet"), before) << "the one cached mesh changed its material in place";
  auto crown = Cosmetics::build("crown");
  ASSERT_TRUE(crown);
  int gold = 0;
  for (Node* n : crown->find_children([](Node* x) { return dynamic_cast<MeshInstance3D*>(x) != nullptr; }, true)) {
    auto* mi = static_cast<MeshInstance3D*>(n);
    for (int i = 0; mi->mesh() && i < mi->mesh()->surface_count(); ++i) {
      auto* m = dynamic_cast<StandardMaterial3D*>(mi->mesh()->surface_material(i).get());
      ASSERT_TRUE(m);
      EXPECT_EQ(m->albedo_texture, GearModels::texture(GearModels::TEX.at("metal")));
      EXPECT_EQ(m->albedo_color, Color(1.0f, 0.78f, 0.25f));
      ++gold;
    }
  }
  EXPECT_GT(gold, 0);
  uninstall_gear_models();
}

}  // namespace
}  // namespace vt
