// What stands on Cliff Cove's ground: the layout (rocks and woodwork), the one mesh with its blend
// and underwater base, the bodies, the houses, palms and chests, the far proxy, the grass and the
// near and hidden switch.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/worker_pool.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/settings.h"
#include "player/monke_player.h"
#include "player/spawn_guard.h"
#include "world/fruit/fruit.h"
#include "world/hub/ground_blend_map.h"
#include "world/hub/hub_map.h"
#include "world/islands/near/cove_terrain.h"
#include "world/islands/near/rope_bridge.h"
#include "world/islands/near/sandbars.h"
#include "world/islands/near/timmy.h"
#include "world/islands/surface.h"
#include "world/kit/kit_builder.h"
#include "world/look/look.h"
#include "world/lod/island_lod.h"
#include "world/loot/chest.h"
#include "world/nature/grass_field.h"
#include "world/town/npc.h"
#include "world/trees/chop_tree.h"
#include "world/trees/tree_gen.h"

namespace vt {

const std::array<TimmyIsland::Rock, TimmyIsland::ROCKS> TimmyIsland::ROCK_TABLE{{
    {{1.5f, 6.8f, -4.4f}, {4.8f, 5.6f, 6.6f}, 0.0f, 1.0f},
    {{-4.6f, 2.4f, 2.2f}, {3.4f, 2.6f, 2.4f}, 0.4f, 2.0f},
    {{12.5f, 2.2f, 1.5f}, {2.2f, 1.6f, 1.8f}, -0.6f, 3.0f},
    {{-22.0f, 1.0f, 4.0f}, {2.6f, 2.0f, 2.2f}, 0.9f, 4.0f},
    {{-12.0f, 2.4f, 10.8f}, {1.8f, 1.4f, 1.6f}, 0.1f, 5.0f},
    {{20.0f, 4.0f, -9.0f}, {2.0f, 1.5f, 1.8f}, 1.3f, 6.0f},
    {{-6.0f, 15.8f, -10.0f}, {1.8f, 1.3f, 1.5f}, 0.5f, 7.0f},
}};

const std::array<TimmyIsland::LootSpot, TimmyIsland::CHESTS> TimmyIsland::LOOT_TABLE{{
    {{1.5f, 0.0f, -5.0f}, {1.5f, 0.0f, 1.5f}},
    {{7.25f, 0.0f, 3.0f}, {10.5f, 0.0f, 3.2f}},
    {{1.5f, T1 + 0.2f, -11.0f}, {1.5f, T1 + 0.4f, -7.5f}},
    {{-4.6f, 0.0f, 0.3f}, {-7.2f, 0.0f, 0.8f}},
}};

namespace {

// A near-vertical beam's sides are levelled against world x.
constexpr Vec3 X_UP{1.0f, 0.0f, 0.0f};

// The walking slope ends at the top step's front edge.
constexpr float STAIR_SLOPE_END = -1.95f;

Vec3 vabs(const Vec3& v) { return Vec3(std::abs(v.x), std::abs(v.y), std::abs(v.z)); }

// A box between two corners in any order.
TimmyIsland::WoodBox corners(const Vec3& a, const Vec3& b) { return {Basis(), (a + b) * 0.5f, vabs(b - a)}; }

// Appends a triangle soup (three points a triangle) to an indexed surface, welded with smooth normals.
void add_smooth(MeshArrays& a, const std::vector<Vec3>& tris) {
  std::map<std::array<int64_t, 3>, uint32_t> at;
  const uint32_t first = uint32_t(a.positions.size());
  for (const Vec3& p : tris) {
    const std::array<int64_t, 3> key{std::llround(p.x * 1000.0), std::llround(p.y * 1000.0), std::llround(p.z * 1000.0)};
    auto [it, fresh] = at.emplace(key, uint32_t(a.positions.size()));
    if (fresh) {
      a.positions.push_back(p);
      a.normals.push_back(Vec3(0.0f));
    }
    a.indices.push_back(it->second);
  }
  for (size_t t = a.indices.size() - tris.size(); t + 2 < a.indices.size(); t += 3) {
    const Vec3 n = glm::cross(a.positions[a.indices[t + 1]] - a.positions[a.indices[t]],
                              a.positions[a.indices[t + 2]] - a.positions[a.indices[t]]);
    for (int k = 0; k < 3; ++k) a.normals[a.indices[t + size_t(k)]] += n;
  }
  for (size_t v = first; v < a.normals.size(); ++v) a.normals[v] = safe_normalize(a.normals[v], Vec3(0, 1, 0));
}

std::string lower_text(std::string t) {
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// An art surface's kind: the first of the ground kinds and wood its names mention, else grass.
std::string art_kind(const std::string& names) {
  for (const char* k : {"sand", "grass", "rock", "wood"})
    if (names.find(k) != std::string::npos) return k;
  return "grass";
}

// A surface moved into cove coordinates: positions placed, normals turned, tangents dropped.
MeshArrays moved_arrays(const MeshArrays& from, const Transform3D& xf) {
  MeshArrays a = from;
  a.material = -1;
  a.tangents.clear();
  const Basis turn = xf.basis.inverse().transposed();
  for (Vec3& p : a.positions) p = xf.xform(p);
  for (Vec3& n : a.normals) n = safe_normalize(turn.xform(n), Vec3(0, 1, 0));
  return a;
}

// The transform of a node relative to one of its ancestors (out of the tree too).
Transform3D relative_to(Node* node, Node* root) {
  Transform3D xf;
  for (Node* n = node; n && n != root; n = n->parent())
    if (auto* n3 = dynamic_cast<Node3D*>(n)) xf = n3->transform() * xf;
  return xf;
}

AABB moved(const Transform3D& xf, const AABB& b) {
  Vec3 lo(1e30f), hi(-1e30f);
  for (int i = 0; i < 8; ++i) {
    const Vec3 p = xf.xform(b.position + Vec3(i & 1 ? b.size.x : 0.0f, i & 2 ? b.size.y : 0.0f, i & 4 ? b.size.z : 0.0f));
    lo = glm::min(lo, p), hi = glm::max(hi, p);
  }
  return AABB(lo, hi - lo);
}

template <class T>
void each_under(Node* root, const std::function<void(T*)>& fn) {
  if (!root) return;
  std::vector<Node*> stack{root};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (auto* t = dynamic_cast<T*>(n)) fn(t);
    for (const auto& c : n->children()) stack.push_back(c.get());
  }
}

}  // namespace

// ------------------------------------------------------------------------------------------ layout

std::vector<Vec3> TimmyIsland::rock_faces(const Rock& r) {
  constexpr int SEGS = 12, RINGS = 7;
  const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), r.turn);
  auto point = [&](int ring, int seg) {
    const float th = PI * float(ring) / float(RINGS), ph = 2.0f * PI * float(seg % SEGS) / float(SEGS);
    // The poles are one point whatever the segment.
    const Vec3 n = ring == 0 ? Vec3(0, 1, 0)
                   : ring == RINGS ? Vec3(0, -1, 0)
                                   : Vec3(std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph));
    const float bump = 1.0f + 0.16f * std::sin(5.1f * n.x + r.seed) * std::sin(4.3f * n.z + 1.7f * r.seed) +
                       0.08f * std::sin(9.0f * n.y + 3.1f * r.seed);
    return r.pos + turn.xform(n * 0.5f * bump * r.size);
  };
  std::vector<Vec3> out;
  auto tri = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 n = glm::cross(b - a, c - a);
    if (length_sq(n) <= 1e-12f) return;  // the poles' slivers
    // Facing out of the rock.
    if (glm::dot(n, (a + b + c) / 3.0f - r.pos) < 0.0f) {
      out.insert(out.end(), {a, c, b});
    } else {
      out.insert(out.end(), {a, b, c});
    }
  };
  for (int i = 0; i < RINGS; ++i)
    for (int j = 0; j < SEGS; ++j) {
      const Vec3 p00 = point(i, j), p01 = point(i, j + 1), p10 = point(i + 1, j), p11 = point(i + 1, j + 1);
      tri(p00, p10, p11);
      tri(p00, p11, p01);
    }
  return out;
}

