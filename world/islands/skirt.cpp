// Built with -ffp-contract=off (CMakeLists) like the rest of the ground.
#include "world/islands/skirt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "world/islands/terrain.h"

namespace vt {

const Color IslandSkirt::SAND(1, 0, 0, 0);
const Color IslandSkirt::ROCK(0, 0, 1, 0);

namespace {
constexpr double INF = std::numeric_limits<double>::infinity();
}

std::vector<std::vector<Xz>> IslandSkirt::contours(const std::vector<double>& f, int sx, int sz, double ox,
                                                   double oz, double cell, double iso) {
  std::vector<std::vector<Xz>> loops;
  if (sx < 2 || sz < 2 || f.size() < size_t(sx) * size_t(sz)) return loops;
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
      int code = (v0 > iso ? 1 : 0) | (v1 > iso ? 2 : 0) | (v2 > iso ? 4 : 0) | (v3 > iso ? 8 : 0);
      if (code == 0 || code == 15) continue;
      int64_t bottom = 2 * s, right = 2 * (s + 1) + 1, top = 2 * (s + sx), left = 2 * s + 1;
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
      if (seen.count(e)) break;
    }
    if (closed && pts.size() >= 3) loops.push_back(std::move(pts));
  }
  return loops;
}

SkirtResult IslandSkirt::around(const std::vector<float>& hs, int inx, int inz, double ix0, double iz0,
                                double icell, double lip, int64_t seed, double drawn) {
  SkirtResult out;
  if (inx < 1 || inz < 1 || hs.size() < size_t(inx) * size_t(inz) || icell <= 0.0) return out;
  const int k = std::max(1, int(std::llround(CELL / icell)));
  const double cell = icell * k;
  const double top = std::min(lip, TOP_MAX) - TUCK;
  const double drop = top - FOOT;
  const double run = drop * SLOPE_RUN;
  const int m = int(std::ceil((run + 10.0) / cell)) + 1;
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
        if (has[p] && has[q] && g[q] - g[p] > 0.001) f = std::clamp((g[q] - lip) / (g[q] - g[p]), 0.0, 1.0);
        double cx = px(ni) + (px(si) - px(ni)) * f, cz = pz(nj) + (pz(sj) - pz(nj)) * f;
        if (!src[p] || d2(p, cx, cz) < d2(p, srcx[p], srcz[p])) {
          src[p] = 1;
          srcx[p] = cx;
          srcz[p] = cz;
        }
      }
    }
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
  const double ph = double(((seed % 997) + 997) % 997) * 0.37;
  auto profile = [&](double x, double z, double d) {
    if (!std::isfinite(d)) return FOOT;
    double wob = (std::sin(0.083 * x + ph) * std::sin(0.071 * z - 0.6 * ph) + 0.6 * std::sin(0.19 * (x - z) + 1.7 * ph)) / 1.6;
    double t = std::clamp((d + 5.0 * wob * IslandTerrain::smoothstep(0.0, 8.0, d)) / run, 0.0, 1.0);
    double lump = (std::sin(0.31 * x - ph) * std::sin(0.27 * z + 0.4 * ph) + 0.5 * std::sin(0.53 * (x + z) + ph)) / 1.5;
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
  auto vertex = [&](int si, int sj) {
    size_t p = size_t(sj) * sx + si;
    if (vid[p] >= 0) return vid[p];
    int l = std::max(si - 1, 0), r = std::min(si + 1, sx - 1), b = std::max(sj - 1, 0), t = std::min(sj + 1, sz - 1);
    double gx = (y[size_t(sj) * sx + r] - y[size_t(sj) * sx + l]) / ((r - l) * cell);
    double gz = (y[size_t(t) * sx + si] - y[size_t(b) * sx + si]) / ((t - b) * cell);
    Vec3 nrm = glm::normalize(Vec3(float(-gx), 1.0f, float(-gz)));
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
      if (all_land && cmin[size_t(cj) * (sx - 1) + ci] >= drawn) continue;
      double above = FOOT + 0.05;
      if (y[p00] <= above && y[p10] <= above && y[p01] <= above && y[p11] <= above) continue;
      uint32_t a = vertex(ci, cj), b = vertex(ci + 1, cj), c = vertex(ci + 1, cj + 1), d = vertex(ci, cj + 1);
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

}  // namespace vt
