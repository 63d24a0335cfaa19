// Walkways from the generated harbour kit: roads draped on a heightfield, cut against each other and
// skirted without gaps; boardwalks and docks laid from the kit's pieces with their deck boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine/core/log.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/kit/custom_kit.h"
#include "world/kit/custom_paths.h"

namespace vt {
namespace {

class WalkwaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CustomKit::use_kit(CustomKit::KIT_PATH);
    CustomPaths::reset();
    CustomPaths::warm();
  }
};

// A rolling heightfield of 1 m cells.
WalkGrid rolling(float x0 = -16, float z0 = -16, int n = 33) {
  WalkGrid g;
  g.x0 = x0, g.z0 = z0, g.cell = 1.0f, g.nx = n, g.nz = n;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) g.hs.push_back(0.4f * std::sin(float(i) * 0.7f) + 0.3f * std::cos(float(j) * 0.45f) + 0.05f * float(i));
  return g;
}

WalkwaySpec road(std::vector<Vec2> pts, float w = 2.6f) {
  WalkwaySpec s;
  s.pts = std::move(pts);
  s.w = w;
  return s;
}

bool is_bevel(const WalkwayBuild& r, size_t i) { return r.uv2[i].y == 0.5f; }
int layer(const WalkwayBuild& r, size_t i) { return int(std::lround(r.uv2[i].x)); }

bool in_tri(const Vec2& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  auto cr = [](const Vec2& o, const Vec2& u, const Vec2& v) { return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x); };
  Vec2 A(a.x, a.z), B(b.x, b.z), C(c.x, c.z);
  float d1 = cr(A, B, p), d2 = cr(B, C, p), d3 = cr(C, A, p);
  return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

// Triangles of the record (draped faces or bevel) that cover a point seen from above.
std::vector<size_t> covering(const WalkwayBuild& r, const Vec2& p, bool bevel) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 2 < r.v.size(); i += 3)
    if (is_bevel(r, i) == bevel && in_tri(p, r.v[i], r.v[i + 1], r.v[i + 2])) out.push_back(i);
  return out;
}

TEST_F(WalkwaysTest, WidthsGrowWithTheField) {
  const std::vector<std::array<float, 3>> cases = {{2.6f, 0.65f, 1.95f}, {3.0f, 0.7185f, 2.2185f}, {4.0f, 0.8788f, 2.8788f}, {1.8f, 0.65f, 1.55f}};
  for (const auto& [w, kerb, half] : cases) {
    EXPECT_NEAR(CustomPaths::kerb_w(w), kerb, 1e-4);
    EXPECT_NEAR(CustomPaths::half_w(w), half, 1e-4);
  }
}

// A straight capped road: kerbs round a field from 0.65 to 9.35, every draped face exactly eps
// above the grid's triangles (across diagonals too), the ground untouched by anything but bevels.
TEST_F(WalkwaysTest, StraightRoadDrapesExactly) {
  WalkGrid g = rolling();
  WalkwayOptions opt;
  opt.grid = &g;
  WalkwayBuild r = CustomPaths::build({road({{-4.3f, 0.2f}, {5.7f, 0.2f}})}, {}, opt);
  ASSERT_GT(r.tris(), 100u);
  Vec2 field_lo(1e9f), field_hi(-1e9f);
  float widest = 0;
  const int cobble = CustomKit::layer_of("cobble");
  for (size_t i = 0; i < r.v.size(); ++i) {
    if (is_bevel(r, i)) continue;
    ASSERT_NEAR(r.v[i].y, CustomPaths::ground_at(g, r.v[i].x, r.v[i].z) + 0.025f, 1e-4);
    widest = std::max(widest, std::fabs(r.v[i].z - 0.2f));
    if (layer(r, i) == cobble) field_lo = glm::min(field_lo, Vec2(r.v[i].x, r.v[i].z)), field_hi = glm::max(field_hi, Vec2(r.v[i].x, r.v[i].z));
    EXPECT_GT(r.n[i].y, 0.0f);
  }
  EXPECT_NEAR(field_lo.x, -4.3f + 0.65f, 0.01f);
  EXPECT_NEAR(field_hi.x, 5.7f - 0.65f, 0.01f);
  EXPECT_NEAR(field_hi.y - 0.2f, 1.3f, 0.01f);
  EXPECT_NEAR(widest, 1.95f, 0.01f);
  // The draped road faces carry world coordinates of their layer's density.
  for (size_t i = 0; i < r.v.size(); i += 3)
    if (!is_bevel(r, i) && layer(r, i) == cobble && r.n[i].y > 0.7f) {
      EXPECT_NEAR(r.uv[i].x, r.v[i].x * 0.229f, 1e-4);
      break;
    }
}