std::vector<std::vector<Vec3>> TimmyIsland::pieces(const std::vector<Vec3>& tris) {
  const size_t n = tris.size() / 3;
  std::map<std::array<int64_t, 3>, size_t> ids;
  std::vector<size_t> parent;
  std::vector<std::array<size_t, 3>> of(n);
  auto find = [&](size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];  // halve the path
      x = parent[x];
    }
    return x;
  };
  for (size_t t = 0; t < n; ++t)
    for (int k = 0; k < 3; ++k) {
      const Vec3& p = tris[3 * t + size_t(k)];
      const std::array<int64_t, 3> key{std::llround(double(p.x) * 1000.0), std::llround(double(p.y) * 1000.0),
                                       std::llround(double(p.z) * 1000.0)};
      auto [it, fresh] = ids.emplace(key, parent.size());
      if (fresh) parent.push_back(parent.size());
      of[t][size_t(k)] = it->second;
    }
  for (size_t t = 0; t < n; ++t)
    for (int k = 1; k < 3; ++k) {
      size_t a = find(of[t][0]), b = find(of[t][size_t(k)]);
      if (a == b) continue;
      // The larger root hangs under the smaller.
      if (a > b) std::swap(a, b);
      parent[b] = a;
    }
  std::vector<std::vector<Vec3>> out;
  std::unordered_map<size_t, size_t> piece_of;
  for (size_t t = 0; t < n; ++t) {
    const size_t root = find(of[t][0]);
    auto [it, fresh] = piece_of.emplace(root, out.size());
    if (fresh) out.emplace_back();
    auto& p = out[it->second];
    p.insert(p.end(), tris.begin() + std::ptrdiff_t(3 * t), tris.begin() + std::ptrdiff_t(3 * t + 3));
  }
  return out;
}

