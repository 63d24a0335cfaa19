// The analytic ground. Built with -ffp-contract=off (CMakeLists): a fused multiply-add would move
// heights by an ulp or two between machines, and pads, kinds and placement decide on thresholds.
#include "world/islands/terrain.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "engine/core/log.h"

namespace vt {

namespace {

// Guards the set in bad_key, which all callers share, since specs may be read on several threads.
std::mutex g_said_mu;

// One line per island and key, however often the spec is read.
void bad_key(const std::string& id, const std::string& key, const std::string& why) {
  static std::set<std::string> said;
  std::lock_guard lk(g_said_mu);
  // The line break keeps id and key apart, so two different pairs cannot join into the same text.
  // The reason is not part of the entry: a second fault under the same key stays silent.
  if (!said.insert(id + "\n" + key).second) return;
  log_warn(strf("KingdomIsland: %s: \"%s\" %s; building without it", id.empty() ? "?" : id.c_str(), key.c_str(),
                why.c_str()));
}

bool finite_num(const Json& v) { return jis_number(v) && std::isfinite(jas_num(v)); }

// A row of numbers with `need` leading numbers; optional trailing columns are read by the caller.
bool numbers(const Json& row, size_t need) {
  if (!row.is_array() || row.size() < need) return false;
  for (size_t i = 0; i < need; ++i)
    if (!finite_num(row[i])) return false;
  return true;
}

// For optional columns: a missing or non-numeric cell quietly gives the default and does not spoil
// the row.
double n_at(const Json& row, size_t i, double def) {
  return row.is_array() && i < row.size() && finite_num(row[i]) ? jas_num(row[i]) : def;
}

// The list under key: absent is empty; present but not a list is one bad key.
const Json* list_of(const IslandSpec& spec, const std::string& id, const char* key) {
  // A null value counts as absent and is not reported. The returned pointer reaches into the spec,
  // so it is good only while the spec lives.
  if (!spec.is_object() || !spec.contains(key)) return nullptr;
  const Json& v = spec[key];
  if (v.is_null()) return nullptr;
  if (!v.is_array()) {
    bad_key(id, key, "is not a list");
    return nullptr;
  }
  return &v;
}

// Absent or null gives the default in silence; a value of the wrong type gives it with one
// warning.
double number_key(const IslandSpec& spec, const std::string& id, const char* key, double def) {
  if (!spec.is_object() || !spec.contains(key) || spec[key].is_null()) return def;
  if (!finite_num(spec[key])) {
    bad_key(id, key, "is not a number");
    return def;
  }
  return jas_num(spec[key]);
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Distance to the segment, not to the endless line: t is clamped to its ends. A segment of no
// length acts as a point, which also avoids dividing by zero.
double seg_dist(double x, double z, double ax, double az, double bx, double bz) {
  double ux = bx - ax, uz = bz - az;
  double l2 = ux * ux + uz * uz;
  double t = l2 > 0.0 ? std::clamp(((x - ax) * ux + (z - az) * uz) / l2, 0.0, 1.0) : 0.0;
  double dx = x - (ax + ux * t), dz = z - (az + uz * t);
  return std::sqrt(dx * dx + dz * dz);
}

// Turns a seed into an angle from 0.00 to 6.27, just under a full turn. The second modulo handles
// negative seeds: -1 becomes 627 and so 6.27. Seeds 628 apart give the same coast.
double phase(int64_t seed) { return double(((seed % 628) + 628) % 628) / 100.0; }

}  // namespace

// Reads the spec once into plain numbers, so that ground_y need not touch Json for each point. A
// bad key or row is reported and left out, and the rest of the island is still built. The checks
// on sizes here are what lets the later functions divide without testing.
IslandGround IslandGround::from(const IslandSpec& spec) {
  IslandGround g;
  g.id = jstr(spec, "id");
  const std::string& id = g.id;
  g.radius = std::max(0.0, number_key(spec, id, "radius", 0.0));
  if (spec.is_object() && spec.contains("seed")) {
    auto s = json_whole(spec["seed"], JsonReals::truncate);
    if (s)
      g.seed = *s;
    else
      bad_key(id, "seed", "is not a whole number");
  }
  g.low = number_key(spec, id, "low", 3.0);
  g.rough = number_key(spec, id, "rough", 0.45);
  g.beach = number_key(spec, id, "beach", 10.0);
  g.swell = number_key(spec, id, "swell", 0.11);
  if (spec.is_object() && spec.contains("coast")) {
    if (numbers(spec["coast"], 3)) {
      g.c2 = jas_num(spec["coast"][0]);
      g.c3 = jas_num(spec["coast"][1]);
      g.c5 = jas_num(spec["coast"][2]);
    } else {
      bad_key(id, "coast", "is not three numbers");
    }
  }
  if (spec.is_object() && spec.contains("wilds")) {
    const Json& w = spec["wilds"];
    if (w.is_object() && finite_num(jget(w, "x")) && finite_num(jget(w, "z")) && finite_num(jget(w, "r")) &&
        jnum(w, "r") > 0.0) {
      g.wilds.has = true;
      g.wilds.x = jnum(w, "x");
      g.wilds.z = jnum(w, "z");
      g.wilds.r = jnum(w, "r");
      // Zero and negative scales fall back to the default too, because wild_y and in_wilds divide
      // by them.
      auto pos = [&](const char* k, double def) {
        double v = finite_num(jget(w, k)) ? jnum(w, k) : def;
        return v > 0.0 ? v : def;
      };
      g.wilds.sx = pos("sx", 1.0);
      g.wilds.sz = pos("sz", 1.0);
      if (numbers(jget(w, "coast"), 3)) {
        g.wilds.c2 = jas_num(w["coast"][0]);
        g.wilds.c3 = jas_num(w["coast"][1]);
        g.wilds.c5 = jas_num(w["coast"][2]);
      }
      g.wilds.low = finite_num(jget(w, "low")) ? jnum(w, "low") : 3.2;
      g.wilds.rough = finite_num(jget(w, "rough")) ? jnum(w, "rough") : 0.8;
      g.wilds.hills = finite_num(jget(w, "hills")) ? jnum(w, "hills") : 7.0;
    } else {
      bad_key(id, "wilds", "needs numbers \"x\", \"z\" and a positive \"r\"");
    }
  }
  // Shared reader for the row lists. A row needs its leading numbers and must pass take; a refused
  // row is dropped, its neighbours stay, and the key is reported once however many rows fail.
  auto rows = [&](const char* key, size_t need, auto&& take) {
    const Json* list = list_of(spec, id, key);
    if (!list) return;
    bool bad = false;
    for (const auto& row : *list) {
      if (!numbers(row, need) || !take(row)) bad = true;
    }
    if (bad) bad_key(id, key, "has rows of the wrong shape");
  };
  rows("lands", 8, [&](const Json& r) {
    Land l{n_at(r, 0, 0), n_at(r, 1, 0), n_at(r, 2, 0), n_at(r, 3, 0), n_at(r, 4, 0),
           n_at(r, 5, 0), n_at(r, 6, 0), n_at(r, 7, 0)};
    // The half sizes and the fall are used as divisors later, so they must be above zero.
    if (l.hx <= 0.0 || l.hz <= 0.0 || l.fall <= 0.0 || l.corner < 0.0) return false;
    l.town = r.size() > 8 && json_truthy(r[8]);
    l.dome = n_at(r, 9, 0.0);
    l.crag = r.size() > 10 && json_truthy(r[10]);
    // The distance beyond which ground_y may skip this land. 1.42 is just over the square root of
    // 2, so the corners are covered at any yaw; the second part is the run the slope needs to
    // reach the sea bed. Half sizes 20 and 10, top 6, no dome and fall 1.5 give 28.4 + 15 / 1.5 +
    // 3 = 41.4.
    l.reach = std::max(l.hx, l.hz) * 1.42 + (l.top + l.dome - IslandTerrain::SEA_BED) / l.fall + 3.0;
    g.lands.push_back(l);
    return true;
  });
  rows("lobes", 8, [&](const Json& r) {
    Lobe l{n_at(r, 0, 0), n_at(r, 1, 0), n_at(r, 2, 0), n_at(r, 3, 0),
           n_at(r, 4, 0), n_at(r, 5, 0), n_at(r, 6, 0), n_at(r, 7, 0)};
    if (l.hx <= 0.0 || l.hz <= 0.0) return false;
    g.lobes.push_back(l);
    return true;
  });
  rows("ramps", 7, [&](const Json& r) {
    Ramp m{n_at(r, 0, 0), n_at(r, 1, 0), n_at(r, 2, 0), n_at(r, 3, 0), n_at(r, 4, 0), n_at(r, 5, 0), n_at(r, 6, 0)};
    if (r.size() > 7 && r[7].is_string() && !r[7].get<std::string>().empty()) m.kind = r[7].get<std::string>();
    m.pin = r.size() > 8 && json_truthy(r[8]);
    g.ramps.push_back(m);
    return true;
  });
  rows("coves", 3, [&](const Json& r) {
    // The fourth column is optional; a cove without it is cut 1.2 deep.
    Cove c{n_at(r, 0, 0), n_at(r, 1, 0), n_at(r, 2, 0), n_at(r, 3, 1.2)};
    if (c.r <= 0.0) return false;
    g.coves.push_back(c);
    return true;
  });
  rows("inlets", 6, [&](const Json& r) {
    Inlet c{n_at(r, 0, 0), n_at(r, 1, 0), n_at(r, 2, 0), n_at(r, 3, 0), n_at(r, 4, 0), n_at(r, 5, 0)};
    if (c.halfwidth <= 0.0) return false;
    g.inlets.push_back(c);
    return true;
  });
  rows("_pads", 4, [&](const Json& r) {
    g.pads.push_back({n_at(r, 0, 0), n_at(r, 1, 0), std::max(0.0, n_at(r, 2, 0)), n_at(r, 3, 0)});
    return true;
  });
  // A path row is a list of points, a width and an optional kind. Unlike the other lists, a row
  // with some bad points keeps its good ones.
  if (const Json* list = list_of(spec, id, "paths")) {
    bool bad = false;
    for (const auto& r : *list) {
      if (!r.is_array() || r.size() < 2 || !r[0].is_array() || r[0].empty() || !finite_num(r[1])) {
        bad = true;
        continue;
      }
      Path p;
      for (const auto& pt : r[0])
        if (numbers(pt, 2))
          p.points.push_back({jas_num(pt[0]), jas_num(pt[1])});
        else
          bad = true;
      // A row left with no usable point is dropped, which also changes the count the boxes are
      // matched against.
      if (p.points.empty()) continue;
      p.width = jas_num(r[1]);
      if (r.size() > 2 && r[2].is_string() && !r[2].get<std::string>().empty()) p.kind = r[2].get<std::string>();
      g.paths.push_back(std::move(p));
    }
    if (bad) bad_key(id, "paths", "has rows of the wrong shape");
    const Json* boxes = list_of(spec, id, "_pbox");
    // Boxes belong to paths by position alone, so they are used only when there are as many as
    // kept paths. Otherwise path_at simply tests every segment, which is slower but finds the same
    // roads.
    if (boxes && boxes->size() == g.paths.size())
      for (size_t i = 0; i < g.paths.size(); ++i)
        if (numbers((*boxes)[i], 4)) {
          auto& p = g.paths[i];
          p.has_box = true;
          p.bx = jas_num((*boxes)[i][0]);
          p.bz = jas_num((*boxes)[i][1]);
          p.bw = jas_num((*boxes)[i][2]);
          p.bd = jas_num((*boxes)[i][3]);
        }
  }
  return g;
}

// Smooth waves from position alone, without the seed, within -1.3 and 1.3. The limits on grass,
// sand and path edges below rest on that range.
double IslandTerrain::lumps(double x, double z) {
  return 0.5 * std::sin(0.37 * x + 0.21 * z) + 0.6 * std::sin(0.13 * x - 0.41 * z + 1.7) +
         0.2 * std::sin(0.71 * x + 0.63 * z);
}

// A maximum with a rounded crease. When a and b differ by k or more it is the plain maximum; when
// equal it lies k / 4 higher, so a = b = 2 with k = 1 gives 2.25.
double IslandTerrain::smax(double a, double b, double k) {
  double h = std::clamp(0.5 + 0.5 * (a - b) / k, 0.0, 1.0);
  return b + (a - b) * h + k * h * (1.0 - h);
}

// Height at distance d outside a flat top. The first 0.6 is a curve, then a straight slope of k;
// both give s = 0.3 and the same steepness at d = 0.6, so the lip has no kink.
double IslandTerrain::shelf(double d, double top, double k) {
  if (d <= 0.0) return top;
  double s = d < 0.6 ? d * d / 1.2 : d - 0.3;
  return top - k * s;
}

// Signed distance to a rounded rectangle: negative inside, zero on the edge, positive outside. px
// and pz are its lowest corner, not its centre. The centre of a 10 x 10 square with corner 0 gives
// -5.
double IslandTerrain::rect(double x, double z, double px, double pz, double w, double d, double corner) {
  double cx = px + w * 0.5, cz = pz + d * 0.5;
  double qx = std::abs(x - cx) - w * 0.5 + corner, qz = std::abs(z - cz) - d * 0.5 + corner;
  double ox = std::max(qx, 0.0), oz = std::max(qz, 0.0);
  return std::sqrt(ox * ox + oz * oz) + std::min(std::max(qx, qz), 0.0) - corner;
}

// e0 and e1 must differ, as their difference is the divisor.
double IslandTerrain::smoothstep(double e0, double e1, double v) {
  double t = std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Offset from the centre, turned into a frame rotated by the yaw in degrees. At yaw 90 the offset
// (1, 0) becomes (0, 1).
Xz IslandTerrain::local(double x, double z, double cx, double cz, double yaw_deg) {
  double a = yaw_deg * M_PI / 180.0, s = std::sin(a), c = std::cos(a);
  double dx = x - cx, dz = z - cz;
  return {dx * c - dz * s, dx * s + dz * c};
}

// Distance inland from the wavy coast, measured along the ray from the island's centre; negative
// at sea. The angle is multiplied only by whole numbers, so the outline closes without a step
// where atan2 jumps from pi to -pi.
double IslandTerrain::coast_d(const IslandGround& g, double x, double z) {
  double a = std::atan2(z, x), ph = phase(g.seed);
  double edge = g.radius * (1.0 + g.c2 * std::sin(2.0 * a + ph) + g.c3 * std::sin(3.0 * a + 2.3 * ph) +
                            g.c5 * std::sin(5.0 * a + 4.1 * ph) + 0.012 * std::sin(11.0 * a + ph));
  return edge - std::sqrt(x * x + z * z);
}

// Sea floor at a distance out from the shore. The cubic starts at 0 with the slope -BEACH / 6.8,
// which is the slope the beach formula has at the waterline, and levels out at SEA_BED after
// SKIRT. Changing 6.8 in one place only would put a crease along the shore.
double IslandTerrain::under_y(double out) {
  double t = std::clamp(out / SKIRT, 0.0, 1.0);
  return SEA_BED * (3.0 * t * t - 2.0 * t * t * t) - (BEACH / 6.8) * SKIRT * (t - 2.0 * t * t + t * t * t);
}

double IslandTerrain::wild_y(const IslandGround& g, double x, double z) {
  const auto& w = g.wilds;
  // The sea bed is the neutral value here, since ground_y takes the larger height.
  if (!w.has) return SEA_BED;
  double lx = (x - w.x) / w.sx, lz = (z - w.z) / w.sz;
  double a = std::atan2(lz, lx), ph = phase(g.seed + 977);
  double edge = w.r * (1.0 + w.c2 * std::sin(2.0 * a + ph) + w.c3 * std::sin(3.0 * a + 2.3 * ph) +
                       w.c5 * std::sin(5.0 * a + 4.1 * ph) + 0.015 * std::sin(11.0 * a + ph));
  // The distance was found in scaled coordinates; the smaller scale brings it back to world units
  // without overstating it.
  double d = (edge - std::sqrt(lx * lx + lz * lz)) * std::min(w.sx, w.sz);
  if (d < 0.0) return under_y(-d);
  double y = BEACH * (1.0 - std::exp(-d / 6.8));
  double inland = smoothstep(6.0, 24.0, d);
  // Rolls between -0.25 and 1.25, so hills of 7 add up to 8.75 to the inland height.
  double roll = 0.5 + 0.5 * (std::sin(0.045 * x + 1.3) * std::sin(0.052 * z - 0.7) +
                             0.5 * std::sin(0.083 * x - 0.061 * z + 2.0));
  return lerp(y, w.low + lumps(x, z) * w.rough + roll * w.hills, inland);
}

// The index i seeds the outline and the hills, so changing the order of the lobes, or dropping
// one, reshapes those after it.
double IslandTerrain::lobe_y(const IslandGround& g, const IslandGround::Lobe& row, int i, double x, double z) {
  // Skipping here changes no height: d is capped at 1.14 of the longer half size less the
  // distance, so beyond 1.15 plus SKIRT under_y has already reached the sea bed.
  double far = std::max(row.hx, row.hz) * 1.15 + SKIRT;
  double cx = x - row.x, cz = z - row.z;
  if (cx * cx + cz * cz > far * far) return SEA_BED;
  Xz p = local(x, z, row.x, row.z, row.yaw);
  double nx = p.x / row.hx, nz = p.z / row.hz;
  double nl = std::sqrt(nx * nx + nz * nz);
  double a = std::atan2(nz, nx), ph = phase(g.seed + 131 * (int64_t(i) + 1));
  double edge = 1.0 + 0.07 * std::sin(3.0 * a + ph) + 0.045 * std::sin(5.0 * a + 1.9 * ph) +
                0.02 * std::sin(9.0 * a + 3.1 * ph);
  // The steepness of nl at this point. Dividing by it turns the unitless distance from the ellipse
  // into roughly world units, even on a long, thin lobe.
  double gx = p.x / (row.hx * row.hx), gz = p.z / (row.hz * row.hz);
  double gr = std::sqrt(gx * gx + gz * gz) / std::max(nl, 0.0001);
  // At the centre gr is zero and the floor of 0.0001 makes the first term huge; the second term
  // then holds d to 1.14 times the longer half size.
  double d = std::min((edge - nl) / std::max(gr, 0.0001),
                      std::max(row.hx, row.hz) * 1.14 - std::sqrt(p.x * p.x + p.z * p.z));
  if (d < 0.0) return under_y(-d);
  double y = BEACH * (1.0 - std::exp(-d / 6.8));
  double b = 0.6 * g.beach;
  double inland = smoothstep(b, b + 14.0, d);
  double fi = double(i);
  double roll = 0.5 + 0.5 * (std::sin(0.047 * x + 0.6 * fi) * std::sin(0.053 * z - 1.1) +
                             0.5 * std::sin(0.081 * x - 0.067 * z + 2.0 + fi));
  return lerp(y, row.low + lumps(x, z) * row.rough + roll * row.hills, inland);
}

// Negative inside the land's rounded outline, zero on its edge, positive on the slope around it.
double IslandTerrain::land_dist(const IslandGround::Land& row, double x, double z) {
  Xz p = local(x, z, row.x, row.z, row.yaw);
  return rect(p.x, p.z, -row.hx, -row.hz, 2.0 * row.hx, 2.0 * row.hz, row.corner);
}

// The pair is not a position: x is the fraction along the ramp from a to b, 0 to 1, and z the
// distance from its centre line.
Xz IslandTerrain::ramp_at(const IslandGround::Ramp& row, double x, double z) {
  double ux = row.bx - row.ax, uz = row.bz - row.az;
  double l2 = ux * ux + uz * uz;
  double t = l2 > 0.0 ? std::clamp(((x - row.ax) * ux + (z - row.az) * uz) / l2, 0.0, 1.0) : 0.0;
  double dx = x - (row.ax + ux * t), dz = z - (row.az + uz * t);
  return {t, std::sqrt(dx * dx + dz * dz)};
}

bool IslandTerrain::in_wilds(const IslandGround& g, double x, double z) {
  if (!g.wilds.has || g.radius <= 0.0) return false;
  double lx = (x - g.wilds.x) / g.wilds.sx, lz = (z - g.wilds.z) / g.wilds.sz;
  return std::sqrt(x * x + z * z) / g.radius > std::sqrt(lx * lx + lz * lz) / g.wilds.r;
}

// The order matters. Coast, wilds and lobes make the base, lands and ramps raise it, the swell
// roughens it, coves and inlets cut into the result, and the pads come last so that nothing
// disturbs their level ground.
double IslandTerrain::ground_y(const IslandGround& g, double x, double z) {
  double y;
  double d = coast_d(g, x, z);
  if (d < 0.0) {
    y = under_y(-d);
  } else {
    y = BEACH * (1.0 - std::exp(-d / 6.8));
    double inland = smoothstep(g.beach, g.beach + 14.0, d);
    y = lerp(y, g.low + lumps(x, z) * g.rough, inland);
  }
  y = std::max(y, wild_y(g, x, z));
  for (size_t i = 0; i < g.lobes.size(); ++i) y = std::max(y, lobe_y(g, g.lobes[i], int(i), x, z));
  for (const auto& row : g.lands) {
    if (std::abs(x - row.x) > row.reach || std::abs(z - row.z) > row.reach) continue;
    double dd = land_dist(row, x, z);
    // Zero on the flat top and growing over the first 4 down the slope, so the top stays even.
    // Steep slopes get less of it.
    double rough = std::clamp(dd, 0.0, 4.0) / 4.0 * lumps(1.3 * z, 1.3 * x) * (row.fall > 1.0 ? 0.25 : 0.6);
    double top = row.top;
    double m = std::min(row.hx, row.hz);
    // Rises from the edge inward and is complete at depth m, the shorter half size, so the middle
    // of the land stands at top + dome.
    if (row.dome != 0.0 && dd < 0.0) top += row.dome * smoothstep(0.0, m, -dd);
    // A crag starts lower, at the rim, and climbs to the full top at the centre. The factor t * (1
    // - t) is zero at both ends, so the lumps shift neither the rim nor the summit.
    if (row.crag) {
      double t = std::clamp(-dd / m, 0.0, 1.0);
      double rim = row.top * PEAK_RIM;
      double crag = lumps(1.7 * x + z, 1.7 * z - x) * 0.9 * t * (1.0 - t);
      y = smax(y, shelf(dd, rim, row.fall) + (top - rim) * std::pow(t, 0.7) + crag + rough, 1.0);
    } else {
      y = smax(y, shelf(dd, top, row.fall) + rough, 1.0);
    }
  }
  for (const auto& row : g.ramps) {
    Xz td = ramp_at(row, x, z);
    // Level across its width, then falling by 1.3 per unit at the sides. The smooth maximum means
    // a ramp can raise the ground but never cuts through it.
    y = smax(y, lerp(row.ya, row.yb, td.x) - std::max(td.z - row.width * 0.5, 0.0) * 1.3, 0.5);
  }
  // The low shore is spared. The waves stay within 1.5 times the swell, about 0.165 for the
  // default 0.11.
  if (y > 0.6)
    y += (std::sin(0.9 * x + 0.55 * z) * std::sin(1.1 * z - 0.35 * x) + 0.5 * std::sin(0.5 * x - 0.7 * z)) * g.swell;
  for (const auto& c : g.coves) {
    double dx = x - c.x, dz = z - c.z;
    double q = std::sqrt(dx * dx + dz * dz) / c.r;
    // Full depth within 55% of the radius, then a blend back to the old ground at the rim. The min
    // keeps a cove from lifting water that is already deeper.
    if (q < 1.0) y = lerp(std::min(y, -c.depth), y, smoothstep(0.55, 1.0, q));
  }
  for (const auto& c : g.inlets) {
    double q = seg_dist(x, z, c.ax, c.az, c.bx, c.bz) / c.halfwidth;
    if (q < 1.0) y = lerp(std::min(y, -c.depth), y, smoothstep(0.3, 1.0, q));
  }
  for (const auto& p : g.pads) {
    if (std::abs(x - p.x) >= p.r + 3.0 || std::abs(z - p.z) >= p.r + 3.0) continue;
    double dx = x - p.x, dz = z - p.z;
    // Exactly p.y out to r, untouched ground from r + 3 on. For r = 4 the height is halfway
    // between the two at 5.5. Where pads overlap, the later row has the last word.
    y = lerp(p.y, y, smoothstep(p.r, p.r + 3.0, std::sqrt(dx * dx + dz * dz)));
  }
  return y;
}

// Reads the whole spec again for each call; for many points, build one IslandGround and use the
// other overload.
double IslandTerrain::ground_y(const IslandSpec& spec, double x, double z) {
  return ground_y(IslandGround::from(spec), x, z);
}

// The first path in list order that covers the point wins, so order decides at crossings.
std::string IslandTerrain::path_at(const IslandGround& g, double x, double z) {
  for (const auto& p : g.paths) {
    // Points outside the box are never measured, so a box must also leave room for the wobble of
    // the edge.
    if (p.has_box && (x < p.bx || x > p.bx + p.bw || z < p.bz || z > p.bz + p.bd)) continue;
    double hw = p.width * 0.5;
    // Shifts the edge by up to 0.455 either way: a path of width 3 reaches between 1.045 and 1.955
    // from its centre line.
    double wobble = lumps(1.9 * x, 1.9 * z) * 0.35;
    size_t n = p.points.size();
    // A path of a single point still runs once, as a segment from that point to itself, and gives
    // a round patch.
    for (size_t i = 0; i + 1 < n || (n == 1 && i == 0); ++i) {
      const Xz& a = p.points[i];
      Xz b = n == 1 ? a : p.points[i + 1];
      if (a.x == b.x && a.z == b.z) b.x += 0.01;  // a segment of no length counts as 1 cm
      if (seg_dist(x, z, a.x, a.z, b.x, b.z) < hw + wobble) return p.kind;
    }
  }
  return "";
}

// The tests run from strongest to weakest: steep rock, beach, town, ramps, paths, then grass. ny
// is the upward part of the unit normal, so 0.72 means slopes steeper than about 44 degrees.
std::string IslandTerrain::kind_at(const IslandGround& g, double x, double z, double y, double ny, bool roads) {
  if (ny < 0.72) return "rock";
  if (y < BEACH + 0.3 + lumps(x, z) * 0.15) return "sand";
  for (const auto& row : g.lands) {
    // The height check keeps a town's paving off ground that a cut, a ramp or a higher land has
    // moved away from its top.
    if (!row.town || std::abs(y - row.top) >= 0.6) continue;
    double dd = land_dist(row, x, z);
    if (dd < -0.6) {
      double worn = lumps(2.3 * x, 2.3 * z) + 0.6 * lumps(0.7 * z, 0.7 * x);
      // Patches of grass between the paving, thinning towards the middle. worn cannot exceed 2.08,
      // and the limit grows from 1.25 near the edge to 2.09 at 7.6 inside, so beyond that the town
      // is paved throughout.
      return worn > 1.25 + (-dd - 0.6) * 0.12 ? "grass" : "path";
    }
  }
  if (!roads) return "grass";
  for (const auto& r : g.ramps)
    if (ramp_at(r, x, z).z < r.width * 0.5 - 0.8) return r.kind;
  std::string p = path_at(g, x, z);
  return p.empty() ? "grass" : p;
}

}  // namespace vt
