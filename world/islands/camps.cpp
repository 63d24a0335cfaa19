// The orc camps of the wilds: a flat, dry, free site near each camp row, and on it the ring
// palisade with its two openings, the hide tents at the back facing the fire, the props, the stone
// fire ring with its tripod and the orcs' spots.
#include <algorithm>
#include <cmath>

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/text.h"
#include "world/islands/layout.h"
#include "world/islands/pieces.h"
#include "world/islands/wilds.h"
#include "world/kit/hex_kit.h"

namespace vt {

namespace {

constexpr double PI_D = 3.14159265358979323846;

Vec3 v3(double x, double y, double z) { return Vec3(float(x), float(y), float(z)); }
// Angles here are radians from +x towards +z, with world z held in the Vec2's y; facing below
// gives degrees from +z instead.
Vec2 on_circle(Vec2 c, double a, double r) { return c + Vec2(float(std::cos(a) * r), float(std::sin(a) * r)); }
// The yaw in degrees that turns a piece's +z from p towards c.
double facing(Vec2 p, Vec2 c) { return std::atan2(double(c.x - p.x), double(c.y - p.y)) * 180.0 / PI_D; }

}  // namespace

// Each row is [x, z, yaw in degrees, orcs, level], with x and z counted from the centre of the
// wilds and level optional. A bad row or one without a site is logged and skipped, so the returned
// count can be smaller than the list.
int OrcCamps::build(IslandLayout& lay) {
  const Json& w = jget(lay.spec, "wilds");
  if (!w.is_object() || !lay.g.wilds.has || lay.edited()) return 0;
  const Json& list = jget(w, "camps");
  if (list.is_null()) return 0;
  if (!list.is_array()) {
    log_error(strf("KingdomIsland %s: the wilds' \"camps\" is not a list; no camps", lay.id.c_str()));
    return 0;
  }
  int built = 0;
  const Vec2 c = IslandWilds::centre(lay.g);
  for (const Json& row : list) {
    bool ok = row.is_array() && row.size() >= 4;
    // Checks up to five entries and stops at the first bad one; later entries are ignored. The
    // rounding below needs finite numbers.
    for (size_t k = 0; ok && k < std::min<size_t>(row.size(), 5); ++k) ok = row[k].is_number() && std::isfinite(row[k].get<double>());
    if (!ok) {
      log_error(strf("KingdomIsland %s: a wilds' \"camps\" row of the wrong shape is left out: %s", lay.id.c_str(),
                     text_cut(json_text(row), 80).c_str()));
      continue;
    }
    const Vec2 wanted = c + Vec2(row[0].get<float>(), row[1].get<float>());
    const std::optional<Vec2> at = site(lay, wanted);
    if (!at) {
      log_warn(strf("OrcCamps: no flat dry ground for a camp near %s on %s", json_text(row).c_str(), lay.id.c_str()));
      continue;
    }
    // A camp has at least one orc: 0.4 rounds to 0 and is raised to 1.
    const int orcs = std::max(int(std::lround(row[3].get<double>())), 1);
    const int level = row.size() > 4 ? int(std::lround(row[4].get<double>())) : 1;
    _place(lay, *at, row[2].get<double>() * PI_D / 180.0, orcs, level);
    ++built;
  }
  return built;
}

// Searches outwards from the wanted point in rings 2 apart, with 8 points on ring 1 and 10 on ring
// 2. The first point flatter than GOOD wins at once; otherwise the best score does, and nothing is
// returned when every point is too steep or unusable.
std::optional<Vec2> OrcCamps::site(IslandLayout& lay, Vec2 wanted) {
  const Vec2 end = IslandWilds::wild_gate(lay.spec, lay.g);
  std::optional<Vec2> best;
  double best_score = NONE;
  for (int ring = 0; ring <= RINGS; ++ring) {
    const int count = ring == 0 ? 1 : 6 + 2 * ring;
    for (int i = 0; i < count; ++i) {
      // The extra turn of 0.37 per ring keeps the points of neighbouring rings from lining up.
      const Vec2 p = ring == 0 ? wanted : on_circle(wanted, 2.0 * PI_D * i / count + 0.37 * ring, 2.0 * ring);
      const double rise = rise_at(lay, p, end);
      if (rise > MAX_RISE) continue;
      if (rise < GOOD) return p;
      // Distance costs 0.03 a ring: a rise of 0.50 on ring 1 scores 0.53 and beats 0.45 on ring 3,
      // which scores 0.54.
      const double score = rise + 0.03 * ring;
      if (score < best_score) {
        best_score = score;
        best = p;
      }
    }
  }
  return best;
}

// Height difference over 25 samples: the centre, 12 points at half the radius and 12 at the full
// radius. One unusable sample rejects the whole site with NONE.
double OrcCamps::rise_at(IslandLayout& lay, Vec2 p, Vec2 bridge_end) {
  // R is added to the bridge distance so that the gap is kept from the palisade, not from the
  // camp's centre.
  if (!IslandTerrain::in_wilds(lay.g, p.x, p.y) || glm::length(p - bridge_end) < R + FROM_BRIDGE ||
      !lay.pl.is_free(p.x, p.y, R + 1.0))
    return NONE;
  double lo = NONE, hi = -NONE;
  auto sample = [&](Vec2 q) {
    const double y = lay.ground_at(q.x, q.y);
    if (!std::isfinite(y) || y < DRY || !IslandTerrain::in_wilds(lay.g, q.x, q.y)) return false;
    lo = std::min(lo, y);
    hi = std::max(hi, y);
    return true;
  };
  if (!sample(p)) return NONE;
  for (double radius : {R / 2, R})
    for (int i = 0; i < 12; ++i)
      if (!sample(on_circle(p, 2.0 * PI_D * i / 12.0, radius))) return NONE;
  return hi - lo;
}

// The circle's radius is half the longer side of the scaled box, so the corners of a square piece
// reach past it.
OrcCamps::Disc OrcCamps::_disc(const std::string& piece, const Transform3D& xf) {
  const AABB box = IslandPieces::aabb(piece);
  const Vec3 c = xf.xform(box.center());
  const Vec3 s = xf.basis.get_scale();
  return {Vec2(c.x, c.z), std::max(double(box.size.x * s.x), double(box.size.z * s.z)) / 2.0};
}

// Standing circles count at 85 percent, so pieces may overlap a little: radii 0.5 and 2.0 need
// centres 2.2 apart, not 2.5.
bool OrcCamps::_clear(const Disc& d, const std::vector<Disc>& taken) {
  for (const Disc& t : taken)
    if (glm::length(d.c - t.c) < d.r + 0.85 * t.r) return false;
  return true;
}

// Samples eight points on the rim only; the middle is not looked at.
bool OrcCamps::_flat(const IslandLayout& lay, Vec2 p, double r) {
  double lo = NONE, hi = -NONE;
  for (int i = 0; i < 8; ++i) {
    const Vec2 q = on_circle(p, 2.0 * PI_D * i / 8.0, r);
    const double y = lay.ground_at(q.x, q.y);
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  return hi - lo < PROP_RISE;
}

// Palisade, tents, props and orcs are laid out from the direction to the bridge; the row's yaw
// turns only the fire stones and the tripod. Tents come before props because the props must keep
// clear of them.
void OrcCamps::_place(IslandLayout& lay, Vec2 at, double yaw, int orcs, int level) {
  const Vec2 end = IslandWilds::wild_gate(lay.spec, lay.g);
  const double to_bridge = std::atan2(double(end.y - at.y), double(end.x - at.x));
  // The ring palisade: ten posts, open between the last and the first (towards the bridge) and
  // between the fifth and the sixth (the far side).
  std::array<Vec2, POSTS> posts;
  // The half step puts the ten posts at 18, 54 and so on to 342 degrees from the bridge direction,
  // which centres one opening on it and the other opposite.
  for (int i = 0; i < POSTS; ++i) posts[size_t(i)] = on_circle(at, to_bridge + 2.0 * PI_D * (i + 0.5) / POSTS, R);
  for (int i = 0; i < POSTS; ++i)
    if (i != POSTS - 1 && i != POSTS / 2 - 1) IslandWilds::stake_run(lay, posts[size_t(i)], posts[size_t(i + 1)]);
  // The tents at the back, their doors towards the fire.
  std::vector<Disc> taken;
  const double back = to_bridge + PI_D;
  const int tents = orcs >= 5 ? 3 : 2;
  for (int t = 0; t < tents; ++t) {
    // Spreads the tents evenly about the back: offsets of -0.95, 0 and 0.95 radians for three,
    // -0.475 and 0.475 for two.
    const Vec2 p = on_circle(at, back + (t - (tents - 1) / 2.0) * 0.95, R - 3.0);
    taken.push_back(_disc("tent", lay.aframe(p.x, p.y, facing(p, at), 1.45)));
  }
  // The props, each at the first of five angles that is flat and clear of what stands.
  struct Prop {
    const char* piece;
    double angle, dist, extra;
  };
  const Prop props[] = {{"weaponrack", to_bridge + 1.45, R - 1.6, 0.0},
                        {"barrel", to_bridge - 1.4, R - 1.4, 0.0},
                        {"barrel", to_bridge - 1.62, R - 1.5, 30.0},
                        {"resource_lumber", to_bridge - 2.2, R - 2.0, 60.0},
                        {"sack", to_bridge + 2.1, R - 1.7, 0.0}};
  const double ps = HexKit::PROP_SCALE;
  for (const Prop& pr : props) {
    const AABB box = IslandPieces::aabb(pr.piece);
    const double r = std::max(double(box.size.x), double(box.size.z)) * ps / 2.0;
    // A prop that fits at none of the five angles is left out without a message.
    for (double off : {0.0, 0.3, -0.3, 0.6, -0.6}) {
      const Vec2 p = on_circle(at, pr.angle + off, pr.dist);
      if (!_flat(lay, p, r)) continue;
      const double y = facing(p, at) + pr.extra;
      // The trial frame sits at height 0, since _disc uses only x and z of the placed centre.
      const Transform3D xf(IslandPlacement::yaw_turn(y) * Basis::from_scale(Vec3(float(ps))), v3(p.x, 0, p.y));
      if (!_clear(_disc(pr.piece, xf), taken)) continue;
      taken.push_back(_disc(pr.piece, lay.pl.put(pr.piece, p.x, p.y, y, 1.0, -PROP_SINK)));
      break;
    }
  }
  // The fire ring and its tripod.
  const double fire_y = lay.ground_at(at.x, at.y);
  const std::vector<std::string>& rocks = Kingdoms::ROCKS();
  for (int i = 0; i < 7; ++i) {
    const double a = 2.0 * PI_D * i / 7.0 + yaw;
    const Vec2 p = on_circle(at, a, 0.62);
    // Turning each stone by three times its angle makes neighbours differ by about 154 degrees.
    // The rock list must not be empty, as its size is the divisor.
    lay.pl.put(rocks[size_t(i) % rocks.size()], p.x, p.y, 3.0 * a * 180.0 / PI_D, 0.075, -0.04);
  }
  const Vec3 top = v3(at.x, fire_y + 0.6, at.y);
  for (int i = 0; i < 3; ++i) {
    const Vec2 f = on_circle(at, 2.0 * PI_D * i / 3.0 + yaw, 0.45);
    // Each foot takes its own ground height, so the legs differ in length on uneven ground but
    // meet at the same top.
    const Vec3 foot = v3(f.x, lay.ground_at(f.x, f.y), f.y), span = top - foot;
    const Vec3 z = glm::normalize(span);
    Vec3 x = glm::cross(Vec3(0, 1, 0), z);
    // A vertical leg has no cross product with the up axis, so a fixed x axis stands in.
    x = glm::length(x) > 1e-6f ? glm::normalize(x) : Vec3(1, 0, 0);
    // The box is centred between foot and top with its z along the leg; the added 0.1 makes it
    // stick out 0.05 at each end.
    lay.add_box(Transform3D(Basis(x, glm::cross(z, x), z), (foot + top) * 0.5f), v3(0.12, 0.12, glm::length(span) + 0.1), false);
  }
  // Where the orcs stand, evenly round the fire, the first half a step from the bridge's side.
  OrcCamp camp;
  camp.at = camp.fire = v3(at.x, fire_y, at.y);
  camp.level = level;
  camp.r = R;
  for (int i = 0; i < orcs; ++i) {
    const Vec2 s = on_circle(at, to_bridge + 2.0 * PI_D * (i + 0.5) / orcs, SPOT_R);
    camp.spots.push_back(v3(s.x, lay.ground_at(s.x, s.y), s.y));
  }
  // Records the camp's ground as taken, 1.5 beyond the palisade.
  lay.pl.busy.push_back({at, R + 1.5});
  lay.camps.push_back(std::move(camp));
  lay.fire_pools.push_back({v3(at.x, fire_y + 1.0, at.y), FIRE_POOL_R, 1.0});
}

}  // namespace vt