std::vector<TimmyIsland::WoodBox> TimmyIsland::woodwork() const {
  std::vector<WoodBox> out;
  auto post = [&](float x, float z, float top, float w = 0.22f) {
    const float g = ground_at(x, z) - 0.4f;
    out.push_back(corners(Vec3(x - w / 2, g, z - w / 2), Vec3(x + w / 2, top, z + w / 2)));
  };
  // The railing round the sea stack's top, open toward the bridge.
  {
    const float cx = -15.5f, cz = 4.5f, top = art.on() ? ground_at(cx, cz) : STACK;
    for (float sx : {-2.0f, 2.0f})
      for (float sz : {-2.0f, 2.0f}) {
        const float x = cx + sx, z = cz + sz, lo = std::min(top, ground_at(x, z)) - 0.4f;
        out.push_back(corners(Vec3(x - 0.1f, lo, z - 0.1f), Vec3(x + 0.1f, top + 1.1f, z + 0.1f)));
      }
    const float y = top + 1.0f;
    out.push_back(corners(Vec3(cx - 2.0f, y - 0.05f, cz + 2.0f - 0.05f), Vec3(cx + 2.0f, y + 0.05f, cz + 2.0f + 0.05f)));
    for (float sx : {-2.0f, 2.0f})
      out.push_back(corners(Vec3(cx + sx - 0.05f, y - 0.05f, cz - 2.0f), Vec3(cx + sx + 0.05f, y + 0.05f, cz + 2.0f)));
  }
  // The bridge's end posts, a metre to either side of each end.
  {
    const Vec3 h = safe_normalize(Vec3(bridge_b.x - bridge_a.x, 0.0f, bridge_b.z - bridge_a.z), Vec3(0, 0, 1));
    const Vec3 side(h.z, 0.0f, -h.x);
    for (const Vec3& e : {bridge_a, bridge_b})
      for (float s : {-1.0f, 1.0f}) {
        const Vec3 p = e + side * (s * bridge_scale);
        const float lo = std::min(e.y, ground_at(p.x, p.z)) - 0.4f;
        out.push_back(corners(Vec3(p.x - 0.08f, lo, p.z - 0.08f), Vec3(p.x + 0.08f, e.y + 1.05f, p.z + 0.08f)));
      }
  }
  // The stairs from the beach to the lower terrace.
  const float x0 = STAIR_X[0] + STRINGER_W / 2, x1 = STAIR_X[1] - STRINGER_W / 2;
  for (int k = 0; k <= 12; ++k) {
    const float top = 2.0f + 0.5f * float(k), z0 = 9.0f - float(k);
    const float floor = std::max({ground_at(x0, z0), ground_at(x1, z0), ground_at(x0, z0 + 1.05f), ground_at(x1, z0 + 1.05f),
                                  ground_at(0.5f * (x0 + x1), z0 + 0.5f)}) +
                        0.04f;
    out.push_back(corners(Vec3(x0, std::max(top - 0.2f, floor), z0), Vec3(x1, top, z0 + 1.05f)));
    const float lo = std::max(top - 0.5f, floor), hi = top - 0.15f;
    if (hi - lo > 0.05f) out.push_back(corners(Vec3(x0, lo, z0 + 0.95f), Vec3(x1, hi, z0 + 1.05f)));
  }
  // Their stringers and posts.
  for (float x : STAIR_X) {
    out.push_back(wood_beam(Vec3(x, 1.4f, 10.2f), Vec3(x, 7.9f, -2.4f), STRINGER_W, 0.5f, X_UP));
    post(x, 9.8f, 1.5f, STRINGER_W);
    for (float z : {8.5f, 5.5f, 0.5f}) post(x, z, 1.4f + (10.2f - z) * 6.5f / 12.6f - 0.2f, STRINGER_W);
  }
  // The ramp from the lower to the upper terrace, on two pairs of supports.
  out.push_back(wood_beam(Vec3(6.0f, T1 + 0.1f, -11.0f), Vec3(-3.4f, T2 + 0.05f, -11.0f), 2.0f, 0.16f, X_UP));
  for (float x : {3.0f, -0.5f}) {
    const float y = T1 + (6.0f - x) / 9.4f * (T2 - T1);
    for (auto [za, zb] : {std::pair{-11.9f, -11.7f}, std::pair{-10.3f, -10.1f}})
      out.push_back(corners(Vec3(x - 0.12f, T1 - 0.1f, za), Vec3(x + 0.12f, y - 0.1f, zb)));
  }
  // The dock, out to sea along +z.
  const Vec3 dk = anchor("Dock", DOCK) - DOCK;
  out.push_back(corners(Vec3(-1.5f, 0.95f, 11.0f) + dk, Vec3(1.5f, 1.15f, 40.0f) + dk));
  for (float x : {-1.35f, 1.35f})
    for (float z : {14.0f, 19.0f, 24.0f, 29.0f, 34.0f, 39.6f}) post(x + dk.x, z + dk.z, 1.0f + dk.y);
  // The lower terrace's railing over the beach.
  out.push_back(corners(Vec3(-17.0f, T1 + 0.86f, -3.44f), Vec3(-1.5f, T1 + 0.94f, -3.36f)));
  for (float x = -17.0f; x <= -1.5f; x += 2.5f)
    out.push_back(corners(Vec3(x - 0.07f, T1 - 0.3f, -3.47f), Vec3(x + 0.07f, T1 + 0.95f, -3.33f)));
  return out;
}

TimmyIsland::WoodBox TimmyIsland::stair_slope() {
  // The front edges lie on y = 2 + 0.5 (10.05 - z); the slope's top 5 cm under them, from the beach
  // to the top step's front.
  constexpr float T = 0.3f, UNDER = 0.05f;
  auto top = [](float z) { return 2.0f + 0.5f * (10.05f - z) - UNDER; };
  const float x = 0.5f * (STAIR_X[0] + STAIR_X[1]), w = STAIR_X[1] - STAIR_X[0] - STRINGER_W;
  const float za = 11.3f, zb = STAIR_SLOPE_END;
  // The beam's middle line lies half its thickness under its top, across the slope.
  const float down = 0.5f * T / std::cos(std::atan(0.5f));
  return wood_beam(Vec3(x, top(za) - down, za), Vec3(x, top(zb) - down, zb), w, T, X_UP);
}

