/*
 * Places kit pieces on an island and records what later steps need: drawn pieces, trees, crates,
 * surface triangles by chunk, building outlines and busy circles. A piece enters through put,
 * which picks a free spot, seats it on ground, deck or ice, files it by kind and then claims its
 * circle. Later pieces test their spots against the outlines and circles of earlier ones, so the
 * order of placing changes the result. Seating also leaves its burial depth in seat_bury, which
 * put and flatter must read before the next seat call overwrites it.
 */
#include "world/islands/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/math/rng.h"
#include "world/islands/pieces.h"
#include "world/kit/custom_kit.h"
#include "world/kit/hex_kit.h"
#include "world/kit/tree_pack.h"

namespace vt {

const std::array<const char*, 6> IslandPlacement::UPRIGHT{"signpost", "weaponrack", "target",
                                                           "tent",     "bunting",    "hanging_net"};

namespace {

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
constexpr double DEG = 3.14159265358979323846 / 180.0;

// Matches whole names, not prefixes. These pieces are not tilted to the slope in seat, though they
// still sink to their lowest foot.
bool upright(const std::string& p) {
  for (const char* u : IslandPlacement::UPRIGHT)
    if (p == u) return true;
  return false;
}

// A dock row's frame: its root and its along (local +z) and across (local +x) directions.
struct DockFrame {
  // In the Vec2 directions y holds world z. A yaw of 90 gives along (1, 0) and across (0, -1).
  double x, z, len;
  Vec2 along, across;
};
std::optional<DockFrame> dock_frame(const Json& row) {
  if (!row.is_array() || row.size() < 4) return std::nullopt;
  for (size_t k = 0; k < 4; ++k)
    if (!row[k].is_number()) return std::nullopt;
  const double yaw = row[2].get<double>() * DEG;
  return DockFrame{row[0].get<double>(), row[1].get<double>(), row[3].get<double>(),
                   Vec2(float(std::sin(yaw)), float(std::cos(yaw))), Vec2(float(std::cos(yaw)), float(-std::sin(yaw)))};
}

}  // namespace

// The point is inside when it lies on the same side of all four edges, so either winding works but
// the corners must go round in order. A point on an edge's line gives 0 and does not count against
// it.
bool BuildingFootprint::contains(double x, double z) const {
  const auto& q = poly;
  int sign = 0;
  for (size_t k = 0; k < 4; ++k) {
    const Vec2 a = q[k], b = q[(k + 1) % 4];
    const double c = double(b.x - a.x) * (z - double(a.y)) - double(b.y - a.y) * (x - double(a.x));
    const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
    if (s == 0) continue;
    if (sign == 0) sign = s;
    else if (s != sign) return false;
  }
  return true;
}

Basis IslandPlacement::yaw_turn(double yaw_deg) { return Basis::from_axis_angle(Vec3(0, 1, 0), float(yaw_deg * DEG)); }

std::pair<int, int> IslandPlacement::chunk(const Vec3& p) {
  // Floor, not truncation: a point just below 0 belongs to chunk -1, which a plain cast would
  // merge into chunk 0.
  return {int(std::floor(double(p.x) / CHUNK)), int(std::floor(double(p.z) / CHUNK))};
}

// --- hooks ---------------------------------------------------------------------------------------

double IslandPlacement::_ground(double x, double z) const { return q.ground_at ? q.ground_at(x, z) : 0.0; }
double IslandPlacement::_mesh(double x, double z) const { return q.mesh_y ? q.mesh_y(x, z) : _ground(x, z); }
double IslandPlacement::_slope(double x, double z, double g) const {
  if (q.slope) return q.slope(x, z, g);
  // Six samples one metre out, so the largest height difference is also the gradient: 1 m of
  // difference gives 45 degrees. The caller passes g, the ground at the centre.
  double worst = 0.0;
  for (int k = 0; k < 6; ++k) {
    const double a = 2.0 * 3.14159265358979323846 * double(k) / 6.0;
    worst = std::max(worst, std::fabs(_ground(x + std::cos(a), z + std::sin(a)) - g));
  }
  return std::atan(worst) / DEG;
}
// A kit hook that is set replaces the real kit's answer entirely; the kits are asked only where
// the hook is empty.
bool IslandPlacement::_has(const std::string& p) const { return kit.has ? kit.has(p) : HexKit::has(p); }
bool IslandPlacement::_custom(const std::string& p) const { return kit.custom ? kit.custom(p) : CustomKit::has(p); }
bool IslandPlacement::_custom_prop(const std::string& p) const {
  return kit.custom_prop ? kit.custom_prop(p) : (CustomKit::has(p) && CustomKit::is_prop(p));
}
bool IslandPlacement::_breakable(const std::string& p) const {
  return kit.breakable ? kit.breakable(p) : !HexKit::breakables(p).empty();
}
AABB IslandPlacement::_aabb(const std::string& p) const { return kit.aabb ? kit.aabb(p) : IslandPieces::aabb(p); }
double IslandPlacement::_scale(const std::string& p) const {
  return kit.scale_of ? kit.scale_of(p) : IslandPieces::scale_of(p);
}
bool IslandPlacement::_prop(const std::string& p) const { return kit.is_prop ? kit.is_prop(p) : IslandPieces::is_prop(p); }

// --- queries -------------------------------------------------------------------------------------

int IslandPlacement::_dock_at(double x, double z, double pad) const {
  if (!docks.is_array()) return -1;
  for (size_t i = 0; i < docks.size(); ++i) {
    const std::optional<DockFrame> d = dock_frame(docks[i]);
    // A malformed row is skipped but keeps its index, so a returned index always names a row that
    // dock_frame can read.
    if (!d) continue;
    const double dx = x - d->x, dz = z - d->z;
    const double across = dx * double(d->across.x) + dz * double(d->across.y);
    const double along = dx * double(d->along.x) + dz * double(d->along.y);
    if (std::fabs(across) <= DOCK_W / 2.0 + pad && along >= -pad && along <= d->len + pad) return int(i);
  }
  return -1;
}

double IslandPlacement::support_y(double x, double z, std::optional<double> ground) const {
  // NaN counts as no height given, and the ground is asked again.
  const double g = ground && !std::isnan(*ground) ? *ground : _ground(x, z);
  // Ground at or above the ice level wins over a dock or the ice. Below it a deck comes before the
  // ice, so a dock crossing the ice is stood on.
  if (g >= ICE_Y) return g;
  if (_dock_at(x, z) >= 0) return deck;
  // The ice carries only within 0.8 of its radius about the island's origin: for a radius of 100,
  // up to 80.
  if (ice > 0.0 && std::hypot(x, z) < 0.8 * ice) return ICE_Y;
  return g;
}

bool IslandPlacement::is_free(double x, double z, double r) const {
  for (const BusyCircle& b : busy)
    if (std::hypot(x - double(b.c.x), z - double(b.c.y)) < b.r + r) return false;
  return true;
}

bool IslandPlacement::in_building(double x, double z) const {
  // The grain field has an outline too, but standing in it is not being in a building; spot_ok
  // still keeps pieces off it.
  for (const BuildingFootprint& f : builds)
    if (f.piece != "building_grain" && f.contains(x, z)) return true;
  return false;
}

bool IslandPlacement::in_dock(double x, double z, double pad) const { return _dock_at(x, z, pad) >= 0; }

bool IslandPlacement::spot_ok(double x, double z, double max_slope) const {
  for (const BuildingFootprint& f : builds)
    if (f.contains(x, z)) return false;
  const double g = _ground(x, z);
  // A deck or ice well above the ground is level, so the height and slope tests for the ground
  // below do not apply.
  if (support_y(x, z, g) - g > 0.3) return true;
  if (g < 0.5) return false;
  return _slope(x, z, g) <= max_slope;
}

Vec2 IslandPlacement::prop_spot(double x, double z, bool free, Vec2 off, double max_slope, int rings) const {
  // The offset leads from the piece's origin to its box centre: the centre is tested, the origin
  // returned. If the ground suits here the spot is kept without asking the busy circles, whatever
  // free says.
  if (spot_ok(x + off.x, z + off.y, max_slope)) return Vec2(float(x), float(z));
  std::optional<Vec2> first;
  for (int ring = 1; ring < rings; ++ring) {
    for (int i = 0; i < 16; ++i) {
      // Rings are 0.6 m apart, and each is turned by 0.7 radians more so that the 16 directions do
      // not line up. With 30 rings the last is at 17.4 m.
      const double a = 2.0 * 3.14159265358979323846 * double(i) / 16.0 + 0.7 * double(ring);
      const double cx = x + std::cos(a) * 0.6 * double(ring), cz = z + std::sin(a) * 0.6 * double(ring);
      if (!spot_ok(cx + off.x, cz + off.y, max_slope)) continue;
      if (!free || is_free(cx + off.x, cz + off.y, 0.4)) return Vec2(float(cx), float(cz));
      if (!first) first = Vec2(float(cx), float(cz));
    }
    // From the sixth ring, 3.6 m out, a spot on good ground but in a busy circle is accepted
    // rather than going farther away.
    if (first && ring > 5) return *first;
  }
  // With no fitting spot at all the piece stays where it was asked for.
  return first ? *first : Vec2(float(x), float(z));
}

// --- seating -------------------------------------------------------------------------------------

Vec3 IslandPlacement::on_deck(const Vec3& origin, const Basis& basis, const std::vector<Vec3>& edges) const {
  const int i = _dock_at(origin.x, origin.z);
  if (i < 0) return origin;
  // Safe to dereference, because _dock_at only returns rows that gave a frame.
  const DockFrame d = *dock_frame(docks[size_t(i)]);
  // The piece's reach about its origin, measured in the dock's frame after its own turn and scale.
  Vec2 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
  for (const Vec3& e : edges) {
    const Vec3 w = basis.xform(e);
    const Vec2 l(w.x * d.across.x + w.z * d.across.y, w.x * d.along.x + w.z * d.along.y);
    lo = glm::min(lo, l);
    hi = glm::max(hi, l);
  }
  const double m = DOCK_W / 2.0 - 0.06;
  const double dx = double(origin.x) - d.x, dz = double(origin.z) - d.z;
  double lx = dx * double(d.across.x) + dz * double(d.across.y);
  double lz = dx * double(d.along.x) + dz * double(d.along.y);
  // The clamp needs its lower bound under its upper one, which holds only for a piece narrower
  // than the deck; a wider one has its origin put on the centre line. With m = 1 and a reach of
  // -0.5 to 0.5, lx stays within -0.5 and 0.5.
  if (double(hi.x - lo.x) < 2.0 * m) lx = std::clamp(lx, -m - double(lo.x), m - double(hi.x));
  else lx = 0.0;
  // The max keeps the bounds in order for a piece longer than the dock, which then starts 0.06
  // from the root and runs over the far end.
  lz = std::clamp(lz, 0.06 - double(lo.y), std::max(0.06 - double(lo.y), d.len - 0.06 - double(hi.y)));
  return Vec3(float(d.x + lx * double(d.across.x) + lz * double(d.along.x)), origin.y,
              float(d.z + lx * double(d.across.y) + lz * double(d.along.y)));
}

// Rests a piece on five feet, four corners and a middle, and reports in seat_bury how deep its
// most buried foot goes. Only the deck branch moves it sideways; elsewhere x and z stay and just
// the height and tilt change.
Transform3D IslandPlacement::seat(const std::string& piece, const Transform3D& xf, double lift) {
  const AABB box = _aabb(piece);
  const Vec3 c = box.center();
  const bool tree = starts(piece, "tree"), rock = starts(piece, "rock_");
  const float k = rock ? 0.3f : 0.45f;
  // A box that starts above its origin is lowered until its underside meets the ground; whatever
  // reaches below the origin is left to go under.
  const float base = tree ? 0.0f : std::max(box.position.y, 0.0f);
  std::array<Vec3, 5> feet;
  if (tree) {
    // Divided by the scale, so the trunk's feet stand 0.18 m from the middle along each axis at
    // any tree size. The floor of 0.01 guards against a zero scale.
    const float t = 0.18f / std::max(glm::length(xf.basis.xform(Vec3(1, 0, 0))), 0.01f);
    feet = {Vec3(-t, 0, -t), Vec3(t, 0, -t), Vec3(t, 0, t), Vec3(-t, 0, t), Vec3(0)};
  } else {
    const float w = box.size.x, d = box.size.z;
    feet = {Vec3(c.x - k * w, base, c.z - k * d), Vec3(c.x + k * w, base, c.z - k * d), Vec3(c.x + k * w, base, c.z + k * d),
            Vec3(c.x - k * w, base, c.z + k * d), Vec3(c.x, base, c.z)};
  }
  const Vec3 o = xf.origin;
  // On a deck or the ice the surface is level, so there is no tilt and no burial. Over ice without
  // a dock on_deck returns the origin unchanged.
  if (!tree && support_y(o.x, o.z) - _mesh(o.x, o.z) > 0.3) {
    const float w = box.size.x / 2, d = box.size.z / 2;
    const std::vector<Vec3> edges{Vec3(c.x - w, base, c.z - d), Vec3(c.x + w, base, c.z - d), Vec3(c.x + w, base, c.z + d),
                                  Vec3(c.x - w, base, c.z + d)};
    const Vec3 moved = on_deck(o, xf.basis, edges);
    const double top = support_y(moved.x, moved.z);
    seat_bury = 0.0;
    return Transform3D(xf.basis, Vec3(moved.x, float(top - double(xf.basis.xform(feet[4]).y) - SEAT_SINK + lift), moved.z));
  }
  std::array<Vec3, 5> ground;
  for (size_t i = 0; i < 5; ++i) {
    const Vec3 p = xf.basis.xform(feet[i]) + o;
    double g = _mesh(p.x, p.z);
    // A foot over low ground may still be over a deck or the ice, and then it rests on that.
    if (g < ICE_Y) g = support_y(p.x, p.z, g);
    ground[i] = Vec3(p.x, float(g), p.z);
  }
  Basis basis = xf.basis;
  if (!tree && !rock && lift <= 0.0 && !upright(piece)) {
    // The cross product of the two diagonals gives a mean plane even when the four ground points
    // do not lie in one.
    const Vec3 d1 = ground[2] - ground[0], d2 = ground[3] - ground[1];
    Vec3 n = glm::cross(d1, d2);
    if (glm::length(n) > 1e-4f) {
      n = glm::normalize(n);
      if (n.y < 0) n = -n;
      // Rounding can push n.y a hair past 1, where acos would return NaN.
      const float angle = std::acos(std::clamp(n.y, -1.0f, 1.0f));
      if (angle > 0.002f) {
        const Vec3 axis = glm::cross(Vec3(0, 1, 0), n);
        // Multiplied from the left, so the tilt acts in world space after the piece's own yaw;
        // steep ground tilts it no more than MAX_TILT_DEG.
        if (glm::length(axis) > 1e-6f)
          basis = Basis::from_axis_angle(glm::normalize(axis), std::min(angle, float(MAX_TILT_DEG * DEG))) * basis;
      }
    }
  }
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (size_t i = 0; i < 5; ++i) {
    // The origin height at which this foot would just touch its ground, with the tilt included.
    const double y = double(ground[i].y) - double(basis.xform(feet[i]).y);
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  const double sink = tree ? 0.06 : (rock ? 0.04 : SEAT_SINK);
  // The lowest such height is used so that no foot hangs in the air, and the spread is what the
  // uphill side loses. Heights of 2.0 and 2.3 for a rock with sink 0.04 put its origin at 1.96 and
  // give a burial of 0.34.
  seat_bury = hi - lo + sink;
  return Transform3D(basis, Vec3(o.x, float(lo - sink + lift), o.z));
}

Transform3D IslandPlacement::flatter(const std::string& piece, const Transform3D& free, double lift,
                                     const Transform3D& seated) {
  Transform3D best = seated;
  // Relies on seat_bury still being that of the seated transform passed in, so no other seat call
  // may come in between.
  double best_depth = seat_bury;
  const AABB box = _aabb(piece);
  const double width = std::max(box.size.x, box.size.z) * glm::length(free.basis.xform(Vec3(1, 0, 0)));
  // Small pieces search in finer steps; the seventh ring is 4.2 m or 6.3 m out.
  const double step = width < 1.5 ? 0.6 : 0.9;
  for (int ring = 1; ring <= 7; ++ring) {
    for (int i = 0; i < 12; ++i) {
      const double a = 2.0 * 3.14159265358979323846 * double(i) / 12.0 + 0.5 * double(ring);
      const double cx = double(free.origin.x) + std::cos(a) * double(ring) * step;
      const double cz = double(free.origin.z) + std::sin(a) * double(ring) * step;
      if (!spot_ok(cx, cz) || !is_free(cx, cz, 0.4)) continue;
      const Transform3D t = seat(piece, Transform3D(free.basis, Vec3(float(cx), free.origin.y, float(cz))), lift);
      // A new spot must be better by more than 0.04, so the piece does not wander off for a
      // trifling gain.
      if (seat_bury < best_depth - 0.04) {
        best = t;
        best_depth = seat_bury;
      }
    }
    // Tested after a whole ring, so the best spot of the nearest good ring is taken and not merely
    // its first.
    if (best_depth <= SEAT_BURY) break;
  }
  // The trials have overwritten seat_bury; it is set back to match the transform returned.
  seat_bury = best_depth;
  return best;
}

// --- registering ---------------------------------------------------------------------------------

void IslandPlacement::reg_building(const std::string& piece, const Transform3D& xf) {
  const AABB box = _aabb(piece);
  const Vec3 c = box.center();
  // The outline is 92 percent of the box each way. Its corners go round in order, as contains
  // requires.
  const float hx = 0.46f * box.size.x, hz = 0.46f * box.size.z;
  BuildingFootprint f;
  const std::array<Vec3, 4> corners{Vec3(c.x - hx, 0, c.z - hz), Vec3(c.x + hx, 0, c.z - hz), Vec3(c.x + hx, 0, c.z + hz),
                                    Vec3(c.x - hx, 0, c.z + hz)};
  for (size_t k = 0; k < 4; ++k) {
    const Vec3 p = xf.xform(corners[k]);
    f.poly[k] = Vec2(p.x, p.z);
  }
  const Vec3 pc = xf.xform(Vec3(c.x, 0, c.z));
  f.centre = Vec2(pc.x, pc.z);
  f.piece = piece;
  builds.push_back(f);
}

void IslandPlacement::place_tree(const std::string& piece, const Transform3D& xf) {
  const std::string style = tree_style.empty() ? "temperate" : tree_style;
  // A style the tree pack does not know plants nothing.
  if (!(kit.tree_style ? kit.tree_style(style) : TreePack::has_style(style))) return;
  const std::string model = kit.tree_pick ? kit.tree_pick(style, xf.origin) : TreePack::pick(style, xf.origin);
  if (model.empty()) return;
  const Vec3 sc = xf.basis.get_scale();
  // The kit tree's placed height sets the target, and the model from the tree pack is scaled to
  // reach it.
  const double h = double(_aabb(piece).size.y) * double(sc.y) * TREE_HEIGHT_MULT;
  const double mh = kit.tree_height ? kit.tree_height(model) : TreePack::model_height(model);
  if (mh <= 0.0 || sc.y <= 0.0f) return;
  // The width to height ratio of the asked scale is kept. A stretch of 1.25 makes the tree a
  // quarter taller with wide at 0.8, so its width does not change.
  const float kk = float(h / mh), wide = sc.x / sc.y;
  // Taking the scale out on the right leaves the yaw and lean alone, ready for the model's own
  // scale.
  const Basis turn = xf.basis * Basis::from_scale(Vec3(1.0f / sc.x, 1.0f / sc.y, 1.0f / sc.z));
  const Transform3D t(turn * Basis::from_scale(Vec3(kk * wide, kk, kk * wide)), xf.origin);
  // The position in whole centimetres feeds the hash, so a tree at the same place gets the same
  // number each time.
  const int64_t hx = int64_t(std::llround(double(xf.origin.x) * 100.0)), hz = int64_t(std::llround(double(xf.origin.z) * 100.0));
  trees.push_back({model, t, hash_ints(hx, hz)});
  std::vector<Vec3> faces = kit.trunk_faces ? kit.trunk_faces(model, t) : TreePack::trunk_faces(model, t);
  if (!faces.empty()) {
    auto& list = shapes[{chunk(xf.origin), "leaves"}];
    list.insert(list.end(), faces.begin(), faces.end());
  }
}

// Files a finished transform by kind, and the order of the tests matters: trees and custom pieces
// leave before the hex kit is asked whether it has the piece, which would otherwise log an error
// for names it lacks.
void IslandPlacement::place(const std::string& piece, const Transform3D& xf) {
  if (starts(piece, "flag_") || piece.find("banner") != std::string::npos) return;
  if (starts(piece, "tree")) {
    place_tree(piece, xf);
    return;
  }
  if (_custom(piece)) {
    customs.push_back({piece, xf});
    return;
  }
  if (!_has(piece)) {
    log_error(NO_PIECE + piece + " (" + island + ")");
    return;
  }
  // Crates are smashed for fruit, so they stand as crates of their own, not merged with the town;
  // a piece with breakable parts stands whole and its parts become crates.
  if (starts(piece, "crate_")) {
    crates.push_back({piece, false, xf});
    return;
  }
  // Such a piece goes into both lists, while a plain crate above is in crates alone and adds no
  // surface triangles.
  if (_breakable(piece)) crates.push_back({piece, true, xf});
  placed.push_back({piece, xf, _prop(piece)});
  // Only the first such house gets the cauldron; its place and yaw follow the house's transform.
  if (piece == "building_home_A_blue" && cauldron && !cauldron_at) {
    cauldron_at = xf.xform(cauldron_local);
    const Vec3 zdir = xf.basis.xform(Vec3(0, 0, 1));
    cauldron_yaw = std::atan2(double(zdir.x), double(zdir.z)) / DEG;
  }
  const auto faces = kit.kind_faces ? kit.kind_faces(piece) : HexKit::kind_faces(piece);
  for (const auto& [kind, tris] : faces) {
    const std::string surface = kit.surface ? kit.surface(piece, kind) : HexKit::surface(piece, kind);
    // The chunk comes from the piece's origin, so all its triangles stay together even where it
    // reaches over a chunk border.
    auto& list = shapes[{chunk(xf.origin), surface}];
    for (const Vec3& p : tris) list.push_back(xf.xform(p));
  }
}

Transform3D IslandPlacement::put(const std::string& piece, double x, double z, double yaw_deg, double mult, double lift,
                                 double stretch, double lean) {
  const double s = _scale(piece) * mult;
  const AABB box = _aabb(piece);
  const double r = std::max(box.size.x, box.size.z) * s / 2.0;
  const bool prop = _prop(piece), fence = starts(piece, "fence_"), rock = starts(piece, "rock_");
  const bool tree = starts(piece, "tree");
  const Basis turn = yaw_turn(yaw_deg);
  if (prop && !fence && !rock) {
    // The box centre can lie away from the origin, so it is turned and scaled first and the search
    // tests where the piece will really stand.
    const Vec3 c = turn.xform(box.center() * float(s));
    const Vec2 p = prop_spot(x, z, true, Vec2(c.x, c.z));
    x = p.x;
    z = p.y;
  } else if (tree && _ground(x, z) < 0.8) {
    const Vec2 p = prop_spot(x, z, false, Vec2(0.0f), 45.0, 30);
    x = p.x;
    z = p.y;
  }
  // The hook makes the whole tent, so no piece, tint or busy circle is added for it here.
  if (piece == "tent" && tents == "aframe" && kit.aframe) return kit.aframe(x, z, yaw_deg, mult, lift);
  double y = support_y(x, z);
  // Buildings, walls and other pieces that are not props sink a little; a tree's height is worked
  // out anew by seat.
  if (!prop) y -= 0.06;
  const bool building = starts(piece, "building_") || (_custom(piece) && !_custom_prop(piece));
  // The outline is flat, so height, lean and stretch are left out of it.
  if (building) reg_building(piece, Transform3D(turn * Basis::from_scale(Vec3(float(s))), Vec3(float(x), 0, float(z))));
  const Basis basis = turn * Basis::from_axis_angle(Vec3(1, 0, 0), float(lean)) *
                      Basis::from_scale(Vec3(float(s), float(s * stretch), float(s)));
  Transform3D xf(basis, Vec3(float(x), float(y + lift), float(z)));
  // Fences and ladders keep the plain support height and are not tilted.
  if ((prop && !fence && piece != "ladder") || rock || tree) {
    // The unseated transform is kept because flatter has to tilt each trial from the straight
    // basis, not from one already tilted.
    const Transform3D free = xf;
    xf = seat(piece, free, lift);
    if (seat_bury > SEAT_BURY && prop && !rock && lift <= 0.0) xf = flatter(piece, free, lift, xf);
    // Seating may have moved the piece along a deck or to flatter ground, and its busy circle has
    // to follow.
    x = xf.origin.x;
    z = xf.origin.z;
  }
  const size_t before = placed.size();
  place(piece, xf);
  // place may add nothing to placed, hence the size test. The tint is keyed by index, so entries
  // in placed must keep their order.
  if (piece == "tent" && placed.size() > before) tints[placed.size() - 1] = {{"wood", {"canvas", TENT_CANVAS}}};
  // Trees claim little room so that others can stand under the crown: for r = 4 a tree takes 2.0
  // and another piece 4.6.
  busy.push_back({Vec2(float(x), float(z)), tree ? 0.35 * r + 0.6 : r + 0.6});
  return xf;
}

}  // namespace vt
