// Cobbled walkways of generated islands: the walk lines from the ramps and paths (reaching the dock
// feet, snapped to each other), the heightfield carved into a smoothed level bed that eases back
// into the terrain, the paint that tells the surface kinds and colliders where walkways lie, the
// dry and level stretches the path kit draws, and the push that keeps props off them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "world/islands/layout.h"

namespace vt {

namespace {

// Works out one set of walkway polylines that the carved ground, the drawn strips and the prop
// push all follow. walk_lines builds it from the same ground, docks and edited flag for each
// caller, so the results agree as long as those inputs stay the same between calls. _carve_walks
// changes hf.hs in place and leaves the difference in carve and the surface bits in paint; until
// then _carve_at answers zero and _hl adds no lift. The order of the lines matters, because a
// joined end always refers to an earlier line.
constexpr double DEG = 3.14159265358979323846 / 180.0;

double ss(double e0, double e1, double v) { return IslandTerrain::smoothstep(e0, e1, v); }
double lerp(double a, double b, double t) { return a + (b - a) * t; }

// The nearest point of segment a-b to p, and the parameter along it (clamped).
Vec2 nearest_on(Vec2 p, Vec2 a, Vec2 b, double* t_out = nullptr, double* raw = nullptr) {
  const Vec2 d = b - a;
  const double dd = double(d.x) * d.x + double(d.y) * d.y;
  // A segment shorter than about 1e-6 has no usable direction, so t falls back to 0 and the answer
  // is a. The unclamped value goes out through raw first, which lets _carve_walks tell a point
  // beside the segment from one past its end.
  double t = dd > 1e-12 ? (double(p.x - a.x) * d.x + double(p.y - a.y) * d.y) / dd : 0.0;
  if (raw) *raw = t;
  t = std::clamp(t, 0.0, 1.0);
  if (t_out) *t_out = t;
  return a + d * float(t);
}

double dist_to_line(Vec2 p, const std::vector<Vec2>& pts) {
  // An empty line stays at infinity, so a "closer than" test against it fails without a special
  // case.
  double best = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k + 1 < pts.size(); ++k) best = std::min(best, double(glm::length(p - nearest_on(p, pts[k], pts[k + 1]))));
  if (pts.size() == 1) best = glm::length(p - pts[0]);
  return best;
}

double half_w(double w) { return CustomPaths::half_w(float(w)); }

// A grid's value at a point, with exactly the triangle split and clamping of the drawn mesh.
double grid_at(const std::vector<float>& v, const IslandHeightfield& hf, double x, double z) {
  const int nx = hf.nx, nz = hf.nz;
  if (nx < 2 || nz < 2 || v.size() != size_t(nx) * size_t(nz)) return 0.0;
  // Stopping at nx - 1.001 keeps i + 1 and j + 1 on the grid: with nx = 5 the largest fx is 3.999,
  // so i is 3 and the far column is 4.
  const double fx = std::clamp((x - hf.x0) / hf.cell, 0.0, nx - 1.001), fz = std::clamp((z - hf.z0) / hf.cell, 0.0, nz - 1.001);
  const int i = int(std::floor(fx)), j = int(std::floor(fz));
  const double u = fx - i, w = fz - j;
  auto at = [&](int a, int b) { return double(v[size_t(b) * size_t(nx) + size_t(a)]); };
  const double h00 = at(i, j), h10 = at(i + 1, j), h01 = at(i, j + 1), h11 = at(i + 1, j + 1);
  // Cells alternate their diagonal like a checkerboard. In an even cell with h00 = 0, h10 = 1, h01
  // = 2 and h11 = 4, the point u = 0.75, w = 0.25 gives 0 + 1 * 0.75 + 3 * 0.25 = 1.5, where a
  // bilinear blend would give 1.4375 and leave the drawn surface.
  if ((i + j) % 2 == 0) {
    if (u >= w) return h00 + (h10 - h00) * u + (h11 - h10) * w;
    return h00 + (h11 - h01) * u + (h01 - h00) * w;
  }
  if (u + w <= 1.0) return h00 + (h10 - h00) * u + (h01 - h00) * w;
  return h11 + (h01 - h11) * (1.0 - u) + (h10 - h11) * (1.0 - w);
}

// Resamples a polyline at most 1 m apart (a segment's first point skipped after the first).
std::vector<Vec2> resample(const std::vector<Vec2>& pts) {
  std::vector<Vec2> out;
  for (size_t k = 0; k + 1 < pts.size(); ++k) {
    const Vec2 a = pts[k], b = pts[k + 1];
    // Rounding up keeps a 2.5 m segment at 3 steps of about 0.83 m. The minimum of 1 avoids a
    // division by zero when two points coincide.
    const int steps = std::max(1, int(std::ceil(double(glm::length(b - a)))));
    for (int t = k > 0 ? 1 : 0; t <= steps; ++t) out.push_back(a + (b - a) * float(double(t) / steps));
  }
  if (pts.size() == 1) out.push_back(pts[0]);
  return out;
}

}  // namespace