std::vector<TimmyIsland::WoodBox> TimmyIsland::stair_fills() const {
  // Less room than this between the ground and what is over it, and a walker who got in could
  // neither stand up nor get out.
  constexpr float CLEAR = 2.0f;
  const WoodBox slope = stair_slope();
  const float slope_end = STAIR_SLOPE_END;
  const float drop = slope.size.y / std::cos(std::atan(0.5f));  // its top to its bottom, straight down
  auto slope_top = [](float z) { return 2.0f + 0.5f * (10.05f - z) - 0.05f; };
  const float x0 = STAIR_X[0] + STRINGER_W / 2, x1 = STAIR_X[1] - STRINGER_W / 2;
  std::vector<WoodBox> out;
  for (int k = 0; k <= 12; ++k) {
    const float top = 2.0f + 0.5f * float(k), z0 = 9.0f - float(k), z1 = z0 + 1.05f;
    float g_lo = 1e9f, g_hi = -1e9f;
    for (float x : {x0, 0.5f * (x0 + x1), x1})
      for (float z : {z0, 0.5f * (z0 + z1), z1}) {
        const float g = ground_at(x, z);
        g_lo = std::min(g_lo, g), g_hi = std::max(g_hi, g);
      }
    const float floor = std::max({ground_at(x0, z0), ground_at(x1, z0), ground_at(x0, z1), ground_at(x1, z1),
                                  ground_at(0.5f * (x0 + x1), z0 + 0.5f)}) +
                        0.04f;
    float under = std::min(std::max(top - 0.2f, floor), top);
    // Where the walking slope runs over the step, its underside is what is over the ground.
    if (z1 > slope_end) under = std::min(under, slope_top(z1) - drop);
    if (under - g_hi >= CLEAR) continue;
    out.push_back(corners(Vec3(x0, g_lo - 0.3f, z0), Vec3(x1, under, z1)));
  }
  return out;
}

namespace {

std::string str(const Vec3& v) { return strf("(%.2f, %.2f, %.2f)", v.x, v.y, v.z); }

// The frame of a span through its first, middle and last points: x along it, y toward where it
// bulges up from its chord (world up when it runs straight), z across.
Basis span_frame(const Vec3& p0, const Vec3& pm, const Vec3& p1) {
  const Vec3 x = safe_normalize(p1 - p0, Vec3(1, 0, 0));
  Vec3 y = -(pm - (p0 + p1) * 0.5f);
  y -= x * glm::dot(y, x);
  if (glm::length(y) < 0.05f) y = Vec3(0, 1, 0) - x * x.y;
  y = safe_normalize(y, Vec3(0, 1, 0));
  return Basis(x, y, glm::cross(x, y));
}

}  // namespace

void TimmyIsland::_fit_bridge() {
  bridge_a = BRIDGE_A;
  bridge_b = BRIDGE_B;
  bridge_scale = 1.0f;
  auto a = art.bridge_ends.find("bridgestart"), b = art.bridge_ends.find("bridgeend");
  if (a != art.bridge_ends.end() && b != art.bridge_ends.end()) {
    bridge_a = a->second;
    bridge_b = b->second;
    print(strf("Cliff Cove: bridge from the Bridge Start / End empties: %s -> %s", str(bridge_a).c_str(), str(bridge_b).c_str()));
    return;
  }
  if (art.planks.empty()) return;
  const std::vector<std::vector<Vec3>> ps = pieces(art.planks);
  const int n = int(ps.size());
  if (n < 3) {
    log_warn(strf("Cliff Cove: Bridge_planks has %d pieces, expected %d planks; bridge stays put", n, RopeBridge::PLANKS));
    return;
  }
  // Where the default bridge's first, middle and last planks hang, and where the model's are.
  const int mid = n / 2;
  auto rest = [&](float t) {
    Vec3 p = BRIDGE_A + (BRIDGE_B - BRIDGE_A) * t;
    p.y = BRIDGE_A.y + (BRIDGE_B.y - BRIDGE_A.y) * t - 4.0f * BRIDGE_SAG * t * (1.0f - t);
    return p;
  };
  auto centre = [&](int k) {
    Vec3 lo(1e30f), hi(-1e30f);
    for (const Vec3& p : ps[size_t(k)]) lo = glm::min(lo, p), hi = glm::max(hi, p);
    return (lo + hi) * 0.5f;
  };
  const Vec3 o0 = rest(0.5f / float(n)), om = rest((float(mid) + 0.5f) / float(n)), o1 = rest((float(n) - 0.5f) / float(n));
  const Vec3 c0 = centre(0), cm = centre(mid), c1 = centre(n - 1);
  const float scale = glm::length(c1 - c0) / std::max(glm::length(o1 - o0), 1e-6f);
  const Basis turn = span_frame(c0, cm, c1) * span_frame(o0, om, o1).inverse();
  auto fit = [&](const Vec3& p) { return c0 + turn.xform(p - o0) * scale; };
  bridge_a = fit(BRIDGE_A);
  bridge_b = fit(BRIDGE_B);
  bridge_scale = scale;
  print(strf("Cliff Cove: bridge from Bridge_planks: %s -> %s, scale %.2f", str(bridge_a).c_str(), str(bridge_b).c_str(), scale));
}

void TimmyIsland::_layout() {
  _fit_bridge();
  _rocks.clear();
  _rock_specs.clear();
  for (Rock r : ROCK_TABLE) {
    // On an art model's ground a rock keeps its height over the ground.
    if (art.on()) r.pos.y += ground_at(r.pos.x, r.pos.z) - ground_y(r.pos.x, r.pos.z);
    _rocks.push_back(rock_faces(r));
    _rock_specs.push_back({r.pos, r.size});
  }
  _boxes = woodwork();
}

Vec3 TimmyIsland::palm_spot(int k) const {
  Vec3 p = PALMS[size_t(k)];
  // Off the wet edge: half a metre at a time toward the beach's middle, at most twelve times.
  for (int n = 0; n < 12 && ground_at(p.x, p.z) < 0.4f; ++n) {
    const Vec3 to(0.0f - p.x, 0.0f, 4.0f - p.z);
    const float len = glm::length(to);
    if (len < 1e-4f) break;
    p += to * (std::min(0.5f, len) / len);
  }
  p.y = ground_at(p.x, p.z) - 0.1f;
  return p;
}

