// Docks fitted to the waterline, their piles and name signs, the bone islands' rib cages, and the box
// and triangle builders they are made of.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "world/islands/layout.h"

namespace vt {

namespace {

// Adjusts dock rows to the sea bed and appends docks, name signs and rib cages to the layout as
// box geometry. A row holds x, z, yaw in degrees and length; dock_fits judges it, and fit_dock
// replaces position and length when it fails. fit_docks_in_specs installs that fitting as a hook
// on Kingdoms, while dock draws exactly the position and length it is given. dock and ribcage
// build through add_box, which copies unit_box into the shared wood or bone arrays, and both read
// ground_at, so the terrain must be ready before either runs.
constexpr double DEG = 3.14159265358979323846 / 180.0;
constexpr double PI_D = 3.14159265358979323846;

Vec3 v3(double x, double y, double z) { return Vec3(float(x), float(y), float(z)); }

}  // namespace

double IslandLayout::deck_y(const IslandSpec& spec) { return jnum(spec, "ice", 0.0) > 0.0 ? ICE_Y + 0.2 : DECK_Y; }

// The ground at the root must lie between -0.6 and 0.1 under the deck, the samples along the dock
// must stay more than 0.15 below the deck, and the bed 0.5 before the far end must be deeper than
// END_DEPTH.
bool IslandLayout::dock_fits(const Json& row, const std::function<double(double, double)>& ground, double deck) {
  const double x = jas_num(row[0]), z = jas_num(row[1]), yaw = jas_num(row[2]) * DEG, len = jas_num(row[3]);
  const double ux = std::sin(yaw), uz = std::cos(yaw);
  const double g0 = ground(x, z);
  if (g0 < -0.6 || g0 > deck - 0.1) return false;
  // The 1e-9 keeps the last sample when a length such as 6.0 arrives a rounding error short.
  for (int k = 1; 0.5 * k <= len + 1e-9; ++k) {
    const double s = 0.5 * k;
    if (ground(x + ux * s, z + uz * s) >= deck - 0.15) return false;
  }
  return ground(x + ux * (len - 0.5), z + uz * (len - 0.5)) < -END_DEPTH;
}

// Returns the row untouched if it fits, a copy with new x, z and length if a root is found on the
// same line, or null if there is none. The yaw and any further columns are kept.
Json IslandLayout::fit_dock(const Json& row, const std::function<double(double, double)>& ground, double deck) {
  if (dock_fits(row, ground, deck)) return row;
  const double x = jas_num(row[0]), z = jas_num(row[1]), yaw = jas_num(row[2]) * DEG;
  const double ux = std::sin(yaw), uz = std::cos(yaw);
  auto g = [&](double s) { return ground(x + ux * s, z + uz * s); };
  // Distance along the line to its point nearest the world origin, where the walk starts. A root
  // at (0, 30) with yaw 0 gives s0 = -30, so the walk runs from z = 0 outwards in steps of 0.25.
  const double s0 = -(x * ux + z * uz);
  const int steps = int(DOCK_WALK / 0.25);
  std::optional<double> root;
  for (int k = 0; k <= steps && !root; ++k) {
    const double s = s0 + 0.25 * k;
    // Looking 4 further ahead keeps a dip with higher ground behind it from being taken for the
    // shore.
    if (g(s) < deck - 0.3 && g(s + 4.0) < 0.0) root = s;
  }
  if (!root) {
    // No point of the line has open water beyond it: a dock there would end in the sea far out,
    // so it starts where the line leaves the land, as near the asked root as that can be.
    for (int k = 1; k <= steps; ++k) {
      const double s = s0 + 0.25 * k;
      if (g(s - 0.25) >= deck - 0.3 && g(s) < deck - 0.3 && (!root || std::fabs(s) < std::fabs(*root))) root = s;
    }
    if (!root) return Json();
  }
  // Lengthening asks for 0.2 more depth than dock_fits and stops once the length reaches 60, so
  // endless shallows cannot keep it running.
  double len = jas_num(row[3]);
  const double px = x + ux * *root, pz = z + uz * *root;
  while (len < 60.0 && ground(px + ux * (len - 0.5), pz + uz * (len - 0.5)) >= -END_DEPTH - 0.2) len += 1.0;
  Json out = row;
  out[0] = px;
  out[1] = pz;
  out[3] = len;
  return out;
}

void IslandLayout::fit_docks_in_specs() {
  if (Kingdoms::fit_dock) return;
  Kingdoms::fit_dock = [](const IslandSpec& spec, const Json& row) {
    if (!row.is_array() || row.size() < 4 || !row[0].is_number() || !row[1].is_number() || !row[2].is_number() ||
        !row[3].is_number())
      return row;
    const IslandGround g = IslandGround::from(spec);
    Json f = fit_dock(row, [&g](double x, double z) { return IslandTerrain::ground_y(g, x, z); }, deck_y(spec));
    // A failed fit gives back the asked row, so it never turns a dock into null.
    return f.is_null() ? row : f;
  };
  Kingdoms::forget_docks();
}

const MeshArrays& IslandLayout::unit_box() {
  static const MeshArrays box = [] {
    MeshArrays a;
    const Vec3 n[6] = {Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, -1, 0), Vec3(0, 0, 1), Vec3(0, 0, -1)};
    for (const Vec3& f : n) {
      // Two axes across the face, so that (u x v) points along the face's normal.
      const Vec3 u = std::fabs(f.y) > 0.5f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
      const Vec3 v = glm::cross(f, u);
      const Vec3 c = f * 0.5f;
      const Vec3 p[4] = {c - u * 0.5f - v * 0.5f, c + u * 0.5f - v * 0.5f, c + u * 0.5f + v * 0.5f, c - u * 0.5f + v * 0.5f};
      const Vec2 t[4] = {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)};
      // In this order the cross product of a triangle's edges points into the box, the same
      // winding that add_tri derives from its normal.
      const int order[6] = {0, 2, 1, 0, 3, 2};
      for (int k : order) {
        a.positions.push_back(p[k]);
        a.normals.push_back(f);
        a.uvs.push_back(t[k]);
      }
    }
    return a;
  }();
  return box;
}

