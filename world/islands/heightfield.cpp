// Built with -ffp-contract=off (CMakeLists): the pads' levelling and the grid decide on thresholds
// that every peer must decide alike.
#include "world/islands/heightfield.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/core/worker_pool.h"
#include "world/islands/pieces.h"
#include "world/islands/terrain_edit.h"
#include "world/kit/custom_kit.h"

namespace vt {

namespace {

// Millimetres: the pads compare distances and heights as whole numbers, so no rounding of the last
// bit can tip a decision one way on one machine and the other way on another.
int64_t mm(double v) { return std::llround(v * 1000.0); }

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

// Gathers one circle per wall point and per building-like piece, evens out the heights of circles
// that overlap, and appends the yards' rows as they stand, without levelling them. Malformed
// walls, points and pieces are skipped one by one, so one bad row does not lose the others.
void IslandHeightfield::add_pads(IslandSpec& spec) {
  if (!spec.is_object() || spec.contains("_pads")) return;
  struct Spot {
    double x, z, r;
  };
  std::vector<Spot> spots;
  const Json& walls = jget(spec, "walls");
  if (walls.is_array())
    for (const auto& w : walls) {
      if (!w.is_object()) continue;
      std::string tower = w.contains("tower") && w["tower"].is_string() ? w["tower"].get<std::string>()
                                                                         : "building_tower_base_blue";
      // An empty tower name stands for a wall without a tower and takes 3.6 m; a missing or
      // non-string one was given the default tower above. Either way a wall point's pad is at
      // least 3.6 m in radius.
      double tr = tower.empty() ? 3.6 : IslandPieces::footprint_r(tower, 1.0);
      const Json& pts = jget(w, "pts");
      if (!pts.is_array()) continue;
      for (const auto& p : pts)
        if (p.is_array() && p.size() >= 2 && jis_number(p[0]) && jis_number(p[1]))
          spots.push_back({jas_num(p[0]), jas_num(p[1]), std::max(3.6, tr)});
    }
  const Json& pieces = jget(spec, "pieces");
  if (pieces.is_array())
    for (const auto& p : pieces) {
      if (!p.is_array() || p.size() < 3 || !p[0].is_string() || !jis_number(p[1]) || !jis_number(p[2])) continue;
      std::string name = p[0].get<std::string>();
      bool pad = starts(name, "building_") || starts(name, "wall_") || name == "tent" ||
                 (CustomKit::has(name) && !CustomKit::is_prop(name));
      if (!pad) continue;
      double mult = p.size() > 4 && jis_number(p[4]) ? jas_num(p[4]) : 1.0;
      spots.push_back({jas_num(p[1]), jas_num(p[2]), IslandPieces::footprint_r(name, mult)});
    }
  // Smallest first; equal radii keep the spec's order.
  std::stable_sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& b) { return mm(a.r) < mm(b.r); });
  // The ground is read while the spec still lacks "_pads", so pad heights come from the land as it
  // was before levelling.
  IslandGround g = IslandGround::from(spec);
  struct Pad {
    double x, z, r;
    int64_t y;  // mm
  };
  std::vector<Pad> pads;
  for (const auto& s : spots) pads.push_back({s.x, s.z, s.r, mm(IslandTerrain::ground_y(g, s.x, s.z))});
  // Repeated passes carry a height along a chain of pads. Say A, B and C lie at 0, 1000 and 2000
  // mm, and only neighbours overlap: the first pass sets A to 1000 and B to 2000, the second sets
  // A to 2000.
  for (int pass = 0; pass < 3; ++pass)
    for (size_t i = 0; i < pads.size(); ++i)
      for (size_t j = i + 1; j < pads.size(); ++j) {
        int64_t dx = mm(pads[i].x) - mm(pads[j].x), dz = mm(pads[i].z) - mm(pads[j].z);
        int64_t rr = mm(pads[i].r) + mm(pads[j].r);
        // Because of the sort, i is the smaller pad (or the earlier of equals) and takes the
        // larger one's height. Circles that merely touch do not count, and pads 1.6 m or more
        // apart in height keep their step. Comparing squares needs no square root, so the test
        // stays in whole numbers.
        if (dx * dx + dz * dz < rr * rr && std::llabs(pads[i].y - pads[j].y) < 1600) pads[i].y = pads[j].y;
      }
  Json out = Json::array();
  for (const auto& p : pads) out.push_back(Json::array({p.x, p.z, p.r, double(p.y) / 1000.0}));
  const Json& yards = jget(spec, "yards");
  if (yards.is_array())
    for (const auto& y : yards) out.push_back(y);
  // The key is also the mark that makes a second call return at once.
  spec["_pads"] = out;
  Json boxes = Json::array();
  const Json& paths = jget(spec, "paths");
  if (paths.is_array())
    for (const auto& p : paths) {
      double lo_x = 1e30, lo_z = 1e30, hi_x = -1e30, hi_z = -1e30;
      if (p.is_array() && !p.empty() && p[0].is_array())
        for (const auto& pt : p[0])
          if (pt.is_array() && pt.size() >= 2) {
            lo_x = std::min(lo_x, jas_num(pt[0]));
            hi_x = std::max(hi_x, jas_num(pt[0]));
            lo_z = std::min(lo_z, jas_num(pt[1]));
            hi_z = std::max(hi_z, jas_num(pt[1]));
          }
      // The bounds are still inverted only when no point was read. The path gets a placeholder so
      // that rectangle k keeps belonging to path k.
      if (lo_x > hi_x) {
        boxes.push_back(Json::array({0.0, 0.0, -1.0, -1.0}));  // holds nothing
        continue;
      }
      // Half the path's second entry plus a 0.6 m margin. A path from (0, 0) to (10, 4) with entry
      // 3 grows by 2.1 and gives [-2.1, -2.1, 14.2, 8.2]: corner, then size.
      double grow = (p.size() > 1 ? jas_num(p[1]) : 0.0) * 0.5 + 0.6;
      boxes.push_back(Json::array({lo_x - grow, lo_z - grow, hi_x - lo_x + 2 * grow, hi_z - lo_z + 2 * grow}));
    }
  spec["_pbox"] = boxes;
}