TimmyIsland::LootSpot TimmyIsland::loot_spot(int k) const {
  LootSpot s = LOOT_TABLE[size_t(k)];
  if (s.at.y == 0.0f) {
    s.at.y = ground_at(s.at.x, s.at.z) + 0.2f;
    s.faces.y = ground_at(s.faces.x, s.faces.z) + 0.5f;
  }
  // The art model's places win.
  s.at = anchor(strf("Loot_%d", k + 1), s.at);
  s.faces = anchor(strf("Loot_%d_From", k + 1), s.faces);
  return s;
}

// ------------------------------------------------------------------------------------------- setup

void TimmyIsland::setup(HubMap* map) {
  if (_set_up) return;
  _set_up = true;
  set_transform(frame());
  if (!art.on()) load_art();
  _layout();
  for (const char* k : {"rock", "wood", "sand", "grass", "path"})
    if (map)
      if (const SurfaceRow* row = HubMap::surface_row(k)) _mats[k] = map->_ground(*row);

  // An art model draws its own ground: the generated surfaces are not made.
  std::map<std::string, MeshArrays> ground = art.on() ? std::map<std::string, MeshArrays>() : surfaces();
  // The ground's triangles, the rim the underwater base hangs from (read by the worker only).
  auto terrain = std::make_shared<std::vector<Vec3>>(art.terrain_faces);
  for (auto& [kind, a] : ground) {
    std::vector<Vec3> f = IslandStreamer::faces_of(a);
    terrain->insert(terrain->end(), f.begin(), f.end());
  }
  auto base = std::make_shared<SkirtResult>();
  auto rim_stats = std::make_shared<std::array<double, 4>>();
  WorkerPool::TaskId task = WorkerPool::get().add_task(
      [terrain, base, rim_stats] {
        const auto t0 = std::chrono::steady_clock::now();
        IslandSkirt::Rim rim = IslandSkirt::rim(*terrain);
        if (rim.ring.size() < 3) return;
        double lo = 1e9, hi = -1e9;
        for (const Vec3& p : rim.ring) lo = std::min(lo, double(p.y)), hi = std::max(hi, double(p.y));
        *base = IslandSkirt::from_rim(rim, BASE_SEED);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        *rim_stats = {double(rim.ring.size()), lo, hi, ms};
      },
      "cove sea base");
  _ground_faces = art.on() ? art.faces : collision_faces();
  _build_mesh(ground);
  _build_full();
  WorkerPool::get().wait(task);
  if (base->verts > 0 && mesh) {
    base_points = int((*rim_stats)[0]);
    base_verts = base->verts;
    // Loading detail: said with the loader's own extra output, so a start stays quiet.
    if (Args::has_user("--stream-stats"))
      print(strf("Cliff Cove: underwater base from his terrain's edge (%d points, %.1f .. %.1f m): %d vertices, %.1f ms (worker)",
                 base_points, (*rim_stats)[1], (*rim_stats)[2], base_verts, (*rim_stats)[3]));
    IslandSurface::Materials mats = IslandSurface::ground_materials();
    if (auto sm = IslandSkirt::mesh(*base, IslandSurface::blend_of(mats, BiomeSpec()))) {
      auto node = std::make_unique<MeshInstance3D>("SeaBase");
      node->set_mesh(sm);
      node->set_cast_shadow(ShadowCasting::OFF);
      node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
      sea_base = mesh->add_child(std::move(node));
    }
  } else {
    log_warn("Cliff Cove: his terrain has no closed outer edge: no underwater base");
  }
  _build_proxy(base->verts > 0 ? base.get() : nullptr);

  auto b = std::make_unique<RopeBridge>("Bridge");
  if (b->setup(bridge_a, bridge_b, BRIDGE_SAG * bridge_scale, _mats.count("wood") ? _mats["wood"] : nullptr, bridge_scale)) {
    b->player = player;
    bridge = add_child(std::move(b));
    bridge->set_active(false);
  }
  set_process(true);
}

