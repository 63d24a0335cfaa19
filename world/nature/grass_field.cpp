/*
 * Samples ground meshes into a grid of heights and densities, then grows grass from that grid in
 * two layers: far chunks, made once per rebuild, and a ring of reusable tiles that follows the
 * target. The build rasterises triangles, removes blocked and wet nodes, thins grass out over sand
 * and ends by rebuilding the drawing, which can also be redone alone when the quality changes. A
 * clump depends only on its cell, the step and the grid, so both layers can be regenerated at
 * will. Long work runs as coroutines that stop after a yield if the field is gone.
 */
#include "world/nature/grass_field.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "game/core/perf_ab.h"
#include "game/core/slice.h"

namespace vt {
namespace {

// In the height grid this means no ground. It compares unequal even to itself, so it has to be
// tested with isnan.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// The casts to 32 bits keep a negative cz from spreading its sign into the cx half: pack(0, -1) is
// 0x00000000FFFFFFFF.
constexpr uint64_t pack(int cx, int cz) { return (uint64_t(uint32_t(cx)) << 32) | uint64_t(uint32_t(cz)); }
// No lattice reaches a cell this far out, so it marks a slot that shows nothing yet.
constexpr uint64_t NONE = pack(std::numeric_limits<int>::min(), std::numeric_limits<int>::min());
// The remainder of a negative number is negative in C++, hence the second step: wrap(-1, 5) goes
// from -1 to 4.
int wrap(int v, int w) { return ((v % w) + w) % w; }
// Division rounded down, not towards zero, so blocks on both sides of the origin are equally wide.
// If TILE were 8, cells -8 to -1 would give block -1 and cell -9 block -2.
int block_of(int c) { return c >= 0 ? c / GrassField::TILE : -((-c + GrassField::TILE - 1) / GrassField::TILE); }

// Integer mixing with no stored state: the same cell gives the same bits each time, which is what
// lets a clump return unchanged when the ring comes back to it.
uint32_t cell_hash(int cx, int cz) {
  uint32_t h = uint32_t(cx) * 0x8da6b343u ^ uint32_t(cz) * 0xd8163841u;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

float fract(float v) { return v - std::floor(v); }

// The breeze's phase at a clump, so that neighbours sway a little apart.
Vec4 sway_phase(const Vec3& p) { return Vec4(fract(p.x * 0.173f + p.z * 0.311f), 0.0f, 0.0f, 0.0f); }

using Tri = GrassField::Tri;

const std::vector<MeshArrays>* own_arrays(const MeshInstance3D* mi) {
  const std::any* a = mi->meta_ptr("arrays");
  if (!a) return nullptr;
  // The pointer form of any_cast gives null for another type, so metadata of the wrong kind falls
  // back to the mesh's own surfaces.
  return std::any_cast<std::vector<MeshArrays>>(a);
}

template <class F>
void each_triangle(const MeshArrays& s, const Transform3D& xf, F&& f) {
  if (s.primitive != PrimitiveKind::TRIANGLES) return;
  auto at = [&](size_t i) { return xf.xform(s.positions[i]); };
  if (!s.indices.empty()) {
    // Comparing i + 2 with the size drops an incomplete last triangle and also copes with short
    // lists, where an unsigned size minus 2 would wrap round.
    for (size_t i = 0; i + 2 < s.indices.size(); i += 3) {
      uint32_t ia = s.indices[i], ib = s.indices[i + 1], ic = s.indices[i + 2];
      if (ia >= s.positions.size() || ib >= s.positions.size() || ic >= s.positions.size()) continue;
      f(Tri{at(ia), at(ib), at(ic)});
    }
  } else {
    for (size_t i = 0; i + 2 < s.positions.size(); i += 3) f(Tri{at(i), at(i + 1), at(i + 2)});
  }
}

// Every surface of a node (its "arrays" metadata when it has it) with its mesh material.
template <class F>
void each_surface(const MeshInstance3D* mi, F&& f) {
  const auto& mesh = mi->mesh();
  const std::vector<MeshArrays>* arrays = own_arrays(mi);
  int count = arrays ? int(arrays->size()) : (mesh ? mesh->surface_count() : 0);
  for (int s = 0; s < count; ++s) {
    const MeshArrays& a = arrays ? (*arrays)[size_t(s)] : mesh->surface_arrays(s);
    // The metadata may list more surfaces than the mesh has; the extra ones are passed on with a
    // null material.
    const Material* m = (mesh && s < mesh->surface_count()) ? mesh->surface_material(s).get() : nullptr;
    f(a, m);
  }
}

}  // namespace

GrassField::GrassField(std::string name) : Node3D(std::move(name)) { set_process(true); }
GrassField::~GrassField() = default;

// Zero scale collapses the clump to a point, so an unused instance draws nothing and the instance
// count can stay fixed.
Transform3D GrassField::hidden_transform() {
  return Transform3D(Basis::from_scale(Vec3(0.0f)), Vec3(0.0f, -1000.0f, 0.0f));
}

void GrassField::add_blocker(const Vec3& p, float radius) { _blockers.push_back({Vec2(p.x, p.z), radius}); }

// The circles are recorded as well as applied, so a later build clears them again. The drawing is
// redone only once a clump mesh exists; before that the grid alone changes.
void GrassField::clear_grounds(const std::vector<std::pair<Vec3, float>>& grounds) {
  for (const auto& [p, r] : grounds) {
    add_blocker(p, r);
    if (_has_grid) _bare(Vec2(p.x, p.z), r);
  }
  if (!_has_grid || !_mesh || grounds.empty()) return;
  Task done = _rebuild(nullptr);
  (void)done;
}

// Only density is removed; heights stay, so height_at still answers inside a clearing. The extra
// half cell widens the circle because a node speaks for the ground around it.
void GrassField::_bare(const Vec2& c, float r) {
  const float reach = r + 0.5f * CELL;
  const int x0 = std::max(0, int(std::floor((c.x - reach - _origin.x) / CELL)));
  const int x1 = std::min(_nx - 1, int(std::ceil((c.x + reach - _origin.x) / CELL)));
  const int z0 = std::max(0, int(std::floor((c.y - reach - _origin.y) / CELL)));
  const int z1 = std::min(_nz - 1, int(std::ceil((c.y + reach - _origin.y) / CELL)));
  for (int z = z0; z <= z1; ++z)
    for (int x = x0; x <= x1; ++x) {
      const float dx = _origin.x + float(x) * CELL - c.x, dz = _origin.y + float(z) * CELL - c.y;
      if (dx * dx + dz * dz < reach * reach) _density[_at(x, z)] = -1.0f;
    }
}

void GrassField::build(const std::vector<MeshInstance3D*>& ground, const std::vector<MeshInstance3D*>& on_top,
                       const SurfaceKind& kind, const WetTest& wet, const std::vector<Floor>& floors) {
  // Without a slice every yield point passes at once, so the build ends within this call.
  Task done = build_sliced(ground, on_top, kind, wet, floors, nullptr);
  (void)done;
}

void GrassField::_raster(const Tri& t, const std::function<void(int, int, float, float)>& fn) const {
  float lo_x = std::min({t.a.x, t.b.x, t.c.x}), hi_x = std::max({t.a.x, t.b.x, t.c.x});
  float lo_z = std::min({t.a.z, t.b.z, t.c.z}), hi_z = std::max({t.a.z, t.b.z, t.c.z});
  // Rounding inwards selects the nodes within the triangle's box. A triangle that falls between
  // nodes reaches none and returns early.
  int x0 = std::max(0, int(std::ceil((lo_x - _origin.x) / CELL)));
  int x1 = std::min(_nx - 1, int(std::floor((hi_x - _origin.x) / CELL)));
  int z0 = std::max(0, int(std::ceil((lo_z - _origin.y) / CELL)));
  int z1 = std::min(_nz - 1, int(std::floor((hi_z - _origin.y) / CELL)));
  if (x0 > x1 || z0 > z1) return;
  float den = (t.b.z - t.c.z) * (t.a.x - t.c.x) + (t.c.x - t.b.x) * (t.a.z - t.c.z);
  // This is twice the signed area seen from above. A vertical triangle has none and would divide
  // by zero, so it is skipped.
  if (std::fabs(den) < 1e-9f) return;
  Vec3 n = glm::cross(t.b - t.a, t.c - t.a);
  float len = glm::length(n);
  // The absolute value makes steepness independent of winding: 1 is level and 0 is upright.
  float ny = len > 0.0f ? std::fabs(n.y) / len : 0.0f;
  for (int z = z0; z <= z1; ++z)
    for (int x = x0; x <= x1; ++x) {
      float px = _origin.x + float(x) * CELL, pz = _origin.y + float(z) * CELL;
      float w1 = ((t.b.z - t.c.z) * (px - t.c.x) + (t.c.x - t.b.x) * (pz - t.c.z)) / den;
      float w2 = ((t.c.z - t.a.z) * (px - t.c.x) + (t.a.x - t.c.x) * (pz - t.c.z)) / den;
      float w3 = 1.0f - w1 - w2;
      // The three weights sum to 1, so one below zero puts the node outside. The same weights
      // blend the corner heights into the height passed on.
      if (w1 < 0.0f || w2 < 0.0f || w3 < 0.0f) continue;
      fn(x, z, w1 * t.a.y + w2 * t.b.y + w3 * t.c.y, ny);
    }
}

// The arguments are taken by value because the coroutine may be suspended long after the caller's
// own objects have gone.
Task GrassField::build_sliced(std::vector<MeshInstance3D*> ground, std::vector<MeshInstance3D*> on_top, SurfaceKind kind,
                              WetTest wet, std::vector<Floor> floors, Slice* sl) {
  // Everything is read from the meshes before the first yield, so that no node is reached later.
  struct Layer {
    std::vector<Tri> tris;
    float value;  // ground: the density it gives; on top: the lower bound of what it blocks
  };
  std::vector<Layer> grounds, tops, floor_layers;
  bool any = false;
  AABB box;
  for (MeshInstance3D* mi : ground) {
    if (!mi) continue;
    const Transform3D xf = mi->global_transform();
    each_surface(mi, [&](const MeshArrays& a, const Material* m) {
      std::string k = kind ? kind(m) : std::string();
      // Surfaces that are neither grass nor sand still matter: at -1 they set the height and keep
      // grass off. Without a kind function every surface falls into this group.
      Layer l{{}, k == "grass" ? 1.0f : k == "sand" ? 0.0f : -1.0f};
      each_triangle(a, xf, [&](const Tri& t) {
        l.tris.push_back(t);
        for (const Vec3& p : {t.a, t.b, t.c}) {
          AABB pt(p, Vec3(0.0f));
          box = any ? box.merge(pt) : pt;
          any = true;
        }
      });
      grounds.push_back(std::move(l));
    });
  }
  // 1. The grid over the merged world boxes of the ground.
  if (!any) co_return;
  for (MeshInstance3D* mi : on_top) {
    if (!mi) continue;
    std::string lname = mi->name();
    std::transform(lname.begin(), lname.end(), lname.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The bound is relative to the ground, and the upper limit further down is 0.6. With ground at
    // 10, a node named path... blocks from 9.75 to 10.6 and others from 10.06 to 10.6, so
    // something high overhead leaves the grass alone.
    const float lo = lname.rfind("path", 0) == 0 ? -0.25f : 0.06f;
    const Transform3D xf = mi->global_transform();
    each_surface(mi, [&](const MeshArrays& a, const Material*) {
      Layer l{{}, lo};
      each_triangle(a, xf, [&](const Tri& t) { l.tris.push_back(t); });
      tops.push_back(std::move(l));
    });
  }
  for (const Floor& f : floors) {
    if (!f.first) continue;
    each_surface(f.first, [&](const MeshArrays& a, const Material*) {
      Layer l{{}, 0.0f};
      each_triangle(a, f.second, [&](const Tri& t) { l.tris.push_back(t); });
      floor_layers.push_back(std::move(l));
    });
  }
  // This reference turns empty when the field is freed. After each co_await it must be checked
  // before a member is touched.
  ObjectRef<GrassField> self(this);
  const uint64_t t0 = Time::ticks_usec();
  _origin = Vec2(box.position.x, box.position.z);
  // Nodes stand at both ends of the box, so a width of three cells needs four of them.
  _nx = int(std::ceil(box.size.x / CELL)) + 1;
  _nz = int(std::ceil(box.size.z / CELL)) + 1;
  _height.assign(size_t(_nx) * size_t(_nz), NaN);
  _density.assign(size_t(_nx) * size_t(_nz), -1.0f);
  _has_grid = true;
  int tri_count = 0;
  // Yields every 32 triangles; false once the field is gone.
#define VT_GRASS_YIELD(every)                                 \
  if (sl && ++tri_count % (every) == 0) {                     \
    co_await slice_yield(sl);                                 \
    if (!self) co_return;                                     \
  }

  // 2. The top-most surface decides; within 5 cm grass wins over sand and sand over nothing.
  set_stage(sl, "grass raster");
  for (const Layer& l : grounds)
    for (const Tri& t : l.tris) {
      const float value = l.value;
      _raster(t, [&](int x, int z, float y, float ny) {
        size_t i = _at(x, z);
        float h = _height[i];
        bool none = std::isnan(h);
        // Faces steeper than about 57 degrees count as bare. One lying more than 5 cm above what
        // is known takes over the height and removes the grass beneath it.
        if (ny < 0.55f) {
          if (none || y > h + 0.05f) {
            _density[i] = -1.0f;
            _height[i] = y;
          }
        } else if (none || y > h + 0.05f || (value > _density[i] && y > h - 0.05f)) {
          // Sand at 2.00 followed by grass at 1.97 ends as grass at 1.97: the grass is within 5 cm
          // and has the higher density. At 1.90 it would lose to the sand.
          _density[i] = value;
          _height[i] = y;
        }
      });
      VT_GRASS_YIELD(32)
    }

  // 3. What lies on the ground keeps grass out where it passes just above it; so do house floors.
  set_stage(sl, "grass on top");
  // The mask is kept apart from the density so that the later widening reads one and writes the
  // other. Clearing therefore spreads exactly one node outwards and does not feed on itself.
  std::vector<uint8_t> blocked(_height.size(), 0);
  for (const Layer& l : tops) {
    const float lo = l.value;
    auto test = [&](int x, int z, float y) {
      size_t i = _at(x, z);
      float h = _height[i];
      if (!std::isnan(h) && y > h + lo && y < h + 0.6f) blocked[i] = 1;
    };
    for (const Tri& t : l.tris) {
      _raster(t, [&](int x, int z, float y, float) { test(x, z, y); });
      // The edges too, so that the walls of boxes block.
      const Vec3 corners[3] = {t.a, t.b, t.c};
      for (int e = 0; e < 3; ++e) {
        Vec3 p = corners[e], q = corners[(e + 1) % 3];
        float flat = std::hypot(q.x - p.x, q.z - p.z);
        // Half-cell steps keep the walk from jumping over a node: an edge three cells long gets
        // six. An upright edge has no flat length and is tested at its two ends only.
        int steps = std::max(1, int(std::ceil(flat / (0.5f * CELL))));
        for (int k = 0; k <= steps; ++k) {
          Vec3 r = p + (q - p) * (float(k) / float(steps));
          int x = int(std::lround((r.x - _origin.x) / CELL)), z = int(std::lround((r.z - _origin.y) / CELL));
          if (_in_grid(x, z)) test(x, z, r.y);
        }
      }
      VT_GRASS_YIELD(32)
    }
  }
  for (const Layer& l : floor_layers)
    for (const Tri& t : l.tris) {
      _raster(t, [&](int x, int z, float, float ny) {
        // Height is ignored here: a floor blocks whatever lies above or below it. The steepness
        // test leaves out walls that belong to the same mesh.
        if (ny > 0.5f) blocked[_at(x, z)] = 1;
      });
      VT_GRASS_YIELD(32)
    }
#undef VT_GRASS_YIELD
  for (int z = 0; z < _nz; ++z)
    for (int x = 0; x < _nx; ++x) {
      if (!blocked[_at(x, z)]) continue;
      for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx)
          if (_in_grid(x + dx, z + dz)) _density[_at(x + dx, z + dz)] = -1.0f;
    }

  // 4. Wet ground has neither grass nor height.
  if (wet) {
    set_stage(sl, "grass wet");
    for (int z = 0; z < _nz; ++z) {
      for (int x = 0; x < _nx; ++x) {
        size_t i = _at(x, z);
        if (std::isnan(_height[i])) continue;
        if (wet(Vec3(_origin.x + float(x) * CELL, _height[i], _origin.y + float(z) * CELL), 0.35f)) {
          _density[i] = -1.0f;
          // Losing the height as well makes height_at fail next to the water, and the sand pass
          // below skips such nodes.
          _height[i] = NaN;
        }
      }
      if (sl) {
        co_await slice_yield(sl);
        if (!self) co_return;
      }
    }
  }

  // 5-6. Sand beside grass grows sparse, short grass.
  set_stage(sl, "grass sand");
  std::vector<std::pair<int, int>> front;
  for (int i = 0; i < _nx * _nz; ++i) {
    // The exact comparison holds because this value is only ever assigned as the constant 1, never
    // computed.
    if (_density[size_t(i)] == 1.0f) front.push_back({i % _nx, i / _nx});
    if (sl && (i + 1) % 2048 == 0) {
      co_await slice_yield(sl);
      if (!self) co_return;
    }
  }
  // Counted before sand and clearings change the grid, so this is the number of full grass nodes
  // alone.
  _grass_nodes = int(front.size());
  set_stage(sl, "grass sand reach");
  for (int pass = 0; pass < SAND_REACH; ++pass) {
    // Each pass moves one node further from the grass with a lower density. With a reach of 4 the
    // factors would be 1, 0.75, 0.5 and 0.25.
    const float value = SAND_EDGE * (1.0f - float(pass) / float(SAND_REACH));
    std::vector<std::pair<int, int>> next;
    for (size_t f = 0; f < front.size(); ++f) {
      const auto [x, z] = front[f];
      const int nb[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (auto& d : nb) {
        int ax = x + d[0], az = z + d[1];
        if (!_in_grid(ax, az)) continue;
        size_t i = _at(ax, az);
        // Only sand not yet visited is exactly 0; bare nodes are -1 and visited ones hold their
        // pass's value, so each node is set once, by its shortest route.
        if (_density[i] == 0.0f && !std::isnan(_height[i])) {
          _density[i] = value;
          next.push_back({ax, az});
        }
      }
      if (sl && (f + 1) % 256 == 0) {
        co_await slice_yield(sl);
        if (!self) co_return;
      }
    }
    front = std::move(next);
    if (sl) {
      co_await slice_yield(sl);
      if (!self) co_return;
    }
  }

  // 7. Clearings.
  set_stage(sl, "grass blockers");
  // Clearings come after the sand spread, just as they do when clear_grounds works on a finished
  // grid, so both routes leave the same densities.
  for (const auto& [c, r] : _blockers) {
    _bare(c, r);
    if (sl) {
      co_await slice_yield(sl);
      if (!self) co_return;
    }
  }

  // 8-9.
  if (!sl && !quiet)
    log_info(strf("grass: %d cells of %d in %d ms", _grass_nodes, _nx * _nz, int((Time::ticks_usec() - t0) / 1000)));
  set_stage(sl, "grass mesh");
  _mesh = clump_mesh();
  co_await _rebuild(sl);
}

float GrassField::height_at(float x, float z) const {
  if (!_has_grid) return NaN;
  float fx = (x - _origin.x) / CELL, fz = (z - _origin.y) / CELL;
  int ix = int(std::floor(fx)), iz = int(std::floor(fz));
  // Blending needs a node on each side, so points on the grid's last row or column count as
  // outside.
  if (ix < 0 || iz < 0 || ix + 1 >= _nx || iz + 1 >= _nz) return NaN;
  float tx = fx - float(ix), tz = fz - float(iz);
  float a = _height[_at(ix, iz)], b = _height[_at(ix + 1, iz)];
  float c = _height[_at(ix, iz + 1)], d = _height[_at(ix + 1, iz + 1)];
  // One missing corner makes the whole cell unknown, so heights stop short of the ground's ragged
  // edge instead of being guessed.
  if (std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d)) return NaN;
  return (a * (1 - tx) + b * tx) * (1 - tz) + (c * (1 - tx) + d * tx) * tz;
}

float GrassField::density_at(float x, float z) const {
  if (!_has_grid) return -1.0f;
  // Density comes from the nearest node without blending, so its special values -1, 0 and 1
  // survive intact.
  int ix = int(std::lround((x - _origin.x) / CELL)), iz = int(std::lround((z - _origin.y) / CELL));
  if (!_in_grid(ix, iz)) return -1.0f;
  return _density[_at(ix, iz)];
}

std::shared_ptr<Mesh> GrassField::clump_mesh() {
  // Each blade has a share of the clump's height. Raising BLADES above five without adding shares
  // would give the extra blades zero height.
  static constexpr float SHARE[BLADES] = {1.0f, 0.82f, 0.68f, 0.55f, 0.42f};
  // A fixed seed makes each call return the same shape.
  Rng rng(11);
  MeshArrays a;
  a.name = "grass_clump";
  const Vec3 up(0, 1, 0);
  for (int b = 0; b < BLADES; ++b) {
    float ang = 2.0f * PI * (float(b) + rng.randf_range(-0.35f, 0.35f)) / float(BLADES);
    Vec3 out(std::cos(ang), 0.0f, std::sin(ang));
    Vec3 root = out * rng.randf_range(0.0f, CLUMP_R);
    float h = CLUMP_H * SHARE[b] * rng.randf_range(0.9f, 1.1f);
    Vec3 lean = Basis::from_axis_angle(up, rng.randf_range(-0.6f, 0.6f)).xform(out) * (h * rng.randf_range(0.18f, 0.5f));
    Vec3 face = Basis::from_axis_angle(up, ang + PI * 0.5f + rng.randf_range(-0.7f, 0.7f)).xform(Vec3(1, 0, 0));
    float width = rng.randf_range(0.038f, 0.052f);
    // Red is a random value per blade and green tells how far it falls short of the full height: a
    // share of 0.55 with a factor of 1 gives 0.45.
    Color col(rng.randf_range(0.0f, 1.0f), 1.0f - h / CLUMP_H, 0.0f, 1.0f);
    Vec3 mid = root + up * (h * 0.5f) + lean * 0.25f;
    const uint32_t base = uint32_t(a.positions.size());
    const Vec3 verts[5] = {root - face * (width * 0.5f), root + face * (width * 0.5f), mid - face * (0.38f * width),
                           mid + face * (0.38f * width), root + up * (0.97f * h) + lean};
    const float v[5] = {0.0f, 0.0f, 0.5f, 0.5f, 1.0f};
    for (int k = 0; k < 5; ++k) {
      a.positions.push_back(verts[k]);
      // With each normal pointing up, shading by normal treats a blade like level ground,
      // whichever way it faces.
      a.normals.push_back(up);
      a.colors.push_back(col);
      // Measured against the full clump height, not the blade's own, so equal values mean equal
      // heights across the blades.
      a.uvs.push_back(Vec2(0.5f, v[k] * h / CLUMP_H));
    }
    // Two triangles form the lower half between root and middle, and the third closes the tip.
    for (uint32_t i : {0u, 1u, 3u, 0u, 3u, 2u, 2u, 3u, 4u}) a.indices.push_back(base + i);
  }
  MeshData data;
  data.name = "grass_clump";
  data.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(data));
  mesh->set_custom_aabb(AABB(Vec3(-0.6f, -0.1f, -0.6f), Vec3(1.2f, 0.9f, 1.2f)));
  return mesh;
}

bool GrassField::_clump(int cx, int cz, float step, Transform3D& out) const {
  uint32_t h = cell_hash(cx, cz);
  float r1 = float(h & 0xFFFFu) / 65535.0f, r2 = float(h >> 16) / 65535.0f;
  float r3 = fract(r1 * 7.31f + r2 * 3.17f);
  // The jitter keeps a clump between 0.15 and 0.85 of its cell, so it stays inside. With cx = 4, a
  // step of 0.5 and r1 = 0.5, x is 4.5 * 0.5 = 2.25.
  float x = (float(cx) + 0.15f + 0.7f * r1) * step, z = (float(cz) + 0.15f + 0.7f * r2) * step;
  float d = density_at(x, z);
  // Density acts as a chance: 0.25 keeps about a quarter of the clumps, and 1 keeps all, since the
  // fraction stays below 1.
  if (d <= 0.0f || fract(r1 * 13.7f + r3 * 5.3f) > d) return false;
  float y = height_at(x, z);
  if (std::isnan(y)) return false;
  // Thin grass is also short: a density of 0.25 scales by 0.6625 on top of the random 0.65 to
  // 1.35.
  float s = (0.65f + 0.7f * r3) * (0.55f + 0.45f * d);
  Basis b = Basis::from_axis_angle(Vec3(0, 1, 0), r3 * 2.0f * PI) * Basis::from_scale(Vec3(s, s * (0.85f + 0.3f * r1), s));
  // Sinking the root 2 cm helps hide gaps where the ground slopes under the clump.
  out = Transform3D(b, Vec3(x, y - 0.02f, z));
  return true;
}

// The tiles, slots and queue index into one another, so they are emptied together. Dropping the
// centre makes the next ring update refill everything.
void GrassField::_clear_drawing() {
  for (MultiMeshInstance3D* n : _far) n->queue_free();
  _far.clear();
  if (_ring) _ring->queue_free();
  _ring = nullptr;
  _tiles.clear();
  _tile_nodes.clear();
  _slot_cell.clear();
  _slot_live.clear();
  _has_centre = false;
  _queue.clear();
  _queue_head = 0;
}

Task GrassField::_rebuild(Slice* sl) {
  ObjectRef<GrassField> self(this);
  const Quality& q = QUALITY[high ? 1 : 0];
  _clear_drawing();
  // The materials are made once and kept; the distances are set again on each rebuild because they
  // depend on the quality.
  if (!_near_mat) {
    auto shader = Shader::load(SHADER);
    if (!shader) log_error(strf("GrassField: %s is missing; the grass draws plain", SHADER));
    if (shader) {
      _near_mat = ShaderMaterial::create(shader);
      _far_mat = ShaderMaterial::create(shader);
      _near_mat->name = "grass_near";
      _far_mat->name = "grass_far";
      _near_mat->cull_mode = _far_mat->cull_mode = CullMode::DISABLED;
    }
  }
  if (_near_mat) {
    _near_mat->set_param("fade_in_start", 0.0f);
    _near_mat->set_param("fade_in_end", 0.0f);
    // The near grass finishes fading out at ring_r - 1, the same distance at which the far grass
    // finishes fading in, so the layers hand over inside the ring's edge.
    _near_mat->set_param("fade_out_start", q.ring_r - HANDOVER - 1.0f);
    _near_mat->set_param("fade_out_end", q.ring_r - 1.0f);
    _far_mat->set_param("fade_in_start", q.ring_r - 6.0f);
    _far_mat->set_param("fade_in_end", q.ring_r - 1.0f);
    _far_mat->set_param("fade_out_start", q.far_r * 0.55f);
    _far_mat->set_param("fade_out_end", q.far_r - 1.0f);
    // Grows with the ratio of the two spacings: far clumps twice as far apart give 1.4.
    _far_mat->set_param("spread", q.far_step / q.ring_step * 0.7f);
  }

  // Far chunks: built once per quality.
  set_stage(sl, "grass far");
  std::map<std::pair<int, int>, std::vector<Transform3D>> chunks;
  // Cells are counted from the world origin, not the grid's corner, so a clump's hash does not
  // depend on where the ground's box begins.
  const int fx0 = int(std::floor(_origin.x / q.far_step)), fz0 = int(std::floor(_origin.y / q.far_step));
  const int fnx = int(std::ceil(float(_nx) * CELL / q.far_step)), fnz = int(std::ceil(float(_nz) * CELL / q.far_step));
  for (int j = 0; j < fnz; ++j) {
    for (int i = 0; i < fnx; ++i) {
      Transform3D t;
      if (!_clump(fx0 + i, fz0 + j, q.far_step, t)) continue;
      chunks[{int(std::floor(t.origin.x / CHUNK)), int(std::floor(t.origin.z / CHUNK))}].push_back(t);
    }
    if (sl) {
      co_await slice_yield(sl);
      if (!self) co_return;
    }
  }
  const bool limit = !PerfAB::off("grass");
  for (auto& [key, list] : chunks) {
    Vec3 centre((float(key.first) + 0.5f) * CHUNK, 0.0f, (float(key.second) + 0.5f) * CHUNK);
    auto mm = MultiMesh::create();
    mm->set_mesh(_mesh);
    mm->set_instance_count(int(list.size()));
    for (size_t k = 0; k < list.size(); ++k) {
      Transform3D t = list[k];
      // The node sits at the chunk's centre, so instances are stored relative to it. The sway
      // phase uses the world position, as it does in the ring.
      t.origin -= centre;
      mm->set_instance_transform(int(k), t);
      mm->set_instance_custom(int(k), sway_phase(list[k].origin));
    }
    auto* n = create_child<MultiMeshInstance3D>(strf("GrassFar_%d_%d", key.first, key.second));
    n->set_position(centre);
    n->set_multimesh(mm);
    if (_far_mat) n->set_material_override(_far_mat);
    n->set_cast_shadow(ShadowCasting::OFF);
    n->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    // About 0.71 of a chunk is half its diagonal. Measured from the centre, this keeps a chunk
    // until even its nearest corner is out of range.
    if (limit) n->set_visibility_range(0.0f, q.far_r + CHUNK * 0.71f);
    n->distance_cull = GeometryInstance3D::DistanceCull::NO_FADE;
    _far.push_back(n);
    if (sl) {
      co_await slice_yield(sl);
      if (!self) co_return;
    }
  }
  if (sl) {
    co_await slice_yield(sl);
    if (!self) co_return;
  }
  set_stage(sl, "grass ring");

  // The ring: w by w cells round the target, in tiles of world blocks. A run of w cells meets at
  // most (w - 1) / TILE + 2 blocks, so with that many tiles a side no two blocks the ring covers
  // share a tile.
  _w = int(std::ceil(q.ring_r * 2.0f / q.ring_step - 1e-3f));
  // With w = 10 and TILE = 8 this gives 3: a run that starts on a block's last cell covers 1 + 8 +
  // 1 cells in three blocks.
  _tn = (_w - 1) / TILE + 2;
  constexpr int PER_TILE = TILE * TILE;
  const Transform3D hide = hidden_transform();
  _ring = create_child<Node3D>("GrassRing");
  _tiles.assign(size_t(_tn) * size_t(_tn), RingTile());
  for (size_t t = 0; t < _tiles.size(); ++t) {
    RingTile& tile = _tiles[t];
    tile.mm = MultiMesh::create();
    tile.mm->set_mesh(_mesh);
    tile.mm->set_instance_count(PER_TILE);
    for (int i = 0; i < PER_TILE; ++i) tile.mm->set_instance_transform(i, hide);
    tile.node = _ring->create_child<MultiMeshInstance3D>(strf("Tile_%d", int(t)));
    tile.node->set_multimesh(tile.mm);
    if (_near_mat) tile.node->set_material_override(_near_mat);
    tile.node->set_cast_shadow(ShadowCasting::OFF);
    tile.node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    tile.node->set_visible(false);
    _tile_nodes.push_back(tile.node);
  }
  // One array records which cell a slot stands for, the other whether a clump is drawn there. A
  // bare cell is known but not live, and so isn't worked out again.
  _slot_cell.assign(_tiles.size() * PER_TILE, NONE);
  _slot_live.assign(_tiles.size() * PER_TILE, 0);
  // Fresh nodes start out visible, so the current setting has to be applied to them again.
  set_off(off);
}

void GrassField::set_quality(bool dense) {
  // Unchanged quality is skipped only if something has been drawn. Without a grid the choice is
  // just stored, and the next build uses it.
  if (dense == high && (_ring || !_far.empty())) return;
  high = dense;
  if (_has_grid) {
    Task done = _rebuild(nullptr);
    (void)done;
  }
}

void GrassField::set_off(bool hidden) {
  off = hidden;
  for (MultiMeshInstance3D* n : _far) n->set_visible(!hidden);
  if (_ring) _ring->set_visible(!hidden);
  set_process(!hidden);
}

void GrassField::_fill_slot(int slot, int cx, int cz) {
  Transform3D t;
  const float step = QUALITY[high ? 1 : 0].ring_step;
  const bool has = _clump(cx, cz, step, t);
  _put(slot, has ? &t : nullptr);
}

void GrassField::_put(int slot, const Transform3D* clump) {
  RingTile& tile = _tiles[size_t(slot / (TILE * TILE))];
  const int i = slot % (TILE * TILE);
  const bool was = _slot_live[size_t(slot)] != 0;
  if (clump) {
    tile.mm->set_instance_transform(i, *clump);
    tile.mm->set_instance_custom(i, sway_phase(clump->origin));
  } else if (was) {
    tile.mm->set_instance_transform(i, hidden_transform());
  }
  _slot_live[size_t(slot)] = clump ? 1 : 0;
  // Adds the new state and subtracts the old, so replacing a live clump changes nothing. At zero
  // the tile's node is hidden and costs no draw.
  tile.clumps += int(clump != nullptr) - int(was);
  tile.node->set_visible(tile.clumps > 0);
}

int GrassField::_slot_of(int cx, int cz) const {
  const int bx = block_of(cx), bz = block_of(cz);
  const int t = wrap(bz, _tn) * _tn + wrap(bx, _tn);
  const RingTile& tile = _tiles[size_t(t)];
  // The tile may meanwhile serve another block that wraps to the same place; -1 says the cell has
  // no slot now. Unlike _slot_for, this never claims a tile.
  if (!tile.placed || tile.bx != bx || tile.bz != bz) return -1;
  // Tile first, then row, then column. If TILE were 8, cell (-1, 2) would lie in block (-1, 0) at
  // column 7, row 2, which is 23 within its tile.
  return t * TILE * TILE + (cz - bz * TILE) * TILE + (cx - bx * TILE);
}

std::vector<Transform3D> GrassField::ring_clumps() const {
  std::vector<Transform3D> out;
  if (!_ring || !_ring->visible()) return out;
  for (size_t t = 0; t < _tiles.size(); ++t) {
    if (!_tiles[t].node->visible()) continue;
    for (int i = 0; i < TILE * TILE; ++i)
      if (_slot_live[t * TILE * TILE + size_t(i)]) out.push_back(_tiles[t].mm->instance_transform(i));
  }
  return out;
}

int GrassField::_slot_for(int cx, int cz) {
  const int bx = block_of(cx), bz = block_of(cz);
  const int t = wrap(bz, _tn) * _tn + wrap(bx, _tn);
  RingTile& tile = _tiles[size_t(t)];
  constexpr int PER_TILE = TILE * TILE;
  if (!tile.placed || tile.bx != bx || tile.bz != bz) {
    // A block the ring reaches again: what the tile showed of its last block goes.
    for (int i = 0; i < PER_TILE; ++i) {
      const int slot = t * PER_TILE + i;
      // Forgetting the cell also cancels fills still queued for the old block, because _drain
      // compares this entry.
      _slot_cell[size_t(slot)] = NONE;
      if (_slot_live[size_t(slot)]) _put(slot, nullptr);
    }
    tile.placed = true;
    tile.bx = bx;
    tile.bz = bz;
    // The block's box: its cells, the clumps' reach past them, the ground's heights under them.
    const float step = QUALITY[high ? 1 : 0].ring_step, side = float(TILE) * step, reach = 0.9f;
    const float x0 = float(bx) * side, z0 = float(bz) * side;
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    // The loop runs one cell past the side and the clamp pulls those samples back, so the far edge
    // is measured even when the side isn't a whole number of cells.
    for (float z = z0; z <= z0 + side + CELL; z += CELL)
      for (float x = x0; x <= x0 + side + CELL; x += CELL) {
        const float y = height_at(std::min(x, x0 + side), std::min(z, z0 + side));
        if (std::isnan(y)) continue;
        lo = std::min(lo, y);
        hi = std::max(hi, y);
      }
    if (lo > hi) lo = hi = 0.0f;
    // The box is set by hand because one taken from the instances would reach down to the hidden
    // ones at -1000.
    tile.node->set_custom_aabb(AABB(Vec3(x0 - reach, lo - 0.5f, z0 - reach),
                                    Vec3(side + 2.0f * reach, hi - lo + 0.5f + 1.5f, side + 2.0f * reach)));
  }
  return t * PER_TILE + (cz - bz * TILE) * TILE + (cx - bx * TILE);
}

void GrassField::process(double) {
  if (!off) update_ring();
}

void GrassField::update_ring() {
  Node3D* tgt = target.get();
  if (!_ring || !tgt || !tgt->is_inside_tree()) return;
  const float step = QUALITY[high ? 1 : 0].ring_step;
  const Vec3 p = tgt->global_position();
  const int pcx = int(std::floor(p.x / step)), pcz = int(std::floor(p.z / step));
  // Within the same cell the set of covered cells is unchanged, so only queued fills remain to be
  // done.
  if (_has_centre && pcx == _ccx && pcz == _ccz) {
    _drain();
    return;
  }
  const int gx0 = int(std::floor(_origin.x / step)) - 1, gz0 = int(std::floor(_origin.y / step)) - 1;
  const int gx1 = int(std::ceil((_origin.x + float(_nx) * CELL) / step)) + 1;
  const int gz1 = int(std::ceil((_origin.y + float(_nz) * CELL) / step)) + 1;
  const int lox = pcx - _w / 2, loz = pcz - _w / 2, hix = lox + _w - 1, hiz = loz + _w - 1;
  if (hix < gx0 || lox > gx1 || hiz < gz0 || loz > gz1) {
    _ring->set_visible(false);
    // Forgetting the centre makes the ring refill completely when the target comes back over the
    // ground.
    _has_centre = false;
    return;
  }
  _ring->set_visible(true);
  // A move of a whole ring width leaves no cell in common, so everything is filled at once here
  // instead of going through the queue.
  const bool full = !_has_centre || std::abs(pcx - _ccx) >= _w || std::abs(pcz - _ccz) >= _w;
  // The old window must be read before the centre is overwritten. With w = 10, going from cell 20
  // to 21 changes the cover from 15..24 to 16..25, so column 15 is cleared and column 25 added.
  const int olx = _ccx - _w / 2, olz = _ccz - _w / 2, ohx = olx + _w - 1, ohz = olz + _w - 1;
  _has_centre = true;
  _ccx = pcx;
  _ccz = pcz;
  if (full) {
    // Every tile starts again where the ring now stands.
    for (RingTile& tile : _tiles) {
      // An unplaced tile is wiped by _slot_for on its next use, so the slots need no clearing
      // here.
      tile.placed = false;
      tile.node->set_visible(false);
    }
  } else {
    // The cells the ring leaves show nothing, so what it draws is what it covers (and a tile whose
    // block it has left draws nothing until it reaches the tile's next block).
    for (int cz = olz; cz <= ohz; ++cz) {
      const bool old_row = cz < loz || cz > hiz;
      for (int cx = olx; cx <= ohx; ++cx) {
        if (!old_row && cx >= lox && cx <= hix) continue;
        const int slot = _slot_of(cx, cz);
        if (slot < 0 || _slot_cell[size_t(slot)] != pack(cx, cz)) continue;
        _slot_cell[size_t(slot)] = NONE;
        if (_slot_live[size_t(slot)]) _put(slot, nullptr);
      }
    }
  }
  for (int cz = loz; cz <= hiz; ++cz) {
    const bool new_row = full || cz < olz || cz > ohz;
    for (int cx = lox; cx <= hix; ++cx) {
      if (!new_row && cx >= olx && cx <= ohx) continue;
      const int slot = _slot_for(cx, cz);
      const uint64_t key = pack(cx, cz);
      if (_slot_cell[size_t(slot)] == key) continue;
      _slot_cell[size_t(slot)] = key;
      // Cells beyond the ground's bounds can hold no clump, so they are emptied directly and don't
      // take up the queue.
      if (cx < gx0 || cx > gx1 || cz < gz0 || cz > gz1)
        _put(slot, nullptr);
      else if (full)
        _fill_slot(slot, cx, cz);
      else
        _queue.push_back({slot, cx, cz});
    }
  }
  if (full) {
    _queue.clear();
    _queue_head = 0;
  }
  _drain();
}

void GrassField::_drain() {
  // Spreads the filling over frames. The clock is read after every eighth fill, so a call places
  // at least eight clumps if that many are waiting, and the rest keep their place for the next
  // call.
  const uint64_t t0 = Time::ticks_usec();
  int placed = 0;
  while (_queue_head < _queue.size()) {
    const Pending e = _queue[_queue_head++];
    // The ring may have moved on since this entry was queued. Filling it anyway would draw grass
    // in a slot that now stands for another cell or for none.
    if (_slot_cell[size_t(e.slot)] != pack(e.cx, e.cz)) continue;
    _fill_slot(e.slot, e.cx, e.cz);
    if (++placed % 8 == 0 && Time::ticks_usec() - t0 > DRAIN_US) break;
  }
  // The head index moves along instead of erasing from the front; the storage is reset once
  // everything has been read.
  if (_queue_head >= _queue.size()) {
    _queue.clear();
    _queue_head = 0;
  }
}

}  // namespace vt