void IslandLayout::add_box(const Transform3D& xf, const Vec3& size, bool solid, bool is_bone) {
  const MeshArrays& u = unit_box();
  MeshArrays& to = is_bone ? bone : wood;
  // Normals take the rotation alone: stretching a box along its own axes does not change which way
  // its faces point.
  const Basis turn = xf.basis.orthonormalized();
  for (size_t k = 0; k < u.positions.size(); ++k) {
    to.positions.push_back(xf.xform(u.positions[k] * size));
    to.normals.push_back(glm::normalize(turn.xform(u.normals[k])));
    to.uvs.push_back(u.uvs[k]);
  }
  if (is_bone) bone_used = true;
  if (solid) boxes.push_back({xf, size, is_bone ? "bone" : "wood"});
}

void IslandLayout::add_tri(MeshArrays& to, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& n, const Color& colour) {
  const bool along = glm::dot(glm::cross(b - a, c - a), n) > 0.0f;
  for (const Vec3& p : {a, along ? c : b, along ? b : c}) {
    to.positions.push_back(p);
    to.normals.push_back(n);
    to.colors.push_back(colour);
  }
}

void IslandLayout::dock(double x, double z, double yaw, double length, double width) {
  const Basis b = IslandPlacement::yaw_turn(yaw);
  const double deck = deck_y(spec);
  const Vec3 o = v3(x, deck, z);
  // Centred 0.1 under the deck height and 0.2 thick, so the top surface lies exactly at deck.
  add_box(Transform3D(b, o + b.xform(v3(0, -0.1, length / 2))), v3(width, 0.2, length));
  for (int k = 0; k <= int(std::floor(length / 4.0)); ++k)
    for (int sx : {-1, 1}) {
      // Pile pairs stand every 4 from 0.4 on, held 0.2 inside the end: a length of 8 gives 0.4,
      // 4.4 and 7.8.
      const Vec3 at = o + b.xform(v3(sx * (width / 2 - 0.15), 0, std::min(4.0 * k + 0.4, length - 0.2)));
      // Even on high ground a pile reaches 1.4 below the deck, so its height never drops under
      // 1.7.
      const double foot = std::min(ground_at(at.x, at.z), deck - 1.0) - 0.4, top = deck + 0.3;
      add_box(Transform3D(b, v3(at.x, (foot + top) / 2, at.z)), v3(0.26, top - foot, 0.26));
    }
  pl.busy.push_back({Vec2(float(x), float(z)), 4.0});
  Vec3 sp = o + b.xform(v3(width / 2 + 1, 0, -1.5));
  sp.y = float(ground_at(sp.x, sp.z));
  for (int s : {-1, 1}) add_box(Transform3D(b, sp + b.xform(v3(s * 1.75, 1.4, 0))), v3(0.16, 3.0, 0.16), false);
  add_box(Transform3D(b, sp + b.xform(v3(0, SIGN_Y, -0.02))), v3(3.2, 0.7, 0.06), false);
  Sign sign;
  sign.board = Transform3D(b * Basis::from_scale(v3(3.1, 0.62, 0.03)), sp + b.xform(v3(0, SIGN_Y, 0.025)));
  sign.text = Transform3D(b, sp + b.xform(v3(0, SIGN_Y, SIGN_TEXT_Z)));
  sign.title = jstr(spec, "title", id);
  signs.push_back(sign);
  pl.busy.push_back({Vec2(sp.x, sp.z), 8.0});
}