void TimmyIsland::_build_mesh(const std::map<std::string, MeshArrays>& ground) {
  MeshData d;
  d.name = "cove";
  std::vector<std::string> kinds;
  // The ground's looks run into each other, the rocks in the rock look.
  std::unique_ptr<GroundBlendMap> blend;
  if (_mats.count("sand") && _mats.count("grass") && _mats.count("rock") && _mats.count("path"))
    blend = std::make_unique<GroundBlendMap>(
        std::array<std::shared_ptr<Material>, 4>{_mats["sand"], _mats["grass"], _mats["rock"], _mats["path"]}, true, 4.0f,
        "res://world/cove_blend");
  for (const char* kind : {"sand", "grass", "rock"}) {
    auto it = ground.find(kind);
    MeshArrays a = it != ground.end() ? it->second : MeshArrays();
    a.name = kind;
    if (std::string(kind) == "rock")
      for (const auto& r : _rocks) add_smooth(a, r);
    if (a.indices.empty()) continue;
    if (blend) {
      const int slot = int(std::find(GroundBlendMap::KINDS.begin(), GroundBlendMap::KINDS.end(), std::string(kind)) -
                           GroundBlendMap::KINDS.begin());
      blend->add(slot, a);
    }
    kinds.push_back(kind);
    d.add_surface(std::move(a));
  }
  // The art model's ground: each surface of each terrain mesh in cove coordinates, of the kind its
  // material's or node's name says.
  for (const CoveArt::Terrain& t : art.terrain)
    for (size_t si = 0; si < t.mesh.surfaces.size(); ++si) {
      MeshArrays a = moved_arrays(t.mesh.surfaces[si], t.xf);
      if (a.primitive != PrimitiveKind::TRIANGLES || a.positions.empty()) continue;
      const MaterialDesc* m = t.mesh.surface_material(int(si));
      const std::string kind = art_kind((m ? lower_text(m->name) : std::string()) + " " + t.name);
      a.name = kind;
      if (blend && kind != "wood") {
        const int slot = int(std::find(GroundBlendMap::KINDS.begin(), GroundBlendMap::KINDS.end(), kind) - GroundBlendMap::KINDS.begin());
        blend->add(slot, a);
      }
      kinds.push_back(kind);
      d.add_surface(std::move(a));
    }
  // The woodwork: the art model's wood as it stands, else the generated boxes.
  if (!art.wood.empty()) {
    for (const CoveArt::Wood& w : art.wood)
      for (const MeshArrays& s0 : w.mesh.surfaces) {
        MeshArrays a = moved_arrays(s0, w.xf);
        if (a.primitive != PrimitiveKind::TRIANGLES || a.positions.empty()) continue;
        a.name = "wood";
        kinds.push_back("wood");
        d.add_surface(std::move(a));
      }
  } else {
    MeshArrays wood;
    wood.name = "wood";
    for (const WoodBox& b : _boxes) add_wood_box(wood, b, 1.0f, false);
    if (!wood.indices.empty()) {
      kinds.push_back("wood");
      d.add_surface(std::move(wood));
    }
  }
  if (blend) blend->bake();
  auto m = Mesh::create(std::move(d));
  for (size_t i = 0; i < kinds.size(); ++i) {
    std::shared_ptr<Material> look;
    if (blend && kinds[i] != "wood") {
      const auto* k = std::find(GroundBlendMap::KINDS.begin(), GroundBlendMap::KINDS.end(), kinds[i]);
      look = blend->mats[size_t(k - GroundBlendMap::KINDS.begin())];
    } else if (_mats.count(kinds[i])) {
      look = _mats[kinds[i]];
    }
    if (look) m->set_surface_material(int(i), look);
  }
  mesh = add_child(std::make_unique<MeshInstance3D>("Mesh"));
  mesh->set_mesh(m);
  mesh->set_layer_mask(1u | Fruit::WORLD_LAYER);
  mesh->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  mesh->set_visibility_range(0.0f, IslandStreamer::LOD_VIEW, 0.0f, FADE_MARGIN, VisibilityFade::SELF);
  mesh->distance_cull = GeometryInstance3D::DistanceCull::KEEP;
}

// ------------------------------------------------------------------------------------------- full

Node3D* TimmyIsland::_house(const std::string& name, const HouseSpec& spec, const Vec3& spot) {
  // The footprint: the union of the platform's boxes, in kit units.
  Vec3 lo(1e9f), hi(-1e9f);
  for (const KitBuilder::Box& b : KitBuilder::_platform_boxes(spec, 0.1f)) lo = glm::min(lo, b.lo), hi = glm::max(hi, b.hi);
  auto anchored = art.anchor_xf.find(name);
  const bool has_anchor = anchored != art.anchor_xf.end();
  Transform3D place = has_anchor ? anchored->second : Transform3D(Basis(), Vec3(spot.x, 0.0f, spot.z));
  float g_lo = 1e9f, g_hi = -1e9f;
  for (float fx : {0.0f, 0.5f, 1.0f})
    for (float fz : {0.0f, 0.5f, 1.0f}) {
      const Vec3 p = place.xform(Vec3(lo.x + (hi.x - lo.x) * fx, 0.0f, lo.z + (hi.z - lo.z) * fz) * KitBuilder::SCALE);
      const float g = ground_at(p.x, p.z);
      g_lo = std::min(g_lo, g), g_hi = std::max(g_hi, g);
    }
  if (!has_anchor) place.origin.y = g_hi + 0.02f;
  const float vscale = place.basis.get_scale().y;
  const float depth = place.origin.y > g_lo + 0.05f ? (place.origin.y - g_lo + 0.3f) / vscale : -1.0f;
  std::unique_ptr<Node3D> built = KitBuilder::build(spec, depth);
  if (!built) return nullptr;
  built->set_name(name);
  built->set_transform(place * built->transform());
  Look::flatten(built.get());
  // Both houses are seen from the whole bay: no view distance, and the distance culling leaves them.
  each_under<GeometryInstance3D>(built.get(), [](GeometryInstance3D* g) {
    g->set_visibility_range(0.0f, 0.0f);
    g->distance_cull = GeometryInstance3D::DistanceCull::KEEP;
  });
  return full->add_child(std::move(built));
}