// Gathers ramps with their dock feet, then paths, then snaps path ends and records which ends
// meet. The stages can't be swapped: paths snap to lines already gathered, and the meeting flags
// need the final end points. An edited layout gets no lines, so nothing is carved, painted or
// pushed for it.
std::vector<IslandLayout::WalkLine> IslandLayout::walk_lines(const IslandGround& g, const Json& docks, bool edited) {
  std::vector<WalkLine> lines;
  if (edited) return lines;
  std::vector<Vec2> feet;
  if (docks.is_array())
    for (const Json& d : docks) {
      if (!d.is_array() || d.size() < 4 || !d[0].is_number() || !d[1].is_number() || !d[2].is_number()) continue;
      const double yaw = jas_num(d[2]) * DEG;
      // The deck runs from its origin along (sin yaw, cos yaw), so the foot lies 0.5 m behind its
      // start: a dock at (10, 20) with yaw 0 has its foot at (10, 19.5).
      feet.emplace_back(float(jas_num(d[0]) - 0.5 * std::sin(yaw)), float(jas_num(d[1]) - 0.5 * std::cos(yaw)));
    }
  for (const IslandGround::Ramp& r : g.ramps) {
    if (r.kind != "path") continue;
    WalkLine l;
    l.pts = {Vec2(float(r.ax), float(r.az)), Vec2(float(r.bx), float(r.bz))};
    for (const Vec2& f : feet) {
      // Measured from the current front, which moves when a foot is inserted, so a second foot is
      // compared with the first one and not with the ramp.
      const double d = glm::length(f - l.pts.front());
      if (d > 1.0 && d < 22.0) l.pts.insert(l.pts.begin(), f);
    }
    l.w = std::clamp(0.55 * r.width, 2.6, 4.0);
    l.dock = l.pts.size() > 2;
    // The ramp's two heights belong to its own two ends. Once a dock foot leads the line, its
    // first point is no longer a ramp end, so no pin is set.
    if (r.pin && l.pts.size() == 2) l.pin = std::make_pair(r.ya, r.yb);
    lines.push_back(std::move(l));
  }
  const size_t first_path = lines.size();
  for (const IslandGround::Path& p : g.paths) {
    if (p.kind != "path" || p.points.size() < 2) continue;
    WalkLine l;
    for (const Xz& q : p.points) l.pts.emplace_back(float(q.x), float(q.z));
    l.w = std::clamp(p.width - 0.8, 1.8, 2.6);
    lines.push_back(std::move(l));
  }
  // Only path ends snap, and lines grow as the loop runs, so a later path can attach to an
  // extension of an earlier one. An end within 0.3 m of another line counts as attached and stays
  // put; otherwise the nearest point under 6 m becomes a new end point.
  for (size_t i = first_path; i < lines.size(); ++i)
    for (int end = 0; end < 2; ++end) {
      const Vec2 p = end == 0 ? lines[i].pts.front() : lines[i].pts.back();
      bool touching = false;
      std::optional<Vec2> best;
      double best_d = std::numeric_limits<double>::infinity();
      for (size_t j = 0; j < lines.size(); ++j) {
        if (j == i) continue;
        for (size_t k = 0; k + 1 < lines[j].pts.size(); ++k) {
          const Vec2 q = nearest_on(p, lines[j].pts[k], lines[j].pts[k + 1]);
          const double d = glm::length(q - p);
          if (d <= 0.3) touching = true;
          else if (d < 6.0 && d < best_d) {
            best_d = d;
            best = q;
          }
        }
      }
      if (touching || !best) continue;
      if (end == 0) lines[i].pts.insert(lines[i].pts.begin(), *best);
      else lines[i].pts.push_back(*best);
    }
  for (size_t i = 0; i < lines.size(); ++i)
    for (int end = 0; end < 2; ++end) {
      const Vec2 p = end == 0 ? lines[i].pts.front() : lines[i].pts.back();
      for (size_t j = 0; j < lines.size(); ++j) {
        if (j == i || dist_to_line(p, lines[j].pts) >= 0.5) continue;
        // Only the later of two meeting lines is marked joined, since _carve_walks takes lines in
        // this order and bends the newcomer to what is there. meet ignores the order and keeps the
        // largest half width found at that end.
        if (j < i) lines[i].joined[size_t(end)] = true;
        lines[i].meet[size_t(end)] = std::max(lines[i].meet[size_t(end)], half_w(lines[j].w));
      }
    }
  return lines;
}