// Starts from a square around the island and widens it for the wilds and each lobe, so the grid
// need not be centred on the island.
IslandHeightfield IslandHeightfield::layout(const IslandSpec& spec, bool edited) {
  IslandGround g = IslandGround::from(spec);
  IslandHeightfield h;
  h.cell = edited ? IslandTerrain::CELL : IslandTerrain::CELL_GEN;
  double ext = g.radius * 1.2 + 30.0;
  double lo_x = -ext, lo_z = -ext, hi_x = ext, hi_z = ext;
  h.reach = ext;
  if (g.wilds.has) {
    double wx = g.wilds.r * g.wilds.sx * 1.2 + 18.0, wz = g.wilds.r * g.wilds.sz * 1.2 + 18.0;
    lo_x = std::min(lo_x, g.wilds.x - wx);
    hi_x = std::max(hi_x, g.wilds.x + wx);
    lo_z = std::min(lo_z, g.wilds.z - wz);
    hi_z = std::max(hi_z, g.wilds.z + wz);
    h.reach = std::max(ext, std::hypot(g.wilds.x, g.wilds.z) + std::max(wx, wz) - 12.0);
  }
  for (const auto& l : g.lobes) {
    double lr = std::max(l.hx, l.hz) * 1.12 + 30.0;
    lo_x = std::min(lo_x, l.x - lr);
    hi_x = std::max(hi_x, l.x + lr);
    lo_z = std::min(lo_z, l.z - lr);
    hi_z = std::max(hi_z, l.z + lr);
    h.reach = std::max(h.reach, std::hypot(l.x, l.z) + lr - 12.0);
  }
  // Snapping outward to two cells makes both point counts odd. With a 2 m cell, bounds of -102 and
  // 102 become -104 and 104, which gives 1 + 208 / 2 = 105 points. The rounding below absorbs any
  // error of the division.
  double step = 2.0 * h.cell;
  h.x0 = std::floor(lo_x / step) * step;
  h.z0 = std::floor(lo_z / step) * step;
  h.nx = 1 + int(std::llround((std::ceil(hi_x / step) * step - h.x0) / h.cell));
  h.nz = 1 + int(std::llround((std::ceil(hi_z / step) * step - h.z0) / h.cell));
  return h;
}

void IslandHeightfield::fill(const IslandGround& ground, WorkerPool* pool, int threads, const IslandEdit* edit) {
  hs.assign(size_t(nx) * size_t(nz), 0.0f);
  const bool edited = edit && edit->edited;
  auto row = [this, &ground, edit, edited](int j) {
    for (int i = 0; i < nx; ++i) {
      // Metres to the nearest border of the grid, 0 on the border itself.
      double edge = double(std::min(std::min(i, nx - 1 - i), std::min(j, nz - 1 - j))) * cell;
      double x = x_of(i), z = z_of(j);
      // NaN means no height yet: the point lies outside the model's bounds, or the model gave NaN
      // there, and the analytic ground answers instead.
      double h = std::nan("");
      if (edited && x >= edit->lo_x - 3.0 && x <= edit->hi_x + 3.0 && z >= edit->lo_z - 3.0 && z <= edit->hi_z + 3.0)
        h = edit->height(x, z);
      if (std::isnan(h)) h = IslandTerrain::ground_y(ground, x, z);
      // Caps the height by a ramp rising 1.6 m per metre from the border. Border points are at
      // most SEA_BED, and 5 m inside the cap is SEA_BED + 8.
      hs[size_t(j) * size_t(nx) + size_t(i)] = float(std::min(h, IslandTerrain::SEA_BED + edge * 1.6));
    }
  };
  if (threads <= 0 || !pool) {
    for (int j = 0; j < nz; ++j) row(j);
    return;
  }
  // At most `threads` rows at once: each task takes the next row until none is left.
  std::atomic<int> next{0};
  int n = std::min(threads, nz);
  auto id = pool->add_group_task(
      [&](int) {
        for (int j = next.fetch_add(1); j < nz; j = next.fetch_add(1)) row(j);
      },
      n, "kingdom heights");
  // The tasks use next and row, both locals of this call, by reference, so it must not return
  // before they are done.
  pool->wait(id);
}

