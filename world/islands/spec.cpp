// The spec tables and transforms. Layout arithmetic in double, no contraction (see CMakeLists), so
// every peer grows and moves the rows alike.
#include "world/islands/spec.h"

#include <cmath>
#include <map>
#include <mutex>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/text.h"
#include "game/rules/voyages.h"
#include "world/islands/terrain.h"

namespace vt {

namespace {

// Gives def for a row that is no array or has no column i, so a row may leave out trailing columns
// and still be read by position.
double num_at(const Json& row, size_t i, double def = 0.0) {
  if (!row.is_array() || i >= row.size()) return def;
  return jas_num(row[i], def);
}

// Writes only over a number that is already there and never appends. Scaling column 7 of a
// five-column row therefore leaves five columns, and a column holding a flag keeps its flag.
void set_at(Json& row, size_t i, double v) {
  if (row.is_array() && i < row.size() && jis_number(row[i])) row[i] = v;
}

// Smoothstep: 0 up to e0, 1 from e1 on, with zero slope at both ends so the warp has no crease.
// Needs e0 below e1, since their difference is the divisor.
double smooth(double e0, double e1, double v) {
  double t = std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

Json colour(double r, double g, double b) { return Json::array({r, g, b}); }

// The warp of growth: points within half the radius stay, points beyond 1.05 times it move out by g.
struct Warp {
  // r0 has to be the radius before growth, because the distances handed to k are measured between
  // points that have not moved yet.
  double r0, g;
  double k(double x, double z) const {
    double d = std::sqrt(x * x + z * z);
    // With r0 = 100 and g = 1.42, a point 77.5 m out is halfway between 50 and 105, so t = 0.5,
    // smooth gives 0.5 and the factor is 1.21; it ends up about 93.8 m out.
    return 1.0 + (g - 1.0) * smooth(0.5 * r0, 1.05 * r0, d);
  }
  void at(Json& row, size_t ix, size_t iz) const {
    // Only iz is checked against the row's length, so callers must pass ix below iz. The point
    // moves as a whole or stays put: one column that is no number leaves both alone.
    if (!row.is_array() || iz >= row.size() || !jis_number(row[ix]) || !jis_number(row[iz])) return;
    double x = jas_num(row[ix]), z = jas_num(row[iz]);
    // One factor, taken before either column is written, scales both, so the point slides along
    // its ray from the island's centre and keeps its bearing.
    double kk = k(x, z);
    row[ix] = x * kk;
    row[iz] = z * kk;
  }
  // The same move for records that name their coordinates. One lacking either key is left as it is
  // and gains no new key.
  void key(Json& obj, const char* kx = "x", const char* kz = "z") const {
    if (!obj.is_object() || !obj.contains(kx) || !obj.contains(kz)) return;
    double x = jnum(obj, kx), z = jnum(obj, kz);
    double kk = k(x, z);
    obj[kx] = x * kk;
    obj[kz] = z * kk;
  }
};

// The rows under key, or an empty list of the caller's own when there are none (specs are built on
// any thread, so nothing here is shared).
struct Rows {
  // Points into the spec's own array, so loops edit the spec in place. Replacing or resizing that
  // list during a loop would leave the pointers dangling; null makes begin equal end and the loop
  // runs zero times.
  Json::array_t* list = nullptr;
  Json* begin() const { return list ? list->data() : nullptr; }
  Json* end() const { return list ? list->data() + list->size() : nullptr; }
};
Rows rows(IslandSpec& spec, const char* key) {
  // The contains test comes first because indexing a mutable JSON object with a missing key would
  // insert a null entry.
  if (!spec.is_object() || !spec.contains(key) || !spec[key].is_array()) return {};
  return {spec[key].get_ptr<Json::array_t*>()};
}

void each_point(Json& list, const std::function<void(Json&)>& fn) {
  if (!list.is_array()) return;
  for (auto& p : list)
    if (p.is_array() && p.size() >= 2) fn(p);
}

// Guards dock_cache, which maps an island id to its array of fitted dock rows. Take it around each
// access, since specs may run on several threads.
std::mutex g_dock_mu;
std::map<std::string, Json>& dock_cache() {
  static std::map<std::string, Json> m;
  return m;
}

std::mutex g_edit_mu;
std::map<std::string, bool>& edit_cache() {
  static std::map<std::string, bool> m;
  return m;
}

}  // namespace

// The repeated name is deliberate data for anything that picks by index: it fills two of the three
// slots.
const std::vector<std::string>& Kingdoms::TREES() {
  static const std::vector<std::string> t{"tree_single_B", "tree_single_B", "trees_B_small"};
  return t;
}

const std::vector<std::string>& Kingdoms::ROCKS() {
  static const std::vector<std::string> r{"rock_single_A", "rock_single_B", "rock_single_C", "rock_single_D",
                                          "rock_single_E"};
  return r;
}

// Unlike the other three biomes this one has no ground, grass or trees entry, only a tint for the
// kit's wood.
const BiomeSpec& Kingdoms::TEMPERATE() {
  static const BiomeSpec b = {{"kit", {{"wood", colour(0.88, 0.8, 0.74)}}}};
  return b;
}

// Nested braces whose items are pairs starting with a string become JSON objects, so tex is the
// object that maps grass to sand. Colour channels are not confined to 0 to 1: the roof's blue is
// 1.1.
const BiomeSpec& Kingdoms::WINTER() {
  static const BiomeSpec b = {
      {"ground",
       {{"sand", colour(0.8, 0.87, 0.95)},
        {"grass", colour(0.86, 0.9, 0.97)},
        {"rock", colour(0.6, 0.66, 0.75)},
        {"path", colour(0.6, 0.64, 0.72)}}},
      {"kit", {{"wood", colour(0.8, 0.78, 0.82)}, {"plain", colour(0.75, 0.95, 0.9)}, {"roof", colour(0.9, 0.95, 1.1)}}},
      {"frost", 0.85},
      {"snow", true},
      {"grass", false},
      {"trees", "winter"},
      {"tex", {{"grass", "sand"}}},
      {"grain", Json::array({0.78, 0.34})},
      {"shade", colour(0.56, 0.63, 0.8)},
      {"slope_rock", 0.85}};
  return b;
}

// specs recognises a desert island by comparing its whole biome value with this one, so an island
// carrying an altered copy would miss the desert changes to its wilds.
const BiomeSpec& Kingdoms::DESERT() {
  static const BiomeSpec b = {
      {"ground",
       {{"sand", colour(0.95, 0.82, 0.55)},
        {"grass", colour(0.9, 0.73, 0.42)},
        {"rock", colour(0.72, 0.46, 0.3)},
        {"path", colour(0.86, 0.68, 0.44)}}},
      {"kit",
       {{"wood", colour(0.95, 0.86, 0.72)},
        {"plain", colour(0.8, 0.9, 0.5)},
        {"roof", colour(0.5, 1.1, 1.0)},
        {"stone", colour(1.3, 1.05, 0.7)},
        {"plaster", colour(1.15, 1.0, 0.75)}}},
      {"grass", false},
      {"trees", "desert"}};
  return b;
}

const BiomeSpec& Kingdoms::BONES() {
  static const BiomeSpec b = {
      {"ground",
       {{"sand", colour(0.62, 0.61, 0.58)},
        {"grass", colour(0.5, 0.46, 0.38)},
        {"rock", colour(0.4, 0.39, 0.42)},
        {"path", colour(0.6, 0.57, 0.52)}}},
      {"kit", {{"wood", colour(0.7, 0.68, 0.66)}, {"plain", colour(0.55, 0.45, 0.3)}, {"roof", colour(0.6, 0.55, 0.5)}}},
      {"grass", false},
      {"trees", "bones"}};
  return b;
}

// Title positions are written in the same unspread units as the islands' pos and multiplied here:
// 430 becomes 688 and 830 becomes 1328. List an id under one cluster only, because cluster_of
// stops at the first match.
const std::vector<Kingdoms::Cluster>& Kingdoms::CLUSTERS() {
  static const std::vector<Cluster> c{
      {"temperate",
       {"port_plantain", "mill_meadow", "fort_coconut", "willowmere", "cliffwatch", "hollow_grove"},
       "The Green Isles",
       Vec3(float(430 * SPREAD), 0.0f, float(830 * SPREAD))},
      {"winter",
       {"frostfang", "icebound", "rimeholm", "glacier_gate", "snowcap"},
       "The Frost Reach",
       Vec3(float(-480 * SPREAD), 0.0f, float(-230 * SPREAD))},
      {"desert",
       {"sunstone", "oasis_well", "dune_rest", "scorpion_ruins"},
       "The Sunscorch",
       Vec3(float(880 * SPREAD), 0.0f, float(-880 * SPREAD))},
      {"bones",
       {"bonewreck", "marrow_isle", "grave_reef", "ashen_ribs"},
       "The Boneyard",
       Vec3(float(-800 * SPREAD), 0.0f, float(830 * SPREAD))}};
  return c;
}

std::string Kingdoms::cluster_of(const std::string& id) {
  for (const auto& c : CLUSTERS())
    for (const auto& i : c.ids)
      if (i == id) return c.key;
  // An unknown or empty id counts as temperate, so callers get a valid key in any case.
  return "temperate";
}

// Written out by hand and not derived from specs, so a change to the order in which specs pushes
// its islands has to be repeated here.
const std::vector<std::string>& Kingdoms::ids() {
  static const std::vector<std::string> ids{
      "port_plantain", "mill_meadow", "fort_coconut", "frostfang",   "icebound",       "sunstone",   "bonewreck",
      "willowmere",    "cliffwatch",  "hollow_grove", "rimeholm",    "glacier_gate",   "snowcap",    "oasis_well",
      "dune_rest",     "scorpion_ruins", "marrow_isle", "grave_reef", "ashen_ribs"};
  return ids;
}

Json Kingdoms::v(double x, double z) { return Json::array({x, z}); }

// The half length gets an extra quarter of the width, so the shape reaches past both given points.
// From (0, 0) to (0, 40) with w = 20 the centre is (0, 20), the half width 10 and the half length
// 20 + 5 = 25. Yaw runs from +z towards +x: 0 here, 90 for a tip due +x.
Json Kingdoms::cape(Xz b, Xz t, double w, double low, double hills, double rough) {
  double ux = t.x - b.x, uz = t.z - b.z;
  double len = std::sqrt(ux * ux + uz * uz);
  double yaw = std::atan2(ux, uz) * 180.0 / M_PI;
  return Json::array({(b.x + t.x) * 0.5, (b.z + t.z) * 0.5, w * 0.5, len * 0.5 + w * 0.25, yaw, low, hills, rough});
}

// Laid out like cape up to the yaw, but the half length ends exactly at the two points. Mind the
// order of the last columns: corner sits in 7, a false flag in 8 and dome in 9, although dome
// comes before corner in the parameters.
Json Kingdoms::ridge(Xz b, Xz t, double w, double h, double fall, double dome, double corner) {
  double ux = t.x - b.x, uz = t.z - b.z;
  double len = std::sqrt(ux * ux + uz * uz);
  double yaw = std::atan2(ux, uz) * 180.0 / M_PI;
  return Json::array({(b.x + t.x) * 0.5, (b.z + t.z) * 0.5, w * 0.5, len * 0.5, yaw, h, fall, corner, false, dome});
}

// The lock is held across the file check, so threads asking for the same id do not both go to the
// disk. A "no" is remembered too: a model added while the program runs is not noticed.
bool Kingdoms::has_edit(const std::string& id) {
  std::lock_guard lk(g_edit_mu);
  auto& m = edit_cache();
  auto it = m.find(id);
  if (it != m.end()) return it->second;
  bool has = !id.empty() && Paths::exists(Paths::res(strf(EDIT, id.c_str())));
  m[id] = has;
  return has;
}

std::string Kingdoms::node_name(const std::string& id) {
  std::string out;
  bool up = true;
  for (char c : id) {
    if (c == '_') {
      up = true;
      continue;
    }
    // The cast is needed because toupper is undefined for negative char values. Since up starts
    // true, the first letter is raised like one after an underscore, and a run of underscores acts
    // as one.
    out += up ? char(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

// At pos (100, 0, 0) this gives -90 degrees, which turns local +z to world -x, straight at the
// origin. Spreading pos scales x and z alike and so leaves the angle unchanged.
double Kingdoms::angle_of(const IslandSpec& spec) {
  const Json& p = jget(spec, "pos");
  return std::atan2(-num_at(p, 0), -num_at(p, 2));
}

// Computes in double and narrows to float only at the end. For pos (100, 0, 0) the local point (0,
// 0, 10) lands at x = 90, ten metres nearer the hub; height is simply added.
Vec3 Kingdoms::to_world(const IslandSpec& spec, double x, double y, double z) {
  const Json& p = jget(spec, "pos");
  double a = angle_of(spec), s = std::sin(a), c = std::cos(a);
  // R turns (0, 0, 1) into (sin a, 0, cos a) and (1, 0, 0) into (cos a, 0, -sin a).
  return Vec3(float(num_at(p, 0) + x * c + z * s), float(num_at(p, 1) + y), float(num_at(p, 2) - x * s + z * c));
}

// Stretches the outer island while its middle stays put, section by section because each keeps its
// coordinates in different columns. Not repeatable on one spec: a second call would compound the
// factors and raise the lobes again.
IslandSpec& Kingdoms::grow(IslandSpec& spec, double g) {
  if (!spec.is_object()) return spec;
  // Read before the radius is overwritten two lines below; the warp and the scatter default both
  // need the old value.
  double r0 = jnum(spec, "radius", 0.0);
  Warp w{r0, g};
  spec["radius"] = r0 * g;
  if (spec.contains("ice") && jis_number(spec["ice"])) spec["ice"] = jas_num(spec["ice"]) * g;
  for (auto& row : rows(spec, "lands")) {
    // Taken before the centre moves. With r0 = 100 and g = 1.42, a land 77.5 m out gets 1.21;
    // asked after the move, at about 93.8 m, it would get about 1.37 and be sized too large.
    double kk = w.k(num_at(row, 0), num_at(row, 1));
    w.at(row, 0, 1);
    for (size_t i : {2, 3, 7}) set_at(row, i, num_at(row, i) * kk);
  }
  for (auto& row : rows(spec, "ramps")) {
    w.at(row, 0, 1);
    w.at(row, 3, 4);
  }
  for (auto& row : rows(spec, "coves")) {
    double kk = w.k(num_at(row, 0), num_at(row, 1));
    w.at(row, 0, 1);
    set_at(row, 2, num_at(row, 2) * kk);
  }
  for (auto& row : rows(spec, "inlets")) {
    // The two ends can have different factors, so the width in column 4 uses the one at the
    // midpoint, worked out before either end moves.
    double kk = w.k((num_at(row, 0) + num_at(row, 2)) * 0.5, (num_at(row, 1) + num_at(row, 3)) * 0.5);
    w.at(row, 0, 1);
    w.at(row, 2, 3);
    set_at(row, 4, num_at(row, 4) * kk);
  }
  for (auto& row : rows(spec, "lobes")) {
    double kk = w.k(num_at(row, 0), num_at(row, 1));
    w.at(row, 0, 1);
    set_at(row, 2, num_at(row, 2) * kk);
    set_at(row, 3, num_at(row, 3) * kk);
    // These two columns rise by fixed amounts, wherever the lobe lies. A row with cape's defaults
    // of 3.0 and 1.5 ends with 4.0 and 2.7.
    set_at(row, 5, num_at(row, 5) + 1.0);
    set_at(row, 6, num_at(row, 6) * 1.8);
  }
  for (const char* key : {"lanterns", "docks", "ribs", "yards"})
    for (auto& row : rows(spec, key)) w.at(row, 0, 1);
  for (auto& row : rows(spec, "chests")) {
    w.at(row, 0, 1);
    w.at(row, 2, 3);
  }
  for (auto& row : rows(spec, "pieces")) w.at(row, 1, 2);
  for (auto& npc : rows(spec, "npcs")) w.key(npc);
  for (const char* key : {"walls", "fences"})
    for (auto& wall : rows(spec, key))
      if (wall.is_object() && wall.contains("pts")) each_point(wall["pts"], [&](Json& p) { w.at(p, 0, 1); });
  for (auto& path : rows(spec, "paths"))
    if (path.is_array() && !path.empty()) each_point(path[0], [&](Json& p) { w.at(p, 0, 1); });
  for (auto& sc : rows(spec, "scatter")) {
    if (!sc.is_object() || !sc.contains("x")) continue;
    double kk = w.k(jnum(sc, "x"), jnum(sc, "z"));
    w.key(sc);
    // An entry without its own r gets one here, starting from the island's old radius.
    sc["r"] = jnum(sc, "r", r0) * kk;
  }
  if (spec.contains("wilds") && spec["wilds"].is_object()) {
    Json& wl = spec["wilds"];
    double kk = w.k(jnum(wl, "x"), jnum(wl, "z"));
    w.key(wl);
    wl["r"] = jnum(wl, "r") * kk;
    wl["hills"] = jnum(wl, "hills", 7.0) * 1.6;
    if (wl.contains("camps") && wl["camps"].is_array()) {
      Json camps = Json::array();
      for (const auto& c : wl["camps"]) {
        Json cc = c;
        // Camps take the wilds' single factor instead of the warp at their own coordinates, so
        // their layout is enlarged without being bent.
        set_at(cc, 0, num_at(cc, 0) * kk);
        set_at(cc, 1, num_at(cc, 1) * kk);
        camps.push_back(cc);
      }
      wl["camps"] = camps;
    }
    if (wl.contains("bridge") && wl["bridge"].is_array()) {
      w.at(wl["bridge"], 0, 1);
      w.at(wl["bridge"], 2, 3);
    }
  }
  return spec;
}

// Multiplies positions and footprints by one factor about the island's centre, with no warp, and
// leaves heights and angles alone. Sections not named here, such as wilds, ribs and yards, keep
// their values, so specs applies it before the wilds get their defaults.
IslandSpec& Kingdoms::shrink(IslandSpec& spec, double f) {
  if (!spec.is_object()) return spec;
  auto scale = [&](Json& row, std::initializer_list<size_t> idx) {
    for (size_t i : idx) set_at(row, i, num_at(row, i) * f);
  };
  spec["radius"] = jnum(spec, "radius") * f;
  for (auto& row : rows(spec, "lands")) scale(row, {0, 1, 2, 3, 7});
  for (auto& row : rows(spec, "ramps")) scale(row, {0, 1, 3, 4});
  for (auto& row : rows(spec, "coves")) scale(row, {0, 1, 2});
  for (const char* key : {"lanterns", "docks"})
    for (auto& row : rows(spec, key)) scale(row, {0, 1});
  for (auto& row : rows(spec, "pieces")) scale(row, {1, 2});
  for (auto& row : rows(spec, "chests")) scale(row, {0, 1, 2, 3});
  for (const char* key : {"walls", "fences"})
    for (auto& wall : rows(spec, key))
      if (wall.is_object() && wall.contains("pts")) each_point(wall["pts"], [&](Json& p) { scale(p, {0, 1}); });
  for (auto& path : rows(spec, "paths"))
    if (path.is_array() && !path.empty()) each_point(path[0], [&](Json& p) { scale(p, {0, 1}); });
  for (auto& sc : rows(spec, "scatter"))
    if (sc.is_object())
      for (const char* k : {"x", "z", "r"})
        if (sc.contains(k)) sc[k] = jnum(sc, k) * f;
  for (auto& npc : rows(spec, "npcs"))
    if (npc.is_object())
      for (const char* k : {"x", "z"})
        if (npc.contains(k)) npc[k] = jnum(npc, k) * f;
  for (auto& row : rows(spec, "lobes")) scale(row, {0, 1, 2, 3});
  for (auto& row : rows(spec, "inlets")) scale(row, {0, 1, 2, 3, 4});
  return spec;
}

// The next call of specs then fits every dock afresh. The edited-model cache is separate and
// stays.
void Kingdoms::forget_docks() {
  std::lock_guard lk(g_dock_mu);
  dock_cache().clear();
}

namespace {

// Drops the people and quests of closed voyages; one naming a voyage the table lacks stays.
void filter_voyages(IslandSpec& spec) {
  if (spec.contains("npcs") && spec["npcs"].is_array()) {
    Json kept = Json::array();
    for (const auto& n : spec["npcs"]) {
      std::string voyage = jstr(n, "voyage");
      // People without a voyage are kept, and order is preserved because the list is rebuilt front
      // to back.
      if (!voyage.empty() && Voyages::gate_of(voyage).kind == Voyages::Gate::Kind::CLOSED) continue;
      kept.push_back(n);
    }
    spec["npcs"] = kept;
  }
  if (spec.contains("quests") && spec["quests"].is_array()) {
    Json kept = Json::array();
    for (const auto& q : spec["quests"]) {
      if (jstr(q, "kind") == "voyage") {
        VoyageSpec v = Voyages::find(jstr(q, "what"));
        if (!v.empty() && Voyages::closed(v)) continue;
      }
      kept.push_back(q);
    }
    spec["quests"] = kept;
  }
}

// Works on the top level only: a key that is present wins whole, even when its value is null or a
// partial object.
void merge_missing(Json& into, const Json& from) {
  for (auto it = from.begin(); it != from.end(); ++it)
    if (!into.contains(it.key())) into[it.key()] = it.value();
}

Json strs(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// Rows near a moved dock follow it: ramps starting there move their start inland of the new root,
// pieces, lanterns and people move with it.
void follow_docks(IslandSpec& spec, const Json& before) {
  const Json& after = jget(spec, "docks");
  if (!before.is_array() || !after.is_array()) return;
  // Old and new docks are paired by index, so the fitted list must keep the order of the authored
  // one.
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    double ox = num_at(before[i], 0), oz = num_at(before[i], 1);
    double mx = num_at(after[i], 0) - ox, mz = num_at(after[i], 1) - oz;
    if (std::sqrt(mx * mx + mz * mz) < 1.0) continue;
    double yaw = num_at(before[i], 2) * M_PI / 180.0;
    // Fourteen metres against the old dock's facing. With yaw 0 and a dock moved from (0, 50) to
    // (0, 60), a ramp starting at (0, 52) gets z = 52 + 10 - 14 = 48; its far end in columns 3 and
    // 4 stays.
    double ix = -std::sin(yaw) * Kingdoms::LANDING, iz = -std::cos(yaw) * Kingdoms::LANDING;
    auto near = [&](double x, double z) {
      double dx = x - ox, dz = z - oz;
      return std::sqrt(dx * dx + dz * dz) <= Kingdoms::LANDING;
    };
    for (auto& r : rows(spec, "ramps"))
      if (near(num_at(r, 0), num_at(r, 1))) {
        set_at(r, 0, num_at(r, 0) + mx + ix);
        set_at(r, 1, num_at(r, 1) + mz + iz);
      }
    for (auto& p : rows(spec, "pieces"))
      if (near(num_at(p, 1), num_at(p, 2))) {
        set_at(p, 1, num_at(p, 1) + mx);
        set_at(p, 2, num_at(p, 2) + mz);
      }
    for (auto& l : rows(spec, "lanterns"))
      if (near(num_at(l, 0), num_at(l, 1))) {
        set_at(l, 0, num_at(l, 0) + mx);
        set_at(l, 1, num_at(l, 1) + mz);
      }
    for (auto& n : rows(spec, "npcs"))
      if (n.is_object() && near(jnum(n, "x"), jnum(n, "z"))) {
        n["x"] = jnum(n, "x") + mx;
        n["z"] = jnum(n, "z") + mz;
      }
  }
}

}  // namespace

// Order matters: closed voyages go first, then pos is spread, the wilds get defaults, the island
// grows, the docks are fitted to the grown ground, and last the rows beside them follow.
std::vector<IslandSpec> Kingdoms::specs() {
  std::vector<IslandSpec> out;
  out.reserve(COUNT);
  out.push_back(port_plantain());
  {
    IslandSpec s = mill_meadow();
    out.push_back(shrink(s, 0.8));
  }
  {
    IslandSpec s = fort_coconut();
    out.push_back(shrink(s, 0.9));
  }
  out.push_back(frostfang());
  out.push_back(icebound());
  out.push_back(sunstone());
  out.push_back(bonewreck());
  for (auto& s : settlements()) out.push_back(std::move(s));

  for (auto& spec : out) filter_voyages(spec);
  for (auto& spec : out) {
    std::string id = jstr(spec, "id");
    if (spec.contains("pos") && spec["pos"].is_array() && spec["pos"].size() == 3) {
      // Only x and z are spread; the height in column 1 stays as authored.
      spec["pos"][0] = num_at(spec["pos"], 0) * SPREAD;
      spec["pos"][2] = num_at(spec["pos"], 2) * SPREAD;
    }
    if (!spec.contains("wilds") || !spec["wilds"].is_object()) spec["wilds"] = Json::object();
    // Merged before growth so the defaults grow too: hills of 7.0 become 11.2 on an island that is
    // grown.
    merge_missing(spec["wilds"], Json{{"sx", 1.0},
                                      {"sz", 1.0},
                                      {"low", 3.2},
                                      {"rough", 0.8},
                                      {"hills", 7.0},
                                      {"trees", strs(TREES())},
                                      {"n_trees", 26},
                                      {"n_rocks", 16}});
    bool edited = has_edit(id);
    // An island with an edited model is never grown, so its rows keep their authored scale.
    // Elsewhere a number under "grow" replaces the default 1.42.
    if (!edited) grow(spec, jis_number(jget(spec, "grow")) ? jas_num(spec["grow"]) : GROW);
    if (jget(spec, "biome") == DESERT()) {
      Json& w = spec["wilds"];
      w["trees"] = Json::array({"trees_B_small"});
      w["tree_k"] = 0.55;
      w["n_trees"] = 12;
      w["spires"] = 8;
      w["ruin"] = true;
      w["palms"] = 6;
    }
    // Null stands for "not cached yet"; an island without docks caches an empty array, which is
    // not null.
    Json fitted;
    {
      std::lock_guard lk(g_dock_mu);
      auto it = dock_cache().find(id);
      if (it != dock_cache().end()) fitted = it->second;
    }
    if (fitted.is_null()) {
      fitted = Json::array();
      // Fitting runs outside the lock, so two threads may both fit an island on first use; emplace
      // then keeps the first result. If fit_dock is still empty the unfitted rows are cached and
      // stay until forget_docks, so install the fitter before the first call.
      for (const auto& d : jget(spec, "docks").is_array() ? spec["docks"] : Json::array())
        fitted.push_back(edited || !fit_dock ? d : fit_dock(spec, d));
      std::lock_guard lk(g_dock_mu);
      dock_cache().emplace(id, fitted);
    }
    // A copy, because the next line overwrites the rows it is compared with.
    Json before = jget(spec, "docks");
    spec["docks"] = fitted;
    if (spec.contains("grow") || !edited) follow_docks(spec, before);
  }
  return out;
}

}  // namespace vt