Vec2 IslandLayout::walk_clear(double x, double z, double pad) {
  // Filled on first use and not refreshed here, so a later change to the docks or the ground shows
  // only once _walk_cache is reset.
  if (!_walk_cache) _walk_cache = walk_lines(g, jget(spec, "docks"), edited());
  Vec2 p{float(x), float(z)};
  // Leaving one walkway can push the point into another, so the lines are gone through again until
  // nothing moves, three times at most.
  for (int pass = 0; pass < 3; ++pass) {
    bool moved = false;
    for (const WalkLine& l : *_walk_cache) {
      const double need = half_w(l.w) + pad;
      for (size_t k = 0; k + 1 < l.pts.size(); ++k) {
        const Vec2 q = nearest_on(p, l.pts[k], l.pts[k + 1]);
        const double d = glm::length(p - q);
        if (d >= need) continue;
        Vec2 dir;
        // A point on the line has no direction away from it, so it leaves at right angles to the
        // segment; a segment without length counts as running along x.
        if (d < 0.01) {
          Vec2 s = l.pts[k + 1] - l.pts[k];
          s = glm::length(s) > 1e-9f ? glm::normalize(s) : Vec2(1, 0);
          dir = Vec2(s.y, -s.x);
        } else {
          dir = (p - q) / float(d);
        }
        p = q + dir * float(need);
        moved = true;
      }
    }
    if (!moved) break;
  }
  return p;
}

Color IslandLayout::walk_tint(const Json& biome) {
  if (json_truthy(jget(biome, "snow"))) return Color(0.86f, 0.9f, 1.0f, 0.65f);
  const std::string trees = jstr(biome, "trees");
  if (trees == "desert") return Color(1.0f, 0.9f, 0.74f, 0.85f);
  if (trees == "bones") return Color(0.93f, 0.9f, 0.85f, 0.7f);
  return Color(1.0f, 1.0f, 1.0f, 0.98f);
}

double IslandLayout::_pad_weight(double x, double z, double ease) const {
  double w = 0.0;
  for (const IslandGround::Pad& p : g.pads) {
    // The square test skips the hypot for pads out of reach. With r = 5 and ease = 0.4, a point
    // 5.2 m from the centre is halfway through the fade. Overlapping pads give their strongest
    // weight, not a sum, which keeps the result from passing 1.
    if (std::fabs(x - p.x) > p.r + ease || std::fabs(z - p.z) > p.r + ease) continue;
    w = std::max(w, 1.0 - ss(p.r, p.r + ease, std::hypot(x - p.x, z - p.z)));
  }
  return w;
}

bool IslandLayout::_in_pad(double x, double z) const {
  for (const IslandGround::Pad& p : g.pads)
    if (std::hypot(x - p.x, z - p.z) < p.r) return true;
  return false;
}

