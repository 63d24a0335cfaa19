// The kingdom islands' ground: the analytic heights at the coast and out at sea, coves, surface
// kinds, the heightfield's extent, border and mesh heights, the pads, the underwater skirt's foot
// and loops, a damaged spec, and the digest every peer must agree on, whatever the worker count.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/worker_pool.h"
#include "engine/assets/gltf_writer.h"
#include "engine/assets/scene_desc.h"
#include "world/islands/terrain_edit.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include "world/islands/heightfield.h"
#include "world/islands/skirt.h"
#include "world/islands/spec.h"
#include "world/islands/terrain.h"
#include "world/kit/custom_kit.h"
#include "world/kit/hex_kit.h"

namespace vt {
namespace {

using T = IslandTerrain;

struct Warnings {
  std::vector<std::string> lines;
  Warnings() {
    set_log_sink([this](LogLevel l, const std::string& m) {
      if (l == LogLevel::Warn || l == LogLevel::Error) lines.push_back(m);
    });
  }
  ~Warnings() { set_log_sink(nullptr); }
  int with(const std::string& s) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(s) != std::string::npos;
    return n;
  }
};

// A round island of radius 60 with nothing else on it (seed 0: along +x the fine wobble is 0).
IslandSpec round_island() {
  return {{"id", "round"}, {"radius", 60.0}, {"seed", 0}, {"coast", Json::array({0, 0, 0})}};
}

TEST(IslandGroundHeights, CoastAndSea) {
  IslandGround g = IslandGround::from(round_island());
  // The coast lies at 60 m along +x; heights from both sides meet at 0 with the beach's slope.
  struct Case {
    double x, y, tol;
  } cases[] = {
      {60.0, 0.0, 1e-12},            // the coast itself
      {60.0 + 42.0, -9.0, 1e-12},    // the skirt's end
      {60.0 + 80.0, -9.0, 1e-12},    // further out
      {900.0, -9.0, 1e-12},          // far from every land mass
  };
  for (const auto& c : cases) EXPECT_NEAR(T::ground_y(g, c.x, 0.0), c.y, c.tol) << c.x;
  const double e = 1e-4;
  double in = (T::ground_y(g, 60.0 - e, 0) - T::ground_y(g, 60.0, 0)) / e;
  double out = (T::ground_y(g, 60.0, 0) - T::ground_y(g, 60.0 + e, 0)) / e;
  EXPECT_NEAR(in, 0.25, 1e-3);
  EXPECT_NEAR(out, 0.25, 1e-3);
  EXPECT_DOUBLE_EQ(T::under_y(0.0), 0.0);
  EXPECT_DOUBLE_EQ(T::under_y(42.0), -9.0);
  EXPECT_DOUBLE_EQ(T::under_y(100.0), -9.0);
  // A cape contributes exactly the sea bed beyond its far radius.
  IslandGround::Lobe lobe{0, 0, 10, 20, 0, 3, 1.5, 0.5};
  EXPECT_EQ(T::lobe_y(g, lobe, 0, 0.0, 20 * 1.15 + 42 + 0.5), -9.0);
}

TEST(IslandGroundHeights, CoveUnderAPlateau) {
  IslandSpec s = round_island();
  s["lands"] = Json::array({Json::array({0, 0, 20, 20, 0, 8, 1, 4})});
  s["coves"] = Json::array({Json::array({5, 5, 6})});
  IslandGround with = IslandGround::from(s);
  s.erase("coves");
  IslandGround without = IslandGround::from(s);
  EXPECT_LE(T::ground_y(with, 5, 5), -1.2);
  for (double d : {6.0, 6.5, 9.0}) EXPECT_DOUBLE_EQ(T::ground_y(with, 5 + d, 5), T::ground_y(without, 5 + d, 5)) << d;
}

TEST(IslandGroundKinds, FirstRuleDecides) {
  IslandSpec s = round_island();
  s["lands"] = Json::array({Json::array({0, 0, 20, 20, 0, 8, 1, 4, true})});
  s["ramps"] = Json::array({Json::array({40, -10, 3, 40, 10, 5, 6, "dirt"})});
  s["paths"] = Json::array({Json::array({Json::array({Json::array({30, 30}), Json::array({45, 30})}), 3, "cobble"})});
  IslandGround g = IslandGround::from(s);
  double sand_top = T::BEACH + 0.3;
  struct Case {
    double x, z, y, ny;
    bool roads;
    const char* kind;
  } cases[] = {
      {40, 0, 4, 0.5, true, "rock"},             // steep wins over a ramp
      {0, 0, 8, 0.71, true, "rock"},             // and over the town
      {40, 0, sand_top - 0.2, 1.0, true, "sand"},  // low ground before the ramp
      {40, 0, 4, 1.0, true, "dirt"},             // the ramp's own kind
      {40, 0, 4, 1.0, false, "grass"},           // no roads
      {37, 30, 4, 1.0, true, "cobble"},          // the path
      {-40, -40, 4, 1.0, true, "grass"},         // nothing else
  };
  for (const auto& c : cases) {
    EXPECT_EQ(T::kind_at(g, c.x, c.z, c.y, c.ny, c.roads), c.kind) << c.x << "," << c.z << " y " << c.y;
  }
  // On the town top the worn patches are grass or path, nothing else.
  for (double x = -15; x <= 15; x += 1.7) {
    std::string k = T::kind_at(g, x, 3, 8, 1.0);
    EXPECT_TRUE(k == "grass" || k == "path") << k;
  }
}

TEST(IslandHeightfieldGrid, ExtentBorderAndMesh) {
  IslandSpec s = round_island();
  IslandHeightfield h = IslandHeightfield::layout(s);
  EXPECT_DOUBLE_EQ(h.reach, 60 * 1.2 + 30);
  EXPECT_DOUBLE_EQ(h.x0, -104.0);
  EXPECT_DOUBLE_EQ(h.z0, -104.0);
  EXPECT_EQ(h.nx, 105);
  EXPECT_EQ(h.nz, 105);
  IslandGround g = IslandGround::from(s);
  h.fill(g);
  for (int i = 0; i < h.nx; ++i)
    for (int j = 0; j < h.nz; ++j) {
      int ring = std::min(std::min(i, h.nx - 1 - i), std::min(j, h.nz - 1 - j));
      if (ring == 0) {
        ASSERT_LE(h.at(i, j), -9.0f);
      }
      if (ring == 1) {
        ASSERT_LE(h.at(i, j), float(-9.0 + 1.6 * h.cell));
      }
    }
  struct Case {
    int i, j;
  } verts[] = {{52, 52}, {53, 52}, {52, 53}, {60, 61}, {0, 0}};
  for (const auto& c : verts) EXPECT_DOUBLE_EQ(h.mesh_y(h.x_of(c.i), h.z_of(c.j)), h.at(c.i, c.j));
  EXPECT_DOUBLE_EQ(h.mesh_y(-5000, -5000), h.at(0, 0));
  EXPECT_DOUBLE_EQ(h.mesh_y(5000, 5000), h.at(h.nx - 1, h.nz - 1));
  // Odd counts on every island: the grid spans whole 2 x 2 blocks.
  for (const auto& spec : Kingdoms::specs()) {
    IslandHeightfield k = IslandHeightfield::layout(spec);
    EXPECT_EQ(k.nx % 2, 1) << jstr(spec, "id");
    EXPECT_EQ(k.nz % 2, 1) << jstr(spec, "id");
  }
}

TEST(IslandHeightfieldPads, LevelledNeighboursAndYards) {
  HexKit::warm();
  CustomKit::material();
  IslandSpec s = round_island();
  // A slope along x: the ground rises with x so the two pads' heights differ.
  s["lands"] = Json::array({Json::array({0, 0, 30, 30, 0, 6, 1, 4})});
  s["ramps"] = Json::array();
  s["walls"] = Json::array({Json{{"pts", Json::array({Json::array({-10, 0}), Json::array({-6, 0})})}, {"tower", ""}}});
  s["yards"] = Json::array({Json::array({20, 20, 4, 2.5})});
  IslandSpec t = s;
  IslandHeightfield::add_pads(t);
  const Json& pads = t["_pads"];
  ASSERT_EQ(pads.size(), 3u);
  EXPECT_DOUBLE_EQ(jas_num(pads[0][2]), 3.6);  // an empty tower name: 3.6 m pads
  EXPECT_DOUBLE_EQ(jas_num(pads[1][2]), 3.6);
  EXPECT_EQ(pads[0][3], pads[1][3]);  // overlapping and close in height: one height
  EXPECT_EQ(pads[2], s["yards"][0]);  // yards last, unchanged
  // A second call leaves them.
  Json before = t["_pads"];
  IslandHeightfield::add_pads(t);
  EXPECT_EQ(t["_pads"], before);
  // Pads 1.6 m or more apart in height keep their own.
  IslandSpec steep = round_island();
  steep["lands"] = Json::array({Json::array({-20, 0, 8, 8, 0, 9, 3, 2}), Json::array({0, 0, 8, 8, 0, 2.5, 3, 2})});
  steep["walls"] = Json::array({Json{{"pts", Json::array({Json::array({-14, 0}), Json::array({-8, 0})})}, {"tower", ""}}});
  IslandHeightfield::add_pads(steep);
  EXPECT_GE(std::abs(jas_num(steep["_pads"][0][3]) - jas_num(steep["_pads"][1][3])), 1.6);
  // Every path gets its rectangle.
  for (auto spec : Kingdoms::specs()) {
    IslandHeightfield::add_pads(spec);
    EXPECT_EQ(spec["_pbox"].size(), jget(spec, "paths").is_array() ? spec["paths"].size() : 0u);
  }
}

TEST(IslandGroundQueries, FlatSpotsAndSlopes) {
  IslandSpec s = round_island();
  // A flat plateau top, and a cliff of steep crags with no flat ground within 20 m of its middle.
  s["lands"] = Json::array({Json::array({0, 0, 15, 15, 0, 6, 0.5, 4})});
  s["swell"] = 0.0;  // the swell alone tilts the top by up to 5 degrees
  IslandGround g = IslandGround::from(s);
  IslandQueries q{&g};
  EXPECT_LT(q.slope_at(0, 0), 1.0);
  Xz same = q.flat_spot(1.5, -2.0);
  EXPECT_EQ(same.x, 1.5);
  EXPECT_EQ(same.z, -2.0);
  // On the plateau's sloping flank the search finds flatter ground not far off.
  double fx = 22.0;
  ASSERT_GE(q.slope_at(fx, 0), IslandTerrain::FLAT_DEG);
  Xz found = q.flat_spot(fx, 0);
  EXPECT_TRUE(found.x != fx || found.z != 0.0);
  EXPECT_LT(q.slope_at(found.x, found.z), IslandTerrain::FLAT_DEG);
  EXPECT_LE(std::hypot(found.x - fx, found.z), 20.0);
  // A steep cone, steeper than 5 degrees everywhere within 20 m: the input comes back.
  IslandSpec cone = {{"id", "cone"}, {"radius", 200.0}, {"seed", 0}, {"coast", Json::array({0, 0, 0})},
                     {"lands", Json::array({Json::array({0, 0, 0.5, 0.5, 0, 60, 1.5, 0.5})})}};
  IslandGround cg = IslandGround::from(cone);
  IslandQueries cq{&cg};
  Xz back = cq.flat_spot(10, 0);
  EXPECT_EQ(back.x, 10.0);
  EXPECT_EQ(back.z, 0.0);
  EXPECT_GT(cq.slope_fast(10, 0), 45.0);
  // An edited island answers from its drawn mesh.
  IslandHeightfield h = IslandHeightfield::layout(s);
  h.fill(g);
  IslandQueries eq{&g, &h, true};
  EXPECT_DOUBLE_EQ(eq.ground_at(h.x_of(50), h.z_of(60)), h.at(50, 60));
}

TEST(IslandSkirtShape, FootLoopsAndEmpty) {
  // No land: nothing at all.
  std::vector<float> sea(25 * 25, -12.0f);
  SkirtResult none = IslandSkirt::around(sea, 25, 25, 0, 0, 2, -8, 7);
  EXPECT_EQ(none.verts, 0);
  EXPECT_TRUE(none.loops.empty());
  EXPECT_TRUE(none.arrays.indices.empty());
  // The round island's grid.
  IslandSpec s = round_island();
  IslandHeightfield h = IslandHeightfield::layout(s);
  h.fill(IslandGround::from(s));
  SkirtResult r = IslandSkirt::around(h.hs, h.nx, h.nz, h.x0, h.z0, h.cell, T::BASE_LIP, 1);
  ASSERT_GT(r.verts, 0);
  ASSERT_EQ(r.loops.size(), 1u);
  const double run = (-8.45 - IslandSkirt::FOOT) * IslandSkirt::SLOPE_RUN;
  // The coast at the lip lies where the ground crosses -8 m; measure from the loop's radius.
  double lr = 0;
  for (const auto& p : r.loops[0]) lr += std::hypot(p.x, p.z);
  lr /= double(r.loops[0].size());
  for (const auto& p : r.arrays.positions) {
    double d = std::hypot(p.x, p.z);
    if (d < lr - 8.0) {
      EXPECT_LE(p.y, -8.45f + 1e-4f);
    }
    if (d > lr + run + 12.0) {
      EXPECT_NEAR(p.y, IslandSkirt::FOOT, 1e-4);
    }
  }
  // Counter-clockwise with x right and z up: positive signed area.
  double area = 0;
  const auto& L = r.loops[0];
  for (size_t i = 0; i < L.size(); ++i) {
    const auto& a = L[i];
    const auto& b = L[(i + 1) % L.size()];
    area += a.x * b.z - b.x * a.z;
  }
  EXPECT_GT(area, 0.0);
}

TEST(IslandSkirtShape, ProxyStripsWithinTheirRoom) {
  auto ring = [](double r, int n) {
    std::vector<Vec3> l;
    for (int i = 0; i < n; ++i) {
      double a = 2 * M_PI * i / n;
      l.push_back(Vec3(float(std::cos(a) * r), -8.0f, float(std::sin(a) * r)));
    }
    return l;
  };
  MeshArrays m;
  struct Case {
    std::vector<std::vector<Vec3>> loops;
    int room, added;
  } cases[] = {
      {{ring(100, 200)}, 0, 0},                   // no room
      {{}, 120, 0},                               // no loops
      {{ring(3, 12)}, 120, 0},                    // a loop under 24 m
      {{ring(100, 200)}, 120, 120},               // 60 columns of the 62 its 628 m allow
      {{ring(100, 200)}, 2000, 2 * 62},           // one column per 10 m at most
  };
  for (const auto& c : cases) {
    MeshArrays a;
    EXPECT_EQ(IslandSkirt::add_proxy(a, c.loops, IslandSkirt::SAND, c.room), c.added);
    EXPECT_EQ(int(a.positions.size()), c.added);
    EXPECT_EQ(a.indices.size(), size_t(c.added) * 3);
    for (size_t i = 1; i < a.positions.size(); i += 2) ASSERT_FLOAT_EQ(a.positions[i].y, float(IslandSkirt::FOOT));
  }
}

TEST(IslandSkirtShape, RimOfASoupAndTheSkirtHungFromIt) {
  // A closed box: no boundary at all.
  std::vector<Vec3> box;
  const Vec3 c[8] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}};
  const int q[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
  for (const auto& f : q) box.insert(box.end(), {c[f[0]], c[f[1]], c[f[2]], c[f[0]], c[f[2]], c[f[3]]});
  EXPECT_TRUE(IslandSkirt::rim(box).ring.empty());
  // A flat square of two consistently wound triangles: its four corners, counter-clockwise, flat.
  std::vector<Vec3> sq{{0, 0, 0}, {0, 0, 4}, {4, 0, 4}, {0, 0, 0}, {4, 0, 4}, {4, 0, 0}};
  auto r = IslandSkirt::rim(sq);
  ASSERT_EQ(r.ring.size(), 4u);
  double area = 0;
  for (size_t i = 0; i < 4; ++i) area += double(r.ring[i].x) * r.ring[(i + 1) % 4].z - double(r.ring[(i + 1) % 4].x) * r.ring[i].z;
  EXPECT_GT(area, 0.0);
  for (double s : r.slopes) EXPECT_EQ(s, 0.0);
  // A short ring still makes 12 columns of six rings.
  auto skirt = IslandSkirt::from_rim(r, 4301);
  EXPECT_EQ(skirt.verts, 72);
  EXPECT_EQ(skirt.tris, 12 * 5 * 2);
  ASSERT_EQ(skirt.loops.size(), 1u);
  EXPECT_EQ(skirt.loops[0].size(), 12u);
  for (int col = 0; col < 12; ++col) EXPECT_NEAR(skirt.arrays.positions[size_t(col) * 6 + 5].y, IslandSkirt::FOOT, 1e-4);
}

