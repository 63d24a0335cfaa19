/*
 * Computes the cove's ground as one height formula and turns it into drawn surfaces and collision
 * triangles. ground_y is the source: surfaces and collision_faces sample it on 1 m grids and split
 * their cells the same way, so feet and picture agree. When an art model is loaded, ground_at
 * reads heights from its triangles instead, through the bucket index load_art fills, so load_art
 * has to run before heights are asked for. All of this is in cove coordinates, which frame ties to
 * the world.
 */
#include "world/islands/near/cove_terrain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/paths.h"

#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "player/spawn_guard.h"
#include "player/monke_player.h"
#include "world/hub/hub_map.h"
#include "world/islands/near/rope_bridge.h"
#include "world/islands/terrain.h"
#include "world/islands/near/sandbars.h"

namespace vt {

namespace {

float smoothstep(float e0, float e1, float v) { return float(IslandTerrain::smoothstep(e0, e1, v)); }

float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

TimmyIsland::TimmyIsland(std::string name) : Node3D(std::move(name)) {}

// The small terrain functions are the kingdom islands' own: one rule for every island's ground.
float TimmyIsland::_lumps(float x, float z) { return float(IslandTerrain::lumps(x, z)); }

float TimmyIsland::_smax(float a, float b, float k) { return float(IslandTerrain::smax(a, b, k)); }

float TimmyIsland::_shelf(float d, float top, float k) { return float(IslandTerrain::shelf(d, top, k)); }

float TimmyIsland::_rect(float x, float z, const Rect& r, float round) {
  return float(IslandTerrain::rect(x, z, r.x, r.z, r.w, r.d, round));
}

// Builds the height in layers, so the order matters: the landforms are each merged by a maximum,
// then the beach cut and the house pad override them, and the border limit comes last so nothing
// can stand above it.
float TimmyIsland::ground_y(float x, float z) {
  // The beach mound.
  const float a = std::atan2(z - 4.0f, x);
  // The shoreline radius wobbles with the angle by at most 13 percent, between 21.75 and 28.25 m.
  // At q = 1 the mound crosses height 0.
  const float rr = 25.0f * (1.0f + 0.08f * std::sin(3.0f * a + 0.6f) + 0.05f * std::sin(5.0f * a + 2.0f));
  const float q = std::hypot(x, z - 4.0f) / rr;
  float h = std::max(BEACH * (1.0f - q * q), -3.0f);
  // The lower terrace.
  const float d1 = _rect(x, z, {-18.0f, -18.0f, 32.0f, 15.0f});
  const float east = smoothstep(10.0f, 15.0f, x);
  const float west = (1.0f - smoothstep(-10.0f, -7.0f, x)) * smoothstep(-6.0f, -2.0f, z);
  const float k1 = lerp(lerp(STEEP, GENTLE, west), GENTLE, east);
  // The roughness is zero where d1 is zero or less and reaches full strength 3 m out, so the
  // terrace top stays level.
  const float rough = std::clamp(d1, 0.0f, 3.0f) / 3.0f * _lumps(x, z) * (0.35f + 0.5f * east);
  h = _smax(h, _shelf(d1, T1, k1) + rough, 1.2f);
  // The upper terrace (the lumps' arguments swapped on purpose: another pattern).
  const float d2 = _rect(x, z, {-18.0f, -18.0f, 15.0f, 10.0f});
  const float k2 = lerp(1.05f, STEEP, smoothstep(-7.0f, -4.0f, x));
  h = _smax(h, _shelf(d2, T2, k2) + std::clamp(d2, 0.0f, 3.0f) / 3.0f * _lumps(z, x) * 0.4f, 0.8f);
  // The back ridge.
  const float dz = std::max(std::abs(z + 16.0f) - 2.0f, 0.0f);
  const float dx = std::max(x - 11.0f, 0.0f) + std::max(-18.0f - x, 0.0f);
  // The crest runs down from T2 at x = -3 to T1 at x = 11 (15 - 0.5 * 14 = 8), held level beyond
  // both. Outside the ridge's rectangle it drops 2.3 m per metre.
  const float up = std::clamp(T2 - 0.5f * (x + 3.0f), T1, T2) - STEEP * std::hypot(dx, dz);
  h = std::max(h, up);
  // The knoll.
  const float kn = std::min(PEAK - 0.5f * std::hypot(x + 16.0f, z + 16.5f), _shelf(d2 + 1.5f, T2 + 3.5f, 4.0f));
  h = std::max(h, kn);
  // The sea stack.
  h = _smax(h, _shelf(_rect(x, z, {-18.0f, 2.0f, 5.0f, 5.0f}, 1.5f), STACK, 3.2f), 0.6f);
  // The beach cut.
  if (x > 0.0f && x < 3.0f && z > -6.0f && z < 0.5f) h = std::min(h, BEACH);
  // The house pad.
  const float dp = _rect(x, z, {-8.2f, 9.3f, 5.0f, 5.0f}, 1.0f);
  // Blends rather than taking a maximum, so the pad can lower the ground as well as raise it:
  // exactly PAD where dp is zero or less, untouched ground from 2 m out.
  if (dp < 2.0f) h = lerp(PAD, h, smoothstep(0.0f, 2.0f, dp));
  // The border: down to the sea floor at the grid's edge.
  const float bd = std::min({x - GRID_X, GRID_X + GRID_W - x, z - GRID_Z, GRID_Z + GRID_D - z});
  // The limit rises 1.6 m per metre inward: -3 at the edge, 5 at 5 m in. Beyond the grid bd is
  // negative and counts as 0, which keeps the sea floor there.
  return std::min(h, -3.0f + 1.6f * std::max(bd, 0.0f));
}

// Without art the limit `below` plays no part. With art, one bucket lookup is enough, because
// load_art lists a triangle in every bucket its bounding box touches.
float TimmyIsland::ground_at(float x, float z, float below) const {
  if (!art.on()) return ground_y(x, z);
  auto it = _tri_grid.find({int(std::floor(x / BUCKET)), int(std::floor(z / BUCKET))});
  float best = -std::numeric_limits<float>::infinity();
  if (it != _tri_grid.end())
    for (size_t t : it->second) {
      const Vec3 &a = art.faces[t], &b = art.faces[t + 1], &c = art.faces[t + 2];
      // Barycentric weights in the x-z plane, in doubles to keep thin triangles accurate. The sign
      // of den cancels in the divisions, so either winding works.
      const double den = (double(b.z) - c.z) * (double(a.x) - c.x) + (double(c.x) - b.x) * (double(a.z) - c.z);
      if (std::abs(den) < 1e-9) continue;  // edge-on from above
      const double w0 = ((double(b.z) - c.z) * (x - c.x) + (double(c.x) - b.x) * (z - c.z)) / den;
      const double w1 = ((double(c.z) - a.z) * (x - c.x) + (double(a.x) - c.x) * (z - c.z)) / den;
      const double w2 = 1.0 - w0 - w1;
      // The small tolerance keeps a point on a shared edge from slipping between both triangles.
      if (w0 < -1e-6 || w1 < -1e-6 || w2 < -1e-6) continue;
      const float y = float(w0 * a.y + w1 * b.y + w2 * c.y);
      // Surfaces higher than `below` are passed over, so a caller can ask for the ground beneath
      // an overhang.
      if (y <= below) best = std::max(best, y);
    }
  return std::isfinite(best) ? best : SEA_FLOOR;
}

Vec3 TimmyIsland::anchor(const std::string& name, const Vec3& fallback) const {
  auto it = art.anchors.find(name);
  return it != art.anchors.end() ? it->second : fallback;
}

void TimmyIsland::load_art(const std::string& path) {
  art = CoveArt::load(path.empty() ? Paths::res(CoveArt::PATH) : path);
  // The index holds positions in art.faces, so entries from an earlier model must go before the
  // new one is indexed.
  _tri_grid.clear();
  if (!art.on()) return;
  for (size_t t = 0; t + 2 < art.faces.size(); t += 3) {
    const Vec3 &a = art.faces[t], &b = art.faces[t + 1], &c = art.faces[t + 2];
    // Rounds down with floor, as ground_at does, because a plain cast would merge the buckets on
    // both sides of zero. A triangle from x = 1.5 to 4.5 goes into buckets 0 to 2.
    const int i0 = int(std::floor(std::min({a.x, b.x, c.x}) / BUCKET)), i1 = int(std::floor(std::max({a.x, b.x, c.x}) / BUCKET));
    const int j0 = int(std::floor(std::min({a.z, b.z, c.z}) / BUCKET)), j1 = int(std::floor(std::max({a.z, b.z, c.z}) / BUCKET));
    for (int i = i0; i <= i1; ++i)
      for (int j = j0; j <= j1; ++j) _tri_grid[{i, j}].push_back(t);
  }
}

Transform3D TimmyIsland::frame() {
  Transform3D xf;
  xf.basis = Basis::from_axis_angle(Vec3(0, 1, 0), YAW);
  xf.origin = POS;
  return xf;
}

Vec3 TimmyIsland::to_world(const Vec3& cove) { return frame().xform(cove); }

Vec3 TimmyIsland::to_cove(const Vec3& world) { return frame().affine_inverse().xform(world); }

std::map<std::string, MeshArrays> TimmyIsland::surfaces() {
  const int ni = int(GRID_W / CELL), nj = int(GRID_D / CELL);  // cells; points are one more
  // Clamped indices let normal ask for neighbours outside the grid; they repeat the edge height.
  auto hs = [&](int i, int j) {
    i = std::clamp(i, 0, ni), j = std::clamp(j, 0, nj);
    return ground_y(GRID_X + float(i) * CELL, GRID_Z + float(j) * CELL);
  };
  auto point = [&](int i, int j) { return Vec3(GRID_X + float(i) * CELL, hs(i, j), GRID_Z + float(j) * CELL); };
  auto normal = [&](int i, int j) {
    // Central differences: ground rising 1 m per metre in x gives (-2, 2, 0), which normalizes to
    // a 45 degree lean away from the climb.
    return safe_normalize(Vec3(hs(i - 1, j) - hs(i + 1, j), 2.0f * CELL, hs(i, j - 1) - hs(i, j + 1)), Vec3(0, 1, 0));
  };
  std::map<std::string, MeshArrays> out;
  // Vertices are shared within a kind only. Where two kinds meet, the grid point is stored once in
  // each, with the same position and normal, so no lighting seam shows.
  std::map<std::string, std::map<int, uint32_t>> shared;
  for (const char* k : {"sand", "grass", "rock"}) out[k].name = k;
  auto vertex = [&](const std::string& kind, int i, int j) {
    auto& idx = shared[kind];
    const int g = j * (ni + 1) + i;
    auto it = idx.find(g);
    if (it != idx.end()) return it->second;
    MeshArrays& a = out[kind];
    const uint32_t v = uint32_t(a.positions.size());
    a.positions.push_back(point(i, j));
    a.normals.push_back(normal(i, j));
    idx[g] = v;
    return v;
  };
  for (int j = 0; j < nj; ++j)
    for (int i = 0; i < ni; ++i) {
      const std::array<std::pair<int, int>, 4> c{{{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}}};
      // Alternates the diagonal like a checkerboard, so slopes show no grain in one direction.
      // collision_faces has to use the same rule.
      const bool even = (i + j) % 2 == 0;
      const std::array<std::array<int, 3>, 2> tris = even ? std::array<std::array<int, 3>, 2>{{{0, 1, 2}, {0, 2, 3}}}
                                                          : std::array<std::array<int, 3>, 2>{{{0, 1, 3}, {1, 2, 3}}};
      for (const auto& t : tris) {
        Vec3 p[3], n(0.0f);
        bool under = true;
        for (int k = 0; k < 3; ++k) {
          p[k] = point(c[size_t(t[size_t(k)])].first, c[size_t(t[size_t(k)])].second);
          n += normal(c[size_t(t[size_t(k)])].first, c[size_t(t[size_t(k)])].second);
          under = under && p[k].y < -2.99f;
        }
        if (under) continue;
        n = safe_normalize(n, Vec3(0, 1, 0));
        const Vec3 m = (p[0] + p[1] + p[2]) / 3.0f;
        // Steepness decides first: a slope of 2.3 gives n.y of about 0.40 and becomes rock, one of
        // 0.5 gives 0.89. Gentler ground is sand up to about 2.15 m, with the lumps making that
        // line uneven.
        const char* kind = n.y > 0.62f ? (m.y < BEACH + 0.35f + 0.25f * _lumps(m.x, m.z) ? "sand" : "grass") : "rock";
        // Wound so the faces look up and out (counter-clockwise seen from above is i, then j).
        uint32_t v[3];
        for (int k = 0; k < 3; ++k) v[k] = vertex(kind, c[size_t(t[size_t(k)])].first, c[size_t(t[size_t(k)])].second);
        MeshArrays& a = out[kind];
        a.indices.push_back(v[0]);
        a.indices.push_back(v[2]);
        a.indices.push_back(v[1]);
      }
    }
  return out;
}

std::vector<Vec3> TimmyIsland::collision_faces() {
  std::vector<Vec3> out;
  // The collision area reaches z = 40, 4 m past the height grid, and that strip is flat sea floor.
  auto at = [](float x, float z) { return Vec3(x, z > GRID_Z + GRID_D ? SEA_FLOOR : ground_y(x, z), z); };
  for (int zi = int(COL_Z); zi < int(COL_Z + COL_D); ++zi)
    for (int xi = int(COL_X); xi < int(COL_X + COL_W); ++xi) {
      const float x = float(xi), z = float(zi);
      const Vec3 c[4] = {at(x, z), at(x + 1, z), at(x + 1, z + 1), at(x, z + 1)};
      // Adding 32 turns coordinates into the cell indices of surfaces, so both pick the same
      // diagonal.
      const bool even = ((xi + 32) + (zi + 32)) % 2 == 0;
      const int t[2][3] = {{0, 1, 2}, {0, 2, 3}}, u[2][3] = {{0, 1, 3}, {1, 2, 3}};
      for (const auto& tri : even ? t : u) {
        out.push_back(c[tri[0]]);
        out.push_back(c[tri[2]]);
        out.push_back(c[tri[1]]);
      }
    }
  return out;
}

void TimmyIsland::enter_tree() {
  Node3D::enter_tree();
  // Children are placed in cove coordinates and reach their world places through this transform.
  set_transform(frame());
}

}  // namespace vt