double IslandLayout::_dock_clear(double x, double z) const {
  const Json& docks = jget(spec, "docks");
  double best = std::numeric_limits<double>::infinity();
  bool any = false;
  if (docks.is_array())
    for (const Json& d : docks) {
      if (!d.is_array() || d.size() < 4) continue;
      const double yaw = jas_num(d[2]) * DEG, len = jas_num(d[3]);
      const double dx = x - jas_num(d[0]), dz = z - jas_num(d[1]);
      // Turns the offset into dock axes, lz along the deck and lx across it; ox and oz are the
      // distances outside its rectangle. With yaw 0 and length 8, a point 4 m behind the start has
      // lz = -4 and oz = 4, halfway between no carving at 2 m and full carving at 6 m.
      const double lz = dx * std::sin(yaw) + dz * std::cos(yaw), lx = dx * std::cos(yaw) - dz * std::sin(yaw);
      const double ox = std::max(std::fabs(lx) - DOCK_W / 2.0, 0.0);
      const double oz = lz < 0.0 ? -lz : (lz > len ? lz - len : 0.0);
      best = std::min(best, std::hypot(ox, oz));
      any = true;
    }
  return any ? ss(2.0, 6.0, best) : 1.0;
}

// Takes lines one at a time: samples the ground, smooths it into a height profile, fixes the ends,
// then blends the grid points in reach towards the profile. A last sweep over the grid derives
// carve, its box and paint from the finished heights.
void IslandLayout::_carve_walks() {
  const std::vector<WalkLine> lines = walk_lines(g, jget(spec, "docks"), edited());
  const size_t n = hf.hs.size();
  carve.assign(n, 0.0f);
  paint.assign(n, 0);
  carve_x0 = 0;
  carve_x1 = -1;
  if (lines.empty() || hf.nx < 2 || hf.nz < 2) return;
  const std::vector<float> orig = hf.hs;
  std::vector<float> edge(n, std::numeric_limits<float>::infinity());
  std::vector<uint8_t> held(n, 0);
  const double band = WALK_FLAT + WALK_EASE;
  struct Keep {
    double e, target;
    bool inner;
  };
  // stamp holds the last line that reached a grid point, so keep entries of earlier lines are
  // known to be stale without clearing the array per line.
  std::vector<int> stamp(n, -1);
  std::vector<Keep> keep(n);
  std::vector<size_t> kept;
  for (size_t li = 0; li < lines.size(); ++li) {
    const WalkLine& line = lines[li];
    const double half = half_w(line.w), reach = half + band;
    const std::vector<Vec2> s = resample(line.pts);
    const size_t m = s.size();
    if (m < 2) continue;
    std::vector<double> raw(m), prof(m);
    for (size_t i = 0; i < m; ++i) raw[i] = mesh_y(s[i].x, s[i].y);
    for (size_t i = 0; i < m; ++i) {
      double sum = 0.0, wsum = 0.0;
      for (int o = -WALK_SMOOTH; o <= WALK_SMOOTH; ++o) {
        const size_t k = size_t(std::clamp(int(i) + o, 0, int(m) - 1));
        // Weights fall off linearly from the middle: a WALK_SMOOTH of 2 would give 1, 2, 3, 2, 1
        // over a sum of 9. Near the ends the clamped index repeats the end sample, so the window
        // stays full.
        const double w = WALK_SMOOTH + 1 - std::abs(o);
        sum += raw[k] * w;
        wsum += w;
      }
      prof[i] = sum / wsum;
    }
    for (int end = 0; end < 2; ++end) {
      const bool joined = line.joined[size_t(end)];
      if (!joined && !line.pin) continue;
      const size_t lim = std::min(size_t(WALK_PIN + 1), m);
      // The end sample takes the target exactly, and the smoothed profile returns over WALK_PIN
      // samples. A joined end aims at the raw height where it meets the other line and wins over a
      // pin; a pin aims at the straight slope between the two ramp heights.
      for (size_t d = 0; d < lim; ++d) {
        const size_t idx = end == 0 ? d : m - 1 - d;
        const double target = joined ? raw[end == 0 ? 0 : m - 1]
                                     : lerp(line.pin->first, line.pin->second, double(idx) / double(m - 1));
        prof[idx] = lerp(target, prof[idx], ss(0.0, 1.0, double(d) / WALK_PIN));
      }
    }
    kept.clear();
    for (size_t k = 0; k + 1 < m; ++k) {
      const Vec2 a = s[k], b = s[k + 1];
      // The segment's box is widened by reach and cut to the grid. A segment wholly off the grid
      // leaves the lower bound above the upper one, so the loops don't run.
      const int i0 = std::max(0, int(std::floor((std::min(a.x, b.x) - reach - hf.x0) / hf.cell)));
      const int i1 = std::min(hf.nx - 1, int(std::ceil((std::max(a.x, b.x) + reach - hf.x0) / hf.cell)));
      const int j0 = std::max(0, int(std::floor((std::min(a.y, b.y) - reach - hf.z0) / hf.cell)));
      const int j1 = std::min(hf.nz - 1, int(std::ceil((std::max(a.y, b.y) + reach - hf.z0) / hf.cell)));
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
          const Vec2 p(float(hf.x_of(i)), float(hf.z_of(j)));
          double t = 0.0, rawt = 0.0;
          const Vec2 q = nearest_on(p, a, b, &t, &rawt);
          const double e = glm::length(p - q) - half;
          if (e >= band) continue;
          const size_t pi = size_t(j) * size_t(hf.nx) + size_t(i);
          if (stamp[pi] == int(li) && keep[pi].e <= e) continue;
          // Points past the line's first or last end are in its rounded cap. They are carved but
          // not held, so a line that continues from there can still shape them.
          const bool inner = !((k == 0 && rawt < 0.0) || (k + 2 == m && rawt > 1.0));
          if (stamp[pi] != int(li)) kept.push_back(pi);
          stamp[pi] = int(li);
          keep[pi] = {e, lerp(prof[k], prof[k + 1], t), inner};
        }
    }
    std::sort(kept.begin(), kept.end());
    std::vector<size_t> hold;
    for (size_t pi : kept) {
      const Keep& kp = keep[pi];
      edge[pi] = std::min(edge[pi], float(kp.e));
      if (held[pi]) continue;
      const double x = hf.x_of(int(pi % size_t(hf.nx))), z = hf.z_of(int(pi / size_t(hf.nx)));
      // Each factor can cancel the carve alone: distance from the walkway, low ground, a pad, or a
      // dock. The height factor uses the lower of the original ground and the target, so the bed
      // fades out between 0.9 and 0.3 on the way to the water.
      const double k = (1.0 - ss(WALK_FLAT, band, kp.e)) * ss(0.3, 0.9, std::min(double(orig[pi]), kp.target)) *
                       (1.0 - _pad_weight(x, z, 0.4)) * _dock_clear(x, z);
      if (k > 0.0) hf.hs[pi] = float(lerp(hf.hs[pi], kp.target, k));
      // Nearly fully carved points of the bed are locked, so a later crossing line can't tilt a
      // bed already laid. The looser second test adds a ring one cell wide, because the triangles
      // at the rim also use those points.
      if (kp.inner && ((kp.e < WALK_FLAT && k > 0.99) || (kp.e < WALK_FLAT + hf.cell && k > 0.9))) hold.push_back(pi);
    }
    for (size_t pi : hold) held[pi] = 1;
  }
  bool boxed = false;
  for (size_t pi = 0; pi < n; ++pi) {
    carve[pi] = hf.hs[pi] - orig[pi];
    if (double(edge[pi]) >= band) continue;
    const double x = hf.x_of(int(pi % size_t(hf.nx))), z = hf.z_of(int(pi / size_t(hf.nx)));
    if (std::fabs(carve[pi]) > 0.00001) {
      if (!boxed) {
        carve_x0 = carve_x1 = x;
        carve_z0 = carve_z1 = z;
        boxed = true;
      }
      carve_x0 = std::min(carve_x0, x);
      carve_x1 = std::max(carve_x1, x);
      carve_z0 = std::min(carve_z0, z);
      carve_z1 = std::max(carve_z1, z);
    }
    if (double(hf.hs[pi]) < WALK_DRY || _in_pad(x, z)) continue;
    const double e = edge[pi];
    uint8_t bits = 0;
    // e is negative within the walkway's half width. The edge bit is set apart from the other two,
    // so a point can carry it together with inside or beside.
    if (e < -0.4) bits |= PAINT_INSIDE;
    else if (e < WALK_FLAT + 1.0) bits |= PAINT_BESIDE;
    if (e < 1.5 * hf.cell) bits |= PAINT_EDGE;
    paint[pi] = bits;
  }
  if (boxed) {
    // Interpolation spreads a changed grid point into the cells around it, so the box has to reach
    // more than one cell past the outermost change or _carve_at would cut it off.
    carve_x0 -= 1.5 * hf.cell;
    carve_z0 -= 1.5 * hf.cell;
    carve_x1 += 1.5 * hf.cell;
    carve_z1 += 1.5 * hf.cell;
  } else {
    carve_x0 = 0;
    carve_x1 = -1;
  }
}

