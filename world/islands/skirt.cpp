// Built with -ffp-contract=off (CMakeLists) like the rest of the ground.
#include "world/islands/skirt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "engine/render/mesh.h"
#include "world/islands/terrain.h"

namespace vt {

const Color IslandSkirt::SAND(1, 0, 0, 0);
// Vertex colours are blend weights, sand in red and rock in blue. `around` mixes these two
// constants, but `from_rim` writes the same channels as literals, so a change of channel has to be
// made in both.
const Color IslandSkirt::ROCK(0, 0, 1, 0);

namespace {
// Stands for "no limit" in the cell minima and "no coast found" in the distances; the code tests
// the distances with isfinite.
constexpr double INF = std::numeric_limits<double>::infinity();
}

// Marching squares: each grid cell adds directed segments between its crossed edges, and the
// segments are then chained into loops. A value equal to `iso` counts as outside. Chains that run
// off the grid never close and are dropped, so a caller who needs every loop must keep the border
// points outside.
std::vector<std::vector<Xz>> IslandSkirt::contours(const std::vector<double>& f, int sx, int sz, double ox,
                                                   double oz, double cell, double iso) {
  std::vector<std::vector<Xz>> loops;
  if (sx < 2 || sz < 2 || f.size() < size_t(sx) * size_t(sz)) return loops;
  // Edge 2s joins point s to s + 1 and edge 2s + 1 joins s to s + sx. An inner edge is left by the
  // segment of one neighbouring cell and entered by that of the other, so one successor per edge
  // is enough.
  std::map<int64_t, int64_t> next;  // edge → successor edge
  std::vector<int64_t> order;       // edges in the order they were given a successor
  auto seg = [&](int64_t a, int64_t b) {
    if (!next.count(a)) order.push_back(a);
    next[a] = b;
  };
  for (int j = 0; j + 1 < sz; ++j)
    for (int i = 0; i + 1 < sx; ++i) {
      int64_t s = int64_t(j) * sx + i;
      double v0 = f[s], v1 = f[s + 1], v2 = f[s + sx + 1], v3 = f[s + sx];
      // One bit per corner, going round the cell from (i, j). Code 1, with only v0 inside, runs
      // from the bottom edge to the left edge and so keeps the inside corner on its left; the
      // other cases keep the same side, which lets segments of neighbouring cells join head to
      // tail.
      int code = (v0 > iso ? 1 : 0) | (v1 > iso ? 2 : 0) | (v2 > iso ? 4 : 0) | (v3 > iso ? 8 : 0);
      if (code == 0 || code == 15) continue;
      int64_t bottom = 2 * s, right = 2 * (s + 1) + 1, top = 2 * (s + sx), left = 2 * s + 1;
      // Only codes 5 and 10 need this: two opposite corners are inside, and the mean of the four
      // decides whether they join through the middle or are cut off separately.
      bool centre = (v0 + v1 + v2 + v3) * 0.25 > iso;
      switch (code) {
        case 1: seg(bottom, left); break;
        case 2: seg(right, bottom); break;
        case 3: seg(right, left); break;
        case 4: seg(top, right); break;
        case 5:
          if (centre) {
            seg(bottom, right);
            seg(top, left);
          } else {
            seg(bottom, left);
            seg(top, right);
          }
          break;
        case 6: seg(top, bottom); break;
        case 7: seg(top, left); break;
        case 8: seg(left, top); break;
        case 9: seg(bottom, top); break;
        case 10:
          if (centre) {
            seg(right, top);
            seg(left, bottom);
          } else {
            seg(right, bottom);
            seg(left, top);
          }
          break;
        case 11: seg(right, top); break;
        case 12: seg(left, right); break;
        case 13: seg(bottom, right); break;
        case 14: seg(left, bottom); break;
      }
    }
  auto point = [&](int64_t e) {
    int64_t s = e / 2;
    int64_t o = (e % 2 == 0) ? s + 1 : s + sx;
    double a = f[s], b = f[o];
    // Linear crossing along the edge: values -1 and 3 with iso 0 give t = 0.25. Nearly equal ends
    // take the midpoint, which avoids dividing by almost zero.
    double t = std::abs(b - a) <= 0.00001 ? 0.5 : std::clamp((iso - a) / (b - a), 0.0, 1.0);
    double ax = ox + double(s % sx) * cell, az = oz + double(s / sx) * cell;
    double bx = ox + double(o % sx) * cell, bz = oz + double(o / sx) * cell;
    return Xz{ax + (bx - ax) * t, az + (bz - az) * t};
  };
  std::map<int64_t, bool> seen;
  for (int64_t start : order) {
    if (seen.count(start)) continue;
    std::vector<Xz> pts;
    int64_t e = start;
    bool closed = false;
    while (true) {
      seen[e] = true;
      pts.push_back(point(e));
      auto it = next.find(e);
      if (it == next.end()) break;
      e = it->second;
      if (e == start) {
        closed = true;
        break;
      }
      // Running into an edge already visited that is not the start means this chain cannot close,
      // so the walk stops here instead of circling for ever.
      if (seen.count(e)) break;
    }
    if (closed && pts.size() >= 3) loops.push_back(std::move(pts));
  }
  return loops;
}

// Samples the heightfield on a coarser grid with a margin of sea, finds for each sea point its
// nearest coast crossing, lowers the surface with that distance, then meshes it and traces the
// coast. Bad sizes, or a field with no point at or above `lip`, give an empty result.
SkirtResult IslandSkirt::around(const std::vector<float>& hs, int inx, int inz, double ix0, double iz0,
                                double icell, double lip, int64_t seed, double drawn) {
  SkirtResult out;
  if (inx < 1 || inz < 1 || hs.size() < size_t(inx) * size_t(inz) || icell <= 0.0) return out;
  // The coarse step is a whole number of heightfield cells, at least 1, so that coarse points
  // inside the field fall exactly on its samples.
  const int k = std::max(1, int(std::llround(CELL / icell)));
  const double cell = icell * k;
  const double top = std::min(lip, TOP_MAX) - TUCK;
  const double drop = top - FOOT;
  const double run = drop * SLOPE_RUN;
  // The profile's wobble can delay the foot by up to 5 m beyond `run`; the extra 10 m and the
  // spare cell leave room for that.
  const int m = int(std::ceil((run + 10.0) / cell)) + 1;
  // Rounding up covers the last heightfield column: with inx = 10 and k = 4 the samples are 0, 4,
  // 8 and 12. Column 12 lies outside the field, so it has no height and counts as sea.
  const int sx = int(std::ceil(double(inx - 1) / k)) + 1 + 2 * m;
  const int sz = int(std::ceil(double(inz - 1) / k)) + 1 + 2 * m;
  const double ox = ix0 - m * cell, oz = iz0 - m * cell;
  const size_t n = size_t(sx) * size_t(sz);
  auto hf = [&](int i, int j) { return double(hs[size_t(j) * size_t(inx) + size_t(i)]); };

  std::vector<double> g(n, std::nan(""));
  std::vector<char> has(n, 0), land(n, 0);
  bool any = false;
  for (int sj = 0; sj < sz; ++sj)
    for (int si = 0; si < sx; ++si) {
      int hi = (si - m) * k, hj = (sj - m) * k;
      if (hi < 0 || hj < 0 || hi >= inx || hj >= inz) continue;
      size_t p = size_t(sj) * sx + si;
      g[p] = hf(hi, hj);
      has[p] = 1;
      land[p] = g[p] >= lip;
      any = any || land[p];
    }
  // Cell minima over each coarse cell's (k + 1)^2 heightfield points.
  std::vector<double> cmin(size_t(sx - 1) * size_t(sz - 1), INF);
  for (int cj = 0; cj + 1 < sz; ++cj)
    for (int ci = 0; ci + 1 < sx; ++ci) {
      // Both borders of the cell are included, so neighbouring cells share their edge samples.
      // Cells wholly outside the field keep INF and put no limit on the skirt.
      int i0 = std::max(0, (ci - m) * k), i1 = std::min(inx - 1, (ci - m + 1) * k);
      int j0 = std::max(0, (cj - m) * k), j1 = std::min(inz - 1, (cj - m + 1) * k);
      if (i0 > i1 || j0 > j1) continue;
      double lo = INF;
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) lo = std::min(lo, hf(i, j));
      cmin[size_t(cj) * (sx - 1) + ci] = lo;
    }
  if (!any) return out;

