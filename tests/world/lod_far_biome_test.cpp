// The far biome dressing on a proxy builder: which shapes each cluster gets, the tree thinning, the
// landmarks' places and the seeded spires.
#include <gtest/gtest.h>

#include "world/lod/far_biome.h"

namespace vt {
namespace {

FarBiomeIsland island(const std::string& cluster, int trees = 0) {
  FarBiomeIsland is;
  is.cluster = cluster;
  is.radius = 60.0;
  is.seed = 7;
  is.ground_at = [](double, double) { return 5.0; };
  for (int k = 0; k < trees; ++k) is.trees.push_back({"Oak_1", Transform3D(Basis(), Vec3(float(k), 5, 0))});
  return is;
}

int dressed(const FarBiomeIsland& is, IslandLod::Builder* out = nullptr) {
  IslandLod::Builder b;
  int n = 0;
  const int added = FarBiome::dress(b, is, n);
  EXPECT_EQ(added, n);
  EXPECT_EQ(int(b.positions.size()), n);
  for (uint32_t i : b.indices) EXPECT_LT(int(i), n);
  if (out) *out = b;
  return added;
}

TEST(FarBiome, ShapesKeepTheirVertexCounts) {
  struct Case {
    const char* what;
    std::function<void(IslandLod::Builder&, int&)> add;
    int verts;
  } cases[] = {
      {"cone of 3", [](auto& b, int& n) { FarBiome::cone(b, Vec3(0), 1, 2, 3, FarBiome::DEAD, FarBiome::DEAD, 0.5f, 1, n); }, 7},
      {"cone of 8", [](auto& b, int& n) { FarBiome::cone(b, Vec3(0), 1, 2, 8, FarBiome::DEAD, FarBiome::SNOW, 0.5f, 0.5f, n); }, 17},
      {"crown", [](auto& b, int& n) { FarBiome::crown(b, Vec3(0), 1, 0.5f, FarBiome::LEAF, FarBiome::LEAF, n); }, 14},
      {"mesa", [](auto& b, int& n) { FarBiome::mesa(b, Vec3(0), 10, 8, FarBiome::MESA, 0.5f, n); }, 25},
  };
  for (const Case& c : cases) {
    IslandLod::Builder b;
    int n = 3;  // another writer came first
    b.positions.resize(3);
    b.normals.resize(3);
    b.colors.resize(3);
    c.add(b, n);
    EXPECT_EQ(n - 3, c.verts) << c.what;
    for (uint32_t i : b.indices) {
      EXPECT_GE(i, 3u) << c.what;
      EXPECT_LT(int(i), n) << c.what;
    }
  }
}

TEST(FarBiome, TreesAreThinnedToAFewShapes) {
  // A broadleaf tree on a temperate island is a trunk (7) and a crown (14).
  struct Case {
    int trees;
    int shapes;
  } cases[] = {{0, 0}, {1, 1}, {19, 19}, {20, 10}, {39, 13}, {40, 10}};
  for (const Case& c : cases) EXPECT_EQ(dressed(island("temperate", c.trees)), 21 * c.shapes) << c.trees << " trees";
  EXPECT_EQ(dressed(island("meadows", 4)), 21 * 4) << "a cluster no list names counts as temperate";
  FarBiomeIsland pines = island("temperate", 2);
  pines.trees[0].model = "Pine_2";
  EXPECT_EQ(dressed(pines), 13 + 21) << "a pine is one six-sided cone";
  EXPECT_EQ(dressed(island("winter", 3)), 3 * 9 + 17 + 13) << "pines and two peaks";
}

TEST(FarBiome, EditedIslandsGetTreeShapesOnly) {
  for (const char* cluster : {"winter", "desert", "bones", "temperate"}) {
    FarBiomeIsland is = island(cluster, 4);
    is.edited = true;
    const int per_tree = std::string(cluster) == "winter" ? 9 : std::string(cluster) == "temperate" ? 21 : 7;
    EXPECT_EQ(dressed(is), 4 * per_tree) << cluster;
  }
}

TEST(FarBiome, WinterPeaksStandOnTheHighGround) {
  FarBiomeIsland is = island("winter");
  // Flat ground: the highest sample is the centre, so the second peak stands 0.3 r along +x.
  IslandLod::Builder b;
  dressed(is, &b);
  const float r = 60.0f;
  bool first = false, second = false;
  for (const Vec3& p : b.positions) {
    if (glm::distance(p, Vec3(0, 5 - 2 + 0.75f * r, 0)) < 1e-3f) first = true;
    if (glm::distance(p, Vec3(0.3f * r, 5 - 2 + 0.45f * r, 0)) < 1e-3f) second = true;
  }
  EXPECT_TRUE(first) << "the main peak's apex above the centre";
  EXPECT_TRUE(second) << "the second peak's apex 0.3 r along +x";
  // A hill off the centre moves the main peak onto it.
  is.ground_at = [](double x, double z) { return 5.0 + 20.0 * std::exp(-((x - 18) * (x - 18) + z * z) / 50.0); };
  EXPECT_EQ(FarBiome::high_ground(is), Vec3(18.0f, 25.0f, 0.0f));
  // Snow caps: on mountains, never on a mountain flagged as a prop.
  FarBiomeIsland caps = island("winter");
  const int bare = dressed(caps);
  caps.placed.push_back({"mountain_A", Transform3D(), true});
  EXPECT_EQ(dressed(caps), bare);
  caps.placed.push_back({"mountain_B", Transform3D(), false});
  EXPECT_EQ(dressed(caps), bare + 12);
}

TEST(FarBiome, DesertPalmsBeyondTheProxysOwnFive) {
  FarBiomeIsland is = island("desert");
  PalmLod lod;
  lod.spine = {Vec3(0), Vec3(0, 3, 0), Vec3(0, 6, 0)};
  lod.radius = 0.2f;
  lod.frond_len = 3.0f;
  is.palm_lod = [lod](int) { return std::optional<PalmLod>(lod); };
  const int none = dressed(is);
  for (int k = 0; k < 5; ++k) is.palms.push_back({Vec3(float(k), 0, 0), 0.0f, 1.0f, 0});
  EXPECT_EQ(dressed(is), none) << "five or fewer beach palms: no extra palms";
  for (int k = 0; k < 9; ++k) is.palms.push_back({Vec3(float(k), 0, 9), 0.0f, 1.0f, 0});
  EXPECT_EQ(dressed(is), none + 6 * 22) << "palms six to eleven";
}

TEST(FarBiome, BoneIslesRibsAndTheSameSpiresEveryRun) {
  FarBiomeIsland is = island("bones");
  IslandLod::Builder a, b;
  const int spires = dressed(is, &a);
  EXPECT_EQ(spires, 3 * 9);
  dressed(is, &b);
  EXPECT_EQ(a.positions, b.positions) << "the same seed gives the same spires";
  FarBiomeIsland other = is;
  other.seed = 8;
  IslandLod::Builder c;
  dressed(other, &c);
  EXPECT_NE(a.positions, c.positions);

  // One pair: one pair of arcs at full size at the row's point, rising about 1.05 x size.
  is.ribs = Json::array({Json::array({10.0, -4.0, 30.0, 8.0, 1})});
  IslandLod::Builder d;
  EXPECT_EQ(dressed(is, &d), spires + 16);
  float top = -1e9f;
  for (size_t k = 0; k < 16; ++k) top = std::max(top, d.positions[k].y);  // the arcs come before the spires
  EXPECT_NEAR(top, 5.0f - 0.4f + (0.15f + (1.0f - std::cos(0.8f * 3.14159265f)) * 0.5f) * 8.0f, 1e-3f);
  EXPECT_NEAR(d.positions[0].x + d.positions[1].x, 20.0f, 1e-3f) << "the arc starts at the row's point";
  // A row of the wrong shape is left out.
  is.ribs = Json::array({Json::array({10.0, "x", 30.0, 8.0, 1}), Json("rib")});
  EXPECT_EQ(dressed(is), spires);
}

}  // namespace
}  // namespace vt