TEST_F(WalkwaysTest, ShortAndCollapsedRoads) {
  WalkGrid g = rolling();
  WalkwayOptions opt;
  opt.grid = &g;
  WalkwayBuild shorty = CustomPaths::build({road({{0, 0}, {2.0f, 0}})}, {}, opt);
  float widest = 0;
  for (size_t i = 0; i < shorty.v.size(); ++i)
    if (!is_bevel(shorty, i) && std::fabs(shorty.v[i].x - 1.0f) < 0.3f) widest = std::max(widest, std::fabs(shorty.v[i].z));
  EXPECT_NEAR(widest, 1.703f, 0.02f);
  struct Case {
    std::vector<Vec2> pts;
  };
  for (const Case& c : {Case{{{0, 0}, {1.7f, 0}}}, Case{{{0, 0}, {0.03f, 0.02f}, {0.04f, 0}}}, Case{{{3, 3}}}})
    EXPECT_EQ(CustomPaths::build({road(c.pts)}, {}, opt).tris(), 0u);
  WalkwaySpec other = road({{0, 0}, {5, 0}});
  other.kind = "gravel";
  EXPECT_EQ(CustomPaths::build({other}, {}, opt).tris(), 0u);
}

TEST_F(WalkwaysTest, CornersRoundToFit) {
  struct Case {
    float leg, radius;
  };
  for (const Case& c : {Case{10.0f, 3.55f}, Case{4.0f, 1.8f}}) {
    std::vector<Vec2> pts, line;
    std::vector<float> d;
    CustomPaths::_centre({{0, 0}, {c.leg, 0}, {c.leg, c.leg}}, 2.6f, 0.0f, line, d);
    float nearest = 1e9f;
    for (const Vec2& p : line) nearest = std::min(nearest, glm::length(p - Vec2(c.leg, 0)));
    EXPECT_NEAR(nearest, c.radius * (std::sqrt(2.0f) - 1.0f), 0.01f);
    for (size_t i = 1; i < d.size(); ++i) EXPECT_LE(d[i] - d[i - 1], 0.2501f);
  }
}

// Two crossing roads: the first road's field runs through, the second's kerbs and field are cut
// where the first lies, nothing overlaps, and every face edge has road or bevel right outside it.
TEST_F(WalkwaysTest, CrossingRoadsCutAndSkirtWithoutGaps) {
  WalkGrid g = rolling();
  WalkwayOptions opt;
  opt.grid = &g;
  WalkwayBuild r = CustomPaths::build({road({{-9, 0.3f}, {9, 0.3f}}), road({{0.4f, -9}, {0.4f, 9}})}, {}, opt);
  ASSERT_GT(r.tris(), 200u);
  const int cobble = CustomKit::layer_of("cobble"), tile = CustomKit::layer_of("tile");
  struct Probe {
    Vec2 at;
    int layer;
  };
  // The crossing's middle, the first road's field where the second's kerb would be, the second
  // road's field where the first's kerb would be, and a kerb away from the crossing.
  for (const Probe& p : {Probe{{0.4f, 0.3f}, cobble}, Probe{{0.4f + 1.6f, 0.3f}, cobble}, Probe{{0.4f, 0.3f + 1.6f}, cobble},
                         Probe{{6.0f, 0.3f + 1.6f}, tile}}) {
    auto hits = covering(r, p.at + Vec2(0.0137f, 0.0213f), false);  // off any grid or strip line
    ASSERT_EQ(hits.size(), 1u) << p.at.x << ", " << p.at.y;
    EXPECT_EQ(layer(r, hits[0]), p.layer);
  }
  // No bevel inside the crossing's outline.
  EXPECT_TRUE(covering(r, Vec2(0.4f + 1.9f, 0.3f + 1.0f), true).empty());
  // No gaps: just outside every draped edge lies another draped face or the bevel.
  std::map<std::pair<int, int>, std::vector<size_t>> cells;
  for (size_t i = 0; i + 2 < r.v.size(); i += 3) {
    Vec3 lo = glm::min(glm::min(r.v[i], r.v[i + 1]), r.v[i + 2]), hi = glm::max(glm::max(r.v[i], r.v[i + 1]), r.v[i + 2]);
    for (int cz = int(std::floor(lo.z)); cz <= int(std::floor(hi.z)); ++cz)
      for (int cx = int(std::floor(lo.x)); cx <= int(std::floor(hi.x)); ++cx) cells[{cx, cz}].push_back(i);
  }
  int gaps = 0, edges = 0;
  for (size_t i = 0; i + 2 < r.v.size(); i += 3) {
    if (is_bevel(r, i)) continue;
    for (int e = 0; e < 3; ++e) {
      Vec3 a = r.v[i + size_t(e)], b = r.v[i + size_t((e + 1) % 3)], c = r.v[i + size_t((e + 2) % 3)];
      Vec2 d = glm::normalize(Vec2(b.x - a.x, b.z - a.z)), n(d.y, -d.x);
      Vec2 mid((a.x + b.x) / 2, (a.z + b.z) / 2);
      if (glm::dot(n, Vec2(c.x, c.z) - mid) > 0) n = -n;
      Vec2 out = mid + n * 0.02f;
      // Bevel bands meet at the outline's corners with a sliver between them by design; probe the
      // edges, not the corners.
      bool corner = false;
      for (size_t t : cells[{int(std::floor(out.x)), int(std::floor(out.y))}])
        for (size_t k = 0; k < 3 && is_bevel(r, t); ++k) corner = corner || glm::length(Vec2(r.v[t + k].x, r.v[t + k].z) - mid) < 0.04f;
      if (corner) continue;
      ++edges;
      bool covered = false;
      for (size_t t : cells[{int(std::floor(out.x)), int(std::floor(out.y))}])
        if (t != i && in_tri(out, r.v[t], r.v[t + 1], r.v[t + 2])) covered = true;
      gaps += !covered;
    }
  }
  EXPECT_GT(edges, 400);
  EXPECT_EQ(gaps, 0);
}

