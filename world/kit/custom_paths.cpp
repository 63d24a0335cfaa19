/*
 * Turns walkway specs into a flat triangle record with collision boxes, then turns that record
 * into a scene node. `build` thins each spec's points, lays boardwalks and docks at once from
 * stretched kit pieces, and collects the cobble and tile roads so that `roads` can cut them
 * against each other and drape them on the ground together. `_bake` then adds normals and
 * world-based UVs, and `make` flips the winding, creates mesh and bodies and empties the record.
 * Kit pieces and road colours sit in a shared cache that `warm` has to fill on the main thread
 * before workers build.
 */
#include "world/kit/custom_paths.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/math/geometry.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/kit/custom_kit.h"
#include "world/kit/kit_thread.h"

namespace vt {
namespace {

// One mutex covers all three. `reported` holds the messages already logged, so a worker asking for
// the same piece repeatedly logs one line.
struct Caches {
  std::mutex m;
  std::map<std::string, CustomPaths::Piece> pieces;
  std::map<std::string, Color> colours;
  std::set<std::string> reported;
};
Caches& caches() {
  static Caches c;
  return c;
}
// A static object, so that `_piece` can return a reference even when it has nothing to give.
const CustomPaths::Piece& empty_piece() {
  static const CustomPaths::Piece p;
  return p;
}

// Expands the indexed surface to three vertices per triangle. Missing colours become white and
// missing UVs zero, while an index out of range discards the whole piece.
CustomPaths::Piece unpack(const std::string& name) {
  CustomPaths::Piece p;
  auto mesh = CustomKit::mesh(name);
  if (!mesh || mesh->surface_count() == 0) return p;
  const MeshArrays& a = mesh->surface_arrays(0);
  size_t n = a.draw_count();
  for (size_t i = 0; i + 2 < n; i += 3) {
    // The engine's front faces wind counter-clockwise; the record's face the other way round.
    for (size_t k : {size_t(0), size_t(2), size_t(1)}) {
      size_t v = a.indices.empty() ? i + k : a.indices[i + k];
      if (v >= a.positions.size()) return CustomPaths::Piece();
      p.v.push_back(a.positions[v]);
      p.c.push_back(v < a.colors.size() ? a.colors[v] : Color(1, 1, 1, 1));
      p.uv.push_back(v < a.uvs.size() ? a.uvs[v] : Vec2(0));
      p.uv2.push_back(v < a.uv2s.size() ? a.uv2s[v] : Vec2(0));
    }
  }
  return p;
}

// A vector of almost no length gives zero, not a division by zero.
Vec2 unit2(const Vec2& v) {
  float l = glm::length(v);
  return l > 1e-12f ? v / l : Vec2(0);
}

Color mul(const Color& a, const Color& b) { return Color(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a); }

// The normal for the record's winding, not normalised: its length is twice the triangle's area.
// For a = (0,0,0), b = (1,0,0), c = (0,0,1) it is (0,1,0), pointing up.
Vec3 face_normal(const Vec3& a, const Vec3& b, const Vec3& c) { return glm::cross(c - a, b - a); }

// ---- the ground ----

struct GroundQuery {
  // Grid nodes come from `grid` when it is set and from `fn` otherwise; `rigid` asks `fn` alone.
  // Both are borrowed and must outlive the query.
  const WalkGrid* grid = nullptr;
  const CustomPaths::Ground* fn = nullptr;
  float x0 = 0, z0 = 0, cell = CustomPaths::VGRID;
  std::unordered_map<int64_t, float> nodes;   // sampled node heights without a grid
  std::unordered_map<int64_t, float> cached;  // the rigid pieces' ground, per 1/8 m

