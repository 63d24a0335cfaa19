// The layout stage of one kingdom island: its fixed order (plateaus, docks, rib cages, bridge,
// paths, walls, houses and props, fences, lamps, walkways, ramps, chests, coves, people, scatter,
// wilds, palms), each step reserving its ground for the later ones, and its own tools: the seeded
// scatter, the lamp spots and the A-frame hide tents.
#include "world/islands/layout.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "world/islands/pieces.h"
#include "world/islands/terrain_edit.h"
#include "world/kit/custom_kit.h"

namespace vt {

// aframe picks one of these by hashing the tent's position in tenths of a metre, so a tent at the
// same spot keeps its colour and choosing it takes no draw from rng.
const std::array<Color, 3> IslandLayout::HIDE{Color(0.36f, 0.23f, 0.13f), Color(0.62f, 0.56f, 0.42f),
                                              Color(0.45f, 0.33f, 0.2f)};
// Parts of piece names, matched anywhere in the name. run() shifts a listed piece that matches one
// of them with walk_clear before it is put down.
const std::array<const char*, 9> IslandLayout::WALK_CLEAR{"barrel", "crate", "pallet", "bench", "sack",
                                                          "bucket", "keg",   "stool",  "basket"};

namespace {

constexpr double PI_D = 3.14159265358979323846;
constexpr double DEG = PI_D / 180.0;

// Giving rfind the start position 0 lets it match at the front alone, so it doesn't search the
// rest of the string.
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
Vec3 v3(double x, double y, double z) { return Vec3(float(x), float(y), float(z)); }


// Distance on the ground from p to the segment a-b, not to the endless line through it: t is
// clamped to the ends. For p (3, 4), a (0, 0), b (2, 0), t is 6 / 4 = 1.5, clamped to 1, so the
// nearest point is b and the distance about 4.12. When a and b coincide, t stays 0 and the
// distance to a is returned.
double seg_dist(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 d = b - a;
  const double dd = double(glm::dot(d, d));
  const double t = dd > 1e-12 ? std::clamp(double(glm::dot(p - a, d)) / dd, 0.0, 1.0) : 0.0;
  return glm::length(p - (a + d * float(t)));
}

// Skips a malformed point but keeps reading, and sets bad without ever clearing it, so one flag
// can gather the faults of several reads. The callers drop the whole entry when bad is set, since
// an outline that has lost a corner is a different outline.
std::vector<Vec2> points_of(const Json& pts, bool& bad) {
  std::vector<Vec2> out;
  if (!pts.is_array()) {
    bad = true;
    return out;
  }
  for (const Json& p : pts) {
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) {
      bad = true;
      continue;
    }
    // The ground plane is kept in a Vec2 whose y holds the island's z, here and throughout the
    // layout.
    out.emplace_back(p[0].get<float>(), p[1].get<float>());
  }
  return out;
}

// A missing list is allowed and gives no numbers. strs_of differs: there null counts as malformed,
// so a caller with an optional list has to test for null first. Fractions round to the nearest
// whole number, 2.6 to 3.
std::vector<int> ints_of(const Json& v, bool& bad) {
  std::vector<int> out;
  if (v.is_null()) return out;
  if (!v.is_array()) {
    bad = true;
    return out;
  }
  for (const Json& e : v) {
    if (!e.is_number()) bad = true;
    else out.push_back(int(std::lround(e.get<double>())));
  }
  return out;
}

std::vector<std::string> strs_of(const Json& v, bool& bad) {
  std::vector<std::string> out;
  if (!v.is_array()) {
    bad = true;
    return out;
  }
  for (const Json& e : v) {
    if (!e.is_string()) bad = true;
    else out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

IslandLayout::IslandLayout(IslandSpec& s, const IslandGround& ground, IslandHeightfield h, const IslandEdit* e)
    : spec(s), g(ground), hf(std::move(h)), edit(e) {
  id = jstr(spec, "id", "island");
  radius = jnum(spec, "radius", 60.0);
  pl.island = id;
  // These callbacks and the aframe one below hold this, so the layout has to stay at one address
  // for as long as pl is used. Copying or moving it would leave them pointing at the old object.
  pl.q.ground_at = [this](double x, double z) { return ground_at(x, z); };
  pl.q.mesh_y = [this](double x, double z) { return mesh_y(x, z); };
  pl.deck = deck_y(spec);
  pl.ice = jnum(spec, "ice", 0.0);
  pl.tents = jstr(spec, "tents");
  pl.cauldron = json_truthy(jget(spec, "cauldron"));
  pl.tree_style = jstr(jget(spec, "biome"), "trees", "temperate");
  pl.docks = jget(spec, "docks").is_array() ? spec["docks"] : Json::array();
  pl.kit.aframe = [this](double x, double z, double yaw, double mult, double lift) { return aframe(x, z, yaw, mult, lift); };
  // The seed passes through a signed integer because turning a negative double straight into an
  // unsigned one is undefined in C++. The palms and the scatter draw from this one generator, so
  // an added, removed or reordered draw changes what is drawn after it.
  rng.set_seed(uint64_t(int64_t(jnum(spec, "seed", 1.0))));
  canvas.name = "canvas";
}

bool IslandLayout::edited() const { return edit && edit->edited; }

// On an edited island the mesh height is the whole answer and no carving is added. Otherwise the
// height computed from the spec's ground is lowered or raised by the walkways' carving at that
// point.
double IslandLayout::ground_at(double x, double z) const {
  if (edited()) return mesh_y(x, z);
  return IslandTerrain::ground_y(g, x, z) + _carve_at(x, z);
}

// Steepest change to six points on a circle of 1 m, in degrees. The run is 1 m, so the height
// difference is already the tangent: 0.5 m gives about 26.6 degrees. A caller that has the centre
// height can pass it as y and save a ground query.
double IslandLayout::slope_fast(double x, double z, std::optional<double> y) const {
  const double y0 = y ? *y : ground_at(x, z);
  double m = 0.0;
  for (int k = 0; k < 6; ++k) {
    const double a = k * PI_D / 3.0;
    m = std::max(m, std::fabs(ground_at(x + std::cos(a), z + std::sin(a)) - y0));
  }
  return std::atan(m) / DEG;
}

// Samples eight points at FLAT_R, so the difference has to be divided by that radius before the
// arctangent. It costs nine ground queries, which is why scatter leaves it until the cheaper tests
// have passed.
double IslandLayout::slope_at(double x, double z) const {
  const double y0 = ground_at(x, z);
  double m = 0.0;
  for (int k = 0; k < 8; ++k) {
    const double a = k * PI_D / 4.0;
    m = std::max(m, std::fabs(ground_at(x + std::cos(a) * IslandTerrain::FLAT_R, z + std::sin(a) * IslandTerrain::FLAT_R) - y0));
  }
  return std::atan(m / IslandTerrain::FLAT_R) / DEG;
}

// Returns copies of the rows whose first n entries are finite numbers. Being copies, they stay
// valid while run() replaces the same list in the spec. A missing key gives no rows and no
// message. Entries past the first n are not checked, so a caller that reads further has to test
// them itself.
std::vector<Json> IslandLayout::rows(const char* key, size_t n) const {
  std::vector<Json> out;
  const Json& list = jget(spec, key);
  if (list.is_null()) return out;
  if (!list.is_array()) {
    log_error(strf("KingdomIsland %s: \"%s\" is not a list; left out", id.c_str(), key));
    return out;
  }
  for (const Json& r : list) {
    // The size test comes first, and the loop below stops at the first bad entry, so r[k] is read
    // within the row's length.
    bool ok = r.is_array() && r.size() >= n;
    for (size_t k = 0; ok && k < n; ++k) ok = r[k].is_number() && std::isfinite(r[k].get<double>());
    if (ok) out.push_back(r);
    else log_error(strf("KingdomIsland %s: a \"%s\" row of the wrong shape is left out: %s", id.c_str(), key,
                        text_cut(json_text(r), 80).c_str()));
  }
  return out;
}

// Follows the same split as ground_at: an edited island has pads fitted to its edited pieces, and
// the other kind has its walkways carved, which ground_at then adds to the height.
void IslandLayout::after_heights() {
  if (edited()) _edit_pads(edit->pieces);
  else _carve_walks();
}

// --- the fixed order -------------------------------------------------------------------------------

void IslandLayout::run() {
  // 1. Town plateaus.
  for (const IslandGround::Land& l : g.lands)
    if (l.town) pl.busy.push_back({Vec2(float(l.x), float(l.z)), 0.8 * std::max(l.hx, l.hz)});
  // 2. Docks, refitted to the final ground; later steps see the fitted rows.
  {
    Json fitted = Json::array();
    const double deck = deck_y(spec);
    auto ground = [this](double x, double z) { return ground_at(x, z); };
    for (const Json& d : rows("docks", 4)) {
      Json f = fit_dock(d, ground, deck);
      if (f.is_null()) {
        log_error(strf("KingdomIsland %s: the dock at (%.1f, %.1f) meets no water along its line; left out", id.c_str(),
                       jas_num(d[0]), jas_num(d[1])));
        continue;
      }
      fitted.push_back(f);
    }
    // Both lists are replaced before the first dock is built. The walkway step and the signposts
    // read the spec's list, while pl keeps its own. A dock that met no water is gone from both,
    // and with no docks the spec ends up with an empty list.
    spec["docks"] = fitted;
    pl.docks = fitted;
    for (const Json& d : fitted) dock(jas_num(d[0]), jas_num(d[1]), jas_num(d[2]), jas_num(d[3]));
  }
  // 3. Rib cages.
  for (const Json& r : rows("ribs", 5))
    ribcage(jas_num(r[0]), jas_num(r[1]), jas_num(r[2]), jas_num(r[3]), int(std::lround(jas_num(r[4]))));
  // 4. The bridge to the wilds.
  if (jget(spec, "wilds").is_object()) IslandWilds::bridge_step(*this);
  // 5. Paths.
  for (const IslandGround::Path& p : g.paths)
    for (size_t k = 0; k + 1 < p.points.size(); ++k) {
      const Vec2 a(float(p.points[k].x), float(p.points[k].z)), b(float(p.points[k + 1].x), float(p.points[k + 1].z));
      const double len = glm::length(b - a);
      // Drops a circle every 3 m and one exactly on the end point. A 7 m stretch gives t from 0 to
      // 3, at 0, 3 and 6 m and, capped by the min, at 7 m. A stretch of no length gives a single
      // circle and avoids dividing by zero.
      for (int t = 0; t <= int(std::ceil(len / 3.0)); ++t)
        pl.busy.push_back({a + (b - a) * float(len > 0 ? std::min(3.0 * t / len, 1.0) : 0.0), p.width / 2 + 0.2});
    }
  // 6. Pieces.
  const bool model = edited() && !edit->pieces.empty();
  // Edited pieces take the place of the spec's walls, pieces, fences and scatter. An edited island
  // with an empty piece list still builds from the spec. Lamps, walkways, wilds and palms run in
  // both cases.
  if (model) {
    for (const auto& [piece, xf] : _settle_edit(edit->pieces)) {
      pl.place(piece, xf);
      if (starts(piece, "building_")) pl.reg_building(piece, xf);
      const AABB box = IslandPieces::aabb(piece);
      // The scale is read back from the length of the turned x axis, as the edit gives a whole
      // transform and no separate factor. A piece 4 m wide at scale 1 then reserves 0.5 * 4 + 0.6
      // = 2.6 m, a tree of that width 1.4 m.
      const double s = glm::length(xf.basis.xform(Vec3(1, 0, 0)));
      pl.busy.push_back({Vec2(xf.origin.x, xf.origin.z),
                         std::max(box.size.x, box.size.z) * s * (starts(piece, "tree") ? 0.2 : 0.5) + 0.6});
    }
  } else {
    if (const Json& walls = jget(spec, "walls"); walls.is_array())
      for (const Json& w : walls) {
        // bad is settled before the reads below, which are skipped for an entry that is not an
        // object. After that a single malformed point, gate or tower name drops the whole wall. A
        // missing "closed" means a closed ring.
        bool bad = !w.is_object();
        const std::vector<Vec2> pts = bad ? std::vector<Vec2>{} : points_of(jget(w, "pts"), bad);
        const std::vector<int> gates = bad ? std::vector<int>{} : ints_of(jget(w, "gates"), bad);
        const Json& tw = jget(w, "tower");
        if (!tw.is_null() && !tw.is_string()) bad = true;
        if (bad || pts.size() < 2) {
          log_error(strf("KingdomIsland %s: a \"walls\" entry of the wrong shape is left out", id.c_str()));
          continue;
        }
        const Json& cl = jget(w, "closed");
        wall(pts, cl.is_null() ? true : json_truthy(cl), gates, tw.is_string() ? tw.get<std::string>() : "building_tower_base_blue");
      }
    std::vector<Json> pieces;
    if (const Json& list = jget(spec, "pieces"); list.is_array())
      for (const Json& r : list) {
        bool ok = r.is_array() && r.size() >= 3 && r[0].is_string() && r[1].is_number() && r[2].is_number();
        // Turn, size and lift are optional, but have to be numbers where present. The check stops
        // before the seventh entry because that one may hold the word "weathered".
        for (size_t k = 3; ok && k < std::min<size_t>(r.size(), 6); ++k) ok = r[k].is_number();
        if (ok) pieces.push_back(r);
        else log_error(strf("KingdomIsland %s: a \"pieces\" row of the wrong shape is left out: %s", id.c_str(),
                            text_cut(json_text(r), 80).c_str()));
      }
    auto num = [](const Json& r, size_t k, double def) { return r.size() > k ? jas_num(r[k], def) : def; };
    // A first pass over the whole list registers the footprints of the houses, custom ones that
    // are not props included, before any piece is put down. Clearance tests made in the second
    // pass then see each house wherever it stands in the list. The height is 0 because a footprint
    // is tested by x and z.
    for (const Json& r : pieces) {
      const std::string name = r[0].get<std::string>();
      const bool custom = CustomKit::has(name), custom_prop = custom && CustomKit::is_prop(name);
      if (!starts(name, "building_") && !(custom && !custom_prop)) continue;
      const double s = IslandPieces::scale_of(name) * num(r, 4, 1.0);
      pl.reg_building(name, Transform3D(IslandPlacement::yaw_turn(num(r, 3, 0.0)) * Basis::from_scale(Vec3(float(s))),
                                        v3(jas_num(r[1]), 0, jas_num(r[2]))));
    }
    for (const Json& r : pieces) {
      const std::string name = r[0].get<std::string>();
      double x = jas_num(r[1]), z = jas_num(r[2]);
      // One matching fragment is enough: the break keeps a name that holds two of them from being
      // shifted twice.
      for (const char* w : WALK_CLEAR)
        if (name.find(w) != std::string::npos) {
          const Vec2 p = walk_clear(x, z, 0.6);
          x = p.x;
          z = p.y;
          break;
        }
      // The index the next placed piece would get. put may add nothing to pl.placed, so the tint
      // is stored only if the list grew. merge() finds tints by this same index, so pl.placed must
      // not be reordered or have rows removed afterwards.
      const size_t before = pl.placed.size();
      pl.put(name, x, z, num(r, 3, 0.0), num(r, 4, 1.0), num(r, 5, 0.0));
      if (r.size() > 6 && r[6] == "weathered" && pl.placed.size() > before)
        pl.tints[before] = {{"wood", {"weather", WEATHERED}}};
    }
    if (const Json& fences = jget(spec, "fences"); fences.is_array())
      for (const Json& f : fences) {
        bool bad = !f.is_object();
        const std::vector<Vec2> pts = bad ? std::vector<Vec2>{} : points_of(jget(f, "pts"), bad);
        const std::vector<int> gates = bad ? std::vector<int>{} : ints_of(jget(f, "gates"), bad);
        const Json& pc = jget(f, "piece");
        if (!pc.is_null() && !pc.is_string()) bad = true;
        if (bad || pts.size() < 2) {
          log_error(strf("KingdomIsland %s: a \"fences\" entry of the wrong shape is left out", id.c_str()));
          continue;
        }
        const Json& cl = jget(f, "closed");
        fence(pts, cl.is_null() ? true : json_truthy(cl), pc.is_string() ? pc.get<std::string>() : "fence_wood_straight", gates);
      }
  }
  // 7. Lamp posts.
  if (jget(spec, "lanterns").is_array()) {
    Json& list = spec["lanterns"];
    // The row is edited in place: a lamp that finds a spot writes its final position back into the
    // spec. A row that is malformed or blocked keeps its old numbers and gets no lamp.
    for (Json& r : list) {
      if (!r.is_array() || r.size() < 2 || !r[0].is_number() || !r[1].is_number()) {
        log_error(strf("KingdomIsland %s: a \"lanterns\" row of the wrong shape is left out", id.c_str()));
        continue;
      }
      const double x = jas_num(r[0]), z = jas_num(r[1]), yaw = r.size() > 2 ? jas_num(r[2]) : 0.0;
      // The first search starts from a point moved off the walkways. If its result still fails the
      // basic tests, a second search starts from the spot as written. Passing 0 as the road
      // distance switches the road test off, so this check covers houses, water, slope and props
      // but not nearness to a road.
      Vec2 p = lamp_spot(walk_clear(x, z, 0.5));
      if (!_lamp_ok(p.x, p.y, 0.0)) p = lamp_spot(x, z);
      // The spec gives the turn in degrees, while lamp_blocked and the lamp rows use radians.
      if (!lamp_blocked(p.x, p.y, yaw * DEG).empty()) continue;
      r[0] = double(p.x);
      r[1] = double(p.y);
      lamps.push_back({v3(p.x, post_y(p.x, p.y), p.y), yaw * DEG, false});
      pl.busy.push_back({p, 0.8});
    }
  }
  // 8. Walkways.
  for (const WalkLine& l : walk_lines(g, jget(spec, "docks"), edited()))
    for (size_t k = 0; k + 1 < l.pts.size(); ++k) {
      const Vec2 a = l.pts[k], b = l.pts[k + 1];
      const double len = glm::length(b - a);
      for (int t = 0; t <= int(std::ceil(len / 2.0)); ++t)
        pl.busy.push_back({a + (b - a) * float(len > 0 ? std::min(2.0 * t / len, 1.0) : 0.0),
                           CustomPaths::half_w(float(l.w)) + 2.0});
    }
  // 9. Ramps.
  for (const IslandGround::Ramp& r : g.ramps)
    for (int k = 0; k <= 8; ++k)
      pl.busy.push_back({Vec2(float(r.ax + (r.bx - r.ax) * k / 8.0), float(r.az + (r.bz - r.az) * k / 8.0)), r.width / 2});
  // 10. Chests, coves and people.
  for (const Json& c : rows("chests", 2)) pl.busy.push_back({Vec2(c[0].get<float>(), c[1].get<float>()), 1.5});
  for (const IslandGround::Cove& c : g.coves) pl.busy.push_back({Vec2(float(c.x), float(c.z)), c.r + 2.0});
  if (const Json& npcs = jget(spec, "npcs"); npcs.is_array())
    for (const Json& n : npcs)
      if (n.is_object() && jis_number(jget(n, "x")) && jis_number(jget(n, "z")))
        pl.busy.push_back({Vec2(float(jnum(n, "x")), float(jnum(n, "z"))), 1.5});
  // 11. Scatter.
  if (!model)
    if (const Json& list = jget(spec, "scatter"); list.is_array())
      for (const Json& s : list) {
        bool bad = !s.is_object();
        const std::vector<std::string> pieces = bad ? std::vector<std::string>{} : strs_of(jget(s, "pieces"), bad);
        std::vector<std::string> kinds{"grass"};
        if (!bad && !jget(s, "kinds").is_null()) kinds = strs_of(s["kinds"], bad);
        Vec2 mult(0.8f, 1.25f);
        if (!bad && !jget(s, "mult").is_null()) {
          const Json& m = s["mult"];
          if (m.is_array() && m.size() >= 2 && m[0].is_number() && m[1].is_number()) mult = Vec2(m[0].get<float>(), m[1].get<float>());
          else bad = true;
        }
        if (bad || pieces.empty() || !jis_number(jget(s, "n"))) {
          log_error(strf("KingdomIsland %s: a \"scatter\" entry of the wrong shape is left out", id.c_str()));
          continue;
        }
        scatter(pieces, int(jnum(s, "n")), jnum(s, "x", 0.0), jnum(s, "z", 0.0), jnum(s, "r", radius), kinds, mult,
                json_truthy(jget(s, "wet")), jnum(s, "tree_k", 1.0));
      }
  // 12. The wilds: their camps, then their dressing.
  if (jget(spec, "wilds").is_object()) IslandWilds::wilds_step(*this);
  // 13. Beach palms.
  {
    // The wanted number comes on top of palms already planned by earlier steps: with 8 in the spec
    // and 3 planned, want is 11 and the loop gives up after 220 tries. A crowded beach can
    // therefore end with fewer. A negative number is raised to 0 before it becomes unsigned, where
    // it would turn into a huge count.
    const size_t want = size_t(std::max(0.0, jnum(spec, "palms", 8.0))) + palms.size();
    for (size_t tries = 0; tries < want * 20 && palms.size() < want; ++tries) {
      const double a = rng.randf() * 2.0 * PI_D;
      // Tries the outer ring from 78 to 100 percent of the radius. The height test then keeps the
      // palms on the low strip between 1 m and just above BEACH, since the shore doesn't follow
      // the circle.
      const double d = radius * rng.randf_range(0.78f, 1.0f);
      const double x = std::cos(a) * d, z = std::sin(a) * d;
      const double y = ground_at(x, z);
      if (y < 1.0 || y > BEACH + 0.25 || !pl.is_free(x, z, 2.0)) continue;
      pl.busy.push_back({Vec2(float(x), float(z)), 2.0});
      const double yaw = rng.randf() * 2.0 * PI_D;
      const int variant = int(rng.randi() % uint32_t(PALM_VARIANTS));
      const double scale = rng.randf_range(0.75f, 1.25f);
      palms.push_back({{"at", Json::array({x, y - 0.1, z})}, {"yaw", yaw}, {"variant", variant}, {"scale", scale}});
    }
  }
  // The walkways' path records, for the path kit (off the main thread, here on the worker).
  _walkway_specs();
  // Has to follow the steps that place signposts, and the dock step, because it reads pl.customs
  // and the fitted docks.
  _signpost_words();
  // Last, the people: they keep clear of everything placed before them.
  _place_people();
}

// --- the signposts' words --------------------------------------------------------------------------

void IslandLayout::_signpost_words() {
  // Where an arm may point: the first dock, the first town plateau, the wilds' gate.
  std::vector<std::pair<std::string, Vec2>> places;
  if (const Json& d = jget(spec, "docks"); d.is_array() && !d.empty() && d[0].is_array() && d[0].size() >= 2)
    places.push_back({"Dock", Vec2(float(jas_num(d[0][0])), float(jas_num(d[0][1])))});
  for (const IslandGround::Land& l : g.lands)
    if (l.town) {
      places.push_back({"Town", Vec2(float(l.x), float(l.z))});
      break;
    }
  if (g.wilds.has) places.push_back({"Wilds", IslandWilds::wild_gate(spec, g)});
  for (const CustomPlacement& c : pl.customs) {
    if (c.piece != "signpost") continue;
    const Vec2 at(c.xf.origin.x, c.xf.origin.z);
    // Kept afresh for each post, so its two arms name different places. The high arm chooses first
    // and the low arm takes the best of what is left. With a single place known, the low arm stays
    // blank.
    std::vector<bool> used(places.size(), false);
    for (auto [y, yaw] : {std::pair{ARM_HIGH, ARM_HIGH_YAW}, {ARM_LOW, ARM_LOW_YAW}}) {
      // The generator turns each arm about the post; the arm runs along its turned +x, its board
      // faces along its turned +z and -z.
      const Basis arm = Basis::from_axis_angle(Vec3(0, 1, 0), float(yaw * DEG));
      const Vec3 dir3 = c.xf.basis.xform(arm.xform(Vec3(1, 0, 0)));
      const Vec2 dir = glm::length(Vec2(dir3.x, dir3.z)) > 1e-6f ? glm::normalize(Vec2(dir3.x, dir3.z)) : Vec2(1, 0);
      int best = -1;
      double best_cos = -2.0;
      for (size_t k = 0; k < places.size(); ++k) {
        // A place within a millimetre of the post has no usable direction and is passed over,
        // which also keeps normalize from dividing by zero.
        const Vec2 to = places[k].second - at;
        if (used[k] || glm::length(to) < 1e-3f) continue;
        const double cs = glm::dot(glm::normalize(to), dir);
        // The arms are not turned towards the places: each gets the place nearest to the way it
        // already points. best_cos starts at -2, below the lowest cosine, so even a place straight
        // behind the arm (-1) is taken when nothing better is free.
        if (cs > best_cos) {
          best_cos = cs;
          best = int(k);
        }
      }
      if (best < 0) continue;
      used[size_t(best)] = true;
      for (int face : {1, -1}) {
        Sign s;
        // The words on the back face are turned half round about the up axis, so that they read
        // correctly from that side and are not mirrored.
        const Basis text = face > 0 ? arm : arm * Basis::from_axis_angle(Vec3(0, 1, 0), float(PI_D));
        const Vec3 local = v3(0, y, 0) + arm.xform(v3(ARM_TEXT_X, 0, face * ARM_TEXT_Z));
        // Removing the post's scale keeps the letters at their own size, and the text offset in
        // plain metres.
        s.text = c.xf.orthonormalized() * Transform3D(text, local);
        s.title = places[size_t(best)].first;
        post_words.push_back(std::move(s));
      }
    }
  }
}

// --- scatter ---------------------------------------------------------------------------------------

void IslandLayout::scatter(const std::vector<std::string>& pieces, int n, double cx, double cz, double r,
                           const std::vector<std::string>& kinds, Vec2 mult, bool wet, double tree_k) {
  // Rejection sampling: up to 12 tries per wanted piece, so poor or crowded ground may end with
  // fewer than n. The companions put round a tree are extra and do not count towards n.
  if (pieces.empty() || n <= 0) return;
  auto has_kind = [&](const std::string& k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); };
  auto pick = [&]() -> const std::string& { return pieces[size_t(rng.randi() % uint32_t(pieces.size()))]; };
  int placed = 0;
  for (int t = 0; t < n * 12 && placed < n; ++t) {
    const double a = rng.randf() * 2.0 * PI_D;
    // The square root spreads the points evenly over the disc. A draw of 0.25 lands at half the
    // radius, and the inner half of the radius does hold a quarter of the area. Without it the
    // pieces would crowd at the centre.
    const double d = r * std::sqrt(double(rng.randf()));
    const double x = cx + std::cos(a) * d, z = cz + std::sin(a) * d;
    const double y = ground_at(x, z);
    // Ground normal from height differences across 2 m, hence the 2.0 upwards. Flat ground gives
    // (0, 1, 0), and a one-in-one slope gives y of about 0.71, which kind_at uses to tell the
    // surface.
    const Vec3 nv = glm::normalize(v3(ground_at(x - 1, z) - ground_at(x + 1, z), 2.0, ground_at(x, z - 1) - ground_at(x, z + 1)));
    if (wet) {
      // Wet scatter goes by height alone, in the band round the waterline, and ignores the list of
      // kinds. Dry scatter needs both the height and a listed kind.
      if (y < -0.9 || y > 0.7) continue;
    } else if (y < 0.6 || !has_kind(IslandTerrain::kind_at(g, x, z, y, nv.y))) {
      continue;
    }
    if (!pl.is_free(x, z, 1.6)) continue;
    const std::string piece = pick();
    if (starts(piece, "tree")) {
      if (slope_at(x, z) > 36.0) continue;
      // The power favours small trees: a middling draw of 0.5 gives 0.6 + 1.6 * 0.31, about 1.09,
      // well under the midpoint of 1.4. tree_k then scales the whole range.
      const double size = (0.6 + (2.2 - 0.6) * std::pow(double(rng.randf()), 1.7)) * tree_k;
      // Each draw has its own statement because C++ does not fix the order in which arguments are
      // evaluated. Drawing inside the call to put could give different islands from one compiler
      // to another.
      const double yaw = rng.randf() * 360.0;
      const double stretch = rng.randf_range(0.85f, 1.3f);
      const double lean = rng.randf_range(-0.07f, 0.07f);
      pl.put(piece, x, z, yaw, size, -0.15, stretch, lean);
      const int extra = int(rng.randi() % 3u);
      for (int e = 0; e < extra; ++e) {
        const double ox = rng.randf_range(-4.0f, 4.0f) * size;
        const double oz = rng.randf_range(-4.0f, 4.0f) * size;
        // A companion is tested on its own ground, as it may stand several metres from the tree.
        // kind_at is given a level normal here, so steepness is left to the slope limit.
        const double ex = x + ox, ez = z + oz, ey = ground_at(ex, ez);
        if (ey <= BEACH + 0.3 || !has_kind(IslandTerrain::kind_at(g, ex, ez, ey, 1.0)) || !pl.is_free(ex, ez, 1.2) ||
            slope_at(ex, ez) >= 38.0)
          continue;
        const std::string other = pick();
        const double eyaw = rng.randf() * 360.0;
        const double emult = size * rng.randf_range(0.35f, 0.7f);
        const double estretch = rng.randf_range(0.85f, 1.3f);
        const double elean = rng.randf_range(-0.09f, 0.09f);
        pl.put(other, ex, ez, eyaw, emult, -0.15, estretch, elean);
      }
    } else {
      const double yaw = rng.randf() * 360.0;
      const double m = rng.randf_range(mult.x, mult.y);
      pl.put(piece, x, z, yaw, m);
    }
    ++placed;
  }
}

// --- lamps -----------------------------------------------------------------------------------------

double IslandLayout::_road_dist(double x, double z) const {
  // Measured to the centre lines of ramps and paths, not to their edges. Without either it returns
  // infinity, which lamp_spot caps.
  const Vec2 p{float(x), float(z)};
  double best = std::numeric_limits<double>::infinity();
  for (const IslandGround::Ramp& r : g.ramps)
    best = std::min(best, seg_dist(p, Vec2(float(r.ax), float(r.az)), Vec2(float(r.bx), float(r.bz))));
  for (const IslandGround::Path& q : g.paths)
    for (size_t k = 0; k + 1 < q.points.size(); ++k)
      best = std::min(best, seg_dist(p, Vec2(float(q.points[k].x), float(q.points[k].z)),
                                     Vec2(float(q.points[k + 1].x), float(q.points[k + 1].z))));
  return best;
}

bool IslandLayout::_lamp_ok(double x, double z, double road) const {
  for (const BuildingFootprint& f : pl.builds)
    if (f.contains(x, z)) return false;
  // The 5 cm of slack lets a lamp's own starting point pass when the wanted distance was computed
  // from that same point.
  if (mesh_y(x, z) < 0.5 || _road_dist(x, z) < road - 0.05) return false;
  // A square of 0.4 m round the post. Its corners must differ by no more than LAMP_BANK on the
  // drawn ground, and it may overlap a prop's foot by at most 0.01 square metres.
  const std::array<Vec2, 4> sq{Vec2(float(x - 0.2), float(z - 0.2)), Vec2(float(x + 0.2), float(z - 0.2)),
                               Vec2(float(x + 0.2), float(z + 0.2)), Vec2(float(x - 0.2), float(z + 0.2))};
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Vec2& c : sq) {
    const double y = mesh_y(c.x, c.y);
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  if (hi - lo > LAMP_BANK || _run_blocked(sq, {})) return false;
  const std::vector<Vec2> square(sq.begin(), sq.end());
  for (const PlacedPiece& p : pl.placed) {
    if (!p.prop) continue;
    const std::array<Vec2, 4> f = foot_quad(p.piece, p.xf, 0.0);
    if (shared_area(square, std::vector<Vec2>(f.begin(), f.end())) > 0.01) return false;
  }
  return true;
}

// A spot more than 0.3 m above the drawn ground is on a deck and is kept as it is. If the search
// fails, the starting point comes back unchanged, so the caller has to test the result.
Vec2 IslandLayout::lamp_spot(double x, double z) const {
  if (pl.support_y(x, z) - mesh_y(x, z) > 0.3) return Vec2(float(x), float(z));
  // The lamp may not end up nearer to a road than it began, though no more than 2.6 m is asked
  // for. A start 1.4 m away accepts spots from 1.35 m, and one 5 m away from 2.55 m.
  const double road = std::min(_road_dist(x, z), 2.6);
  if (_lamp_ok(x, z, road)) return Vec2(float(x), float(z));
  // Searches outwards in steps of 0.3 m up to 2.4 m, so a near spot wins over a far one. The extra
  // 0.4 radians per ring staggers the spots, so that they don't lie along the same twelve lines.
  for (int ring = 1; ring <= 8; ++ring)
    for (int i = 0; i < 12; ++i) {
      const double a = 2.0 * PI_D * i / 12.0 + 0.4 * ring, d = 0.3 * ring;
      const double cx = x + std::cos(a) * d, cz = z + std::sin(a) * d;
      if (_lamp_ok(cx, cz, road)) return Vec2(float(cx), float(cz));
    }
  return Vec2(float(x), float(z));
}

double IslandLayout::post_y(double x, double z) const {
  if (pl.support_y(x, z) - mesh_y(x, z) > 0.3) return pl.support_y(x, z) - 0.05;
  // On a slope the lowest of the centre and four foot points decides, less 5 cm, so that no corner
  // hangs in the air. With a lowest point of 1.96 m the post starts at 1.91 m.
  double lo = mesh_y(x, z);
  for (auto [dx, dz] : {std::pair{0.15, 0.12}, {-0.15, 0.12}, {0.15, -0.12}, {-0.15, -0.12}})
    lo = std::min(lo, mesh_y(x + dx, z + dz));
  return lo - 0.05;
}

// Returns the reason a lamp cannot stand here, or an empty string when it can. The foot and the
// end of the arm are both tested, because the arm may reach over water or into a house while the
// foot is clear.
std::string IslandLayout::lamp_blocked(double x, double z, double yaw) const {
  const Vec3 arm = Basis::from_axis_angle(Vec3(0, 1, 0), float(yaw)).xform(v3(0, 0, ARM));
  const Vec3 foot = v3(x, ground_at(x, z), z);
  const std::pair<Vec3, double> checks[2] = {{foot, LAMP_DOCK_CLEAR}, {foot + arm, LAMP_DECK_CLEAR}};
  for (const auto& [pt, clear] : checks) {
    const double gy = ground_at(pt.x, pt.z);
    if (gy < LAMP_DRY) return strf("in the sea (ground %.2f m)", gy);
    if (pl.in_dock(pt.x, pt.z, clear)) return "at a dock";
    if (pl.in_building(pt.x, pt.z)) return "in a house";
  }
  const Vec3 lamp = foot + v3(0, POST_H, 0) + arm;
  // Looks for anything overhead with two upright lines, one from the foot and one from just under
  // the hanging lamp, each running 8 m above lamp height. It knows only the boxes added so far, so
  // decks and bridges have to be built before the lamps.
  for (const CollisionBox& b : boxes)
    if (seg_hits_box(foot, foot + v3(0, POST_H + 8.0, 0), b.xf, b.size) ||
        seg_hits_box(lamp - v3(0, 0.6, 0), lamp + v3(0, 8.0, 0), b.xf, b.size))
      return "under a deck / bridge";
  return "";
}

// Carries the segment into the box's own space and narrows the stretch t0 to t1 that lies between
// each pair of faces. With a half size of 1 and a segment from -3 to 3 along x, that stretch is
// 1/3 to 2/3. A segment that starts inside or just touches counts as a hit.
bool IslandLayout::seg_hits_box(const Vec3& a, const Vec3& b, const Transform3D& xf, const Vec3& size, double grow) {
  const Transform3D inv = xf.affine_inverse();
  const Vec3 la = inv.xform(a), lb = inv.xform(b), d = lb - la;
  double t0 = 0.0, t1 = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double h = size[k] / 2.0 + grow, o = la[k], dk = d[k];
    // Running parallel to this pair of faces, the segment is either between them throughout or
    // misses the box. Handling it here avoids dividing by almost zero.
    if (std::fabs(dk) < 1e-9) {
      if (o < -h || o > h) return false;
      continue;
    }
    double ta = (-h - o) / dk, tb = (h - o) / dk;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return false;
  }
  return true;
}

// --- the A-frame tent ------------------------------------------------------------------------------

Transform3D IslandLayout::aframe(double x, double z, double yaw_deg, double mult, double lift) {
  // w is half the width, L the full length. At mult 1.6, m is 1 and the tent is 3 m long, 2.7 m
  // wide and 1.9 m high.
  const double m = mult / 1.6, L = 3.0 * m, w = 1.35 * m, h = 1.9 * m;
  const Basis b = IslandPlacement::yaw_turn(yaw_deg);
  auto at = [&](double lx, double ly, double lz) { return b.xform(v3(lx, ly, lz)); };
  // Takes the lowest support under the centre and the four corners, so that on uneven ground no
  // corner floats. The canvas is then sunk 6 cm further.
  double y = pl.support_y(x, z);
  for (auto [sx, sz] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
    const Vec3 c = at(sx * w, 0, sz * L / 2);
    y = std::min(y, pl.support_y(x + c.x, z + c.z));
  }
  const Vec3 o = v3(x, y + lift - 0.06, z);
  const Color hide = HIDE[size_t(hash_ints(std::llround(x * 10.0), std::llround(z * 10.0)) % 3u)];
  const Color inside = darkened(hide, 0.45f);
  const Vec3 bz = glm::normalize(b.xform(Vec3(0, 0, 1)));
  const Vec3 r0 = o + at(0, h, -L / 2), r1 = o + at(0, h, L / 2);
  for (int s : {-1, 1}) {
    const Vec3 e0 = o + at(s * w, 0, -L / 2), e1 = o + at(s * w, 0, L / 2);
    // Perpendicular to the slope that runs from the foot (s * w, 0) to the ridge (0, h), and
    // pointing outwards. Both layers of canvas use the same corners with opposite normals, light
    // outside and dark inside.
    const Vec3 n = glm::normalize(at(s * h, w, 0));
    for (bool out : {true, false}) {
      add_tri(canvas, r0, r1, e1, out ? n : -n, out ? hide : inside);
      add_tri(canvas, r0, e1, e0, out ? n : -n, out ? hide : inside);
    }
    // A slab 0.1 m thick, with its y axis along the normal. Moving its centre 5 cm inwards puts
    // its outer face on the canvas. At mult 1.6 the slope is about 2.33 m long.
    const Basis side = Basis(glm::cross(n, bz), n, bz).orthonormalized();
    add_box(Transform3D(side, o + at(s * w / 2, h / 2, 0) - n * 0.05f), v3(std::hypot(w, h), 0.1, L));
  }
  {
    const Vec3 a = o + at(-w, 0, -L / 2), c = o + at(w, 0, -L / 2);
    add_tri(canvas, a, c, r0, -bz, hide);
    add_tri(canvas, a, c, r0, bz, inside);
  }
  {
    // The door stands 1 cm in front of the end wall. The four hide triangles leave its outline
    // open, and the last triangle fills it in the door colour.
    const double fz = L / 2 + 0.01;
    const Vec3 fl = o + at(-w, 0, L / 2), fr = o + at(w, 0, L / 2);
    const Vec3 d0 = o + at(-0.42 * w, 0, fz), d1 = o + at(0.42 * w, 0, fz), d2 = o + at(0, 0.62 * h, fz);
    add_tri(canvas, fl, d0, d2, bz, hide);
    add_tri(canvas, fl, d2, r1, bz, hide);
    add_tri(canvas, r1, d2, d1, bz, hide);
    add_tri(canvas, r1, d1, fr, bz, hide);
    add_tri(canvas, d0, d1, d2, bz, DOOR);
  }
  add_box(Transform3D(b, o + at(0, h + 0.03, 0)), v3(0.09, 0.09, L + 0.5), false);
  for (double ez : {-(L / 2 + 0.06), L / 2 + 0.06})
    for (int s : {-1, 1}) {
      // Each pole runs from one foot across to the far side above the ridge, so a pair crosses
      // there. Both ends share the same ez, so the pole is at right angles to bz and the cross
      // product below cannot vanish.
      const Vec3 p = o + at(s * 0.98 * w, -0.1, ez), q = o + at(-s * 0.28, h + 0.35, ez);
      const Vec3 dir = glm::normalize(q - p);
      const Vec3 ax = glm::normalize(glm::cross(bz, dir)), ay = glm::cross(dir, ax);
      add_box(Transform3D(Basis(ax, ay, dir), (p + q) * 0.5f), v3(0.07, 0.07, glm::length(q - p)), false);
    }
  pl.busy.push_back({Vec2(float(x), float(z)), std::max(L, 2 * w) / 2 + 0.6});
  // The returned transform uses the support height itself, without the lift or the 6 cm that the
  // canvas got.
  return Transform3D(b * Basis::from_scale(Vec3(float(IslandPieces::scale_of("tent") * mult))), v3(x, y, z));
}

// --- the digest ------------------------------------------------------------------------------------

uint64_t IslandLayout::digest() const {
  // Xors in a byte at a time and multiplies, with the unsigned product wrapping round. The result
  // depends on order, so reordering a list or these loops changes the digest even when the same
  // things are placed.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void* p, size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < n; ++k) h = (h ^ c[k]) * 1099511628211ull;
  };
  // Positions and sizes count to 1/256 m: a piece that moves shows, while the last bit a debug and an
  // optimised build may round apart in the seating does not.
  auto q = [&](double v) {
    // 1.5 m counts as 384, and 1.501 m rounds to 384 as well, so a shift of a millimetre may not
    // show.
    const int64_t n = int64_t(std::llround(v * 256.0));
    mix(&n, 8);
  };
  auto f = [&](float v) { q(v); };
  auto xf = [&](const Transform3D& t) {
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) f(t.basis.m[c][r]);
    f(t.origin.x);
    f(t.origin.y);
    f(t.origin.z);
  };
  // The closing zero byte is mixed in too, so that the names "ab", "c" and "a", "bc" do not run
  // together into the same bytes.
  auto text = [&](const std::string& s) { mix(s.data(), s.size() + 1); };
  for (const PlacedPiece& p : pl.placed) {
    text(p.piece);
    xf(p.xf);
  }
  for (const CustomPlacement& p : pl.customs) {
    text(p.piece);
    xf(p.xf);
  }
  for (const CrateSpot& c : pl.crates) {
    text(c.piece);
    xf(c.xf);
  }
  for (const PackTreeRow& t : pl.trees) {
    text(t.model);
    xf(t.xf);
  }
  for (const BusyCircle& b : pl.busy) {
    f(b.c.x);
    f(b.c.y);
    q(b.r);
  }
  for (const CollisionBox& b : boxes) {
    xf(b.xf);
    f(b.size.x);
    f(b.size.y);
    f(b.size.z);
  }
  for (const Lamp& l : lamps) {
    f(l.at.x);
    f(l.at.y);
    f(l.at.z);
  }
  for (const Sign& s : signs) xf(s.text);
  for (const Sign& s : post_words) {
    xf(s.text);
    text(s.title);
  }
  for (const WalkwaySpec& w : walkways)
    for (const Vec2& p : w.pts) {
      f(p.x);
      f(p.y);
    }
  for (float c : carve) f(c);
  for (const NpcSpot& n : npc_spots) {
    text(n.id);
    for (double v : {n.x, n.y, n.z}) q(v);
  }
  auto pt = [&](const Vec3& p) {
    f(p.x);
    f(p.y);
    f(p.z);
  };
  for (const Vec3& p : logs.positions) pt(p);
  for (const Vec3& p : wild_spawns) pt(p);
  for (const Vec3& p : bridge) pt(p);
  for (const OrcCamp& c : camps) {
    pt(c.at);
    pt(c.fire);
    for (const Vec3& p : c.spots) pt(p);
    mix(&c.level, sizeof c.level);
  }
  for (const FirePool& p : fire_pools) pt(p.centre);
  // The height rows enter as their own digest, so a change in the ground shows even where no piece
  // has moved.
  const uint64_t heights = hf.digest();
  mix(&heights, 8);
  // The planned palms' rows, their numbers counted as the positions above.
  std::function<void(const Json&)> walk = [&](const Json& v) {
    if (v.is_number()) {
      q(v.get<double>());
    } else if (v.is_string()) {
      text(v.get<std::string>());
    } else if (v.is_array() || v.is_object()) {
      // The opening mark keeps a list and an object with the same contents apart. Object keys are
      // mixed in as well, so renaming a field changes the digest.
      const unsigned char open = v.is_array() ? '[' : '{';
      mix(&open, 1);
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (v.is_object()) text(it.key());
        walk(*it);
      }
    } else {
      text(json_text(v));
    }
  };
  walk(palms);
  return h;
}

}  // namespace vt
