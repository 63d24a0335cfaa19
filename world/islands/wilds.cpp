// The wilds: the bridge over the water to them, where a walker enters them, the foes' spawn points,
// the landmarks, the wild trees and rocks, and the stake palisades the camps are ringed with.
#include "world/islands/wilds.h"

#include <algorithm>
#include <cmath>

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/text.h"
#include "world/islands/layout.h"
#include "world/islands/pieces.h"

namespace vt {

namespace {

constexpr double PI_D = 3.14159265358979323846;
constexpr double DEG = PI_D / 180.0;
const Vec3 UP(0.0f, 1.0f, 0.0f);

Vec3 v3(double x, double y, double z) { return Vec3(float(x), float(y), float(z)); }

// A basis whose z looks along dir with world up as up (dir not vertical).
Basis along(const Vec3& dir) {
  const Vec3 z = glm::normalize(dir);
  Vec3 x = glm::cross(UP, z);
  // For a vertical direction the cross product vanishes and can't be normalized, so a fixed x axis
  // stands in.
  x = glm::length(x) > 1e-6f ? glm::normalize(x) : Vec3(1, 0, 0);
  return Basis(x, glm::cross(z, x), z);
}

// Each call draws once from the generator, so adding, removing or reordering calls changes every
// later value from the same seed.
double rand_in(Rng& r, double lo, double hi) { return lo + (hi - lo) * double(r.randf()); }

}  // namespace

double IslandWilds::reach(const IslandGround& g) { return g.wilds.r * std::max(g.wilds.sx, g.wilds.sz); }

// --- the bridge ------------------------------------------------------------------------------------

std::optional<std::array<Vec2, 2>> IslandWilds::bridge_ends(const IslandSpec& spec, const IslandGround& g) {
  if (!g.wilds.has) return std::nullopt;
  const Json& row = jget(jget(spec, "wilds"), "bridge");
  // Only a literal false turns the bridge off. An array starting with four numbers sets the line's
  // two ends; anything else leaves the line running from the island's origin to the centre of the
  // wilds.
  if (row.is_boolean() && !row.get<bool>()) return std::nullopt;
  Vec2 a(0.0f), b = centre(g);
  if (row.is_array() && row.size() >= 4 && row[0].is_number() && row[1].is_number() && row[2].is_number() &&
      row[3].is_number()) {
    a = Vec2(row[0].get<float>(), row[1].get<float>());
    b = Vec2(row[2].get<float>(), row[3].get<float>());
  }
  // Samples lie about half a metre apart: a 10.3 m line gets 20 steps of 0.515 m. A line under
  // half a metre has no steps and gets no bridge, which also keeps the division and the normalize
  // below away from zero.
  const int steps = int(std::floor(glm::length(b - a) / 0.5));
  if (steps < 1) return std::nullopt;
  int wet = -1, dry = -1;
  bool sea = false;
  // wet becomes the first sample below 1.4 and dry the first one back at 1.4 or more after it.
  // Heights 3, 1.2, -2, 0.5, 1.6 give wet 1, dry 4 and sea true.
  for (int i = 0; i <= steps; ++i) {
    const Vec2 p = a + (b - a) * float(double(i) / steps);
    const double y = IslandTerrain::ground_y(g, p.x, p.y);
    if (y < 0.0) sea = true;
    if (wet < 0) {
      if (y < 1.4) wet = i;
    } else if (dry < 0 && y >= 1.4) {
      dry = i;
    }
  }
  // The scan for wet and dry stops at the first dry sample after the wet; the sea test covers the
  // whole line, so land masses that meet above the sea need no bridge.
  if (wet < 0 || !sea) return std::nullopt;
  const Vec2 u = glm::normalize(b - a);
  // Steps back to the last sample before the wet one, then 3 m further, so the deck starts on firm
  // ground. If the line is already wet at its first sample, the 3 m are counted from a itself.
  const Vec2 start = a + (b - a) * float(double(std::max(wet - 1, 0)) / steps) - u * 3.0f;
  // With no dry sample after the water, the end falls 3 m beyond b.
  const Vec2 end = a + (b - a) * float(double(dry >= 0 ? dry : steps) / steps) + u * 3.0f;
  return std::array<Vec2, 2>{start, end};
}

// The gate is the bridge's far end when there is a bridge. Otherwise it is the first of 101
// samples from the origin towards the centre that lies in the wilds, and failing that the centre
// itself, so callers always get a point.
Vec2 IslandWilds::wild_gate(const IslandSpec& spec, const IslandGround& g) {
  if (auto ends = bridge_ends(spec, g)) return (*ends)[1];
  const Vec2 w = centre(g);
  for (int i = 0; i <= 100; ++i) {
    const Vec2 p = w * float(double(i) / 100.0);
    if (IslandTerrain::in_wilds(g, p.x, p.y)) return p;
  }
  return w;
}

void IslandWilds::bridge_step(IslandLayout& lay) {
  if (auto ends = bridge_ends(lay.spec, lay.g)) wild_bridge(lay, (*ends)[0], (*ends)[1]);
}

void IslandWilds::wild_bridge(IslandLayout& lay, Vec2 a, Vec2 b, double width) {
  const double ya = lay.ground_at(a.x, a.y) + 0.12, yb = lay.ground_at(b.x, b.y) + 0.12;
  const double len = glm::length(b - a);
  if (len < 1e-3) return;
  const int segs = std::max(int(std::ceil(len / 3.0)), 2);
  // The arch is 4% of the length, capped at 1.6 m: a 20 m bridge rises 0.8 m, and from 40 m on the
  // cap holds.
  const double rise = std::min(0.04 * len, 1.6);
  // Every part of the bridge takes its height from this curve, with t from 0 to 1: a straight line
  // between the two ends plus a half sine that is zero at both, never lower than DECK_MIN.
  // Changing it moves the walking surface, planks, posts and ropes together.
  auto deck = [&](double t) {
    const Vec2 p = a + (b - a) * float(t);
    return v3(p.x, std::max(ya + (yb - ya) * t + std::sin(t * PI_D) * rise, DECK_MIN), p.y);
  };
  lay.bridge.clear();
  for (int k = 0; k <= segs; ++k) lay.bridge.push_back(deck(double(k) / segs));
  // A generator of its own, seeded from the spec, gives the same bridge on each build and leaves
  // lay.rng untouched.
  Rng gen(uint64_t(int64_t(jnum(lay.spec, "seed", 1.0)) + 77));
  const Vec2 f2 = glm::normalize(b - a);
  const Vec3 flat(f2.x, 0.0f, f2.y);
  const Vec3 across = glm::cross(flat, UP);
  // The walking surface and hand rails: solid, not drawn.
  for (int k = 0; k < segs; ++k) {
    const Vec3 p0 = deck(double(k) / segs), p1 = deck(double(k + 1) / segs), mid = (p0 + p1) * 0.5f;
    const double sl = glm::length(p1 - p0);
    const Basis bs = along(p1 - p0);
    // The slab is sunk by half its 0.3 m thickness so that its top lies on the deck curve. The
    // extra 0.25 m of length makes neighbours overlap where the slope changes, leaving no gap
    // underfoot.
    lay.boxes.push_back({Transform3D(bs, mid - bs.m[1] * 0.15f), v3(width, 0.3, sl + 0.25), "wood"});
    for (int s : {-1, 1})
      lay.boxes.push_back({Transform3D(bs, mid + bs.m[0] * float(s * (width / 2 - 0.1)) + UP * 0.95f),
                           v3(0.14, 0.14, sl + 0.1), "wood"});
  }
  // The planks, drawn only.
  const int n = int(std::floor(len / 0.5));
  // A 10.3 m bridge has 20 planks at a pitch of 0.515 m, each 0.445 m long, which leaves 7 cm
  // between them. Below half a metre n is 0 and the loop doesn't run, so nothing divides by it.
  for (int k = 0; k < n; ++k) {
    const double t = (k + 0.5) / n;
    // The plank's slope is taken from the curve just before and after it, clamped so that neither
    // sample leaves the deck.
    const Vec3 p = deck(t), dir = deck(std::min(t + 0.01, 1.0)) - deck(std::max(t - 0.01, 0.0));
    const double roll = rand_in(gen, -2.5, 2.5) * DEG, yaw = rand_in(gen, -2.0, 2.0) * DEG;
    // The constant 0.06 is half a plank's thickness: it puts the upper face on the walking
    // surface, give or take the jitter.
    const double side = rand_in(gen, -0.08, 0.08), up = rand_in(gen, -0.025, 0.025) - 0.06;
    const double wide = width + rand_in(gen, -0.1, 0.25);
    const Basis look = along(dir);
    const Basis bs = look * Basis::from_axis_angle(Vec3(0, 0, 1), float(roll)) * Basis::from_axis_angle(Vec3(0, 1, 0), float(yaw));
    lay.add_box(Transform3D(bs, p + look.m[0] * float(side) + UP * float(up)), v3(wide, 0.12, len / n - 0.07), false);
  }
  // The stringers under them.
  for (int k = 0; k < segs; ++k) {
    // Centred 0.25 m below the deck and 0.24 m high, the stringers top out 1 cm under the planks'
    // nominal underside.
    const Vec3 p0 = deck(double(k) / segs), p1 = deck(double(k + 1) / segs), mid = (p0 + p1) * 0.5f;
    const Basis bs = along(p1 - p0);
    for (int s : {-1, 1})
      lay.add_box(Transform3D(bs, mid + bs.m[0] * float(s * (width / 2 - 0.35)) - bs.m[1] * 0.25f),
                  v3(0.22, 0.24, glm::length(p1 - p0) + 0.05), false);
  }
  // The posts, solid, with their caps; the tops carry the ropes.
  const int m = std::max(int(std::ceil(len / 3.0)), 2);
  std::array<std::vector<Vec3>, 2> tops;
  for (int k = 0; k <= m; ++k) {
    // The clamp keeps the end posts slightly inside the deck's ends.
    const Vec3 p = deck(std::clamp(double(k) / m, 0.02, 0.98));
    for (int s : {-1, 1}) {
      const Vec3 foot = p + across * float(s * (width / 2 + 0.12));
      // The post starts 0.3 m below the ground, or below a point 0.3 m under the deck where the
      // ground is higher. It therefore reaches at least 0.6 m under the deck, even where the bank
      // rises above it.
      const double gy = std::min(lay.ground_at(foot.x, foot.z), double(foot.y) - 0.3) - 0.3, top = foot.y + 1.15;
      const double turn = rand_in(gen, -0.2, 0.2);
      lay.add_box(Transform3D(Basis::from_axis_angle(UP, float(turn)), v3(foot.x, (top + gy) / 2, foot.z)), v3(0.32, top - gy, 0.32));
      lay.add_box(Transform3D(Basis::from_axis_angle(UP, float(turn)), v3(foot.x, top + 0.04, foot.z)), v3(0.38, 0.08, 0.38), false);
      tops[s < 0 ? 0 : 1].push_back(v3(foot.x, top, foot.z));
    }
  }
  // The ropes: two sagging chains of six links a side between each pair of post tops.
  for (const std::vector<Vec3>& side : tops)
    for (size_t k = 0; k + 1 < side.size(); ++k)
      for (double h : {0.2, 0.62}) {
        const Vec3 q0 = side[k], q1 = side[k + 1];
        Vec3 prev = q0 - UP * float(h);
        for (int i = 1; i <= 6; ++i) {
          const double u = i / 6.0;
          // The sag is 0.22 m at mid-span and zero at the posts, so the chains of adjoining spans
          // meet at the same points.
          const Vec3 next = q0 + (q1 - q0) * float(u) - UP * float(h + std::sin(u * PI_D) * 0.22);
          const Vec3 link = next - prev;
          lay.add_box(Transform3D(along(link), (prev + next) * 0.5f), v3(0.07, 0.07, glm::length(link) + 0.03), false);
          prev = next;
        }
      }
  // Thirteen marks along the line keep later placements that ask pl.is_free off the bridge, so
  // this step has to run before the wilds are dressed.
  for (int k = 0; k <= 12; ++k) lay.pl.busy.push_back({a + (b - a) * float(k / 12.0), 0.75 * width});
}

// --- the wilds' dressing ---------------------------------------------------------------------------

void IslandWilds::wilds_step(IslandLayout& lay) {
  OrcCamps::build(lay);
  dress(lay);
}

void IslandWilds::dress(IslandLayout& lay) {
  if (!lay.g.wilds.has) return;
  // Order decides who gets the ground: landmarks choose first, spawn points then avoid what is
  // marked busy, and the scatter comes last.
  landmarks(lay);
  spawn_points(lay);
  const Json& w = jget(lay.spec, "wilds");
  const Vec2 c = centre(lay.g);
  const double r = reach(lay.g);
  // The layout's generator is reseeded for the scatter and put back afterwards, so changing the
  // number of trees or rocks here doesn't alter the random values later steps draw.
  const Rng kept = lay.rng;
  lay.rng.set_seed(uint64_t(int64_t(jnum(lay.spec, "seed", 1.0)) * 13 + 977));
  std::vector<std::string> trees = Kingdoms::TREES();
  // An array replaces the default trees entirely, and entries that aren't strings are skipped.
  if (const Json& t = jget(w, "trees"); t.is_array()) {
    trees.clear();
    for (const Json& e : t)
      if (e.is_string()) trees.push_back(e.get<std::string>());
  }
  const Json& grass = jget(jget(lay.spec, "biome"), "grass");
  const bool no_grass = grass.is_boolean() && !grass.get<bool>();
  // A biome with grass set to false lets trees stand on sand too.
  const std::vector<std::string> tree_kinds = no_grass ? std::vector<std::string>{"grass", "sand"} : std::vector<std::string>{"grass"};
  lay.scatter(trees, int(jnum(w, "n_trees", 26.0)), c.x, c.y, r, tree_kinds, Vec2(0.8f, 1.25f), false, jnum(w, "tree_k", 1.0));
  lay.scatter(Kingdoms::ROCKS(), int(jnum(w, "n_rocks", 16.0)), c.x, c.y, r, {"grass", "sand", "rock"}, Vec2(0.8f, 2.6f));
  lay.scatter(Kingdoms::ROCKS(), 6, c.x, c.y, 1.05 * r, {"sand"}, Vec2(1.0f, 2.4f), true);
  lay.rng = kept;
}

// Draws up to 400 random points and returns the first that passes every test, or nothing. A failed
// search has used up many draws from gen, so it also changes what the caller draws next.
std::optional<Vec2> IslandWilds::spot(IslandLayout& lay, Rng& gen, double clearance, double max_slope, double lowest,
                                      double highest, double level) {
  const Vec2 c = centre(lay.g);
  const double r = reach(lay.g);
  for (int t = 0; t < 400; ++t) {
    // The square root spreads points evenly over the disc; a plain random distance would crowd
    // them at the centre. The factor 0.85 holds them back from the rim.
    const double a = double(gen.randf()) * 2.0 * PI_D, d = std::sqrt(double(gen.randf())) * 0.85 * r;
    const double x = c.x + std::cos(a) * d, z = c.y + std::sin(a) * d, y = lay.ground_at(x, z);
    if (y < lowest || y > highest || !IslandTerrain::in_wilds(lay.g, x, z) || !lay.pl.is_free(x, z, clearance) ||
        lay.slope_fast(x, z, y) > max_slope)
      continue;
    // For wide pieces, eight points on a ring of this radius are compared with the centre. Heights
    // from 3.0 to 3.7 pass; 3.0 to 3.9 exceed the 0.8 m limit and the point is dropped.
    if (level > 0.0) {
      double lo = y, hi = y;
      for (int k = 0; k < 8; ++k) {
        const double e = k * PI_D / 4.0, h = lay.ground_at(x + std::cos(e) * level, z + std::sin(e) * level);
        lo = std::min(lo, h);
        hi = std::max(hi, h);
      }
      if (hi - lo > 0.8) continue;
    }
    return Vec2(float(x), float(z));
  }
  return std::nullopt;
}

void IslandWilds::landmarks(IslandLayout& lay) {
  const Json& w = jget(lay.spec, "wilds");
  // The ruin, spires and palms share this generator in turn, so adding a spire also moves the
  // palms.
  Rng gen(uint64_t(int64_t(jnum(lay.spec, "seed", 1.0)) + 53));
  if (json_truthy(jget(w, "ruin")))
    if (auto p = spot(lay, gen, 6.0, 4.0, 2.2, 99.0, IslandPieces::footprint_r("building_destroyed", 0.7)))
      lay.pl.put("building_destroyed", p->x, p->y, double(gen.randf()) * 360.0, 0.7, -0.3);
  static const std::array<const char*, 3> SPIRES{"rock_single_C", "rock_single_D", "rock_single_E"};
  const int spires = int(jnum(w, "spires", 0.0));
  for (int i = 0; i < spires; ++i) {
    auto p = spot(lay, gen, 3.5, 12.0, 2.0, 99.0);
    // One failed search ends the loop, so an island may get fewer spires than its spec asks for.
    if (!p) break;
    const double yaw = double(gen.randf()) * 360.0, scale = rand_in(gen, 2.4, 3.4), stretch = rand_in(gen, 3.0, 4.2);
    lay.pl.put(SPIRES[size_t(i) % SPIRES.size()], p->x, p->y, yaw, scale, -0.4, stretch);
  }
  const int palms = int(jnum(w, "palms", 0.0));
  for (int i = 0; i < palms; ++i) {
    auto p = spot(lay, gen, 2.5, 18.0, 1.5, 4.5);
    if (!p) break;
    // Palms are only recorded in lay.palms rather than put through pl, so their ground is marked
    // busy by hand.
    lay.pl.busy.push_back({*p, 2.0});
    const double y = lay.ground_at(p->x, p->y) - 0.1;
    const double yaw = double(gen.randf()) * 2.0 * PI_D;
    const int variant = int(gen.randi() % uint32_t(IslandLayout::PALM_VARIANTS));
    const double scale = rand_in(gen, 0.75, 1.25);
    lay.palms.push_back({{"at", Json::array({double(p->x), y, double(p->y)})}, {"yaw", yaw}, {"variant", variant}, {"scale", scale}});
  }
}

void IslandWilds::spawn_points(IslandLayout& lay) {
  const Vec2 c = centre(lay.g);
  const double r = reach(lay.g);
  Rng gen(uint64_t(int64_t(jnum(lay.spec, "seed", 1.0)) + 31));
  // The second pass runs only if the first found fewer than 10 points. It accepts lower ground,
  // from 1.55 instead of 1.8, and the full slope limit from its first try; points already found
  // stay and count towards the cap.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && lay.wild_spawns.size() >= 10) break;
    const double low = pass == 0 ? 1.8 : 1.55;
    for (int tries = 0; tries < 2600 && lay.wild_spawns.size() < size_t(MAX_SPAWNS); ++tries) {
      const double a = double(gen.randf()) * 2.0 * PI_D, d = std::sqrt(double(gen.randf())) * r;
      const double x = c.x + std::cos(a) * d, z = c.y + std::sin(a) * d, y = lay.ground_at(x, z);
      if (y < low || !IslandTerrain::in_wilds(lay.g, x, z)) continue;
      bool near = false;
      for (const Vec3& h : lay.wild_spawns) near = near || std::hypot(x - h.x, z - h.z) < SPAWN_GAP;
      if (near) continue;
      // The limit loosens by 2.5 degrees every 250 tries, so flat ground is taken first: 7 for
      // tries 0 to 249, 9.5 up to 499, 19.5 up to 1499, and 20 from then on.
      const double limit = pass == 0 ? std::min(7.0 + 2.5 * std::floor(tries / 250.0), 20.0) : 20.0;
      if (lay.slope_fast(x, z, y) > limit || !lay.pl.is_free(x, z, 1.0)) continue;
      if (lay.slope_at(x, z) > 21.5) continue;
      lay.wild_spawns.push_back(v3(x, y, z));
      // Marked at once, so that the trees and rocks scattered later leave room around the point.
      lay.pl.busy.push_back({Vec2(float(x), float(z)), 1.6});
    }
  }
}

