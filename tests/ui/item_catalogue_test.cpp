// Every item id's display mesh, built from the generated model files: the mesh contract for all of
// them, the dispatch's notable cases, the cut-outs, the raft's paints, the fur and bad model files.
#include <cmath>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine/assets/primitive_meshes.h"
#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "game/rules/item_table.h"
#include "sword/gear_install.h"
#include "ui/item_models.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// The null renderer and the gear models are set up once for the whole suite, before the first mesh
// is asked for, since ItemModels keeps its state in statics shared by these tests.
class ItemCatalogue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    install_gear_models();
  }
  static void TearDownTestSuite() { uninstall_gear_models(); }
};

// Skill icons that are also items are skipped, so an id in both lists is not checked twice.
std::vector<std::string> every_id() {
  std::vector<std::string> ids;
  for (const ItemRow& row : ItemTable::ITEMS()) ids.push_back(row.id);
  for (const std::string& icon : ItemModels::skill_icons())
    if (!ItemTable::has(icon)) ids.push_back(icon);
  return ids;
}

// The first surface replaces the default box instead of merging with it, which would pull the
// default box's own place into the result. A mesh without surfaces gives the default box.
AABB bounds(const Mesh& m) {
  AABB box;
  for (int i = 0; i < m.surface_count(); ++i) box = i == 0 ? m.surface_arrays(i).aabb() : box.merge(m.surface_arrays(i).aabb());
  return box;
}

// Returns null for a missing material or one of another kind, which makes the cast valid. The
// pointer owns nothing: the mesh or the cache must keep the material alive while it is used.
StandardMaterial3D* standard_of(const Mesh& m, int i) {
  auto mat = m.surface_material(i);
  return mat && mat->kind() == Material::Kind::STANDARD ? static_cast<StandardMaterial3D*>(mat.get()) : nullptr;
}

TEST_F(ItemCatalogue, EveryIdMeetsTheMeshContract) {
  std::vector<std::string> ids = every_id();
  // The two extra ids are the skill icons that the item table lacks. An icon added to or dropped
  // from that set changes this count.
  ASSERT_EQ(ids.size(), size_t(ItemTable::COUNT + 2));
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    std::shared_ptr<Mesh> m = ItemModels::mesh(id);
    ASSERT_TRUE(m);
    // Comparing pointers shows that a second request returns the cached mesh and does not build
    // another.
    EXPECT_EQ(m, ItemModels::mesh(id));
    ASSERT_GT(m->surface_count(), 0);
    for (int i = 0; i < m->surface_count(); ++i) {
      const MeshArrays& s = m->surface_arrays(i);
      EXPECT_EQ(s.primitive, PrimitiveKind::TRIANGLES);
      EXPECT_GT(s.draw_count(), 0u);
      EXPECT_EQ(s.draw_count() % 3, 0u);
      EXPECT_TRUE(m->surface_material(i)) << "surface " << i;
      // A bounding box passes over NaN: every vertex must be a real place.
      size_t bad = 0;
      for (const Vec3& p : s.positions) bad += !(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
      EXPECT_EQ(bad, 0u) << "surface " << i << " has vertices that are not finite";
    }
    EXPECT_TRUE(m->data().metas.contains("outline_smooth"));
    // Every id has a model of its own: no stand-in is left.
    EXPECT_FALSE(m->data().metas.contains("placeholder"));
    AABB box = bounds(*m);
    // The longest side is scaled to 1 whatever the item's shape, so a flat or thin item is small
    // along its other axes.
    EXPECT_NEAR(std::max({box.size.x, box.size.y, box.size.z}), 1.0f, 1e-4f);
    Vec3 centre = box.position + box.size * 0.5f;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (id.rfind("enchanted_", 0) == 0) {
      // The sparkles stay inside the unit cube but may pull the box off centre.
      for (int a = 0; a < 3; ++a) {
        EXPECT_GE(box.position[a], -0.5f - 1e-4f);
        EXPECT_LE(box.position[a] + box.size[a], 0.5f + 1e-4f);
      }
    } else {
      EXPECT_LT(glm::length(centre), 1e-4f);
    }
  }
}