// Boardwalks and docks: stretched straights, corners, stairs and the dock's end, with the deck
// boxes' tops at the deck and the legs pushed into the ground.
TEST_F(WalkwaysTest, BoardwalksAndDocks) {
  auto flat = [](float h) { return CustomPaths::Ground([h](float, float) { return h; }); };
  {
    WalkwaySpec s;
    s.kind = "boardwalk";
    s.pts = {{0, 0}, {5, 0}};
    WalkwayBuild r = CustomPaths::build({s}, flat(0.0f));
    ASSERT_EQ(r.boxes.size(), 3u);
    for (const auto& b : r.boxes) {
      EXPECT_NEAR(b.size.z, 5.0f / 3.0f, 1e-4);
      EXPECT_NEAR(b.size.x, 1.6f, 1e-4);
      EXPECT_NEAR(b.xf.origin.y + b.size.y / 2, 0.45f, 1e-4);
      EXPECT_EQ(b.kind, "wood");
    }
    float lo = 1e9f, hi = -1e9f, low = 1e9f;
    for (const Vec3& v : r.v) lo = std::min(lo, v.x), hi = std::max(hi, v.x), low = std::min(low, v.y);
    EXPECT_LT(lo, -1.5f);  // stairs at both ends
    EXPECT_GT(hi, 6.5f);
    EXPECT_NEAR(low, -0.3f, 1e-4);
  }
  {
    // Over a bump the decks step piece by piece and every foot reaches 0.3 below the ground.
    auto bump = CustomPaths::Ground([](float x, float) { return 0.5f * std::exp(-(x - 3) * (x - 3)); });
    WalkwaySpec s;
    s.kind = "boardwalk";
    s.pts = {{0, 0}, {6, 0}, {6, 4}};
    WalkwayBuild r = CustomPaths::build({s}, bump);
    EXPECT_EQ(r.boxes.size(), 3u + 1u + 2u);  // 3 straights, the corner, 2 straights
    std::set<int> heights;
    for (const auto& b : r.boxes) heights.insert(int(std::lround(b.xf.origin.y * 1000)));
    EXPECT_GT(heights.size(), 1u);
    int feet = 0;
    for (size_t i = 0; i < r.v.size(); ++i)
      if (r.uv2[i].y > 0.5f) {
        ++feet;
        // The ground is asked per 1/8 m key, so allow the bump's change over one key.
        EXPECT_LE(r.v[i].y, bump(r.v[i].x, r.v[i].z) - 0.3f + 0.03f);
      }
    EXPECT_GT(feet, 0);
  }
  struct Dock {
    float ground, deck;
  };
  for (const Dock& c : {Dock{-2.0f, 0.7f}, Dock{1.0f, 1.7f}}) {
    WalkwaySpec s;
    s.kind = "dock";
    s.pts = {{0, 0}, {10, 0}};
    WalkwayBuild r = CustomPaths::build({s}, flat(c.ground));
    ASSERT_EQ(r.boxes.size(), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(r.boxes[i].size.z, 1.65f, 1e-4);
    EXPECT_NEAR(r.boxes[4].xf.origin.x, 8.3f, 1e-4);
    EXPECT_NEAR(r.boxes[4].size.x, 3.4f, 1e-4);
    for (const auto& b : r.boxes) EXPECT_NEAR(b.xf.origin.y + b.size.y / 2, c.deck, 1e-4);
    auto node = CustomPaths::make(r, "Walkways");
    auto* body = dynamic_cast<StaticBody3D*>(node->find_child("Body_wood", false));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->get_meta<std::string>("surface"), "wood");
    EXPECT_EQ(body->child_count(), 5u);
  }
  {
    // A middle segment too short for straights still gets its corner.
    WalkwaySpec s;
    s.kind = "dock";
    s.pts = {{0, 0}, {6, 0}, {6, 2.5f}, {12, 2.5f}};
    WalkwayBuild r = CustomPaths::build({s}, flat(0.0f));
    int corners = 0;
    for (const auto& b : r.boxes) corners += std::fabs(b.size.z - 2.6f) < 1e-4 && std::fabs(b.size.x - 2.6f) < 1e-4;
    EXPECT_EQ(corners, 2);
  }
}

