// Town walls and fences: each edge of a polyline cut into equal segments, each fitted as a sloped
// line under the ground and drawn as a sheared kit piece whose uprights stay vertical; walls stack
// footings where the ground would bury them, gates hang a lantern, towers stand on the corners;
// fence pieces keep out of houses and props.
#include <algorithm>
#include <cmath>

#include "world/islands/layout.h"
#include "world/islands/pieces.h"

namespace vt {

namespace {

// Turns polylines into rows of wall or fence pieces that follow the terrain. For each edge,
// _fit_edge chooses the segment count and _fit_run gives each segment a height, a pitch and a
// burial depth; run_tall turns the burial into extra height and run_basis into a transform gives
// the slope. wall and fence then place the pieces through pl and mark the ground as busy. Only
// fence tests its pieces against what already stands, using foot_quad and shared_area, so whatever
// it has to avoid must be placed before it runs.
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
Vec3 v3(double x, double y, double z) { return Vec3(float(x), float(y), float(z)); }

double cross2(Vec2 a, Vec2 b) { return double(a.x) * double(b.y) - double(a.y) * double(b.x); }

// Shoelace sum: positive for counter-clockwise corners, negative for clockwise ones, and 0 for an
// empty list.
double area_of(const std::vector<Vec2>& p) {
  double a = 0.0;
  for (size_t k = 0; k < p.size(); ++k) a += cross2(p[k], p[(k + 1) % p.size()]);
  return a / 2.0;
}

// One convex polygon clipped by another (both counter-clockwise).
std::vector<Vec2> clip(std::vector<Vec2> subject, const std::vector<Vec2>& by) {
  for (size_t k = 0; k < by.size() && !subject.empty(); ++k) {
    const Vec2 a = by[k], b = by[(k + 1) % by.size()];
    // Points on the clip edge count as inside, so polygons that share a border keep its corners.
    auto inside = [&](Vec2 p) { return cross2(b - a, p - a) >= 0.0; };
    std::vector<Vec2> out;
    for (size_t i = 0; i < subject.size(); ++i) {
      const Vec2 p = subject[i], q = subject[(i + 1) % subject.size()];
      const bool pin = inside(p), qin = inside(q);
      if (pin) out.push_back(p);
      if (pin != qin) {
        const double dp = cross2(b - a, p - a), dq = cross2(b - a, q - a);
        // The signs of dp and dq differ here, so the divisor cannot be 0. With dp = 1 and dq = -3
        // the crossing lies at 0.25 of the way from p to q.
        const double t = dp / (dp - dq);
        out.push_back(p + (q - p) * float(t));
      }
    }
    subject = std::move(out);
  }
  return subject;
}

}  // namespace

// A quarter of the height may be buried at no cost; the rest is added on top. A height of 2 with a
// burial of 0.9 gives 1 + 0.4 / 2 = 1.2. The height must not be 0.
double IslandLayout::run_tall(const RunFit& fit, double height) {
  return 1.0 + std::max(0.0, fit.burial - 0.25 * height) / height;
}

// Applied right to left: scale, shear, turn. Shearing after the scale keeps the slope at
// tan(pitch) however far the piece is stretched, and the y column is left alone, which keeps posts
// upright.
Basis IslandLayout::run_basis(double yaw, bool along_x, double pitch, const Vec3& scale) {
  Basis shear;
  if (along_x) shear.m[0] = glm::vec3(1.0f, float(std::tan(pitch)), 0.0f);
  else shear.m[2] = glm::vec3(0.0f, float(std::tan(pitch)), 1.0f);
  return Basis::from_axis_angle(Vec3(0, 1, 0), float(yaw)) * shear * Basis::from_scale(scale);
}

// Corners of the piece's box at local height 0, seen from above, with z in the y of each Vec2. The
// inset is a fraction taken off both ends of each side: 0.12 leaves 76 % of the width.
std::array<Vec2, 4> IslandLayout::foot_quad(const std::string& piece, const Transform3D& xf, double inset) {
  const AABB box = IslandPieces::aabb(piece);
  const double ix = inset * box.size.x, iz = inset * box.size.z;
  const double x0 = box.position.x + ix, x1 = box.position.x + box.size.x - ix;
  const double z0 = box.position.z + iz, z1 = box.position.z + box.size.z - iz;
  std::array<Vec2, 4> q;
  const Vec3 c[4] = {v3(x0, 0, z0), v3(x1, 0, z0), v3(x1, 0, z1), v3(x0, 0, z1)};
  for (size_t k = 0; k < 4; ++k) {
    const Vec3 p = xf.xform(c[k]);
    q[k] = Vec2(p.x, p.z);
  }
  return q;
}

// Both outlines must be convex. They are turned counter-clockwise first because clip keeps the
// left side of each edge; a clockwise clip polygon would keep the wrong side.
double IslandLayout::shared_area(const std::vector<Vec2>& a, const std::vector<Vec2>& b) {
  if (a.size() < 3 || b.size() < 3) return 0.0;
  std::vector<Vec2> pa = a, pb = b;
  if (area_of(pa) < 0.0) std::reverse(pa.begin(), pa.end());
  if (area_of(pb) < 0.0) std::reverse(pb.begin(), pb.end());
  const std::vector<Vec2> both = clip(pa, pb);
  return both.size() < 3 ? 0.0 : std::fabs(area_of(both));
}

// Overlaps up to 0.02 are tolerated, so touching pieces do not block. The exempt values are
// indices into pl.placed and hold only while that list keeps its order.
bool IslandLayout::_run_blocked(const std::array<Vec2, 4>& quad, const std::vector<size_t>& exempt) const {
  const std::vector<Vec2> q(quad.begin(), quad.end());
  for (const BuildingFootprint& f : pl.builds)
    if (f.piece != "building_grain" && shared_area(q, std::vector<Vec2>(f.poly.begin(), f.poly.end())) > 0.02) return true;
  for (size_t i = 0; i < pl.placed.size(); ++i) {
    if (std::find(exempt.begin(), exempt.end(), i) != exempt.end()) continue;
    const PlacedPiece& p = pl.placed[i];
    double inset;
    // Fences and walls count at full size, while other props are trimmed by 12 % at each end;
    // pieces that are neither are skipped.
    if (starts(p.piece, "fence_") || starts(p.piece, "wall_")) inset = 0.0;
    else if (p.prop) inset = 0.12;
    else continue;
    const std::array<Vec2, 4> f = foot_quad(p.piece, p.xf, inset);
    if (shared_area(q, std::vector<Vec2>(f.begin(), f.end())) > 0.02) return true;
  }
  return false;
}

// Lays a line through the ground heights at both ends, then lowers it until the sampled ground
// covers it everywhere. half_w above 0 also samples both long sides.
IslandLayout::RunFit IslandLayout::_fit_run(Vec2 c, Vec2 u, double len, double half_w, double max_pitch) const {
  const Vec2 a = c - u * float(len / 2), b = c + u * float(len / 2);
  const double ya = mesh_y(a.x, a.y), yb = mesh_y(b.x, b.y);
  const double pitch = std::clamp(std::atan2(yb - ya, len), -max_pitch, max_pitch);
  const double ym = (ya + yb) / 2.0, slope = std::tan(pitch);
  const int steps = std::max(8, int(std::ceil(len / 0.75)));
  const Vec2 left(-u.y, u.x);
  double drop = 0.0, hi = 0.0;
  for (int k = 0; k <= steps; ++k) {
    // The 1.04 carries the samples 2 % past each end, as neighbouring pieces overlap there.
    const double t = (double(k) / steps - 0.5) * len * 1.04;
    const double line = ym + slope * t;
    const Vec2 p = c + u * float(t);
    auto sample = [&](Vec2 s) {
      const double gy = mesh_y(s.x, s.y);
      drop = std::max(drop, line - gy);
      hi = std::max(hi, gy - line);
    };
    sample(p);
    if (half_w > 0.0) {
      sample(p + left * float(half_w));
      sample(p - left * float(half_w));
    }
  }
  // With the line at most 0.2 over the ground and the ground at most 0.3 over the line, the base
  // drops by 0.28 and the deepest burial is 0.58. The 0.08 keeps the base just under the surface.
  return {ym - drop - 0.08, pitch, hi + drop + 0.08};
}

// Cuts the edge into segs pieces and, if split is set, into 2, 3 and 4 times as many until no
// piece is buried deeper than bury. If none of these is enough, the finest cut stands. segs must
// be at least 1.
std::vector<IslandLayout::RunSeg> IslandLayout::_fit_edge(Vec2 a, Vec2 b, int segs, double half_w, double bury,
                                                          bool split, double max_pitch) const {
  const double len = glm::length(b - a);
  const Vec2 u = len > 1e-9 ? (b - a) / float(len) : Vec2(1, 0);
  std::vector<RunSeg> out;
  for (int mult = 1; mult <= (split ? 4 : 1); ++mult) {
    const int n = segs * mult;
    const double l = len / n;
    out.clear();
    double worst = 0.0;
    for (int s = 0; s < n; ++s) {
      const Vec2 c = a + u * float(l * (s + 0.5));
      RunSeg r{c, l, _fit_run(c, u, l, half_w, max_pitch)};
      worst = std::max(worst, r.fit.burial);
      out.push_back(r);
    }
    if (worst <= bury) break;
  }
  return out;
}

void IslandLayout::wall(const std::vector<Vec2>& pts, bool closed, const std::vector<int>& gates, const std::string& tower) {
  const size_t n = pts.size();
  if (n < 2) return;
  Vec2 mid(0.0f);
  for (const Vec2& p : pts) mid += p;
  // The average of the corners serves as the centre that towers face away from.
  mid /= float(n);
  const AABB ws = IslandPieces::aabb("wall_straight");
  const double half_w = ws.size.z * WALL_T / 2.0, wh = ws.size.y * SCALE;
  // Each piece covers its segment plus 3 %, stretched from the kit piece's own length.
  const double piece_len = std::max(double(ws.size.x), 1e-3);
  // The gate's lantern hangs at 0.84 of the gate piece's height, under its arch.
  const double gate_h = IslandPieces::aabb("wall_straight_gate").size.y * SCALE;
  const size_t edges = closed ? n : n - 1;
  for (size_t i = 0; i < edges; ++i) {
    const Vec2 a = pts[i], b = pts[(i + 1) % n];
    const double len = glm::length(b - a);
    if (len < 1e-6) continue;
    const Vec2 u = (b - a) / float(len);
    const bool gate = std::find(gates.begin(), gates.end(), int(i)) != gates.end();
    int segs = std::max(1, int(std::lround(len / (2.0 * SCALE))));
    // An odd count gives the gate a middle segment: 4 becomes 5 and the gate takes index 2. Gate
    // edges are fitted without splitting, which would change that count.
    if (gate && segs % 2 == 0) ++segs;
    // A turn about +y carries +x towards -z, hence the minus sign: an edge running along +z gets
    // -90 degrees.
    const double yaw = std::atan2(-double(u.y), double(u.x));
    const std::vector<RunSeg> fits = _fit_edge(a, b, segs, half_w, SCALE * 0.3, !gate, WALL_PITCH);
    for (size_t s = 0; s < fits.size(); ++s) {
      const RunSeg& r = fits[s];
      const bool is_gate = gate && s == fits.size() / 2;
      // The gate is never stacked, since its opening has to stay at the fitted height.
      const double stretch = is_gate ? 1.0 : run_tall(r.fit, wh);
      const Basis basis = run_basis(yaw, true, r.fit.pitch, v3(r.len / piece_len * 1.03, SCALE, WALL_T));
      const double y = r.fit.y;
      if (stretch > 1.0) {
        // Walls keep their height and are raised instead, with footings below. For a stretch of 2
        // the top piece sits one wall height up, and the footings at 0.2 of a height and at y.
        const double top = y + (stretch - 1.0) * wh;
        pl.place("wall_straight", Transform3D(basis, v3(r.c.x, top, r.c.y)));
        // Each footing sits 0.8 of a height under the last, so they overlap by a fifth; the max
        // below stops the lowest at y.
        const int feet = std::min(int(std::ceil((top - y) / (0.8 * wh))), 4);
        for (int f = 1; f <= feet; ++f)
          pl.place("wall_straight", Transform3D(basis, v3(r.c.x, std::max(top - f * 0.8 * wh, y), r.c.y)));
        pl.busy.push_back({r.c, r.len / 2 + 0.5});
        continue;
      }
      pl.place(is_gate ? "wall_straight_gate" : "wall_straight", Transform3D(basis, v3(r.c.x, y, r.c.y)));
      if (is_gate) {
        // No lantern hangs over low ground or near a dock. The gate also adds no busy circle, so
        // the passage is not reserved.
        if (ground_at(r.c.x, r.c.y) >= LAMP_DRY && !pl.in_dock(r.c.x, r.c.y, LAMP_DOCK_CLEAR))
          lamps.push_back({v3(r.c.x, y + 0.84 * gate_h, r.c.y), yaw, true});
      } else {
        pl.busy.push_back({r.c, r.len / 2 + 0.5});
      }
    }
  }
  if (!tower.empty())
    for (const Vec2& p : pts) {
      const Vec2 out = p - mid;
      // The angle is 0 along +z and grows towards +x, and is converted to degrees for pl.put.
      pl.put(tower, p.x, p.y, std::atan2(double(out.x), double(out.y)) * 180.0 / 3.14159265358979323846);
    }
}

// Unlike wall, it stretches a deeply buried piece upwards instead of stacking footings, and leaves
// a gate as a gap. A piece that hits something is left out and the run goes on behind it.
void IslandLayout::fence(const std::vector<Vec2>& pts, bool closed, const std::string& piece, const std::vector<int>& gates) {
  const size_t n = pts.size();
  if (n < 2) return;
  const double unit = 1.15 * FENCE;
  const AABB box = IslandPieces::aabb(piece);
  const Vec3 c = box.center();
  // The piece runs along its box's longer side (our kit's fences run along x); its length there
  // is what a segment stretches it to.
  const bool along_x = box.size.x >= box.size.z;
  const double long_size = std::max(along_x ? box.size.x : box.size.z, 1e-3f);
  const double across_size = along_x ? box.size.z : box.size.x, across_c = along_x ? c.z : c.x;
  // A local point from (along, across) offsets about the box centre.
  auto local = [&](double along, double y, double across) {
    return along_x ? v3(c.x + along, y, c.z + across) : v3(c.x + across, y, c.z + along);
  };
  const double half_w = across_size * FENCE / 2.0, fh = box.size.y * FENCE;
  const bool stone = starts(piece, "fence_stone");
  // Remembers the ends of a placed segment and its index in pl.placed, so that pieces meeting it
  // can ignore the overlap at the joint.
  struct Rec {
    Vec2 e0, e1;
    size_t index;
  };
  std::vector<Rec> laid;
  const size_t edges = closed ? n : n - 1;
  for (size_t i = 0; i < edges; ++i) {
    const Vec2 a = pts[i], b = pts[(i + 1) % n];
    const double len = glm::length(b - a);
    if (len < 1e-6) continue;
    const Vec2 u = (b - a) / float(len);
    const bool gate = std::find(gates.begin(), gates.end(), int(i)) != gates.end();
    const int segs = std::max(1, int(std::lround(len / unit)));
    const double yaw = along_x ? std::atan2(-double(u.y), double(u.x)) : std::atan2(double(u.x), double(u.y));
    const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), float(yaw));
    // The kit piece may lie off its own origin across the run; subtracting this turned offset puts
    // its box centre on the line.
    const Vec3 off = turn.xform(along_x ? v3(0, 0, across_c * FENCE) : v3(across_c * FENCE, 0, 0));
    const std::vector<RunSeg> fits = _fit_edge(a, b, segs, half_w, 0.4 * fh, !gate, MAX_PITCH);
    for (size_t s = 0; s < fits.size(); ++s) {
      // The middle segment is the opening: index 2 of 4, or the whole edge when there is only one
      // segment.
      if (gate && s == fits.size() / 2) continue;
      const RunSeg& r = fits[s];
      const double stretch = run_tall(r.fit, fh);
      const double along_scale = r.len / long_size;
      const Basis basis = run_basis(yaw, along_x, r.fit.pitch,
                                    along_x ? v3(along_scale, FENCE * stretch, FENCE) : v3(FENCE, FENCE * stretch, along_scale));
      Transform3D xf(basis, v3(r.c.x - off.x, r.fit.y, r.c.y - off.z));
      if (stone) {
        // Height above the ground of ten ledge points, five along each side, taken through the
        // full transform so that slope and stretch count.
        std::vector<double> above;
        for (double sx : {-0.375, 0.375})
          for (double kz : {-0.4, -0.2, 0.0, 0.2, 0.4}) {
            const Vec3 p = xf.xform(local(long_size * kz, STONE_LEDGE, sx * across_size));
            above.push_back(double(p.y) - mesh_y(p.x, p.z));
          }
        for (double sink : {0.0, 0.02, -0.02, 0.04, -0.04, 0.06, 0.08}) {
          bool clear = true;
          for (double h : above) clear = clear && h - sink >= 0.025;
          if (!clear) continue;
          xf.origin.y -= float(sink);
          break;
        }
      }
      // The building test uses the centre of the piece as drawn, after all shifts, not the
      // segment's centre on the line.
      const Vec3 drawn = xf.xform(c);
      if (pl.in_building(drawn.x, drawn.z)) continue;
      const Vec2 e0 = r.c - u * float(r.len / 2), e1 = r.c + u * float(r.len / 2);
      std::vector<size_t> exempt;
      for (const Rec& o : laid)
        for (Vec2 e : {o.e0, o.e1})
          if (glm::length(e - e0) < 0.3f || glm::length(e - e1) < 0.3f) {
            exempt.push_back(o.index);
            break;
          }
      if (_run_blocked(foot_quad(piece, xf, 0.02), exempt)) continue;
      const size_t before = pl.placed.size();
      pl.place(piece, xf);
      // pl.place may add nothing; the index is stored only if the list has grown, or it would
      // point at some later piece.
      if (pl.placed.size() > before) laid.push_back({e0, e1, before});
      pl.busy.push_back({r.c, r.len / 2 + 0.3});
    }
  }
}

}  // namespace vt