double IslandLayout::_carve_at(double x, double z) const {
  if (carve.empty() || carve_x1 < carve_x0) return 0.0;
  if (x < carve_x0 || x > carve_x1 || z < carve_z0 || z > carve_z1) return 0.0;
  return grid_at(carve, hf, x, z);
}

double IslandLayout::_hl(int i, int j) const {
  const size_t p = size_t(j) * size_t(hf.nx) + size_t(i);
  return double(hf.hs[p]) + (p < paint.size() && (paint[p] & PAINT_EDGE) ? WALK_EPS : 0.0);
}

void IslandLayout::_close_run(std::vector<Vec2>& run, std::optional<Vec2> last, std::vector<std::vector<Vec2>>& runs) {
  if (last && (run.empty() || glm::length(*last - run.back()) > 0.05f)) run.push_back(*last);
  // The 4 m are measured straight from first to last point, not along the run. The two-point
  // minimum is what lets _walkway_specs read run[1] without a check.
  if (run.size() >= 2 && glm::length(run.front() - run.back()) >= 4.0f) runs.push_back(run);
  run.clear();
}

std::vector<std::vector<Vec2>> IslandLayout::_dry_runs(const std::vector<Vec2>& pts, double half,
                                                       const std::vector<Join>& joins) const {
  auto clear = [&](Vec2 p, Vec2 s) {
    const double y = mesh_y(p.x, p.y);
    if (y < WALK_DRY) return false;
    // Where lines meet, the other bed makes the ground uneven across this one, so points near a
    // join skip the level, building and pad tests. They must still be dry.
    for (const Join& j : joins)
      if (dist_to_line(p, j.pts) < j.dist) return true;
    const Vec2 o1 = s * float(half + 0.1);
    const double gl = mesh_y(p.x + o1.x, p.y + o1.y), gr = mesh_y(p.x - o1.x, p.y - o1.y);
    if (std::fabs(gl - gr) > WALK_LEVEL || std::fabs(y - (gl + gr) / 2.0) > WALK_LEVEL / 2.0) return false;
    const Vec2 o2 = s * float(half + 0.2), o6 = s * float(half + 0.6);
    for (Vec2 q : {p, p + o2, p - o2})
      if (pl.in_building(q.x, q.y)) return false;
    for (Vec2 q : {p, p + o6, p - o6})
      if (_in_pad(q.x, q.y)) return false;
    return true;
  };
  std::vector<std::vector<Vec2>> runs;
  std::vector<Vec2> run;
  std::optional<Vec2> last;
  for (size_t k = 0; k + 1 < pts.size(); ++k) {
    const Vec2 a = pts[k], b = pts[k + 1];
    const double len = glm::length(b - a);
    if (len < 1e-9) continue;
    const Vec2 d = (b - a) / float(len), side(-d.y, d.x);
    const int steps = std::max(1, int(std::ceil(len)));
    for (int t = k > 0 ? 1 : 0; t <= steps; ++t) {
      const Vec2 p = a + (b - a) * float(double(t) / steps);
      if (clear(p, side)) {
        // Only the run's first point and segment ends are stored; _close_run adds the last clear
        // point. A clear, straight 10 m segment thus yields two points, not eleven.
        if (run.empty() || t == steps) run.push_back(p);
        last = p;
      } else {
        _close_run(run, last, runs);
        last.reset();
      }
    }
  }
  _close_run(run, last, runs);
  return runs;
}