TEST_F(ItemCatalogue, DispatchPicksTheRecipeOfEachKind) {
  struct Case {
    const char* id;
    int surfaces;
    const char* last_surface_material;  // a name the last surface's material has, or ""
  };
  // The enchanted ink has the plain ink's five surfaces plus one in the special material, the
  // sparkles, which makes six. The ink block comes to two with the same special material last.
  const Case cases[] = {
      {"kraken_ink", 5, ""},         {"scale_powder", 5, ""},           {"potion_giant", 5, ""},
      {"bottle_empty", 4, "bottle_cork"}, {"enchanted_kraken_ink", 6, "ore_item:special"},
      {"enchanted_kraken_ink_block", 2, "ore_item:special"},          {"compacted_bone_block", 1, "ore_item:ingot"},
      {"wood", 2, ""},               {"gold", 1, ""},                   {"orange", 4, "orange_flesh"},
      {"green", 4, "green_flesh"},   {"fish_golden", 2, ""},            {"no_such_item", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto m = ItemModels::mesh(c.id);
    // The count is asserted, not just expected, because the next line indexes the last surface by
    // it.
    ASSERT_EQ(m->surface_count(), c.surfaces);
    if (*c.last_surface_material) { EXPECT_EQ(m->surface_material(c.surfaces - 1)->name, c.last_surface_material); }
  }
  // A vial is as tall as a bottle and a third wider.
  AABB vial = bounds(*ItemModels::mesh("kraken_ink")), potion = bounds(*ItemModels::mesh("potion_small"));
  // The ratios are width over height: 0.52 / 0.39 is about 1.33, which is the third by which the
  // vial is wider.
  EXPECT_NEAR(vial.size.x / vial.size.y, 0.52f, 0.02f);
  EXPECT_NEAR(potion.size.x / potion.size.y, 0.39f, 0.02f);
  // An id the table lacks is a grey cube, made self-lit.
  StandardMaterial3D* cube = standard_of(*ItemModels::mesh("no_such_item"), 0);
  ASSERT_TRUE(cube);
  EXPECT_TRUE(cube->emission_enabled);
  EXPECT_GT(cube->albedo_color.r, 0.9f);
  // The enchanted coal's stone takes the wash of its own colour blended toward white.
  auto coal = std::dynamic_pointer_cast<ShaderMaterial>(ItemModels::mesh("enchanted_coal")->surface_material(0));
  // The cast gives null for a material that is not a shader material, so this check also covers
  // the kind before the parameters are read.
  ASSERT_TRUE(coal);
  Color tint = std::get<Color>(coal->get_param("tint"));
  Color c = ItemTable::info("enchanted_coal").color;
  // Each channel moves 40 percent of the way to white: a channel of 0.2 would become 0.2 + 0.8 *
  // 0.4 = 0.52. Only red is compared here.
  EXPECT_NEAR(tint.r, c.r + (1 - c.r) * 0.4f, 1e-4f);
  EXPECT_FLOAT_EQ(std::get<float>(coal->get_param("lift")), 0.45f);
  // Oranges and limes are the same halves in their own materials.
  auto orange = ItemModels::mesh("orange"), lime = ItemModels::mesh("green");
  // Equal vertex positions with different material pointers show that the shape is shared while
  // the colours stay apart.
  EXPECT_EQ(orange->surface_arrays(0).positions, lime->surface_arrays(0).positions);
  EXPECT_NE(orange->surface_material(0), lime->surface_material(0));
}

TEST_F(ItemCatalogue, GearFromItsSlotWithBowsThickened) {
  // A bow-shaped gear mesh of 1 x 0.1 x 0.05 and a blade, lent through the gear slot.
  auto box = [](Vec3 size) {
    MeshData d;
    MaterialDesc m;
    // Gear carries its colour in its vertices, and this flag is what makes the box count as
    // vertex-coloured in the last two checks.
    m.vertex_color_as_albedo = true;
    d.add_surface(PrimitiveMeshes::box(size), &m);
    return Mesh::create(std::move(d));
  };
  std::shared_ptr<Mesh> bow = box(Vec3(1.0f, 0.1f, 0.05f)), blade = box(Vec3(0.1f, 0.8f, 0.02f));
  // The slot is shared by the whole program, so the installed one is kept and put back. That
  // happens before the first check, and the lambdas, which refer to this test's locals, do not
  // stay behind in it.
  const ItemGearSlot installed = ItemModels::gear;
  ItemModels::gear.has = [](const std::string& id) { return id == "test_gear_bow" || id == "test_gear_blade"; };
  ItemModels::gear.kind = [](const std::string& id) { return id == "test_gear_bow" ? "bow" : "sword"; };
  ItemModels::gear.mesh = [&](const std::string& id) { return id == "test_gear_bow" ? bow : blade; };
  auto thick = ItemModels::mesh("test_gear_bow"), thin = ItemModels::mesh("test_gear_blade");
  ItemModels::gear = installed;
  // Scaled to 1 x 0.16 x 0.15, normalised, pushed out by 0.022, normalised again.
  AABB b = bounds(*thick);
  // The push adds 0.022 on both sides of each axis: 1 becomes 1.044, 0.16 becomes 0.204 and 0.15
  // becomes 0.194. Dividing by 1.044 makes the length 1 again and leaves about 0.195 and 0.186.
  EXPECT_NEAR(b.size.x, 1.0f, 1e-4f);
  EXPECT_NEAR(b.size.y, 0.204f / 1.044f, 5e-3f);
  EXPECT_NEAR(b.size.z, 0.194f / 1.044f, 5e-3f);
  AABB t = bounds(*thin);
  // The blade is a sword, so it is only normalised: 0.8 grows to 1 by a factor of 1.25, and the
  // thickness goes from 0.02 to 0.025 with no thickening.
  EXPECT_NEAR(t.size.y, 1.0f, 1e-4f);
  EXPECT_NEAR(t.size.z, 0.025f, 1e-4f);
  // Vertex-coloured gear turns unshaded in the self-lit pass; the lent mesh keeps its material.
  EXPECT_TRUE(standard_of(*thin, 0)->unshaded);
  // The self-lit pass has to work on a copy of the material, because the lent mesh may be in use
  // elsewhere with its shading on.
  EXPECT_FALSE(static_cast<StandardMaterial3D*>(blade->surface_material(0).get())->unshaded);
}

TEST_F(ItemCatalogue, PosesTurnLongItems) {
  Basis steel = ItemModels::pose("steel_sword"), iron = ItemModels::pose("iron_sword");
  Basis tip = Basis::from_axis_angle(Vec3(1, 0, 0), 0.25f), turn = Basis::from_axis_angle(Vec3(0, 0, 1), -0.75f);
  // A basis is fixed by where it sends the three unit axes, so comparing those images compares the
  // whole turn.
  for (int a = 0; a < 3; ++a) {
    EXPECT_LT(glm::length(steel.xform(Vec3(a == 0, a == 1, a == 2)) - tip.xform(Vec3(a == 0, a == 1, a == 2))), 1e-5f);
    EXPECT_LT(glm::length(iron.xform(Vec3(a == 0, a == 1, a == 2)) - turn.xform(Vec3(a == 0, a == 1, a == 2))), 1e-5f);
  }
  // The z turn applies first, then x, then y.
  Basis bow = ItemModels::pose("bow");
  // In a product the right factor acts first, so this turns about z and then about y.
  Basis want = Basis::from_axis_angle(Vec3(0, 1, 0), 1.57f) * Basis::from_axis_angle(Vec3(0, 0, 1), -0.7f);
  // The x axis alone tells the order apart. Turning about z first sends it to about (0, -0.64,
  // -0.76); turning about y first would send it to about (0, 0, -1), which the z turn then leaves
  // in place.
  EXPECT_LT(glm::length(bow.xform(Vec3(1, 0, 0)) - want.xform(Vec3(1, 0, 0))), 1e-5f);
}

// The expected triangle count is worked out here from the body's skin weights, independently of
// the cutter, and then compared with what monke_hand() returns.
TEST_F(ItemCatalogue, HandIsCutFromTheBodyByItsSkinWeights) {
  std::shared_ptr<const SceneDesc> body = ResourceCache::get().scene(ItemModels::MONKE);
  ASSERT_TRUE(body);
  const std::set<std::string> bones(ItemModels::HAND_BONES.begin(), ItemModels::HAND_BONES.end());
  size_t want = 0, all = 0;
  for (const SceneNodeDesc& node : body->nodes) {
    if (node.mesh < 0 || node.skin < 0) continue;
    const SkinDesc& skin = body->skins[size_t(node.skin)];
    for (const MeshArrays& a : body->meshes[size_t(node.mesh)].surfaces) {
      if (a.bones.empty()) continue;
      // The bone and weight lists are flat, with the same number of entries for each vertex. Entry
      // j of vertex v sits at v * per + j, and the bone number there indexes this skin's names.
      size_t per = a.bones.size() / a.positions.size();
      auto hand = [&](uint32_t v) {
        float w = 0;
        for (size_t j = 0; j < per; ++j)
          if (bones.count(skin.bone_names[a.bones[v * per + j]])) w += a.weights[v * per + j];
        // The weights of all the hand bones are added up first, so a vertex with 0.25 on each of
        // two fingers reaches 0.5 and counts as hand.
        return w >= 0.5f;
      };
      for (size_t t = 0; t + 2 < a.draw_count(); t += 3) {
        // Surfaces may come with or without an index list; without one, the corner number is the
        // vertex number itself.
        auto v = [&](size_t k) { return a.indices.empty() ? uint32_t(t + k) : a.indices[t + k]; };
        ++all;
        // A triangle belongs to the hand only if its three corners do, so those that straddle the
        // wrist are left out.
        if (hand(v(0)) && hand(v(1)) && hand(v(2))) ++want;
      }
    }
  }
  const ItemMesh& cut = ItemModels::monke_hand();
  size_t got = 0;
  // The cut mesh repeats its vertices for each triangle, so three positions make one triangle.
  for (const MeshArrays& s : cut.surfaces) got += s.positions.size() / 3;
  // A wrong bone name would give zero on both sides and still compare equal; the lower bound rules
  // that out, and the upper bound rules out taking in most of the body.
  EXPECT_GT(want, 20u);
  EXPECT_LT(want, all / 4);
  EXPECT_EQ(got, want);
  // In the hand bone's frame (model units) the hand starts at the wrist: no forearm comes along.
  AABB box = cut.aabb();
  EXPECT_LT(std::max({box.size.x, box.size.y, box.size.z}), 1.3f);
  EXPECT_LT(glm::length(box.position + box.size * 0.5f), 0.6f);
  // The mark is what the recolouring goes by, so a hand surface without it would keep its old
  // colour.
  for (const auto& m : cut.materials) EXPECT_TRUE(m && m->marks.count("fur"));
}

TEST_F(ItemCatalogue, FurRecolourReachesBothHandIcons) {
  ItemModels::set_fur(Color(0.8f, 0.3f, 0.1f, 1.0f));
  // The mesh is looked up afresh on each call, so the colours are those that a caller would get
  // after the latest set_fur. The cast relies on the fur mark being put on standard materials.
  auto fur_colours = [](const std::string& id) {
    std::vector<Color> out;
    auto m = ItemModels::mesh(id);
    for (int i = 0; i < m->surface_count(); ++i)
      if (auto mat = m->surface_material(i); mat && mat->marks.count("fur"))
        out.push_back(static_cast<StandardMaterial3D*>(mat.get())->albedo_color);
    return out;
  };
  for (const char* id : {"monke_hand", "climb_rock"}) {
    std::vector<Color> before = fur_colours(id);
    // An icon with no marked surface would pass the loops without a single comparison, so an empty
    // list fails here.
    ASSERT_FALSE(before.empty()) << id;
    for (const Color& c : before) EXPECT_NEAR(c.g, 0.3f, 1e-5f) << id;
  }
  // Blue was 0.1 in the first colour and is 0.9 now, so an icon left with the old fur fails the
  // next check.
  ItemModels::set_fur(Color(0.2f, 0.5f, 0.9f, 1.0f));
  for (const char* id : {"monke_hand", "climb_rock"})
    for (const Color& c : fur_colours(id)) EXPECT_NEAR(c.b, 0.9f, 1e-5f) << id;
}

TEST_F(ItemCatalogue, RaftWearsItsPaints) {
  const std::map<std::string, Color> paints = {{"wood", {0.58f, 0.38f, 0.2f}}, {"body", {0.78f, 0.18f, 0.12f}},
                                               {"fueltank", {0.95f, 0.75f, 0.15f}}, {"cooler", {0.62f, 0.64f, 0.68f}},
                                               {"starter", {0.12f, 0.12f, 0.13f}}};
  // The raft is built straight from its model file, past the dispatch and the scaling to a unit
  // box, so its materials can be read as the recipe leaves them.
  ItemMesh raft = ItemModels::_from_scenes({{ItemModels::RAFT, Transform3D(), {}}});
  // One surface per part of the model; every part wears one of the five paints, and all five show.
  ASSERT_GE(raft.surfaces.size(), paints.size());
  std::set<std::string> seen;
  for (const auto& m : raft.materials) {
    ASSERT_TRUE(m);
    // The name must be known before paints.at() is used below, since at() throws for a key that is
    // missing.
    ASSERT_TRUE(paints.count(m->name)) << m->name;
    seen.insert(m->name);
    // The five paints have five different red values, so red alone is enough to show that the name
    // and the colour belong together.
    EXPECT_NEAR(static_cast<StandardMaterial3D*>(m.get())->albedo_color.r, paints.at(m->name).r, 1e-5f);
  }
  EXPECT_EQ(seen.size(), paints.size());
  // A part without a material falls back to the cooler paint, while one named Glass comes back as
  // the same object, untouched.
  EXPECT_EQ(ItemModels::_painted(nullptr)->name, "cooler");
  auto glass = StandardMaterial3D::create();
  glass->name = "Glass";
  EXPECT_EQ(ItemModels::_painted(glass), glass);
}

TEST_F(ItemCatalogue, GeneratedFruitModelsHoldPeelAndFlesh) {
  // An empty node name means the first node that has a mesh. The result points into the scene
  // description, so the scene must be held for as long as the mesh is read.
  auto first_mesh = [](const SceneDesc& s, const std::string& node) -> const MeshData* {
    int n = node.empty() ? -1 : s.find_node(node);
    for (size_t i = 0; i < s.nodes.size(); ++i)
      if ((n < 0 || int(i) == n) && s.nodes[i].mesh >= 0) return &s.meshes[size_t(s.nodes[i].mesh)];
    return nullptr;
  };
  auto fruit = ResourceCache::get().scene(ItemModels::FRUIT);
  ASSERT_TRUE(fruit);
  const MeshData* half = first_mesh(*fruit, "");
  ASSERT_TRUE(half);
  ASSERT_EQ(half->surface_count(), 2);
  EXPECT_EQ(half->surface_material(0)->name, "Peel");
  EXPECT_EQ(half->surface_material(1)->name, "Flesh");
  // A hemisphere 1.61 across whose cut faces -x.
  AABB box = half->aabb();
  EXPECT_NEAR(box.size.y, 1.61f, 1e-3f);
  // The box begins at x = 0, so the flat cut lies in that plane and the dome bulges towards +x.
  // The height of 1.61 is the full width of the fruit.
  EXPECT_NEAR(box.position.x, 0.0f, 1e-4f);
  auto whole = ResourceCache::get().scene(ItemModels::BANANA_WHOLE);
  ASSERT_TRUE(whole && first_mesh(*whole, ""));
  EXPECT_EQ(first_mesh(*whole, "")->surface_count(), 2);
  auto split = ResourceCache::get().scene("res://assets/models/banana_split.glb");
  ASSERT_TRUE(split);
  for (const char* name : {"HalfA", "HalfB"}) {
    const MeshData* m = first_mesh(*split, name);
    ASSERT_TRUE(m) << name;
    EXPECT_EQ(m->surface_count(), 2) << name;
  }
}

TEST_F(ItemCatalogue, BadModelFilesGiveEmptyMeshesWithOneWarning) {
  // The process number keeps test runs that go on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("vt_items_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string broken = (dir / "broken.glb").string(), missing = (dir / "missing.glb").string();
  // The unnamed stream closes at the end of this statement, so the text is on disk before the file
  // is loaded.
  std::ofstream(broken) << "not a model at all";
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, const std::string& line) { lines.push_back(line); });
  // The second round asks for the same two paths again and must return empty meshes without a
  // further warning.
  for (int round = 0; round < 2; ++round)
    for (const std::string& path : {broken, missing}) {
      ItemMesh m = ItemModels::_from_scenes({{path, Transform3D(), {}}});
      EXPECT_TRUE(m.empty()) << path;
    }
  // The sink refers to the local list of lines, so it is removed before that list goes out of
  // scope.
  set_log_sink(nullptr);
  for (const std::string& path : {broken, missing}) {
    int named = 0;
    // Other code may log the same path while it fails to load, so only lines that also name the
    // item models are counted.
    for (const std::string& l : lines)
      if (l.find("item models") != std::string::npos && l.find(path) != std::string::npos) ++named;
    EXPECT_EQ(named, 1) << path;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vt