void TimmyIsland::_build_full() {
  full = add_child(std::make_unique<Node3D>("Full"));
  auto static_body = [&](const char* name, const char* surface) {
    auto* b = full->add_child(std::make_unique<StaticBody3D>(name));
    b->set_collision_layer(1);
    b->set_collision_mask(1);
    b->set_meta("surface", std::string(surface));
    return b;
  };
  rock_body = static_body("Rock", "rock");
  wood_body = static_body("Wood", "wood");
  body = static_body("Grass", "grass");
  // The spawn guard lifts a player who sank under the ground back on top, as on the sandbars; the
  // rocks and the woodwork stand on the ground and need no such guard.
  body->add_to_group(SpawnGuard::GROUND);
  body->add_child(std::make_unique<CollisionShape3D>("Terrain", Shape3D::triangle_mesh(_ground_faces, true)));
  for (size_t r = 0; r < _rocks.size(); ++r)
    rock_body->add_child(std::make_unique<CollisionShape3D>(strf("Rock%d", int(r)), Shape3D::triangle_mesh(_rocks[r], true)));
  if (!art.wood.empty()) {
    // The art model's wood: one convex shape per connected piece of each wood mesh.
    int k = 0;
    for (const CoveArt::Wood& w : art.wood)
      for (const std::vector<Vec3>& piece : pieces(CoveArt::triangles(w.mesh, w.xf)))
        if (auto hull = Shape3D::convex_hull(piece))
          wood_body->add_child(std::make_unique<CollisionShape3D>(strf("Wood%d", k++), hull));
  } else {
    for (size_t k = 0; k < _boxes.size(); ++k) {
      const WoodBox& b = _boxes[k];
      auto* cs = wood_body->add_child(std::make_unique<CollisionShape3D>(strf("Box%d", int(k)), Shape3D::box(b.size)));
      cs->set_transform(Transform3D(b.turn, b.centre));
    }
    // The stairs rise half a metre a step, more than a walker's stride steps up: they are walked as
    // a slope just under their front edges.
    const WoodBox slope = stair_slope();
    auto* ss = wood_body->add_child(std::make_unique<CollisionShape3D>("StairSlope", Shape3D::box(slope.size)));
    ss->set_transform(Transform3D(slope.turn, slope.centre));
    const std::vector<WoodBox> fills = stair_fills();
    for (size_t k = 0; k < fills.size(); ++k) {
      auto* cs = wood_body->add_child(std::make_unique<CollisionShape3D>(strf("StairFill%d", int(k)), Shape3D::box(fills[k].size)));
      cs->set_transform(Transform3D(fills[k].turn, fills[k].centre));
    }
  }

  // The beach house on its pad and the two-storey house on the lower terrace.
  HouseSpec h1;
  h1.cells = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  h1.roofs = {{0, 0, 1, 1, "x"}};
  h1.doors = {{{0, 0}, "-y"}};
  HouseSpec h2;
  for (int i = 0; i <= 2; ++i)
    for (int j = 0; j <= 1; ++j) h2.cells.push_back({i, j});
  h2.floors = 2;
  h2.roofs = {{0, 0, 2, 1, "x"}};
  h2.doors = {{{1, 0}, "-y"}};
  h2.solid = {{{0, 0}, "-x"}};
  _houses.clear();
  for (auto [name, spec, spot] : {std::tuple{"House_1", &h1, HOUSE1}, std::tuple{"House_2", &h2, HOUSE2}})
    if (Node3D* h = _house(name, *spec, spot)) _houses.push_back(h);

  // Six keyed palms, the same on every peer.
  palms.clear();
  _palm_specs.clear();
  for (int k = 0; k < int(PALMS.size()); ++k) {
    IslandPalm spot;
    spot.at = palm_spot(k);
    spot.yaw = float(k) * 1.9f;
    spot.variant = k % TreeGen::VARIANTS;
    spot.scale = 0.85f + 0.07f * float(k);
    std::unique_ptr<ChopTree> palm = IslandStreamer::_palm(spot, strf("timmy:%d", k));
    palm->set_name(strf("Palm%d", k));
    ChopTree* p = full->add_child(std::move(palm));
    palms.push_back(p);
    std::optional<PalmLod> info;
    Transform3D xf = p->transform();
    if (p->stand_mesh) {
      info = IslandLod::palm_info(p->stand_mesh->mesh().get());
      xf = relative_to(p->stand_mesh, this);
    }
    _palm_specs.push_back({xf, info});
  }

  // Four chests.
  loot.clear();
  for (int k = 0; k < CHESTS; ++k) {
    const LootSpot s = loot_spot(k);
    auto c = std::make_unique<Chest>(strf("Chest_%d", k + 1));
    c->player = player.get();
    if (dress_chest) dress_chest(*c);
    c->gold_range = {LOOT_GOLD_LO, LOOT_GOLD_HI};
    c->respawn_time = LOOT_RESPAWN;
    if (!c->setup()) continue;
    const float yaw = std::atan2(s.faces.x - s.at.x, s.faces.z - s.at.z);
    c->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), s.at - Vec3(0.0f, 0.2f, 0.0f)));
    each_under<GeometryInstance3D>(c.get(), [](GeometryInstance3D* g) {
      g->set_visibility_range(0.0f, CHEST_VIEW);
      g->distance_cull = GeometryInstance3D::DistanceCull::NO_FADE;
    });
    Chest* made = full->add_child(std::move(c));
    loot.push_back({made, s.at, s.faces});
  }
}

// ------------------------------------------------------------------------------------------ proxy