void IslandLayout::_walkway_specs() {
  walkways.clear();
  const std::vector<WalkLine> lines = walk_lines(g, jget(spec, "docks"), edited());
  std::vector<Vec2> squares;
  if (const Json& sq = jget(spec, "walk_square"); sq.is_array())
    for (const Json& p : sq)
      if (p.is_array() && p.size() >= 2 && p[0].is_number() && p[1].is_number())
        squares.emplace_back(p[0].get<float>(), p[1].get<float>());
  for (size_t i = 0; i < lines.size(); ++i) {
    const WalkLine& line = lines[i];
    const double hw = half_w(line.w);
    std::vector<Join> joins;
    for (int end = 0; end < 2; ++end) {
      if (line.meet[size_t(end)] <= 0.0) continue;
      const Vec2 p = end == 0 ? line.pts.front() : line.pts.back();
      for (size_t j = 0; j < lines.size(); ++j)
        if (j != i && dist_to_line(p, lines[j].pts) < 0.5)
          joins.push_back({lines[j].pts, half_w(lines[j].w) + hw + 2.0 * hf.cell});
    }
    std::vector<std::vector<Vec2>> runs = _dry_runs(line.pts, hw, joins);
    const Vec2 f = line.pts.front();
    if (line.dock && !runs.empty()) {
      const Vec2 rs = runs[0].front();
      const double d0 = glm::length(rs - f);
      // The ground by the dock often fails the stricter tests of _dry_runs, so a gap under 6 m
      // back to the foot is closed when the foot is above 0.15 and the cross slope stays under
      // 0.45 at three places along it.
      if (d0 > 0.3 && d0 < 6.0) {
        const Vec2 dir = (rs - f) / float(d0);
        const Vec2 s = Vec2(-dir.y, dir.x) * float(hw + 0.1);
        bool ok = mesh_y(f.x, f.y) > 0.15;
        for (double t : {0.0, 0.35, 0.7}) {
          const Vec2 q = f + (rs - f) * float(t);
          ok = ok && std::fabs(mesh_y(q.x + s.x, q.y + s.y) - mesh_y(q.x - s.x, q.y - s.y)) < 0.45;
        }
        if (ok) runs[0].insert(runs[0].begin(), f);
      }
    }
    for (std::vector<Vec2>& run : runs) {
      WalkwaySpec w;
      w.kind = "cobble";
      w.w = float(line.w);
      w.cap0 = !(line.dock && glm::length(run.front() - f) < 0.6f);
      w.cap1 = true;
      for (int end = 0; end < 2; ++end) {
        Vec2& p = end == 0 ? run.front() : run.back();
        const Vec2 own = end == 0 ? line.pts.front() : line.pts.back();
        bool& cap = end == 0 ? w.cap0 : w.cap1;
        if (glm::length(p - own) < 0.05f && line.meet[size_t(end)] > 0.0) {
          const Vec2 prev = end == 0 ? run[1] : run[run.size() - 2];
          Vec2 step = p - prev;
          // Runs the strip on by one kerb width past the meeting point, so it reaches into the
          // other walkway, and drops the cap there. The change goes through a reference into run,
          // so it has to come before the copy into w.pts.
          if (glm::length(step) > 1e-6f) p += glm::normalize(step) * CustomPaths::kerb_w(float(line.w));
          cap = false;
        }
        for (const Vec2& q : squares)
          if (glm::length(p - q) < 0.6f) cap = false;
      }
      w.pts = run;
      walkways.push_back(std::move(w));
    }
  }
}

}  // namespace vt
