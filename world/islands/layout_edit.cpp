// Hand-edited island pieces settled onto the sampled ground: pads cut under houses on uneven
// ground, other houses moved by the least amount that keeps their feet near the ground, every house
// lifted off a floor that would coincide with the terrain, and props pushed out of houses and set
// on the ground or a deck. Everything else keeps the editor's transform.
#include <algorithm>
#include <cmath>
#include <limits>

#include "world/islands/layout.h"
#include "world/islands/pieces.h"
#include "world/kit/hex_kit.h"

namespace vt {

namespace {

// Settles edited pieces in two stages that share the row order. _edit_pads lowers the height field
// under houses whose ground is too uneven and notes each pad's height in padded by row index;
// _settle_edit must then get the same rows, and puts those houses on their pads and the others at
// the height _edit_y finds. Houses are finished first and collected in _houses, since props are
// then pushed clear of them by _out_of_houses before getting a height of their own. The result
// keeps the number and order of the rows.
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
Vec3 v3(double x, double y, double z) { return Vec3(float(x), float(y), float(z)); }

}  // namespace

bool IslandLayout::_edit_house(const std::string& p) {
  if (!starts(p, "building_") || starts(p, "building_stage")) return false;
  return p != "building_destroyed" && p != "building_grain" && p != "building_scaffolding" && p != "building_bridge_A";
}

// Sample points on the underside in world space: four inset corners and the centre, plus four edge
// midpoints when big. A box 2 wide gives offsets of 0.88 when big and 0.8 otherwise.
std::vector<Vec3> IslandLayout::_base_feet(const std::string& piece, const Transform3D& xf, bool big) {
  const AABB box = IslandPieces::aabb(piece);
  const Vec3 c = box.center();
  const double inset = big ? 0.12 : 0.2, hw = box.size.x / 2.0 * (1.0 - inset), hd = box.size.z / 2.0 * (1.0 - inset);
  // Parts that hang below the piece's own origin do not count as its feet; the base is then taken
  // at local height 0.
  const double y = std::max(double(box.position.y), 0.0);
  std::vector<std::pair<int, int>> q{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, 0}};
  if (big) q.insert(q.end(), {{0, -1}, {0, 1}, {-1, 0}, {1, 0}});
  std::vector<Vec3> out;
  for (auto [qx, qz] : q) out.push_back(xf.xform(v3(c.x + qx * hw, y, c.z + qz * hd)));
  return out;
}

// Changes hf in place, so a later house in the rows measures ground that earlier pads have already
// lowered.
void IslandLayout::_edit_pads(const std::vector<std::pair<std::string, Transform3D>>& rows) {
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& [piece, xf] = rows[r];
    if (!_edit_house(piece)) continue;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Vec3& f : _base_feet(piece, xf, true)) {
      const double y = mesh_y(f.x, f.z);
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    }
    // This is the spread _edit_y can still satisfy for a level house: its lower limit, hi - bury,
    // passes its upper one, lo + flt, exactly when the spread exceeds bury + flt.
    if (hi - lo <= EDIT_HOUSE_BURY + EDIT_HOUSE_FLOAT) continue;
    padded[r] = lo;
    const AABB box = IslandPieces::aabb(piece);
    // The scale is read from the x axis and used for both sides, which assumes evenly scaled
    // houses.
    const double s = glm::length(xf.basis.xform(Vec3(1, 0, 0)));
    const double hx = box.size.x * s / 2.0 + 0.4, hz = box.size.z * s / 2.0 + 0.4;
    const Vec3 c = xf.xform(box.center());
    Vec3 ax3 = xf.basis.xform(Vec3(1, 0, 0));
    Vec2 ax(ax3.x, ax3.z);
    // A house whose x axis points straight up has no heading on the ground; the fallback avoids
    // normalizing a zero vector.
    ax = glm::length(ax) > 1e-9f ? glm::normalize(ax) : Vec2(1, 0);
    const Vec2 az(-ax.y, ax.x);
    // Radius of a circle round the turned rectangle and its easing rim, used only to bound the
    // grid cells visited; the exact distance is tested per cell.
    const double reach = std::hypot(hx, hz) + EDIT_PAD_EASE;
    const int i0 = std::max(0, int(std::floor((c.x - reach - hf.x0) / hf.cell)));
    const int i1 = std::min(hf.nx - 1, int(std::ceil((c.x + reach - hf.x0) / hf.cell)));
    const int j0 = std::max(0, int(std::floor((c.z - reach - hf.z0) / hf.cell)));
    const int j1 = std::min(hf.nz - 1, int(std::ceil((c.z + reach - hf.z0) / hf.cell)));
    for (int j = j0; j <= j1; ++j)
      for (int i = i0; i <= i1; ++i) {
        const Vec2 d(float(hf.x_of(i) - c.x), float(hf.z_of(j) - c.z));
        const double lx = std::fabs(double(glm::dot(d, ax))) - hx, lz = std::fabs(double(glm::dot(d, az))) - hz;
        const double dist = std::hypot(std::max(lx, 0.0), std::max(lz, 0.0));
        if (dist >= EDIT_PAD_EASE) continue;
        float& h = hf.hs[size_t(j) * size_t(hf.nx) + size_t(i)];
        const double t = IslandTerrain::smoothstep(0.0, EDIT_PAD_EASE, dist);
        // Inside the footprint t is 0 and the ground drops to lo; at the rim t is 1 and it keeps
        // its height. With h 2 above lo and t at 0.5 it ends 1 above lo. The min means a pad only
        // digs, never fills.
        h = float(std::min(double(h), lo + (double(h) - lo) * t));
      }
  }
}