  auto px = [&](int si) { return ox + si * cell; };
  auto pz = [&](int sj) { return oz + sj * cell; };
  // Coast seeds: each sea point keeps the nearest crossing towards a land neighbour.
  std::vector<double> srcx(n, 0.0), srcz(n, 0.0);
  std::vector<char> src(n, 0);
  auto d2 = [&](size_t p, double x, double z) {
    double dx = px(int(p % sx)) - x, dz = pz(int(p / sx)) - z;
    return dx * dx + dz * dz;
  };
  for (int sj = 0; sj < sz; ++sj)
    for (int si = 0; si < sx; ++si) {
      size_t p = size_t(sj) * sx + si;
      if (land[p]) continue;
      const int nb[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (const auto& d : nb) {
        int ni = si + d[0], nj = sj + d[1];
        if (ni < 0 || nj < 0 || ni >= sx || nj >= sz) continue;
        size_t q = size_t(nj) * sx + ni;
        if (!land[q]) continue;
        double f = 0.5;
        // How far the coast lies from the land point towards the sea point: land at 2, sea at -2
        // and lip 1 give f = 0.25. Without a height on the sea side the halfway point stands.
        if (has[p] && has[q] && g[q] - g[p] > 0.001) f = std::clamp((g[q] - lip) / (g[q] - g[p]), 0.0, 1.0);
        double cx = px(ni) + (px(si) - px(ni)) * f, cz = pz(nj) + (pz(sj) - pz(nj)) * f;
        if (!src[p] || d2(p, cx, cz) < d2(p, srcx[p], srcz[p])) {
          src[p] = 1;
          srcx[p] = cx;
          srcz[p] = cz;
        }
      }
    }
  // Takes over a neighbour's coast crossing if it is nearer to this point than its own. The
  // distance is measured afresh from here and not summed step by step, so errors do not pile up
  // along the way. Land points neither take nor pass on a crossing.
  auto adopt = [&](int si, int sj, int di, int dj) {
    int ni = si + di, nj = sj + dj;
    if (ni < 0 || nj < 0 || ni >= sx || nj >= sz) return;
    size_t p = size_t(sj) * sx + si, q = size_t(nj) * sx + ni;
    if (land[p] || land[q] || !src[q]) return;
    if (!src[p] || d2(p, srcx[q], srcz[q]) < d2(p, srcx[p], srcz[p])) {
      src[p] = 1;
      srcx[p] = srcx[q];
      srcz[p] = srcz[q];
    }
  };
  // Each pass looks only at neighbours it has already visited, so a crossing can travel far across
  // the grid in a single pass. The backward pass covers the opposite directions, and the second
  // round carries crossings round bends in the coast.
  for (int round = 0; round < 2; ++round) {
    for (int sj = 0; sj < sz; ++sj)
      for (int si = 0; si < sx; ++si) {
        adopt(si, sj, -1, 0);
        adopt(si, sj, 0, -1);
        adopt(si, sj, -1, -1);
        adopt(si, sj, 1, -1);
      }
    for (int sj = sz - 1; sj >= 0; --sj)
      for (int si = sx - 1; si >= 0; --si) {
        adopt(si, sj, 1, 0);
        adopt(si, sj, 0, 1);
        adopt(si, sj, 1, 1);
        adopt(si, sj, -1, 1);
      }
  }
  // Folds any seed, negative ones too, into 0 to 996 before scaling: seed -1 becomes 996 and seed
  // 1000 becomes 3. The phase shifts the sine patterns, so the same seed gives the same shape.
  const double ph = double(((seed % 997) + 997) % 997) * 0.37;
  auto profile = [&](double x, double z, double d) {
    if (!std::isfinite(d)) return FOOT;
    // Lies within -1 and 1, since 1 + 0.6 is divided by 1.6. It shifts the distance by up to 5 m,
    // fading in over the first 8 m so that the shoreline itself stays put.
    double wob = (std::sin(0.083 * x + ph) * std::sin(0.071 * z - 0.6 * ph) + 0.6 * std::sin(0.19 * (x - z) + 1.7 * ph)) / 1.6;
    double t = std::clamp((d + 5.0 * wob * IslandTerrain::smoothstep(0.0, 8.0, d)) / run, 0.0, 1.0);
    double lump = (std::sin(0.31 * x - ph) * std::sin(0.27 * z + 0.4 * ph) + 0.5 * std::sin(0.53 * (x + z) + ph)) / 1.5;
    // An S-curve from `top` at t = 0 to FOOT at t = 1, halfway down at t = 0.5. The lumps add at
    // most 2.4 m and vanish at the shore and from t = 0.85 on, so the outer edge runs out
    // smoothly.
    return top - drop * t * t * (3.0 - 2.0 * t) +
           2.4 * lump * std::sin(M_PI * t) * (1.0 - IslandTerrain::smoothstep(0.55, 0.85, t));
  };
  std::vector<double> y(n), dist(n);
  for (int sj = 0; sj < sz; ++sj)
    for (int si = 0; si < sx; ++si) {
      size_t p = size_t(sj) * sx + si;
      double under = INF;
      for (int cj = sj - 1; cj <= sj; ++cj)
        for (int ci = si - 1; ci <= si; ++ci)
          if (ci >= 0 && cj >= 0 && ci + 1 < sx && cj + 1 < sz) under = std::min(under, cmin[size_t(cj) * (sx - 1) + ci]);
      // Each point stays TUCK below the lowest height of the up to four cells that meet at it. A
      // triangle only blends its corners, so the skirt cannot rise through any heightfield sample
      // of the cell it spans.
      under -= TUCK;
      if (land[p]) {
        dist[p] = 0.0;
        y[p] = std::min(top, under);
      } else {
        dist[p] = src[p] ? std::sqrt(d2(p, srcx[p], srcz[p])) : INF;
        y[p] = std::min(profile(px(si), pz(sj), dist[p]), under);
      }
    }
  // Mesh.
  std::vector<int> vid(n, -1);
  // Creates a vertex on first use and returns the same index afterwards, so neighbouring cells
  // share it and points of skipped cells never enter the arrays.
  auto vertex = [&](int si, int sj) {
    size_t p = size_t(sj) * sx + si;
    if (vid[p] >= 0) return vid[p];
    // Central differences; at the grid border the missing neighbour is replaced by the point
    // itself, and dividing by (r - l) or (t - b) allows for the shorter span.
    int l = std::max(si - 1, 0), r = std::min(si + 1, sx - 1), b = std::max(sj - 1, 0), t = std::min(sj + 1, sz - 1);
    double gx = (y[size_t(sj) * sx + r] - y[size_t(sj) * sx + l]) / ((r - l) * cell);
    double gz = (y[size_t(t) * sx + si] - y[size_t(b) * sx + si]) / ((t - b) * cell);
    Vec3 nrm = glm::normalize(Vec3(float(-gx), 1.0f, float(-gz)));
    // Rock needs both steepness, starting at about 20 degrees and full at about 37, and distance
    // from the coast, from 2 to 9 m. Land points have distance 0 and stay sand.
    double rock = (1.0 - IslandTerrain::smoothstep(0.8, 0.94, nrm.y)) *
                  IslandTerrain::smoothstep(2.0, 9.0, std::isfinite(dist[p]) ? dist[p] : 1e9);
    Color c(float(SAND.r + (ROCK.r - SAND.r) * rock), float(SAND.g + (ROCK.g - SAND.g) * rock),
            float(SAND.b + (ROCK.b - SAND.b) * rock), float(SAND.a + (ROCK.a - SAND.a) * rock));
    vid[p] = int(out.arrays.positions.size());
    out.arrays.positions.push_back(Vec3(float(px(si)), float(y[p]), float(pz(sj))));
    out.arrays.normals.push_back(nrm);
    out.arrays.colors.push_back(c);
    return vid[p];
  };
  for (int cj = 0; cj + 1 < sz; ++cj)
    for (int ci = 0; ci + 1 < sx; ++ci) {
      size_t p00 = size_t(cj) * sx + ci, p10 = p00 + 1, p01 = p00 + sx, p11 = p01 + 1;
      bool all_land = land[p00] && land[p10] && land[p01] && land[p11];
      // A cell is left out when all its corners are land and none of its heightfield samples falls
      // below `drawn`. Testing the minimum and not just the corners keeps the skirt under a dip
      // between them.
      if (all_land && cmin[size_t(cj) * (sx - 1) + ci] >= drawn) continue;
      double above = FOOT + 0.05;
      // Cells lying flat on the foot, within 5 cm, are dropped, which ends the mesh where the
      // slope has run out.
      if (y[p00] <= above && y[p10] <= above && y[p01] <= above && y[p11] <= above) continue;
      uint32_t a = vertex(ci, cj), b = vertex(ci + 1, cj), c = vertex(ci + 1, cj + 1), d = vertex(ci, cj + 1);
      // The diagonal alternates like a chequerboard, so the slope shows no grain in one direction.
      auto& ix = out.arrays.indices;
      // Wound so that their fronts face up (+y).
      if ((ci + cj) % 2 == 0)
        ix.insert(ix.end(), {a, c, b, a, d, c});
      else
        ix.insert(ix.end(), {a, d, b, b, d, c});
    }
  out.verts = int(out.arrays.positions.size());
  out.tris = int(out.arrays.indices.size() / 3);
  // Loops.
  std::vector<double> v(n);
  // Values are pushed at least 0.05 away from zero because `contours` counts only values above iso
  // as inside: a land point exactly at `lip` would otherwise be traced as sea. Points without a
  // height count as -1, so the margin closes every loop.
  for (size_t p = 0; p < n; ++p) {
    if (land[p])
      v[p] = has[p] ? std::max(0.05, g[p] - lip) : 1.0;
    else
      v[p] = has[p] ? std::min(-0.05, g[p] - lip) : -1.0;
  }
  for (const auto& loop : contours(v, sx, sz, ox, oz, cell, 0.0)) {
    std::vector<Vec3> l;
    for (const auto& q : loop) l.push_back(Vec3(float(q.x), float(lip), float(q.z)));
    out.loops.push_back(std::move(l));
  }
  return out;
}

// Returns null when there is nothing to draw. The arrays are copied because the result stays with
// the caller; a null material leaves the surface as created.
std::shared_ptr<Mesh> IslandSkirt::mesh(const SkirtResult& r, const std::shared_ptr<Material>& material) {
  if (r.arrays.indices.empty() || r.arrays.positions.empty()) return nullptr;
  MeshData d;
  MeshArrays a = r.arrays;
  a.name = "skirt";
  d.name = "island_skirt";
  d.add_surface(std::move(a));
  auto m = Mesh::create(std::move(d));
  if (m->surface_count() > 0 && material) m->set_surface_material(0, material);
  return m;
}

// Appends a two-row strip per loop to `into` and returns the number of vertices added. `room` is
// the vertex budget, shared out by loop length; the share of a skipped loop is not handed on to
// the others.
int IslandSkirt::add_proxy(MeshArrays& into, const std::vector<std::vector<Vec3>>& loops, const Color& colour,
                           int room) {
  if (room <= 0 || loops.empty()) return 0;
  auto hlen = [](const std::vector<Vec3>& l) {
    double len = 0;
    for (size_t i = 0; i < l.size(); ++i) {
      const Vec3& a = l[i];
      const Vec3& b = l[(i + 1) % l.size()];
      len += std::hypot(double(b.x) - a.x, double(b.z) - a.z);
    }
    // Loops under 24 m count as zero, so they take no share of the budget and get no strip.
    return len < 24.0 ? 0.0 : len;
  };
  double all = 0;
  for (const auto& l : loops) all += hlen(l);
  int added = 0;
  for (const auto& l : loops) {
    double len = hlen(l);
    // A loop's whole share comes out a hair under the whole number it is (60 x L / L); the nudge
    // keeps the whole part what the arithmetic means on every machine.
    int cols = std::min(int(room / 2.0 * len / std::max(all, 1.0) + 1e-9), int(len / 10.0 + 1e-9));
    if (cols < 6 || l.size() < 3) continue;
    std::vector<Vec3> picked;
    // Picks by index, not by length: 100 points and 60 columns take points 0, 1, 3, 5 and so on. A
    // loop with fewer points than columns repeats some of them.
    for (int c = 0; c < cols; ++c) picked.push_back(l[size_t(c) * l.size() / size_t(cols)]);
    uint32_t base = uint32_t(into.positions.size());
    for (int c = 0; c < cols; ++c) {
      const Vec3& prev = picked[size_t((c + cols - 1) % cols)];
      const Vec3& next = picked[size_t((c + 1) % cols)];
      Vec3 t(next.x - prev.x, 0.0f, next.z - prev.z);
      float tl = glm::length(t);
      t = tl > 0 ? t / tl : Vec3(1, 0, 0);
      // The tangent turned to its right, which points out to sea only because loops keep the land
      // on their left.
      Vec3 out(t.z, 0.0f, -t.x);
      Vec3 top = picked[size_t(c)];
      top.y = float(std::min(double(top.y), TOP_MAX) - 1.0);
      // The strip goes outwards 0.6 m for each metre it falls, up to 14 m.
      double reach = std::min(14.0, (double(top.y) - FOOT) * 0.6);
      Vec3 bottom = top + out * float(reach);
      bottom.y = float(FOOT);
      Vec3 n = glm::normalize(out + Vec3(0, 0.6f, 0));
      into.positions.insert(into.positions.end(), {top, bottom});
      into.normals.insert(into.normals.end(), {n, n});
      into.colors.insert(into.colors.end(), {colour, colour});
    }
    for (int c = 0; c < cols; ++c) {
      // Indices start at `base` because `into` may already hold other geometry; each column owns
      // two vertices, top then bottom, and the last column joins the first.
      uint32_t a = base + uint32_t(c) * 2, b = base + uint32_t((c + 1) % cols) * 2;
      into.indices.insert(into.indices.end(), {a, a + 1, b, b, a + 1, b + 1});
    }
    added += cols * 2;
  }
  return added;
}

// Finds the edges used by just one triangle, chains them into loops and keeps the one that is
// widest in plan, so borders of inner holes lose to the outer one. Each ring point also gets the
// steepness of the ground behind it. Without a closed loop the result is empty.
IslandSkirt::Rim IslandSkirt::rim(const std::vector<Vec3>& faces) {
  Rim out;
  // Weld corners to the centimetre.
  std::map<std::array<int64_t, 3>, int> weld;
  std::vector<Vec3> pts;
  auto id_of = [&](const Vec3& p) {
    std::array<int64_t, 3> k{std::llround(double(p.x) * 100.0), std::llround(double(p.y) * 100.0),
                             std::llround(double(p.z) * 100.0)};
    auto it = weld.find(k);
    if (it != weld.end()) return it->second;
    int id = int(pts.size());
    weld.emplace(k, id);
    pts.push_back(p);
    return id;
  };
  struct Edge {
    int count = 0, from = 0, to = 0, third = 0;
  };
  std::map<std::pair<int, int>, Edge> edges;
  std::vector<std::pair<int, int>> order;
  for (size_t t = 0; t + 2 < faces.size(); t += 3) {
    int v[3] = {id_of(faces[t]), id_of(faces[t + 1]), id_of(faces[t + 2])};
    for (int e = 0; e < 3; ++e) {
      int a = v[e], b = v[(e + 1) % 3], c = v[(e + 2) % 3];
      std::pair<int, int> key{std::min(a, b), std::max(a, b)};
      auto [it, fresh] = edges.try_emplace(key);
      if (fresh) {
        // Remembers the direction in which the first triangle runs along the edge, and that
        // triangle's third corner, which lies on the inner side if the edge turns out to be a
        // border.
        it->second = {0, a, b, c};
        order.push_back(key);
      }
      it->second.count++;
    }
  }
  std::map<int, int> next, inner;
  std::vector<int> starts;
  for (const auto& key : order) {
    const Edge& e = edges[key];
    if (e.count != 1 || e.from == e.to) continue;
    const Vec3& a = pts[size_t(e.from)];
    const Vec3& b = pts[size_t(e.to)];
    // Corners that round to different centimetres can still almost coincide; such tiny edges are
    // left out of the chain.
    if (glm::length(b - a) <= 0.001f) continue;
    if (!next.count(e.from)) starts.push_back(e.from);
    next[e.from] = e.to;
    inner[e.from] = e.third;
  }
  std::map<int, bool> seen;
  std::vector<int> best;
  double best_diag = -1.0;
  for (int start : starts) {
    if (seen.count(start)) continue;
    std::vector<int> loop;
    int p = start;
    bool closed = false;
    while (true) {
      seen[p] = true;
      loop.push_back(p);
      auto it = next.find(p);
      if (it == next.end()) break;
      p = it->second;
      if (p == start) {
        closed = true;
        break;
      }
      if (seen.count(p)) break;
    }
    if (!closed || loop.size() < 3) continue;
    double lx = 1e30, lz = 1e30, hx = -1e30, hz = -1e30;
    for (int q : loop) {
      lx = std::min(lx, double(pts[size_t(q)].x));
      hx = std::max(hx, double(pts[size_t(q)].x));
      lz = std::min(lz, double(pts[size_t(q)].z));
      hz = std::max(hz, double(pts[size_t(q)].z));
    }
    double diag = std::hypot(hx - lx, hz - lz);
    if (diag > best_diag) {
      best_diag = diag;
      best = loop;
    }
  }
  if (best.size() < 3) return out;
  for (int q : best) {
    const Vec3& p = pts[size_t(q)];
    const Vec3& in = pts[size_t(inner[q])];
    double h = std::hypot(double(in.x) - p.x, double(in.z) - p.z);
    out.ring.push_back(p);
    // Rise towards the inner corner over the level distance: 1 m up over 2 m gives 0.5. Distances
    // under 0.2 m count as 0.2, and ground that falls inwards counts as 0.
    out.slopes.push_back(std::clamp((double(in.y) - p.y) / std::max(h, 0.2), 0.0, 1.6));
  }
  double area = 0;
  for (size_t i = 0; i < out.ring.size(); ++i) {
    const Vec3& a = out.ring[i];
    const Vec3& b = out.ring[(i + 1) % out.ring.size()];
    area += double(a.x) * b.z - double(b.x) * a.z;
  }
  // A negative signed area means the land is on the right. Points and slopes are reversed together
  // so that each slope stays with its point.
  if (area < 0) {
    std::reverse(out.ring.begin(), out.ring.end());
    std::reverse(out.slopes.begin(), out.slopes.end());
  }
  return out;
}

// Spaces columns evenly along the ring, sends six rows outwards from each and joins them into a
// closed band. Fewer than three points, or a slope count that differs from the point count, gives
// an empty result.
SkirtResult IslandSkirt::from_rim(const Rim& rim, int64_t seed, double step) {
  SkirtResult out;
  const size_t n = rim.ring.size();
  if (n < 3 || rim.slopes.size() != n) return out;
  std::vector<double> seg(n);
  double perim = 0;
  for (size_t i = 0; i < n; ++i) {
    const Vec3& a = rim.ring[i];
    const Vec3& b = rim.ring[(i + 1) % n];
    seg[i] = std::hypot(double(b.x) - a.x, double(b.z) - a.z);
    perim += seg[i];
  }
  // At least 12 columns; a 100 m ring with step 3 gets 33.
  const int cols = std::max(12, int(perim / std::max(step, 0.01)));
  std::vector<Vec3> p(cols);
  std::vector<double> sl(cols);
  size_t i = 0;
  double acc = 0;
  for (int c = 0; c < cols; ++c) {
    // Since `at` only grows, `i` and `acc` carry over from one column to the next and the ring is
    // walked just once.
    double at = perim * c / cols;
    while (i + 1 < n && acc + seg[i] < at) acc += seg[i++];
    double f = seg[i] > 0 ? std::clamp((at - acc) / seg[i], 0.0, 1.0) : 0.0;
    const Vec3& a = rim.ring[i];
    const Vec3& b = rim.ring[(i + 1) % n];
    p[size_t(c)] = a + (b - a) * float(f);
    sl[size_t(c)] = rim.slopes[i] + (rim.slopes[(i + 1) % n] - rim.slopes[i]) * f;
  }
  const double ph = double(((seed % 997) + 997) % 997) * 0.37;
  const double ts[6] = {0.0, 0.1, 0.25, 0.45, 0.7, 1.0};
  for (int c = 0; c < cols; ++c) {
    Vec3 sum(0.0f);
    // Averages the directions of five chords round the column, so that the outward direction turns
    // gradually at sharp corners and neighbouring rows spread evenly. The double modulo wraps
    // negative indices: -3 with 12 columns becomes 9.
    for (int k = -2; k <= 2; ++k) {
      const Vec3& a = p[size_t(((c + k - 1) % cols + cols) % cols)];
      const Vec3& b = p[size_t(((c + k + 1) % cols + cols) % cols)];
      Vec3 ch(b.x - a.x, 0.0f, b.z - a.z);
      float l = glm::length(ch);
      if (l > 0) sum += ch / l;
    }
    float sl2 = glm::length(sum);
    Vec3 t = sl2 > 0 ? sum / sl2 : Vec3(1, 0, 0);
    Vec3 outw(t.z, 0.0f, -t.x);
    const Vec3& rp = p[size_t(c)];
    double top = std::min(double(rp.y), TOP_MAX);
    double drop = std::max(top - FOOT, 1.0);
    double run = std::max(drop * SLOPE_RUN, 8.0);
    // Starting gradient of the curve, scaled by `run` because the curve's parameter goes from 0 to
    // 1: slope 0.5 over a run of 20 m gives -10. The slope therefore carries on the fall of the
    // land behind the rim.
    double m0 = -std::clamp(sl[size_t(c)], 0.15, 1.4) * run;
    for (int r = 0; r < 6; ++r) {
      double tt = ts[r];
      Vec3 q = rp + outw * float(run * tt);
      double y;
      if (r == 0) {
        y = double(rp.y) - 0.02;
      } else {
        // Cubic Hermite curve from `top` with gradient m0 to FOOT with gradient 0, so it levels
        // out at the bottom. With m0 = -10 the middle lies 1.25 m below the halfway height. A
        // steep start can dip under FOOT, hence the max on the next step.
        y = (2 * tt * tt * tt - 3 * tt * tt + 1) * top + (tt * tt * tt - 2 * tt * tt + tt) * m0 +
            (-2 * tt * tt * tt + 3 * tt * tt) * FOOT;
        double lump = (std::sin(0.31 * q.x - ph) * std::sin(0.27 * q.z + 0.4 * ph) + 0.5 * std::sin(0.53 * (q.x + q.z) + ph)) / 1.5;
        y = std::max(y, FOOT) + 1.4 * lump * std::sin(M_PI * tt);
      }
      q.y = float(y);
      double rock = (r == 0 || r == 5) ? 0.0 : IslandTerrain::smoothstep(0.1, 0.5, tt);
      out.arrays.positions.push_back(q);
      out.arrays.colors.push_back(Color(float(1 - rock), 0.0f, float(rock), 0.0f));
    }
  }
  for (int c = 0; c < cols; ++c) {
    int nc = (c + 1) % cols;
    for (int fi = 0; fi < 5; ++fi) {
      // Relies on the six vertices per column having been pushed in row order; the modulo closes
      // the band.
      uint32_t a = uint32_t(c * 6 + fi), b = uint32_t(nc * 6 + fi);
      out.arrays.indices.insert(out.arrays.indices.end(), {a, a + 1, b, b, a + 1, b + 1});
    }
  }
  out.arrays.normals.assign(out.arrays.positions.size(), Vec3(0.0f));
  const auto& P = out.arrays.positions;
  for (size_t k = 0; k + 2 < out.arrays.indices.size(); k += 3) {
    uint32_t a = out.arrays.indices[k], b = out.arrays.indices[k + 1], c = out.arrays.indices[k + 2];
    // The cross product takes c before b, which for this index order points up and outwards. It is
    // left unnormalised, so larger triangles weigh more in the shared normals.
    Vec3 nrm = glm::cross(P[c] - P[a], P[b] - P[a]);
    out.arrays.normals[a] += nrm;
    out.arrays.normals[b] += nrm;
    out.arrays.normals[c] += nrm;
  }
  for (auto& nrm : out.arrays.normals) {
    float l = glm::length(nrm);
    nrm = l > 0 ? nrm / l : Vec3(0, 1, 0);
    if (nrm.y < 0) nrm.y = -nrm.y;
  }
  out.verts = int(P.size());
  out.tris = int(out.arrays.indices.size() / 3);
  // The resampled rim keeps its own heights, unlike the loops of `around`, which all lie at `lip`.
  out.loops.push_back(p);
  return out;
}

}  // namespace vt