TEST(IslandSkirtShape, SaddleJoinsHighCornersOnlyWhenTheCentreIsHigh) {
  // Corners: high at (0,0) and (1,1) of a 2 x 2 grid; mean above iso joins them (one loop around
  // both), below keeps two loops apart. Padded with low values so loops close.
  auto grid = [](double hi, double lo) {
    std::vector<double> f(4 * 4, -1.0);
    f[1 * 4 + 1] = hi;
    f[2 * 4 + 2] = hi;
    f[1 * 4 + 2] = lo;
    f[2 * 4 + 1] = lo;
    return f;
  };
  EXPECT_EQ(IslandSkirt::contours(grid(1.0, -0.1), 4, 4, 0, 0, 1, 0).size(), 1u);
  EXPECT_EQ(IslandSkirt::contours(grid(0.2, -0.9), 4, 4, 0, 0, 1, 0).size(), 2u);
}

TEST(IslandSpecInput, BadKeysNameTheIslandAndTheKey) {
  Warnings w;
  IslandSpec s = {{"id", "broken_isle"},
                  {"radius", 50.0},
                  {"seed", 3},
                  {"coast", "wobbly"},
                  {"low", "high"},
                  {"lands", Json::array({Json::array({0, 0, 10}), Json::array({0, 0, 10, 10, 0, 6, 1, 2})})},
                  {"coves", 17},
                  {"wilds", Json::array({1, 2})}};
  IslandGround g = IslandGround::from(s);
  EXPECT_EQ(g.lands.size(), 1u);  // the good row stands
  EXPECT_DOUBLE_EQ(g.low, 3.0);   // the default
  EXPECT_DOUBLE_EQ(g.c2, 0.1);
  for (const char* key : {"\"coast\"", "\"low\"", "\"lands\"", "\"coves\"", "\"wilds\""})
    EXPECT_EQ(w.with(std::string("broken_isle: ") + key), 1) << key;
  // Read again: no second line.
  IslandGround::from(s);
  EXPECT_EQ(w.with("broken_isle: \"coast\""), 1);
  // The island still builds.
  IslandHeightfield h = IslandHeightfield::layout(s);
  h.fill(g);
  for (float v : h.hs) ASSERT_TRUE(std::isfinite(v));
  // Missing keys take the defaults without a word.
  Warnings quiet;
  IslandGround d = IslandGround::from(Json{{"id", "bare"}, {"radius", 40}, {"seed", 9}});
  EXPECT_DOUBLE_EQ(d.beach, 10.0);
  EXPECT_DOUBLE_EQ(d.rough, 0.45);
  EXPECT_DOUBLE_EQ(d.swell, 0.11);
  EXPECT_TRUE(quiet.lines.empty());
}