// --- palisades -------------------------------------------------------------------------------------

void IslandWilds::stake(MeshArrays& to, const Vec3& foot, double h, double r, const Vec3& up, const Color& colour) {
  // up must not be parallel to the z axis, or this cross product vanishes; stakes that lean only a
  // little from vertical meet this.
  const Vec3 side = glm::normalize(glm::cross(up, Vec3(0, 0, -1)));
  const Vec3 fwd = glm::normalize(glm::cross(side, up));
  // The point is part of h, not added to it: with r 0.13 and h 2.8 the shaft ends at 2.488 and the
  // last 0.312 is the tip.
  const double tip = 2.4 * r;
  const Vec3 top = foot + up * float(h - tip), apex = foot + up * float(h);
  const Color point = lightened(colour, 0.08f);
  const float rr = float(r), rt = float(0.92 * r);
  // Five sides, each with two triangles for the shaft and one for the tip. The foot has no cap,
  // which stays hidden because stake_run sets it below the ground.
  for (int i = 0; i < 5; ++i) {
    const double a0 = 2.0 * PI_D * i / 5.0, a1 = 2.0 * PI_D * (i + 1) / 5.0;
    const Vec3 d0 = side * float(std::cos(a0)) + fwd * float(std::sin(a0));
    const Vec3 d1 = side * float(std::cos(a1)) + fwd * float(std::sin(a1));
    const Vec3 n = glm::normalize(d0 + d1);
    IslandLayout::add_tri(to, foot + d0 * rr, foot + d1 * rr, top + d1 * rt, n, colour);
    IslandLayout::add_tri(to, foot + d0 * rr, top + d1 * rt, top + d0 * rt, n, colour);
    IslandLayout::add_tri(to, top + d0 * rt, top + d1 * rt, apex, glm::normalize(n + up), point);
  }
}