  // The cast to uint32_t keeps a negative j in the low half; sign extension would otherwise spill
  // into the bits of i.
  static int64_t key(long i, long j) { return (int64_t(i) << 32) ^ int64_t(uint32_t(j)); }
  float node(long i, long j) {
    if (grid) {
      // Outside the grid the nearest edge node answers, so the ground runs on level past the
      // border.
      long ci = std::clamp<long>(i, 0, grid->nx - 1), cj = std::clamp<long>(j, 0, grid->nz - 1);
      size_t at = size_t(cj) * size_t(grid->nx) + size_t(ci);
      return at < grid->hs.size() ? grid->hs[at] : 0.0f;
    }
    auto [it, fresh] = nodes.try_emplace(key(i, j), 0.0f);
    if (fresh) it->second = (*fn)(x0 + float(i) * cell, z0 + float(j) * cell);
    return it->second;
  }
  Vec3 at(long i, long j) { return Vec3(x0 + float(i) * cell, node(i, j), z0 + float(j) * cell); }
  // The cell's two triangles, split as the terrain's mesh splits them.
  void tris(long i, long j, Vec3 out[2][3]) {
    Vec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
    // Neighbouring cells split along opposite diagonals, chosen by the parity of i + j. The extra
    // + 2 keeps the parity at 0 or 1 for negative cells: -3 % 2 is -1, which becomes 1.
    if (((i + j) % 2 + 2) % 2 == 0) {
      out[0][0] = a, out[0][1] = b, out[0][2] = c;
      out[1][0] = a, out[1][1] = c, out[1][2] = d;
    } else {
      out[0][0] = a, out[0][1] = b, out[0][2] = d;
      out[1][0] = b, out[1][1] = c, out[1][2] = d;
    }
  }
  // The height at (x, z) on the triangle's plane, by solving for the weights of the second and
  // third corners. A point outside the triangle is extrapolated, which callers use for points on
  // or just past an edge. A triangle with no area in plan gives its first corner's height.
  static float plane(const Vec3 t[3], float x, float z) {
    double ax = t[0].x, az = t[0].z, bx = t[1].x - ax, bz = t[1].z - az, cx = t[2].x - ax, cz = t[2].z - az;
    double det = bx * cz - cx * bz;
    if (std::fabs(det) < 1e-18) return t[0].y;
    double px = x - ax, pz = z - az;
    double v = (px * cz - cx * pz) / det, w = (bx * pz - px * bz) / det;
    return float(t[0].y + v * (t[1].y - t[0].y) + w * (t[2].y - t[0].y));
  }
  // u and v are the position within the cell, and the test must match the split in `tris`. In an
  // even cell (0.7, 0.2) has u >= v and falls in the triangle a, b, c; in an odd cell the line u +
  // v = 1 decides.
  float height(float x, float z) {
    double fx = (double(x) - x0) / cell, fz = (double(z) - z0) / cell;
    long i = long(std::floor(fx)), j = long(std::floor(fz));
    double u = fx - double(i), v = fz - double(j);
    Vec3 t[2][3];
    tris(i, j, t);
    bool first = ((i + j) % 2 + 2) % 2 == 0 ? u >= v : u + v <= 1.0;
    return plane(t[first ? 0 : 1], x, z);
  }
  // The rigid pieces' ground: the callable, remembered per 1/8 m key within the build.
  float rigid(float x, float z) {
    // Points that round to the same eighth share one height, that of whichever was asked first: x
    // = 1.00 and x = 1.05 both give 8, while 1.07 gives 9. The order of queries can therefore
    // affect the result, so it has to stay the same for builds that must match.
    int64_t k = key(std::lround(double(x) * 8), std::lround(double(z) * 8));
    auto [it, fresh] = cached.try_emplace(k, 0.0f);
    if (fresh) it->second = fn && *fn ? (*fn)(x, z) : 0.0f;
    return it->second;
  }
};

void emit(WalkwayBuild& r, const Vec3 p[3], const Color& c, const Vec2 uv[3], const Vec2 uv2[3]) {
  for (int k = 0; k < 3; ++k) {
    r.v.push_back(p[k]);
    r.c.push_back(c);
    r.uv.push_back(uv[k]);
    r.uv2.push_back(uv2[k]);
  }
}

// ---- rigid pieces: boardwalks and docks ----

Basis piece_basis(const Vec2& t) { return Basis(Vec3(-t.y, 0, t.x), Vec3(0, 1, 0), Vec3(-t.x, 0, -t.y)); }

// The highest ground under the centre and four corners of a footprint, so that a level piece
// clears the ground at all five. `t` must be a unit vector.
float high(GroundQuery& g, const Vec2& c, const Vec2& t, float len, float width) {
  Vec2 s(-t.y, t.x);
  float h = g.rigid(c.x, c.y);
  for (float a : {-0.5f, 0.5f})
    for (float b : {-0.5f, 0.5f}) {
      Vec2 q = c + t * (a * len) + s * (b * width);
      h = std::max(h, g.rigid(q.x, q.y));
    }
  return h;
}

// Lays a piece; its collision box only where the piece is drawn, so no invisible deck stands.
void rigid(WalkwayBuild& r, GroundQuery& g, const std::string& name, const Vec2& c, const Vec2& t, float y, float stretch,
           const std::optional<std::pair<float, Vec3>>& box) {
  const CustomPaths::Piece& p = CustomPaths::_piece(name);
  if (p.empty()) return;
  // The piece's local -Z is turned to point along `t`, its X across the walkway.
  Basis b = piece_basis(t);
  Vec3 origin(c.x, y, c.y);
  for (size_t i = 0; i < p.v.size(); ++i) {
    Vec3 l = p.v[i];
    // Only the length is stretched, so the cross-section keeps its size.
    Vec3 w = b.xform(Vec3(l.x, l.y, l.z * stretch)) + origin;
    // A uv2.y above 0.5 marks vertices that follow the ground: they are pulled down to `BURY`
    // below it at their own position. The min leaves a vertex that is already deeper where it is.
    if (p.uv2[i].y > 0.5f) w.y = std::min(w.y, g.rigid(w.x, w.z) - CustomPaths::BURY);
    r.v.push_back(w);
    r.c.push_back(p.c[i]);
    r.uv.push_back(p.uv[i]);
    r.uv2.push_back(p.uv2[i]);
  }
  // `box->first` is the world height of the box's centre, not an offset from `y`.
  if (box) r.boxes.push_back({Transform3D(b, Vec3(c.x, box->first, c.y)), box->second, "wood"});
}

// Needs at least two points with no two neighbours equal, since it divides by segment length;
// `build` sees to both.
void boardwalk(WalkwayBuild& r, const std::vector<Vec2>& pts, GroundQuery& g) {
  using CP = CustomPaths;
  struct Deck {
    Vec2 c, t;
    float y, l;
  };
  std::vector<Deck> decks;
  const size_t segs = pts.size() - 1;
  for (size_t s = 0; s < segs; ++s) {
    Vec2 a = pts[s], b = pts[s + 1];
    float len = glm::length(b - a);
    Vec2 t = (b - a) / len;
    // At an inner point each of the two segments gives up half a deck width, which leaves room for
    // the square corner piece.
    float ta = s > 0 ? CP::BW_W / 2 : 0.0f, tb = s + 1 < segs ? CP::BW_W / 2 : 0.0f;
    float run = len - ta - tb;
    if (run < 0.3f) continue;
    // Rounding up means pieces are shortened and not lengthened. If `BW_LEN` were 2, a 5 m run
    // would get three pieces of 1.667 m at a stretch of 0.833.
    int n = std::max(1, int(std::ceil(run / CP::BW_LEN)));
    float l = run / float(n);
    for (int i = 0; i < n; ++i) {
      Vec2 c = a + t * (ta + l * (float(i) + 0.5f));
      // Each piece finds its own height, so the deck climbs in steps. The box is 0.2 m thick with
      // its centre 0.1 m under the deck height, which puts its top level with the deck.
      float y = high(g, c, t, l, CP::BW_W);
      rigid(r, g, "boardwalk_straight", c, t, y, l / CP::BW_LEN, std::make_pair(y + CP::BW_DECK - 0.1f, Vec3(CP::BW_W, 0.2f, l)));
      decks.push_back({c, t, y, l});
    }
    if (s > 0) {
      float y = high(g, a, t, CP::BW_W, CP::BW_W);
      rigid(r, g, "boardwalk_corner", a, t, y, 1.0f, std::make_pair(y + CP::BW_DECK - 0.1f, Vec3(CP::BW_W, 0.2f, CP::BW_W)));
    }
  }
  // `front` and `back` below need at least one deck.
  if (decks.empty()) return;
  // `out` points away from the deck. The stairs are laid only where the deck's end is more than
  // 0.3 m above the ground, and they face back towards the deck, hence `-out`. They add no
  // collision box.
  auto stairs = [&](const Deck& d, const Vec2& out) {
    Vec2 end = d.c + out * (d.l / 2);
    if (d.y + CP::BW_DECK - g.rigid(end.x, end.y) > 0.3f) rigid(r, g, "boardwalk_stairs", end + out * 0.95f, -out, d.y, 1.0f, std::nullopt);
  };
  stairs(decks.front(), -decks.front().t);
  stairs(decks.back(), decks.back().t);
}

void dock(WalkwayBuild& r, const std::vector<Vec2>& pts, GroundQuery& g, float deck) {
  using CP = CustomPaths;
  // A dock has one level for its whole length. A NaN `deck` asks for it to be derived from the
  // ground at the first point, with sea level as the floor: ground at -1.5 gives 0 + `DK_DECK`.
  float y = std::isnan(deck) ? std::max(g.rigid(pts[0].x, pts[0].y), 0.0f) + CP::DK_DECK : deck;
  const size_t segs = pts.size() - 1;
  for (size_t s = 0; s < segs; ++s) {
    Vec2 a = pts[s], b = pts[s + 1];
    float len = glm::length(b - a);
    Vec2 t = (b - a) / len;
    bool last = s + 1 == segs;
    // The last segment leaves `DK_END` free for the end piece, which is centred half that length
    // before the final point and so finishes exactly on it.
    float ta = s > 0 ? CP::DK_W / 2 : 0.0f, tb = last ? CP::DK_END : CP::DK_W / 2;
    float run = len - ta - tb;
    if (run > 0.3f) {
      int n = std::max(1, int(std::ceil(run / CP::DK_LEN)));
      float l = run / float(n);
      for (int i = 0; i < n; ++i)
        rigid(r, g, "dock_straight", a + t * (ta + l * (float(i) + 0.5f)), t, y, l / CP::DK_LEN,
              std::make_pair(y - 0.1f, Vec3(CP::DK_W, 0.2f, l)));
    }
    if (s > 0) rigid(r, g, "dock_corner", a, t, y, 1.0f, std::make_pair(y - 0.1f, Vec3(CP::DK_W, 0.2f, CP::DK_W)));
    if (last) rigid(r, g, "dock_end", b - t * (CP::DK_END / 2), -t, y, 1.0f, std::make_pair(y - 0.1f, Vec3(CP::DK_END, 0.2f, CP::DK_END)));
  }
}

// ---- roads ----

struct Line {
  // Parallel lists: `d[i]` is the distance along the line at `p[i]`. It starts at 0 and rises, as
  // the binary searches below need.
  std::vector<Vec2> p;
  std::vector<float> d;
  float L() const { return d.empty() ? 0.0f : d.back(); }
  // Interpolates between the two points around s; with d = {0, 0.25, 0.5} and s = 0.3, k is 2 and
  // f is 0.2. The clamp on k keeps both indices valid for s at or beyond the ends, given at least
  // two points.
  Vec2 at(float s) const {
    size_t k = std::lower_bound(d.begin(), d.end(), s) - d.begin();
    k = std::clamp<size_t>(k, 1, d.size() - 1);
    float f = std::clamp((s - d[k - 1]) / std::max(d[k] - d[k - 1], 0.00001f), 0.0f, 1.0f);
    return p[k - 1] + (p[k] - p[k - 1]) * f;
  }
  // Taken across 0.25 m to either side, which smooths the direction where short segments meet. At
  // the ends the window is one-sided.
  Vec2 dir(float s) const {
    Vec2 a = at(std::max(s - 0.25f, 0.0f)), b = at(std::min(s + 0.25f, L()));
    if (glm::length(b - a) < 0.0001f) {
      size_t k = std::clamp<size_t>(std::lower_bound(d.begin(), d.end(), s) - d.begin(), 1, d.size() - 1);
      b = p[k], a = p[k - 1];
    }
    return unit2(b - a);
  }
};

// One chunk of a road's surface: a kerb side, or the field between the kerbs. `road` is the road's
// place in the list, and the lower number wins where two of the same sort overlap.
struct Strip {
  Polygon2 poly;
  int road = 0;
  bool field = false;
  int layer = 0;
  Rect2 rect;
};

Rect2 bounds(const Polygon2& p) {
  Vec2 lo(1e30f), hi(-1e30f);
  for (const Vec2& v : p) lo = glm::min(lo, v), hi = glm::max(hi, v);
  return Rect2(lo, hi - lo);
}
// Rectangles that merely touch count as overlapping.
bool overlap(const Rect2& a, const Rect2& b) {
  return a.position.x <= b.end().x && b.position.x <= a.end().x && a.position.y <= b.end().y && b.position.y <= a.end().y;
}

// Walks stations i0 to i1 along offset `a`, then back along offset `b`, to close a loop. Points
// closer than 0.1 mm are merged, so where both offsets meet the result can have fewer than three
// points, and callers check for that.
Polygon2 strip_poly(const std::vector<Vec2>& C, const std::vector<Vec2>& R, const std::vector<float>& a, const std::vector<float>& b, size_t i0,
                    size_t i1) {
  Polygon2 p;
  auto push = [&](const Vec2& v) {
    if (p.empty() || glm::length(v - p.back()) >= 0.0001f) p.push_back(v);
  };
  for (size_t i = i0; i <= i1; ++i) push(C[i] + R[i] * a[i]);
  // Counts down to i0 inclusive; the form also works for i0 = 0, where an unsigned `i >= i0` would
  // not end.
  for (size_t i = i1 + 1; i-- > i0;) push(C[i] + R[i] * b[i]);
  if (p.size() > 1 && glm::length(p.back() - p.front()) < 0.0001f) p.pop_back();
  return poly2::ccw(p);
}

// Cuts the piece along the ground's own triangles, so each output triangle lies in one ground
// plane, raised by `eps`. Fewer cuts would let the ground show through at folds.
void drape(WalkwayBuild& r, GroundQuery& g, const Polygon2& piece, int layer, const Color& col, float eps) {
  if (piece.size() < 3) return;
  Rect2 b = bounds(piece);
  long i0 = long(std::floor((b.position.x - g.x0) / g.cell)), i1 = long(std::floor((b.end().x - g.x0) / g.cell));
  long j0 = long(std::floor((b.position.y - g.z0) / g.cell)), j1 = long(std::floor((b.end().y - g.z0) / g.cell));
  // Three corners inside prove that the whole triangle is inside only when the piece is convex;
  // other pieces always go through the clipping.
  const bool convex = poly2::is_convex(piece);
  // Zero UVs together with a zero uv2.y are the mark by which `_bake` recognises draped triangles.
  const Vec2 uv[3] = {Vec2(0), Vec2(0), Vec2(0)}, uv2[3] = {Vec2(float(layer), 0), Vec2(float(layer), 0), Vec2(float(layer), 0)};
  auto out = [&](const Vec3 tri[3], Vec2 a, Vec2 bb, Vec2 c) {
    Vec3 p[3] = {Vec3(a.x, 0, a.y), Vec3(bb.x, 0, bb.y), Vec3(c.x, 0, c.y)};
    for (Vec3& q : p) q.y = GroundQuery::plane(tri, q.x, q.z) + eps;
    if (face_normal(p[0], p[1], p[2]).y < 0) std::swap(p[1], p[2]);
    emit(r, p, col, uv, uv2);
  };
  for (long j = j0; j <= j1; ++j)
    for (long i = i0; i <= i1; ++i) {
      Vec3 t[2][3];
      g.tris(i, j, t);
      for (auto& tri : t) {
        Polygon2 tp = {Vec2(tri[0].x, tri[0].z), Vec2(tri[1].x, tri[1].z), Vec2(tri[2].x, tri[2].z)};
        if (convex && poly2::contains(piece, tp[0]) && poly2::contains(piece, tp[1]) && poly2::contains(piece, tp[2])) {
          out(tri, tp[0], tp[1], tp[2]);
          continue;
        }
        for (Polygon2 part : poly2::intersection(piece, poly2::ccw(tp))) {
          if (part.size() < 3 || !poly2::is_ccw(part)) continue;
          std::vector<int> ids = poly2::triangulate(part);
          if (!ids.empty()) {
            for (size_t k = 0; k + 2 < ids.size(); k += 3) out(tri, part[size_t(ids[k])], part[size_t(ids[k + 1])], part[size_t(ids[k + 2])]);
          } else {
            // When triangulation gives nothing, the part is split into convex pieces and each is
            // drawn as a fan.
            for (const Polygon2& cp : poly2::convex_parts(part))
              for (size_t k = 1; k + 1 < cp.size(); ++k) out(tri, cp[0], cp[k], cp[k + 1]);
          }
        }
      }
    }
}

struct RoadSet {
  std::vector<Polygon2> outers, holes;
  bool contains(const Vec2& p) const {
    bool in = false;
    for (const Polygon2& o : outers)
      if (poly2::contains(o, p)) in = true;
    if (!in) return false;
    for (const Polygon2& h : holes)
      if (poly2::contains(h, p)) return false;
    return true;
  }
  // Joins a polygon with the outers it meets. The scan restarts after a merge because the grown
  // shape may now reach one that was passed over before. A result with more than one outer means
  // the two do not join, and both stay as they are.
  void unite(Polygon2 cur) {
    for (bool merged = true; merged;) {
      merged = false;
      for (size_t i = 0; i < outers.size(); ++i) {
        if (!overlap(bounds(outers[i]), bounds(cur))) continue;
        std::vector<Polygon2> u = poly2::merge(cur, outers[i]);
        std::vector<Polygon2> o, h;
        for (Polygon2& p : u) (poly2::is_ccw(p) ? o : h).push_back(std::move(p));
        if (o.size() != 1) continue;
        cur = o[0];
        holes.insert(holes.end(), h.begin(), h.end());
        outers.erase(outers.begin() + long(i));
        merged = true;
        break;
      }
    }
    outers.push_back(cur);
  }
};

// Lays a sloping skirt along a road edge, from the raised surface outwards by `BEVEL` and down to
// `BEVEL_DOWN` below the ground, which hides the gap under the surface.
void bevel(WalkwayBuild& r, GroundQuery& g, const Polygon2& poly, bool hole, const RoadSet& set, const Color& col, float eps) {
  const int tile = CustomKit::layer_of("tile");
  const float dens = 0.3429f;
  const size_t n = poly.size();
  for (size_t e = 0; e < n; ++e) {
    Vec2 a = poly[e], b = poly[(e + 1) % n];
    float len = glm::length(b - a);
    if (len < 0.0001f) continue;
    Vec2 d = (b - a) / len, u(d.y, -d.x);
    Vec2 mid = (a + b) * 0.5f;
    // A probe 1 cm off the edge's middle decides which way `u` points: it must lead away from the
    // road, which for a hole means into the hole.
    bool inside = poly2::contains(poly, mid + u * 0.01f);
    if (hole ? !inside : inside) u = -u;
    // Split where the edge crosses grid lines and cell diagonals, so each piece lies on one triangle.
    std::vector<double> ts = {0.0, 1.0};
    // In units of cells, grid lines fall on whole numbers. An edge from x = 0.5 to 2.5 crosses 1
    // and 2, which gives the cuts 0.25 and 0.75.
    double ax = (double(a.x) - g.x0) / g.cell, az = (double(a.y) - g.z0) / g.cell;
    double bx = (double(b.x) - g.x0) / g.cell, bz = (double(b.y) - g.z0) / g.cell;
    auto cross_at = [&](double fa, double fb) {
      if (fa == fb) return;
      double lo = std::min(fa, fb), hi = std::max(fa, fb);
      for (double k = std::ceil(lo); k <= hi; k += 1.0) ts.push_back((k - fa) / (fb - fa));
    };
    cross_at(ax, bx);
    cross_at(az, bz);
    // Diagonals are the lines where x - z or x + z is whole. Cells alternate between the two, so
    // both sets are cut; a cut along a diagonal the cell does not use just adds vertices.
    cross_at(ax - az, bx - bz);
    cross_at(ax + az, bx + bz);
    std::sort(ts.begin(), ts.end());
    for (size_t k = 0; k + 1 < ts.size(); ++k) {
      double t0 = std::clamp(ts[k], 0.0, 1.0), t1 = std::clamp(ts[k + 1], 0.0, 1.0);
      // Several lines crossing at one grid node give equal cuts, and the empty pieces between them
      // are dropped.
      if (t1 - t0 < 0.00001) continue;
      Vec2 p = a + (b - a) * float(t0), q = a + (b - a) * float(t1);
      // Where the far side of the edge is still road, the edge is inside a junction and gets no
      // skirt.
      if (set.contains((p + q) * 0.5f + u * 0.02f)) continue;
      auto top = [&](const Vec2& x) {
        // The height is read 1 mm inside the edge so that it comes from the same ground triangle
        // as the draped surface beside it.
        Vec2 in = x - u * 0.001f;
        return Vec3(x.x, g.height(in.x, in.y) + eps, x.y);
      };
      auto bottom = [&](const Vec2& x) {
        Vec2 o = x + u * CustomPaths::BEVEL;
        return Vec3(o.x, g.height(o.x, o.y) - CustomPaths::BEVEL_DOWN, o.y);
      };
      Vec3 pt = top(p), qt = top(q), pb = bottom(p), qb = bottom(q);
      for (auto tri : {std::array<Vec3, 3>{pt, qt, qb}, std::array<Vec3, 3>{pt, qb, pb}}) {
        if (glm::dot(face_normal(tri[0], tri[1], tri[2]), Vec3(u.x, 1, u.y)) < 0) std::swap(tri[1], tri[2]);
        Vec2 uv[3], uv2[3];
        for (int m = 0; m < 3; ++m) {
          uv[m] = Vec2(tri[size_t(m)].x + tri[size_t(m)].z, tri[size_t(m)].y) * dens;
          // The non-zero uv2.y keeps `_bake` from taking the skirt for a draped triangle.
          uv2[m] = Vec2(float(tile), 0.5f);
        }
        emit(r, tri.data(), col, uv, uv2);
      }
    }
  }
}

struct Road {
  std::vector<Vec2> pts;
  float w, radius;
  bool cap0, cap1;
  int layer;
};

// Works in three passes: slice each road into kerb and field strips, cut the strips of different
// roads against each other and drape what is left, then join the outlines and bevel their rims.
// All roads must come in one call, since overlaps are settled only among them.
void roads(WalkwayBuild& r, GroundQuery& g, const std::vector<Road>& list, const WalkwayOptions& opt) {
  std::vector<Strip> strips;
  std::vector<Polygon2> outlines;
  const int tile = CustomKit::layer_of("tile");
  for (size_t ri = 0; ri < list.size(); ++ri) {
    const Road& rd = list[ri];
    // `k` is the kerb's width and `h` the half width out to the kerb's outer edge.
    const float k = CustomPaths::kerb_w(rd.w), h = rd.w / 2 + k;
    Line line;
    CustomPaths::_centre(rd.pts, rd.w, rd.radius, line.p, line.d);
    if (line.p.size() < 2) continue;
    const float L = line.L();
    // Too short for a kerb at both ends and half a metre of field.
    if (L < 2 * k + 0.5f) continue;
    std::vector<float> st;
    auto add = [&](float s) {
      for (float v : st)
        if (v == s) return;
      st.push_back(s);
    };
    int n = std::max(2, int(std::ceil(L / CustomPaths::SEC)));
    for (int i = 0; i <= n; ++i) add(L * float(i) / float(n));
    add(k);
    add(L - k);
    for (int end = 0; end < 2; ++end) {
      if (!(end == 0 ? rd.cap0 : rd.cap1)) continue;
      // Extra stations for a rounded end, at 7.5 degree steps from 7.5 to 82.5, which puts them
      // closest together at the tip, where the width changes fastest. With h = 1.5 the first lies
      // 0.013 m from the end and the last 1.30 m.
      for (int j = 1; j <= 11; ++j) {
        float dd = h * (1.0f - std::cos(float(j) * PI / 24.0f));
        if (dd < L / 2) add(end == 0 ? dd : L - dd);
      }
    }
    std::sort(st.begin(), st.end());
    const size_t m = st.size();
    std::vector<Vec2> C(m), R(m);
    std::vector<float> O(m), F(m), nO(m), nF(m), zero(m, 0.0f);
    for (size_t i = 0; i < m; ++i) {
      float s = st[i];
      C[i] = line.at(s);
      Vec2 T = line.dir(s);
      R[i] = Vec2(-T.y, T.x);
      float o = h, f = rd.w / 2;
      for (int end = 0; end < 2; ++end) {
        float d = end == 0 ? s : L - s;
        if (end == 0 ? rd.cap0 : rd.cap1) {
          // The half width is the chord of a circle of radius h: with h = 1.5 and d = 0.3, x is
          // 1.2 and o is 0.9. The field uses a circle of radius w/2 about the same centre, so the
          // kerb keeps its width round the end.
          if (d < h) {
            float x = h - d;
            o = std::min(o, std::sqrt(std::max(h * h - x * x, 0.0f)));
            f = d > k ? std::min(f, std::sqrt(std::max(rd.w * rd.w / 4 - x * x, 0.0f))) : 0.0f;
          }
        } else if (d < k - 0.001f) {
          f = 0.0f;
        }
      }
      // Keeps the tip a few centimetres wide, so the outline does not shrink to a point there.
      o = std::max(o, 0.03f);
      if (s < k || s > L - k) f = 0.0f;
      O[i] = o, F[i] = f, nO[i] = -o, nF[i] = -f;
    }
    // Starting at m and 0 leaves fa > fb when no station qualifies, which the field test below
    // relies on.
    size_t fa = m, fb = 0;  // the field's station range
    for (size_t i = 0; i < m; ++i)
      if (st[i] >= k && st[i] <= L - k) fa = std::min(fa, i), fb = std::max(fb, i);
    // Neighbouring chunks share the station at i1, so they meet without a gap. Short strips keep
    // the polygons small for the cutting.
    for (size_t i0 = 0; i0 + 1 < m; i0 += CustomPaths::CHUNK) {
      size_t i1 = std::min(i0 + CustomPaths::CHUNK, m - 1);
      strips.push_back({strip_poly(C, R, nO, nF, i0, i1), int(ri), false, tile, {}});
      strips.push_back({strip_poly(C, R, F, O, i0, i1), int(ri), false, tile, {}});
      size_t a = std::max(i0, fa), b = std::min(i1, fb);
      if (fa <= fb && a < b) strips.push_back({strip_poly(C, R, nF, F, a, b), int(ri), true, rd.layer, {}});
    }
    outlines.push_back(strip_poly(C, R, nO, O, 0, m - 1));
  }
  // Cutting, through an 8 m hash of the strips' rectangles.
  std::unordered_map<int64_t, std::vector<size_t>> hash;
  auto cells = [](const Rect2& rc, auto&& f) {
    for (long j = long(std::floor(rc.position.y / 8)); j <= long(std::floor(rc.end().y / 8)); ++j)
      for (long i = long(std::floor(rc.position.x / 8)); i <= long(std::floor(rc.end().x / 8)); ++i) f((int64_t(i) << 32) ^ int64_t(uint32_t(j)));
  };
  for (size_t i = 0; i < strips.size(); ++i) {
    Rect2 rc = bounds(strips[i].poly);
    // Grown by 1 cm on each side, so strips that barely touch are still found as neighbours.
    strips[i].rect = Rect2(rc.position - Vec2(0.01f), rc.size + Vec2(0.02f));
    cells(strips[i].rect, [&](int64_t key) { hash[key].push_back(i); });
  }
  Color road_col[14];
  for (int l = 0; l < 14; ++l) road_col[l] = Color(0.9f, 0.9f, 0.9f, 1.0f);
  road_col[CustomKit::layer_of("cobble")] = CustomPaths::_layer_col("cobble");
  road_col[tile] = CustomPaths::_layer_col("tile");
  for (size_t si = 0; si < strips.size(); ++si) {
    const Strip& S = strips[si];
    if (S.poly.size() < 3) continue;
    // A set, because strips that share several cells would turn up repeatedly; its rising order
    // also keeps the cutting order the same from run to run.
    std::set<size_t> near;
    cells(S.rect, [&](int64_t key) {
      for (size_t x : hash[key])
        if (strips[x].road != S.road && overlap(strips[x].rect, S.rect)) near.insert(x);
    });
    std::vector<Polygon2> pieces = {S.poly};
    for (size_t xi : near) {
      const Strip& X = strips[xi];
      if (X.poly.size() < 3) continue;
      // A field cuts any other road's kerb; between two fields or two kerbs the earlier road cuts
      // the later. If roads 0 and 1 cross, field 0 stays whole, field 1 loses the crossing, and
      // the kerbs open where the other road's field passes. The cuts use the uncut strips, so they
      // do not depend on which strip was handled first.
      bool cuts = (X.field && !S.field) || (X.field && X.road < S.road) || (!X.field && !S.field && X.road < S.road);
      if (!cuts) continue;
      std::vector<Polygon2> next;
      for (const Polygon2& p : pieces)
        for (Polygon2& q : poly2::difference(p, X.poly))
          if (poly2::is_ccw(q)) next.push_back(std::move(q));
      pieces = std::move(next);
    }
    Color col = mul(road_col[S.layer], opt.tint);
    for (const Polygon2& p : pieces) drape(r, g, p, S.layer, col, opt.eps);
  }
  // The outlines are joined first, so the skirt follows the outer rim of the whole network and the
  // rims of the gaps it encloses.
  RoadSet set;
  for (const Polygon2& o : outlines)
    if (o.size() >= 3) set.unite(o);
  Color bc = mul(road_col[tile], opt.tint);
  bc = Color(bc.r * 0.82f, bc.g * 0.82f, bc.b * 0.82f, bc.a);
  for (const Polygon2& o : set.outers) bevel(r, g, o, false, set, bc, opt.eps);
  for (const Polygon2& hl : set.holes) bevel(r, g, hl, true, set, bc, opt.eps);
}

}  // namespace

// Constant up to a width of 2.6, then growing more slowly than the road: a width of 5.2 gives
// 2^0.7, about 1.62 times `KW`.
float CustomPaths::kerb_w(float w) { return KW * std::pow(std::max(w / 2.6f, 1.0f), 0.7f); }
float CustomPaths::half_w(float w) { return w / 2 + kerb_w(w); }

// Uses the same triangles as the draped roads, so without `eps` the height agrees with theirs.
float CustomPaths::ground_at(const WalkGrid& g, float x, float z) {
  GroundQuery q;
  q.grid = &g;
  q.x0 = g.x0, q.z0 = g.z0, q.cell = g.cell;
  return q.height(x, z);
}

// The reference stays valid after the lock is released because map nodes do not move, but `reset`
// ends it. A piece that comes out empty is cached too, so its error is logged once.
const CustomPaths::Piece& CustomPaths::_piece(const std::string& name) {
  Caches& c = caches();
  std::lock_guard<std::mutex> lock(c.m);
  auto it = c.pieces.find(name);
  if (it != c.pieces.end()) return it->second;
  if (!kit_on_main_thread()) {
    if (c.reported.insert("worker:" + name).second)
      log_error("CustomPaths: kit piece " + name + " asked from a worker before the warm-up; left out");
    // The miss is not cached, so a later call on the main thread can still unpack the piece.
    return empty_piece();
  }
  Piece p = unpack(name);
  if (p.empty()) log_error("CustomPaths: no kit piece " + name);
  return c.pieces.emplace(name, std::move(p)).first->second;
}

// Takes the colour from the kit itself: that of the highest nearly level triangle of this layer in
// the straight cobble piece, or grey when there is none. The first block's lock must end before
// `_piece` is called, which takes the same mutex.
Color CustomPaths::_layer_col(const std::string& layer) {
  {
    Caches& c = caches();
    std::lock_guard<std::mutex> lock(c.m);
    auto it = c.colours.find(layer);
    if (it != c.colours.end()) return it->second;
    if (!kit_on_main_thread()) {
      if (c.reported.insert("worker colour:" + layer).second)
        log_error("CustomPaths: road colour of " + layer + " asked from a worker before the warm-up; grey");
      return Color(0.9f, 0.9f, 0.9f, 1.0f);
    }
  }
  const Piece& p = _piece("path_cobble_straight");
  const float want = float(CustomKit::layer_of(layer));
  Color col(0.9f, 0.9f, 0.9f, 1.0f);
  float best = -1e30f;
  for (size_t i = 0; i + 2 < p.v.size(); i += 3) {
    if (std::fabs(p.uv2[i].x - want) > 0.1f) continue;
    Vec3 nn = safe_normalize(face_normal(p.v[i], p.v[i + 1], p.v[i + 2]));
    if (nn.y <= 0.95f || p.v[i].y <= best) continue;
    best = p.v[i].y;
    col = p.c[i];
  }
  Caches& c = caches();
  std::lock_guard<std::mutex> lock(c.m);
  c.colours[layer] = col;
  return col;
}

void CustomPaths::warm() {
  // Comes first because this call loads the kit that the pieces are unpacked from.
  CustomKit::material();
  for (const char* w : CustomKit::WALKWAYS) _piece(w);
  _layer_col("cobble");
  _layer_col("tile");
}

void CustomPaths::reset() {
  Caches& c = caches();
  std::lock_guard<std::mutex> lock(c.m);
  c.pieces.clear();
  c.colours.clear();
  c.reported.clear();
}

// Replaces each corner with an arc and resamples the line at steps of at most 0.25 m, with the
// running distance in `dist`. Fewer than two points leave both lists empty.
void CustomPaths::_centre(const std::vector<Vec2>& P, float w, float radius, std::vector<Vec2>& out, std::vector<float>& dist) {
  out.clear();
  dist.clear();
  if (P.size() < 2) return;
  // The lower bound keeps the kerb's outer edge on the inside of a bend at a radius of 1.6 m or
  // more, unless the segments are too short for it.
  const float r = std::max(radius, half_w(w) + 1.6f);
  std::vector<Vec2> line = {P[0]};
  for (size_t k = 1; k + 1 < P.size(); ++k) {
    Vec2 d0 = unit2(P[k] - P[k - 1]), d1 = unit2(P[k + 1] - P[k]);
    float th = std::atan2(d0.x * d1.y - d0.y * d1.x, glm::dot(d0, d1));
    // A bend under about 1.7 degrees keeps its point and gets no arc.
    if (std::fabs(th) < 0.03f) {
      line.push_back(P[k]);
      continue;
    }
    float tn = std::tan(std::fabs(th) / 2);
    float t = r * tn, rad = r;
    // The arc starts t before the corner. A 90 degree turn with r = 4 wants t = 4; if the shorter
    // neighbour is 6 m, the limit makes both t and the radius 2.7. At 0.45 from either end, two
    // arcs on one segment cannot overlap.
    float limit = 0.45f * std::min(glm::length(P[k] - P[k - 1]), glm::length(P[k + 1] - P[k]));
    if (t > limit) t = limit, rad = limit / tn;
    float sg = th > 0 ? 1.0f : -1.0f;
    Vec2 start = P[k] - d0 * t;
    // `th` is signed, so the centre lies on the side the line turns towards and the rotation below
    // runs the same way.
    Vec2 side = Vec2(-d0.y, d0.x) * sg;
    Vec2 centre = start + side * rad;
    int steps = std::max(2, int(std::ceil(std::fabs(th) * rad / 0.25f)));
    Vec2 from = start - centre;
    for (int i = 0; i <= steps; ++i) {
      float a = th * float(i) / float(steps);
      float ca = std::cos(a), sa = std::sin(a);
      line.push_back(centre + Vec2(from.x * ca - from.y * sa, from.x * sa + from.y * ca));
    }
  }
  line.push_back(P.back());
  out.push_back(line[0]);
  dist.push_back(0.0f);
  for (size_t i = 1; i < line.size(); ++i) {
    float len = glm::length(line[i] - line[i - 1]);
    // Repeated points are skipped, which keeps `dist` rising.
    if (len < 0.0001f) continue;
    int parts = std::max(1, int(std::ceil(len / 0.25f)));
    float base = dist.back();
    for (int j = 1; j <= parts; ++j) {
      out.push_back(line[i - 1] + (line[i] - line[i - 1]) * (float(j) / float(parts)));
      dist.push_back(base + len * float(j) / float(parts));
    }
  }
}

// The order of the specs matters: where roads overlap, an earlier one keeps its surface.
// Boardwalks and docks come first in the record, whatever their place among the specs.
WalkwayBuild CustomPaths::build(const std::vector<WalkwaySpec>& specs, const Ground& ground, const WalkwayOptions& opt) {
  WalkwayBuild rec;
  GroundQuery g;
  g.fn = &ground;
  if (opt.grid) g.grid = opt.grid, g.x0 = opt.grid->x0, g.z0 = opt.grid->z0, g.cell = opt.grid->cell;
  std::vector<Road> list;
  for (const WalkwaySpec& s : specs) {
    // Points within 5 cm of the last one kept are dropped, so the segment lengths divided by later
    // are never zero.
    std::vector<Vec2> pts;
    for (const Vec2& p : s.pts)
      if (pts.empty() || glm::length(p - pts.back()) > 0.05f) pts.push_back(p);
    if (pts.size() < 2) continue;
    if (s.kind == "cobble" || s.kind == "tile") {
      list.push_back({pts, s.w, s.radius, s.cap0, s.cap1, CustomKit::layer_of(s.kind)});
    } else if (s.kind == "boardwalk" || s.kind == "dock") {
      if (!ground) {
        log_error("CustomPaths: a " + s.kind + " needs a ground callable; left out");
        continue;
      }
      GroundQuery rg;
      rg.fn = &ground;
      // The remembered heights are swapped in and back out, so all rigid walkways of one build
      // share them.
      rg.cached.swap(g.cached);
      s.kind == "boardwalk" ? boardwalk(rec, pts, rg) : dock(rec, pts, rg, s.deck);
      g.cached.swap(rg.cached);
    }
  }
  if (!list.empty()) {
    if (!g.grid && !ground) log_error("CustomPaths: roads need a grid or a ground callable; left out");
    else roads(rec, g, list, opt);
  }
  _bake(rec);
  return rec;
}

// Runs once per record. The UVs it writes destroy the mark of draped triangles, so a second pass
// would judge them differently; `baked` prevents that.
void CustomPaths::_bake(WalkwayBuild& r) {
  if (r.baked) return;
  r.baked = true;
  r.n.assign(r.v.size(), Vec3(0, 1, 0));
  for (size_t i = 0; i + 2 < r.v.size(); i += 3) {
    Vec3 n = face_normal(r.v[i], r.v[i + 1], r.v[i + 2]);
    // A triangle with no area gets an upward normal, since normalising it would divide by zero.
    n = glm::dot(n, n) <= 1e-12f ? Vec3(0, 1, 0) : glm::normalize(n);
    r.n[i] = r.n[i + 1] = r.n[i + 2] = n;
    bool draped = r.uv2[i].y == 0.0f && r.uv[i] == Vec2(0) && r.uv[i + 1] == Vec2(0);
    // Surfaces up to about 45 degrees take world UVs in any case, and draped road triangles on
    // much steeper ground as well. Layers not listed in `WORLD_DENS` keep the UVs they came with.
    if (!(n.y > 0.7f || (n.y > 0.05f && draped))) continue;
    int layer = std::clamp(int(std::lround(r.uv2[i].x)), 0, 13);
    for (const auto& d : CustomKit::WORLD_DENS)
      if (layer == CustomKit::layer_of(d.layer))
        for (size_t k = 0; k < 3; ++k) r.uv[i + k] = Vec2(r.v[i + k].x, r.v[i + k].z) * d.per_m;
  }
}

// Consumes the record: it is empty afterwards, so a second call gives a bare node. A record with
// no triangles gives a node without children.
std::unique_ptr<Node3D> CustomPaths::make(WalkwayBuild& rec, const std::string& name, const WalkwayOptions& opt) {
  auto node = std::make_unique<Node3D>(name);
  if (rec.tris() == 0) return node;
  _bake(rec);
  MeshArrays a;
  a.name = name;
  const size_t n = rec.tris() * 3;
  a.positions.reserve(n);
  for (size_t i = 0; i < n; i += 3)
    for (size_t k : {size_t(0), size_t(2), size_t(1)}) {  // back to the engine's winding
      a.positions.push_back(rec.v[i + k]);
      a.normals.push_back(rec.n[i + k]);
      a.colors.push_back(rec.c[i + k]);
      a.uvs.push_back(rec.uv[i + k]);
      a.uv2s.push_back(rec.uv2[i + k]);
    }
  MeshData md;
  md.name = name;
  md.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(md));
  auto* mi = node->add_child(std::make_unique<MeshInstance3D>("Mesh"));
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  if (mesh && mesh->surface_count() > 0) {
    mesh->set_surface_material(0, CustomKit::material());
    mi->set_mesh(mesh);
  }
  // A view of zero or less sets no distance limit.
  if (opt.view > 0) mi->set_visibility_range(0.0f, opt.view, 0.0f, 8.0f, VisibilityFade::SELF);
  // One body per surface kind, found by linear search and named as in `CustomKit::unattached`.
  std::vector<std::pair<std::string, StaticBody3D*>> bodies;
  for (const WalkwayBuild::Box& b : rec.boxes) {
    StaticBody3D* body = nullptr;
    for (auto& [k, bd] : bodies)
      if (k == b.kind) body = bd;
    if (!body) {
      body = node->add_child(std::make_unique<StaticBody3D>("Body_" + b.kind));
      body->set_meta("surface", b.kind);
      bodies.push_back({b.kind, body});
    }
    auto* cs = body->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::box(b.size)));
    cs->set_transform(b.xf);
  }
  rec = WalkwayBuild();
  return node;
}

// With no parent the record is left untouched, so the caller can still use it.
Node3D* CustomPaths::make(Node* parent, WalkwayBuild& rec, const std::string& name, const WalkwayOptions& opt) {
  if (!parent) {
    log_error("CustomPaths: make without a parent; use the form that returns the node");
    return nullptr;
  }
  return parent->add_child(make(rec, name, opt));
}

}  // namespace vt