// Moves the piece vertically by the least amount that leaves no foot deeper than bury or higher
// than flt. With bury 0.3, flt 0.1 and gaps of 0.5 to 0.7, the allowed moves are 0.4 to 0.6, so it
// rises 0.4. If the limits cross, it takes their midpoint and shares the error.
Transform3D IslandLayout::_edit_y(const Transform3D& xf, const std::vector<Vec3>& feet, double bury, double flt) const {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Vec3& f : feet) {
    double ground = mesh_y(f.x, f.z);
    if (ground < ICE_Y) ground = pl.support_y(f.x, f.z, ground);
    const double d = ground - double(f.y);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  const double s_lo = hi - bury, s_hi = lo + flt;
  const double move = s_lo <= s_hi ? std::clamp(0.0, s_lo, s_hi) : (s_lo + s_hi) / 2.0;
  return Transform3D(xf.basis, xf.origin + v3(0, move, 0));
}

// Finds the upward flat faces in the lowest fifth of a kit piece, grouped by height, once per
// piece. A piece the kit lacks gets an empty list, which is cached as well.
const std::vector<IslandLayout::CapGroup>& IslandLayout::_caps(const std::string& piece) {
  auto it = caps.find(piece);
  if (it != caps.end()) return it->second;
  std::vector<CapGroup> out;
  if (HexKit::has(piece)) {
    const AABB box = HexKit::aabb(piece);
    const std::vector<Vec3>& f = HexKit::faces(piece);
    std::map<int64_t, CapGroup> groups;
    for (size_t k = 0; k + 2 < f.size(); k += 3) {
      const Vec3 a = f[k], b = f[k + 1], c = f[k + 2];
      const Vec3 n = -glm::cross(b - a, c - a);
      const double len = glm::length(n), area = len / 2.0;
      // Tiny triangles are dropped before the division by len; 0.97 admits faces within about 14
      // degrees of level.
      if (area < 1e-7 || double(n.y) / len < 0.97) continue;
      if (a.y > box.position.y + 0.2f * box.size.y) continue;
      // Heights are grouped in steps of 0.0005, so rounding noise in the mesh does not split one
      // floor into several groups.
      const int64_t key = std::llround(2000.0 * double(a.y));
      auto [g, fresh] = groups.try_emplace(key);
      g->second.area += area;
      if (fresh) g->second.box = AABB(a, Vec3(0.0f));
      for (const Vec3& p : {a, b, c}) g->second.box = g->second.box.expand(p);
    }
    for (auto& [key, g] : groups)
      if (g.area > 0.004) out.push_back(g);
  }
  return caps.emplace(piece, std::move(out)).first->second;
}

// Tries no lift, then one and two steps, and returns the first at which no cap lies in the
// terrain. A cap counts as flush when 3 of its 5 sample points are within 0.025 of the ground; if
// every try is flush, the largest lift is returned.
double IslandLayout::_flush_lift(const std::string& piece, const Transform3D& xf) {
  const std::vector<CapGroup>& groups = _caps(piece);
  for (double lift : {0.0, EDIT_LIFT, 2.0 * EDIT_LIFT}) {
    bool flush = false;
    for (const CapGroup& g : groups) {
      int near = 0;
      for (auto [fx, fz] : {std::pair{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}, {0.5, 0.5}}) {
        const Vec3 p = xf.xform(v3(g.box.position.x + fx * g.box.size.x, g.box.position.y, g.box.position.z + fz * g.box.size.z));
        if (std::fabs(double(p.y) + lift - mesh_y(p.x, p.z)) <= 0.025) ++near;
      }
      if (near >= 3) {
        flush = true;
        break;
      }
    }
    if (!flush) return lift;
  }
  return 2.0 * EDIT_LIFT;
}

