// The kit merge over the real building kit: groups by cell, prop and kind, the tent's canvas split,
// weathered wood, the wilds' one cell, frost on rocks and on prop groups, and the groups' nodes.
#include <gtest/gtest.h>

#include <set>

#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/kit/hex_kit.h"
#include "world/kit/kit_merge.h"

namespace vt {
namespace {

// Merges kit rows with KitMerge::groups and mostly compares a plain input with a changed one, so
// the checks hold without knowing a piece's triangle counts. The kit is warmed once, before the
// first test, and the fixture's helpers make the rows and gather the kinds found in a result. The
// last test carries its groups on into KitMerge::nodes and reads names, materials, layers, shadows
// and view ranges off the nodes.
class KitMergeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { HexKit::warm(); }
  static KitMerge::Row row(const std::string& piece, const Vec3& at, bool prop, std::pair<int, int> cell = {0, 0}) {
    KitMerge::Row r;
    r.piece = piece;
    r.xf = Transform3D(Basis::from_scale(Vec3(3.2f)), at);
    r.prop = prop;
    r.cell = cell;
    return r;
  }
  static std::set<std::string> kinds_of(const KitMerge::Groups& g) {
    std::set<std::string> out;
    for (const auto& [k, a] : g) out.insert(k.kind);
    return out;
  }
};

TEST_F(KitMergeTest, ATentsLightCanvasIsPlasterInTheTentColour) {
  ASSERT_TRUE(HexKit::has("tent"));
  const Color canvas(0.86f, 0.8f, 0.66f);
  KitMerge::Row plain = row("tent", Vec3(0), true);
  KitMerge::Row tinted = plain;
  tinted.tint["wood"] = {"canvas", canvas};
  const KitMerge::Groups a = KitMerge::groups({plain}, 0.0f), b = KitMerge::groups({tinted}, 0.0f);
  // This assert and the next also guard the lookups below, since at() throws when a key has no
  // group.
  ASSERT_TRUE(a.count({{0, 0}, true, "wood"}));
  ASSERT_TRUE(b.count({{0, 0}, true, "plaster"})) << "the light triangles split off";
  for (const Color& c : b.at({{0, 0}, true, "plaster"}).colors) EXPECT_EQ(c, canvas);
  // The tinted tent may have no wood group left, which counts as 0 indices. Canvas triangles
  // copied to plaster but also left in the wood would fail here.
  EXPECT_LT(b.count({{0, 0}, true, "wood"}) ? b.at({{0, 0}, true, "wood"}).indices.size() : 0u,
            a.at({{0, 0}, true, "wood"}).indices.size());
}

TEST_F(KitMergeTest, WeatheredWoodFollowsItsBrightnessAndOtherKindsStay) {
  const Color blue(0.22f, 0.25f, 0.37f);
  // Three points pin the scaling: a 0.12 grey gives the tint itself, white 1.7 times it and black
  // 0.45 times it. Alpha comes from the first colour, 0.5 here, not from the tint.
  EXPECT_EQ(KitMerge::weathered(Color(0.12f, 0.12f, 0.12f, 0.5f), blue), Color(0.22f, 0.25f, 0.37f, 0.5f));
  EXPECT_EQ(KitMerge::weathered(Color(1, 1, 1), blue), Color(0.22f * 1.7f, 0.25f * 1.7f, 0.37f * 1.7f));
  EXPECT_EQ(KitMerge::weathered(Color(0, 0, 0), blue), Color(0.22f * 0.45f, 0.25f * 0.45f, 0.37f * 0.45f));
  KitMerge::Row house = row("building_home_A_blue", Vec3(0), false);
  KitMerge::Row worn = house;
  worn.tint["wood"] = {"weather", blue};
  const KitMerge::Groups a = KitMerge::groups({house}, 0.0f), b = KitMerge::groups({worn}, 0.0f);
  EXPECT_EQ(kinds_of(a), kinds_of(b));
  for (const auto& [k, arr] : a) {
    if (k.kind == "wood") {
      EXPECT_NE(arr.colors, b.at(k).colors);
      // Colours are paired by index, so the tint must leave the vertex order of the wood
      // unchanged.
      for (size_t i = 0; i < arr.colors.size(); ++i) EXPECT_EQ(b.at(k).colors[i], KitMerge::weathered(arr.colors[i], blue));
    } else {
      EXPECT_EQ(arr.colors, b.at(k).colors) << k.kind;
    }
  }
}

TEST_F(KitMergeTest, GroupsByCellPropAndKindWithTheWildsAsOneCell) {
  const KitMerge::Groups g = KitMerge::groups(
      {row("barrel", Vec3(0), true, {0, 0}), row("barrel", Vec3(60, 0, 0), true, {1, 0}),
       row("barrel", Vec3(500, 0, 0), true, {9999, 9999}), row("barrel", Vec3(-700, 0, 90), true, {9999, 9999})},
      0.0f);
  std::set<std::pair<int, int>> cells;
  for (const auto& [k, a] : g) cells.insert(k.cell);
  EXPECT_EQ(cells, (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {9999, 9999}}));
  // Both keys take the first kind in the set's order, so the sizes compared below belong to the
  // same part of the barrel.
  const KitMerge::Key wild{{9999, 9999}, true, *kinds_of(g).begin()};
  const KitMerge::Key one{{0, 0}, true, *kinds_of(g).begin()};
  EXPECT_EQ(g.at(wild).positions.size(), 2 * g.at(one).positions.size()) << "both wild barrels in one group";
  EXPECT_EQ(KitMerge::name_of({{1, -2}, false, "roof"}), "Kit_roof_1_-2");
  EXPECT_EQ(KitMerge::name_of(wild), "Props_" + wild.kind + "_9999_9999");
}

TEST_F(KitMergeTest, FrostTurnsRockPlainToStoneAndPropsTakeAtMostAThird) {
  ASSERT_TRUE(HexKit::has("rock_single_A"));
  const std::set<std::string> warm = kinds_of(KitMerge::groups({row("rock_single_A", Vec3(0), true)}, 0.0f));
  const std::set<std::string> cold = kinds_of(KitMerge::groups({row("rock_single_A", Vec3(0), true)}, 0.85f));
  // If the warm rock has no plain group, both checks are skipped.
  if (warm.count("plain")) {
    EXPECT_FALSE(cold.count("plain"));
    EXPECT_TRUE(cold.count("stone"));
  }
  auto nodes = KitMerge::nodes(KitMerge::groups({row("barrel", Vec3(0), true), row("building_home_A_blue", Vec3(30, 0, 0), false)}, 0.85f),
                               0.85f, 1u | 16u);
  ASSERT_FALSE(nodes.empty());
  for (const auto& n : nodes) {
    const bool prop = n->name().rfind("Props_", 0) == 0;
    const std::string kind = n->mesh()->surface_name(0);
    // The frost of 0.85 given to nodes() must reach buildings whole but props only as 0.3.
    EXPECT_EQ(n->mesh()->surface_material(0), HexKit::material(kind, Color(1, 1, 1, 1), prop ? 0.3f : 0.85f)) << n->name();
    EXPECT_EQ(n->layer_mask(), 1u | 16u);
    EXPECT_EQ(n->cast_shadow(), ShadowCasting::OFF);
    EXPECT_FLOAT_EQ(n->visibility_range_end(), prop ? KitMerge::PROP_VIEW : 0.0f) << n->name();
  }
}

}  // namespace
}  // namespace vt