// Every peer builds the same islands: the digest of all nineteen specs and heightfields is the
// one this test keeps, with the rows on one thread or spread over many.
uint64_t all_digest(int threads) {
  WorkerPool pool(8);
  uint64_t d = 1469598103934665603ull;
  for (auto spec : Kingdoms::specs()) {
    IslandHeightfield::add_pads(spec);
    IslandHeightfield h = IslandHeightfield::layout(spec);
    h.fill(IslandGround::from(spec), &pool, threads);
    d = (d ^ h.digest()) * 1099511628211ull;
    d = (d ^ json_hash(spec)) * 1099511628211ull;
  }
  return d;
}

TEST(IslandDeterminism, DigestKeptAndTheSameOnAnyThreadCount) {
  HexKit::warm();
  CustomKit::material();
  uint64_t one = all_digest(0);
  EXPECT_EQ(all_digest(1), one);
  EXPECT_EQ(all_digest(2), one);
  EXPECT_EQ(all_digest(8), one);
  EXPECT_EQ(one, 0xf3320dc24d3d52d2ull) << std::hex << one;
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// The sea chart's rectangle holds every island with all the land it can reach.
TEST(IslandChart, DataCoversEveryIsland) {
  auto text = Paths::read_text(Paths::res("data/sea_chart.json"));
  ASSERT_TRUE(text);
  Json c = json_parse(*text);
  double x = jnum(c, "x"), z = jnum(c, "z"), size = jnum(c, "size");
  for (const auto& spec : Kingdoms::specs()) {
    IslandHeightfield h = IslandHeightfield::layout(spec);
    double px = jas_num(spec["pos"][0]), pz = jas_num(spec["pos"][2]);
    EXPECT_GE(px - h.reach, x) << jstr(spec, "id");
    EXPECT_GE(pz - h.reach, z) << jstr(spec, "id");
    EXPECT_LE(px + h.reach, x + size) << jstr(spec, "id");
    EXPECT_LE(pz + h.reach, z + size) << jstr(spec, "id");
  }
}

// An edited model: its terrain meshes give the heights inside their bounds, its nodes named after
// kit pieces are kept (trailing digits and dots cut, the A trees mapped to the B ones); fewer than
// three terrain triangles leave the island analytic and drop its pieces; a damaged file is one line
// naming the island.
SceneDesc edit_scene(int quads) {
  SceneDesc s;
  MeshArrays a;
  for (int q = 0; q < quads; ++q) {
    float x = -10.0f + 20.0f * q;
    uint32_t b = uint32_t(a.positions.size());
    a.positions.insert(a.positions.end(), {Vec3(x, 2, -10), Vec3(x, 2, 10), Vec3(x + 20, 2, 10), Vec3(x + 20, 2, -10)});
    a.normals.insert(a.normals.end(), 4, Vec3(0, 1, 0));
    a.indices.insert(a.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  }
  if (quads == 0) {
    a.positions = {Vec3(0, 2, 0), Vec3(0, 2, 1), Vec3(1, 2, 1)};
    a.normals.assign(3, Vec3(0, 1, 0));
    a.indices = {0, 1, 2};
  }
  MeshData m;
  m.add_surface(a);
  s.meshes.push_back(m);
  SceneNodeDesc root;
  root.name = "Island";
  SceneNodeDesc terrain;
  terrain.name = "Terrain_main";
  terrain.mesh = 0;
  terrain.parent = 0;
  SceneNodeDesc barrel;
  barrel.name = "barrel.003";
  barrel.parent = 0;
  barrel.transform.origin = Vec3(3, 2, 4);
  SceneNodeDesc tree;
  tree.name = "tree_single_A2";
  tree.parent = 0;
  SceneNodeDesc junk;
  junk.name = "Empty";
  junk.parent = 0;
  s.nodes = {root, terrain, barrel, tree, junk};
  s.nodes[0].children = {1, 2, 3, 4};
  s.roots = {0};
  return s;
}

TEST(IslandEditedModel, HeightsPiecesAndFallbacks) {
  HexKit::warm();
  IslandEdit e = IslandEdit::from_scene(edit_scene(2));
  ASSERT_TRUE(e.edited);
  EXPECT_DOUBLE_EQ(e.height(0, 0), 2.0);
  EXPECT_DOUBLE_EQ(e.height(29.5, -9.5), 2.0);
  EXPECT_TRUE(std::isnan(e.height(0, 40)));
  std::vector<std::string> names;
  for (const auto& p : e.pieces) names.push_back(p.first);
  if (HexKit::has("barrel")) {
    EXPECT_NE(std::find(names.begin(), names.end(), "barrel"), names.end());
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "tree_single_B"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Empty"), names.end());
  // One triangle: analytic, no pieces.
  IslandEdit thin = IslandEdit::from_scene(edit_scene(0));
  EXPECT_FALSE(thin.edited);
  EXPECT_TRUE(thin.pieces.empty());
  // The heightfield takes the model's heights inside its bounds grown by 3 m, the ground elsewhere.
  IslandSpec s = round_island();
  IslandGround g = IslandGround::from(s);
  IslandHeightfield h = IslandHeightfield::layout(s, true);
  EXPECT_DOUBLE_EQ(h.cell, IslandTerrain::CELL);
  h.fill(g, nullptr, 0, &e);
  IslandHeightfield plain = IslandHeightfield::layout(s, true);
  plain.fill(g);
  for (int j = 0; j < h.nz; ++j)
    for (int i = 0; i < h.nx; ++i) {
      double x = h.x_of(i), z = h.z_of(j);
      bool inside = x > -10 && x < 30 && z > -10 && z < 10;
      bool outside = x < -14 || x > 34 || z < -14 || z > 14;
      if (inside) {
        ASSERT_FLOAT_EQ(h.at(i, j), 2.0f) << x << "," << z;
      }
      if (outside) {
        ASSERT_EQ(h.at(i, j), plain.at(i, j)) << x << "," << z;
      }
    }
  // A damaged model file: one line naming the island, and the analytic ground.
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vt_islands_edit_" + std::to_string(::getpid()));
  fs::create_directories(dir / "art" / "islands");
  std::ofstream(dir / "art" / "islands" / "wrecked_isle.glb") << "glTF but not really";
  ::setenv("VANTORRA_RES_DIR", dir.c_str(), 1);
  Paths::reset();
  Warnings w;
  IslandEdit bad = IslandEdit::load("wrecked_isle");
  ::unsetenv("VANTORRA_RES_DIR");
  Paths::reset();
  fs::remove_all(dir);
  EXPECT_FALSE(bad.edited);
  EXPECT_EQ(w.with("KingdomIsland: wrecked_isle:"), 1);
}

}  // namespace
}  // namespace vt