Transform3D IslandLayout::_out_of_houses(const std::string& piece, const Transform3D& xf,
                                         const std::vector<std::pair<std::string, Transform3D>>& houses) {
  Transform3D t = xf;
  const AABB pb = IslandPieces::aabb(piece);
  for (const auto& [house, hxf] : houses) {
    const Transform3D inv = hxf.affine_inverse();
    Vec2 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
    for (auto [cx, cz] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
      // The prop's footprint is measured in the house's own frame, where the house is an upright
      // rectangle whatever its yaw. In these Vec2 values y holds z.
      const Vec3 p = inv.xform(t.xform(v3(pb.position.x + cx * pb.size.x, pb.position.y, pb.position.z + cz * pb.size.z)));
      lo = glm::min(lo, Vec2(p.x, p.z));
      hi = glm::max(hi, Vec2(p.x, p.z));
    }
    const AABB hb = IslandPieces::aabb(house);
    const Vec3 c = hb.center();
    // Only the middle 80 % of the house's box blocks, so a prop may stand within its outer edge.
    const double hx = 0.4 * hb.size.x, hz = 0.4 * hb.size.z;
    if (hi.x <= c.x - hx || lo.x >= c.x + hx || hi.y <= c.z - hz || lo.y >= c.z + hz) continue;
    const double gap = 0.05 / std::max(double(glm::length(hxf.basis.xform(Vec3(1, 0, 0)))), 0.01);
    // The four ways out. With the house reaching x = 2 and the prop spanning 1.5 to 2.5, leaving
    // by +x costs 0.5 plus the gap and by -x 4.5 plus the gap. The gap is divided by the house
    // scale to come out as 0.05 in the world.
    const double moves[4] = {c.x + hx - lo.x + gap, c.x - hx - hi.x - gap, c.z + hz - lo.y + gap, c.z - hz - hi.y - gap};
    int best = 0;
    for (int k = 1; k < 4; ++k)
      if (std::fabs(moves[k]) < std::fabs(moves[best])) best = k;
    const Vec3 local = best < 2 ? v3(moves[best], 0, 0) : v3(0, 0, moves[best]);
    t.origin += hxf.basis.xform(local);
  }
  return t;
}

std::vector<std::pair<std::string, Transform3D>> IslandLayout::_settle_edit(
    const std::vector<std::pair<std::string, Transform3D>>& rows) {
  std::vector<std::pair<std::string, Transform3D>> out;
  _houses.clear();
  for (size_t r = 0; r < rows.size(); ++r) {
    auto [piece, xf] = rows[r];
    if (_edit_house(piece)) {
      auto pad = padded.find(r);
      // Set slightly into the pad rather than on it; the flush test afterwards may raise it again.
      if (pad != padded.end()) xf.origin.y = float(pad->second - 0.06);
      else xf = _edit_y(xf, _base_feet(piece, xf, true), EDIT_HOUSE_BURY, EDIT_HOUSE_FLOAT);
      xf.origin.y += float(_flush_lift(piece, xf));
      _houses.push_back({piece, xf});
    }
    out.push_back({piece, xf});
  }
  for (auto& [piece, xf] : out) {
    if (_edit_house(piece) || !IslandPieces::is_prop(piece) || starts(piece, "fence_") || starts(piece, "rock_") ||
        piece == "ladder")
      continue;
    xf = _out_of_houses(piece, xf, _houses);
    const Vec3 o = xf.origin;
    const double stand = pl.support_y(o.x, o.z);
    // Something stands well over the ground here and the prop lies below its top, so it is seated
    // on that surface instead of being left underneath.
    if (stand - mesh_y(o.x, o.z) > 0.3 && double(o.y) < stand - 0.1) {
      Transform3D at0 = xf;
      at0.origin.y = 0.0f;
      xf = pl.seat(piece, at0);
    } else {
      xf = _edit_y(xf, _base_feet(piece, xf, false), EDIT_PROP_BURY, EDIT_PROP_FLOAT);
    }
  }
  return out;
}

}  // namespace vt