void IslandWilds::stake_run(IslandLayout& lay, Vec2 a, Vec2 b) {
  const double length = glm::length(b - a);
  if (length < 1e-3) return;
  const Vec2 dir = (b - a) / float(length);
  const Vec2 across(-dir.y, dir.x);
  // Seeding from the start point in whole centimetres makes a run look the same on each build,
  // whatever order the runs are made in.
  Rng gen(hash_ints(std::llround(double(a.x) * 100.0), std::llround(double(a.y) * 100.0)));
  // Stakes stand at least 0.29 m apart except on very short runs, which still get two: 3 m gives
  // 10 stakes at 0.3 m.
  const int n = std::max(int(std::floor(length / 0.29)), 2);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int i = 0; i < n; ++i) {
    const Vec2 p = a + (b - a) * float((i + 0.5) / n) + across * float(rand_in(gen, -0.06, 0.06));
    const double g = lay.ground_at(p.x, p.y);
    lo = std::min(lo, g);
    hi = std::max(hi, g);
    const Vec2 lean = across * float(rand_in(gen, -0.06, 0.06)) + dir * float(rand_in(gen, -0.04, 0.04));
    const float shade = float(rand_in(gen, 0.82, 1.18));
    const Color colour(STAKE.r * shade, STAKE.g * shade, STAKE.b * shade, 1.0f);
    // The added 0.35 makes up for the buried foot, so 2.2 to 2.8 m is the length from the ground
    // up.
    const double h = rand_in(gen, 2.2, 2.8) + 0.35, r = 0.13 * rand_in(gen, 0.85, 1.15);
    stake(lay.logs, v3(p.x, g - 0.35, p.y), h, r, glm::normalize(UP + Vec3(lean.x, 0.0f, lean.y)), colour);
  }
  const Vec2 mid = (a + b) * 0.5f;
  // One solid box stands in for the whole run, its z axis turned along it. It spans from the
  // lowest ground under the stakes to 2.2 m above the highest: ground between 3.0 and 3.6 gives a
  // box from 3.0 to 5.8.
  lay.boxes.push_back({Transform3D(Basis::from_axis_angle(UP, float(std::atan2(double(dir.x), double(dir.y)))),
                                   v3(mid.x, (lo + hi) / 2 + 1.1, mid.y)),
                       v3(0.3, hi - lo + 2.2, length), "wood"});
}

}  // namespace vt