void IslandLayout::ribcage(double x, double z, double yaw, double size, int pairs) {
  const Basis b = IslandPlacement::yaw_turn(yaw);
  const Vec3 up(0, 1, 0), bz = glm::normalize(b.xform(Vec3(0, 0, 1)));
  const double gap = 0.42 * size, mid = (pairs - 1) / 2.0;
  for (int k = 0; k < pairs; ++k) {
    const double along = (k - mid) * gap;
    Vec3 c = v3(x, 0, z) + b.xform(v3(0, 0, along));
    c.y = float(ground_at(c.x, c.z) - 0.4);
    // Rings shrink away from the middle: with 5 pairs, mid is 2 and the factor is 1 in the centre
    // and 0.72 at both ends. The lower bound of 1 covers a single pair.
    const double grow = 1.0 - 0.35 * std::fabs(k - mid) / std::max(pairs / 2.0, 1.0);
    const double thick = 0.07 * size * grow;
    const Vec3 spine = c + up * float(0.15 * size * grow);
    add_box(Transform3D(b, spine), v3(1.6 * thick, 1.6 * thick, 1.05 * gap), true, true);
    for (int side : {-1, 1}) {
      Vec3 prev = spine;
      for (int seg = 0; seg < 6; ++seg) {
        // Six chords at 24 to 144 degrees, starting from the spine near the ground. Each rib
        // bulges out and curls back in above it, so the cage stays open at the top.
        const double a = (seg + 1) / 6.0 * 0.8 * PI_D;
        const Vec3 p = c + b.xform(v3(side * std::sin(a) * 0.5 * size * grow, 0, 0)) +
                       up * float((0.15 * size + (1.0 - std::cos(a)) * 0.5 * size) * grow);
        const Vec3 d = p - prev;
        const float l = glm::length(d);
        if (l > 1e-6f) {
          const Vec3 dir = d / l;
          // The reference must not be nearly parallel to the chord, or the cross product below
          // would shrink towards zero and have no usable direction.
          const Vec3 ref = std::fabs(glm::dot(dir, bz)) >= 0.9f ? up : bz;
          const Vec3 ax = glm::normalize(glm::cross(ref, dir));
          const Vec3 ay = glm::cross(dir, ax);
          add_box(Transform3D(Basis(ax, ay, dir), (p + prev) * 0.5f), v3(thick, thick, 1.12 * l), true, true);
        }
        prev = p;
      }
    }
    pl.busy.push_back({Vec2(c.x, c.z), 0.55 * size});
  }
}

}  // namespace vt