void TimmyIsland::_build_proxy(const SkirtResult* base) {
  auto colour = [&](const char* k) {
    auto it = _mats.find(k);
    return IslandLod::color_of(it != _mats.end() ? it->second.get() : nullptr);
  };
  const Color c_sand = colour("sand"), c_grass = colour("grass"), c_rock = colour("rock"), c_wood = colour("wood");
  IslandLod::Builder b;
  int counter = 0;
  auto kind_at = [](float x, float z, float y) {
    const float hx = ground_y(x - CELL, z) - ground_y(x + CELL, z), hz = ground_y(x, z - CELL) - ground_y(x, z + CELL);
    const Vec3 n = safe_normalize(Vec3(hx, 2.0f * CELL, hz), Vec3(0, 1, 0));
    const float h = ground_y(x, z);
    int kind = n.y > 0.62f ? (h < BEACH + 0.35f + 0.25f * _lumps(x, z) ? 0 : 1) : 2;  // sand, grass, rock
    if (y > BEACH + 1.0f && (kind == 0 || _rect(x, z, {-18.0f, 2.0f, 5.0f, 5.0f}, 1.5f) < 2.5f)) kind = 2;
    return kind;
  };
  IslandLod::add_grid(
      b, Rect2(Vec2(GRID_X, GRID_Z), Vec2(GRID_W, GRID_D)), 17, 16, [this](float x, float z) { return ground_at(x, z); },
      [&](float x, float z, const Vec3&, float y) {
        const Color cs[3] = {c_sand, c_grass, c_rock};
        Color sum(0, 0, 0, 0);
        int rocks = 0;
        for (float dx : {-1.5f, 0.0f, 1.5f})
          for (float dz : {-1.5f, 0.0f, 1.5f}) {
            const int k = kind_at(x + dx, z + dz, y);
            rocks += k == 2;
            sum = Color(sum.r + cs[k].r, sum.g + cs[k].g, sum.b + cs[k].b, 1.0f);
          }
        if (rocks >= 3 && y > BEACH + 1.0f) return c_rock;
        return Color(sum.r / 9.0f, sum.g / 9.0f, sum.b / 9.0f, 1.0f);
      },
      counter);
  for (const auto& [pos, size] : _rock_specs)
    if (size.x >= 3.0f) IslandLod::add_rock(b, pos, size * 0.5f, c_rock, counter);
  IslandLod::add_box(b, AABB(Vec3(-1.5f, 0.95f, 11.0f), Vec3(3.0f, 0.2f, 29.0f)), c_wood, counter);
  IslandLod::add_box(b, AABB(Vec3(-18.6f, 0.0f, 1.4f), Vec3(6.2f, STACK, 6.2f)), c_rock, counter);
  for (Node3D* h : _houses) IslandLod::house_blob(b, h, counter, this);
  for (const auto& [xf, info] : _palm_specs)
    if (info) IslandLod::add_palm(b, xf, *info, counter);
  if (base) counter += IslandSkirt::add_proxy(b, base->loops, c_sand, std::clamp(PROXY_BUDGET - counter, 0, PROXY_BASE_MOST));
  proxy_verts = counter;
  std::unique_ptr<MeshInstance3D> made = IslandLod::make_proxy(b, "Proxy");
  made->set_visibility_range(made->visibility_range_begin(), IslandStreamer::LOD_VIEW, IslandLod::MARGIN, FADE_MARGIN);
  proxy = static_cast<MeshInstance3D*>(add_child(std::move(made)));
}

// ------------------------------------------------------------------------------------------ grass

void TimmyIsland::_grow_grass() {
  if (grass || !mesh) return;
  auto g = std::make_unique<GrassField>("Grass");
  g->target = ObjectRef<Node3D>(player.get());
  if (Settings* s = Settings::get()) {
    g->high = s->grass == "DENSE";
    g->off = s->grass == "OFF";
  }
  // The field lies in world coordinates, not turned with the cove.
  g->set_transform(frame().affine_inverse());
  for (const auto& [xf, info] : _palm_specs) g->add_blocker(to_world(xf.origin), 0.6f);
  for (const Loot& l : loot) g->add_blocker(to_world(l.local), 0.8f);
  if (people) g->add_blocker(people->timmy_spot(), 0.6f);
  std::vector<GrassField::Floor> floors;
  for (Node3D* h : _houses)
    if (auto* m = dynamic_cast<MeshInstance3D*>(h->find_child("Mesh", false))) {
      const AABB box = moved(relative_to(m, this), m->aabb());
      const Vec3 c = box.center();
      g->add_blocker(to_world(c), 0.5f * std::hypot(box.size.x, box.size.z));
      floors.push_back({m, m->global_transform()});
    }
  // A blend look counts as the plain look of its kind.
  std::map<const Material*, std::string> kinds;
  for (const auto& [k, m] : _mats)
    if (k == "grass" || k == "sand") kinds[m.get()] = k;
  if (Mesh* mm = mesh->mesh().get())
    for (int s = 0; s < mm->surface_count(); ++s) {
      const std::string n = mm->surface_name(s);
      if (n == "grass" || n == "sand") kinds[mm->surface_material(s).get()] = n;
    }
  auto kind = [kinds](const Material* m) -> std::string {
    auto it = kinds.find(m);
    return it != kinds.end() ? it->second : std::string();
  };
  auto wet = [](const Vec3& p, float margin) { return p.y < margin; };
  g->quiet = true;  // one small field among the hub's: no line of its own at every start
  grass = add_child(std::move(g));
  grass->build({mesh}, {}, kind, wet, floors);
  grass->hide();
  grass->set_process(false);
}

// -------------------------------------------------------------------------------------- the tree

void TimmyIsland::ready() {
  if (_finished || !_set_up) return;
  _finished = true;
  _grow_grass();
  for (const Loot& l : loot)
    if (l.node) l.node->settle();
  // Every body of the cove is announced to the collider buffer with the cove's reach.
  const float reach = RADIUS * IslandStreamer::SKIRT;
  each_under<StaticBody3D>(full, [&](StaticBody3D* b) {
    const Vec3 at = relative_to(b, this).origin;
    ColliderBuffer::register_body(b, reach + std::hypot(at.x, at.z));
  });
  // Near the cove shows whole, farther its proxy stands for it.
  std::vector<Node*> roots{mesh, full};
  if (bridge) roots.push_back(bridge);
  if (grass) roots.push_back(grass);
  if (people && people->timmy) roots.push_back(people->timmy);
  if (proxy) IslandLod::attach(proxy, roots);
}

bool TimmyIsland::switch_near(float d) {
  if (state != "near" && d < IslandStreamer::LOAD_AT) {
    state = "near";
    if (grass) {
      grass->show();
      grass->set_process(!grass->off);
    }
    if (bridge) bridge->set_active(true);
    return true;
  }
  if (state == "near" && d > IslandStreamer::UNLOAD_AT) {
    state = "hidden";
    if (grass) {
      grass->hide();
      grass->set_process(false);
    }
    if (bridge) bridge->set_active(false);
    return true;
  }
  return false;
}

void TimmyIsland::process(double) {
  MonkePlayer* p = player.get();
  if (!p || !p->is_inside_tree()) return;
  const Vec3 at = p->global_position();
  switch_near(std::hypot(at.x - POS.x, at.z - POS.z) - RADIUS * IslandStreamer::SKIRT);
}

}  // namespace vt