// Without the kit nothing is drawn, and no deck box stands where nothing is drawn; roads go grey.
TEST_F(WalkwaysTest, MissingKitLeavesNoInvisibleDeck) {
  set_log_sink([](LogLevel, const std::string&) {});
  CustomKit::use_kit("/nonexistent/custom_kit.glb");
  CustomPaths::reset();
  CustomPaths::warm();
  WalkwaySpec s;
  s.kind = "dock";
  s.pts = {{0, 0}, {10, 0}};
  WalkwayBuild r = CustomPaths::build({s}, [](float, float) { return 0.0f; });
  EXPECT_EQ(r.tris(), 0u);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(CustomPaths::make(r)->child_count(), 0u);
  WalkGrid g = rolling();
  WalkwayOptions opt;
  opt.grid = &g;
  WalkwayBuild roadr = CustomPaths::build({road({{0, 0}, {6, 0}})}, {}, opt);
  ASSERT_GT(roadr.tris(), 0u);
  EXPECT_EQ(roadr.c[0].r, 0.9f);
  set_log_sink(nullptr);
  CustomKit::use_kit(CustomKit::KIT_PATH);
  CustomPaths::reset();
}

// After the warm-up a worker builds the same record as the main thread; make gives one mesh.
TEST_F(WalkwaysTest, WorkerBuildsAfterWarmUp) {
  WalkGrid g = rolling();
  WalkwayOptions opt;
  opt.grid = &g;
  opt.view = 90.0f;
  std::vector<WalkwaySpec> specs = {road({{-8, -3}, {0, 2}, {8, -2}}), road({{-2, -9}, {1, 9}}, 3.0f)};
  WalkwaySpec bw;
  bw.kind = "boardwalk";
  bw.pts = {{-10, 10}, {-2, 12}};
  specs.push_back(bw);
  auto ground = CustomPaths::Ground([&g](float x, float z) { return CustomPaths::ground_at(g, x, z); });
  WalkwayBuild here = CustomPaths::build(specs, ground, opt);
  WalkwayBuild there[2];
  std::thread t0([&] { there[0] = CustomPaths::build(specs, ground, opt); });
  std::thread t1([&] { there[1] = CustomPaths::build(specs, ground, opt); });
  t0.join();
  t1.join();
  for (const WalkwayBuild& t : there) {
    EXPECT_EQ(t.v, here.v);
    EXPECT_EQ(t.boxes.size(), here.boxes.size());
  }
  auto node = CustomPaths::make(here, "Walkways", opt);
  auto* mi = dynamic_cast<MeshInstance3D*>(node->find_child("Mesh", false));
  ASSERT_TRUE(mi && mi->mesh());
  EXPECT_EQ(mi->mesh()->surface_count(), 1);
  EXPECT_EQ(mi->mesh()->surface_material(0), CustomKit::material());
  EXPECT_EQ(mi->visibility_range_end(), 90.0f);
  EXPECT_EQ(mi->gi_mode(), GeometryInstance3D::GIMode::DISABLED);
  EXPECT_EQ(node->find_child("Body_wood", false)->child_count(), there[0].boxes.size());
  // With view 0 the mesh has no draw limit.
  auto unlimited = CustomPaths::make(there[0], "Walkways", WalkwayOptions());
  EXPECT_EQ(dynamic_cast<MeshInstance3D*>(unlimited->find_child("Mesh", false))->visibility_range_end(), 0.0f);
}

}  // namespace
}  // namespace vt