double IslandHeightfield::mesh_y(double x, double z) const {
  if (nx < 2 || nz < 2 || hs.empty()) return IslandTerrain::SEA_BED;
  // Stopping short of the last point keeps i + 1 and j + 1 inside the grid: with nx = 5, fx ends
  // at 3.999, so i is 3 and i + 1 is 4.
  double fx = std::clamp((x - x0) / cell, 0.0, nx - 1.001), fz = std::clamp((z - z0) / cell, 0.0, nz - 1.001);
  int i = int(std::floor(fx)), j = int(std::floor(fz));
  double u = fx - i, v = fz - j;
  double h00 = at(i, j), h10 = at(i + 1, j), h01 = at(i, j + 1), h11 = at(i + 1, j + 1);
  // Even cells split from (0, 0) to (1, 1), odd ones from (1, 0) to (0, 1). With h00 = 0, h10 =
  // h01 = 2 and h11 = 8, the middle of an even cell is 4 and that of an odd one 2, so the parity
  // here must match the drawn triangles.
  if ((i + j) % 2 == 0) {
    if (u >= v) return h00 + (h10 - h00) * u + (h11 - h10) * v;
    return h00 + (h11 - h01) * u + (h01 - h00) * v;
  }
  if (u + v <= 1.0) return h00 + (h10 - h00) * u + (h01 - h00) * v;
  return h11 + (h01 - h11) * (1.0 - u) + (h10 - h11) * (1.0 - v);
}

uint64_t IslandHeightfield::digest() const {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < n; ++k) {
      h ^= b[k];
      h *= 1099511628211ull;
    }
  };
  // The origin and point counts go in first, so equal heights on a shifted or reshaped grid feed
  // different bytes.
  int64_t head[4] = {mm(x0), mm(z0), nx, nz};
  mix(head, sizeof head);
  for (float f : hs) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    mix(&bits, 4);
  }
  return h;
}

// The sources have a fixed precedence: the owner's function, then an edited island's drawn mesh,
// then the analytic ground plus the carving. Without any of them the answer is SEA_BED.
double IslandQueries::ground_at(double x, double z) const {
  if (ground_of) return ground_of(x, z);
  if (edited && hf && !hf->hs.empty()) return hf->mesh_y(x, z);
  double y = ground ? IslandTerrain::ground_y(*ground, x, z) : IslandTerrain::SEA_BED;
  // The carving holds one value per grid point, so it is used only when its length matches the
  // heightfield's.
  if (carve && hf && carve->size() == hf->hs.size()) {
    IslandHeightfield c = *hf;  // the same grid, the carving's values
    c.hs = *carve;
    // Outside the grid mesh_y repeats its border cells, which would spread the carving at the edge
    // over open sea, hence the bounds test.
    if (x >= hf->x0 && z >= hf->z0 && x <= hf->x_of(hf->nx - 1) && z <= hf->z_of(hf->nz - 1)) y += c.mesh_y(x, z);
  }
  return y;
}

// Height differences count in both directions, so a drop is as steep as a rise. The points are 1 m
// away, so the difference is already the tangent: 1 m gives 45 degrees.
double IslandQueries::slope_fast(double x, double z, const double* y) const {
  double y0 = y ? *y : ground_at(x, z);
  double m = 0.0;
  for (int k = 0; k < 6; ++k) {
    double a = k * M_PI / 3.0;
    m = std::max(m, std::abs(ground_at(x + std::cos(a), z + std::sin(a)) - y0));
  }
  return std::atan(m) * 180.0 / M_PI;
}

double IslandQueries::slope_at(double x, double z) const {
  double y0 = ground_at(x, z);
  double m = 0.0;
  for (int k = 0; k < 8; ++k) {
    double a = k * M_PI / 4.0;
    m = std::max(m, std::abs(ground_at(x + std::cos(a) * IslandTerrain::FLAT_R, z + std::sin(a) * IslandTerrain::FLAT_R) - y0));
  }
  return std::atan(m / IslandTerrain::FLAT_R) * 180.0 / M_PI;
}

// Rings grow by 0.5 m with 16 directions on each, so the nearest ring with a match wins. The
// starting point is tested for slope alone and may be returned even when it lies under water.
Xz IslandQueries::flat_spot(double x, double z) const {
  if (slope_at(x, z) < IslandTerrain::FLAT_DEG) return {x, z};
  for (int ring = 1; ring <= 40; ++ring) {
    double r = ring * 0.5;
    for (int i = 0; i < 16; ++i) {
      double a = i * 22.5 * M_PI / 180.0;
      double px = x + std::cos(a) * r, pz = z + std::sin(a) * r;
      // The height test comes first because it costs one ground query, while slope_at costs nine.
      if (ground_at(px, pz) > IslandTerrain::SEA_FLOOR + 1.0 && slope_at(px, pz) < IslandTerrain::FLAT_DEG) return {px, pz};
    }
  }
  return {x, z};
}

}  // namespace vt
