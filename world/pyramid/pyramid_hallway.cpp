// A hallway inside its 20 m cell: a winding route over 5 x 5 macro cells of 4 m with steps,
// ledges, gaps, nooks, a cranny, windows and lights, and its raster onto 0.5 m tiles.
#include <algorithm>
#include <cmath>
#include <set>

#include "world/pyramid/pyramid_layout.h"

namespace vt::pyramid {

namespace {

// Width and height of the opening cut at each linked side, in metres. pyramid_layout.cpp holds its
// own DW and DH for the room side, so change both pairs together.
constexpr float DW = 3.0f, DH = 3.6f;
using L = PyramidLayout;

// The middle macro cell of side d: side 0 gives (2, 0), side 1 gives (4, 2). Two different sides
// are always 4 steps apart, so a route between them has an odd number of cells and at least five.
Vec2i edge_macro(int d) { return Vec2i(2, 2) + step_of(d) * 2; }
// Centre in the chunk's local metres, with the chunk's middle at zero: index 0 gives -8, 2 gives 0
// and 4 gives 8.
Vec3 macro_centre(Vec2i m) {
  return {-10.0f + 4.0f * (static_cast<float>(m.x) + 0.5f), 0.0f, -10.0f + 4.0f * (static_cast<float>(m.y) + 0.5f)};
}
bool on_grid(Vec2i m) { return m.x >= 0 && m.x <= 4 && m.y >= 0 && m.y <= 4; }
int manhattan(Vec2i a, Vec2i b) { return std::abs(a.x - b.x) + std::abs(a.y - b.y); }
bool on_route(const std::vector<Vec2i>& r, Vec2i m) { return std::find(r.begin(), r.end(), m) != r.end(); }

// Depth-first random walk that never revisits a cell. want counts cells, both ends included, and 0
// accepts any length. Reaching the goal at the wrong length fails that branch. Each push is popped
// on failure, so the caller gets its route back unchanged; tries is shared by the whole recursion,
// so once it passes 4000 the search unwinds quickly.
bool wind(std::vector<Vec2i>& route, Vec2i goal, int want, Rng& g, int& tries) {
  int len = static_cast<int>(route.size());
  // One cell of slack is what lets an even want succeed, since routes are odd: 8 is met by 7 or 9.
  if (route.back() == goal) return want == 0 || std::abs(len - want) <= 1;
  if (++tries > 4000) return false;
  std::vector<int> sides{0, 1, 2, 3};
  shuffle(sides, g);
  for (int d : sides) {
    Vec2i next = route.back() + step_of(d);
    if (!on_grid(next) || on_route(route, next)) continue;
    // Prunes cells from which even the shortest way on is too long. With want 9 and 5 cells so
    // far, a next cell 4 steps from the goal gives 10 and stays; one 5 steps away gives 11 and is
    // dropped.
    if (want > 0 && len + 1 + manhattan(next, goal) > want + 1) continue;
    route.push_back(next);
    if (wind(route, goal, want, g, tries)) return true;
    route.pop_back();
  }
  return false;
}

// Rectangle from a0 to a1 metres along dir, reaching w to each side, so w is half the width. dir
// must be a unit step along x or z; taking the min and max of the corners keeps the rectangle
// ordered when dir is negative.
Rect strip(Vec3 o, Vec3 dir, float a0, float a1, float w) {
  Vec3 s = Vec3(-dir.z, 0.0f, dir.x) * w;
  Vec3 p[4] = {o + dir * a0 + s, o + dir * a0 - s, o + dir * a1 + s, o + dir * a1 - s};
  Rect r{p[0].x, p[0].z, p[0].x, p[0].z};
  for (const Vec3& q : p) {
    r.x0 = std::min(r.x0, q.x);
    r.z0 = std::min(r.z0, q.z);
    r.x1 = std::max(r.x1, q.x);
    r.z1 = std::max(r.z1, q.z);
  }
  return r;
}

// Tiles of a rectangle whose edges lie on the 0.5 m grid.
template <typename F>
void tiles(const Rect& r, F&& f) {
  // Rounding absorbs float error on the grid lines. The upper bounds are exclusive, so touching
  // rectangles share no tile: -1.5 to 1.5 gives tiles 17 to 22.
  int tx0 = static_cast<int>(std::lround((r.x0 + 10.0f) / L::SUB));
  int tx1 = static_cast<int>(std::lround((r.x1 + 10.0f) / L::SUB));
  int tz0 = static_cast<int>(std::lround((r.z0 + 10.0f) / L::SUB));
  int tz1 = static_cast<int>(std::lround((r.z1 + 10.0f) / L::SUB));
  for (int tx = std::max(tx0, 0); tx < std::min(tx1, L::GN); ++tx)
    for (int tz = std::max(tz0, 0); tz < std::min(tz1, L::GN); ++tz) f(tx * L::GN + tz);
}

// Overwrites whatever the tiles held, so the later of two overlapping fills wins. With on_map
// false the tiles change but the rectangle stays out of the map list.
void fill(HallGrid& g, const Rect& r, float floor, float ceil, bool on_map = true) {
  tiles(r, [&](int t) { g.open[t] = {floor, ceil}; });
  if (on_map) g.rects.push_back(r);
}

}  // namespace

namespace detail {

// Needs from, far, rise and the links to be final. It draws from a generator of its own, so a
// change in the number of draws here leaves the rooms untouched.
void shape_hallway(PyramidLayout& layout, LayoutChunk& c) {
  Rng g(sub_seed(layout.seed_, c.i, "hallway"));
  Slots& sl = c.slots;
  int entry = c.from, exit = -1;
  for (auto [d, o] : c.links)
    if (d != entry) exit = d;
  bool sloped = std::abs(c.rise) > 0.01 && c.far >= 0;
  int rise_cm = static_cast<int>(std::lround(c.rise * 100.0));
  for (auto [d, o] : c.links) {
    Vec3 a = normal_of(d) * 10.0f;
    if (sloped && d == c.far) a.y = static_cast<float>(c.rise);
    c.anchors.emplace_back(d, a);
  }
  // Levels run from entry to exit, but rise is measured towards far. When the entry is the far
  // side the route starts at the rise and ends at 0; otherwise it starts at 0 and ends at the
  // rise.
  int y0 = (sloped && c.far == entry) ? rise_cm : 0;
  int y1 = sloped ? rise_cm - y0 : 0;
  c.size = {3.0f, 4.0f, 3.0f};
  // Route.
  Vec2i goal = edge_macro(exit);
  int want = static_cast<int>(g.randi_range(L::HALL_LEN_MIN, L::HALL_LEN_MAX));
  int tries = 0;
  std::vector<Vec2i> route{edge_macro(entry)};
  // If no route of the wanted length turns up, any length will do; tries must restart or the
  // second search would stop at once.
  if (!wind(route, goal, want, g, tries)) {
    route = {edge_macro(entry)};
    tries = 0;
    wind(route, goal, 0, g, tries);
  }
  int n = static_cast<int>(route.size());
  std::vector<int> levels(static_cast<size_t>(n), 0);  // centimetres
  // feats[s] describes the stretch between cells s and s + 1, hence one entry fewer than levels.
  std::vector<std::string> feats(static_cast<size_t>(std::max(n - 1, 0)), "flat");
  if (sloped) {
    int k = static_cast<int>(std::lround(std::abs(c.rise) / L::RISE));
    std::vector<int> segs;
    // Keeps the first and last stretch flat beside the doors, unless that leaves too few places
    // for the k flights. With 7 cells that means stretches 1 to 4, or else 0 to 5.
    for (int s = 1; s <= n - 3; ++s) segs.push_back(s);
    if (static_cast<int>(segs.size()) < k) {
      segs.clear();
      for (int s = 0; s <= n - 2; ++s) segs.push_back(s);
    }
    shuffle(segs, g);
    std::set<int> kept(segs.begin(), segs.begin() + std::min<size_t>(segs.size(), static_cast<size_t>(k)));
    int lvl = y0;
    levels[0] = lvl;
    for (int s = 0; s < n - 1; ++s) {
      if (kept.count(s)) {
        feats[static_cast<size_t>(s)] = "steps";
        lvl += (y1 > lvl ? 1 : -1) * L::RISE_CM;
      }
      levels[static_cast<size_t>(s + 1)] = lvl;
    }
  } else if (n >= 5) {
    // A level hallway gets one raised or sunk stretch. With a negative sign, up is the way down
    // into it. The stretch has a single height, so a ledge paired with steps uses the step height.
    std::string up = g.randf() < 0.55f ? "ledge" : "steps";
    std::string dn = g.randf() < 0.55f ? "ledge" : "steps";
    int sign = g.randf() < 0.7f ? 1 : -1;
    int h = sign * ((up == "ledge" && dn == "ledge") ? L::LEDGE_CM : L::RISE_CM);
    // Both changes stay off the first and last stretch, so the doors remain at level 0. With 9
    // cells t_up is 1 or 2 and t_dn lies between t_up + 2 and 6.
    int t_up = static_cast<int>(g.randi_range(1, std::max(1, (n - 2) / 2 - 1)));
    int t_dn = static_cast<int>(g.randi_range(std::min(t_up + 2, n - 3), n - 3));
    feats[static_cast<size_t>(t_up)] = up;
    feats[static_cast<size_t>(t_dn)] = dn;
    for (int j = t_up + 1; j <= t_dn; ++j) levels[static_cast<size_t>(j)] = h;
    // Gaps go only where both ends share a level, because hall_grid() measures the pit from the
    // first cell alone.
    if (t_dn - t_up >= 2 && g.randf() < 0.85f)
      feats[static_cast<size_t>(g.randi_range(t_up + 1, t_dn - 1))] = "gap";
    if (t_dn + 1 <= n - 3 && g.randf() < 0.5f) feats[static_cast<size_t>(g.randi_range(t_dn + 1, n - 3))] = "gap";
  }
  auto level_m = [&](int j) { return static_cast<float>(levels[static_cast<size_t>(j)]) / 100.0f; };
  // Nooks off the route; the first may be a cranny holding a chest.
  std::vector<std::pair<int, int>> cands;
  for (int j = 1; j <= n - 2; ++j)
    for (int d = 0; d < 4; ++d) {
      Vec2i m = route[static_cast<size_t>(j)] + step_of(d);
      if (on_grid(m) && !on_route(route, m)) cands.emplace_back(j, d);
    }
  shuffle(cands, g);
  std::vector<Vec2i> taken;
  for (auto [j, d] : cands) {
    Vec2i m = route[static_cast<size_t>(j)] + step_of(d);
    // Two route cells can border the same free cell; taken stops two nooks from being dug into it.
    if (sl.nooks.size() >= 3 || on_route(taken, m)) continue;
    taken.push_back(m);
    bool cranny = sl.nooks.empty() && g.randf() < 0.9f;
    sl.nooks.push_back({j, d, cranny ? "cranny" : "nook"});
    Vec3 o = macro_centre(route[static_cast<size_t>(j)]);
    o.y = level_m(j);
    Vec3 dv = normal_of(d), t(-dv.z, 0.0f, dv.x);
    if (cranny) sl.chests.push_back({o + dv * 5.05f, d});
    else {
      sl.vases.push_back(o + dv * 4.45f + t * 0.5f);
      sl.vases.push_back(o + dv * 4.45f - t * 0.5f);
    }
  }
  // Windows into the hallway's own other bends.
  std::vector<std::pair<int, int>> wins;
  // Cells that touch on the grid but do not follow each other on the route have a wall between
  // them that a window can pierce.
  for (int j = 0; j < n; ++j)
    for (int k = j + 2; k < n; ++k)
      if (manhattan(route[static_cast<size_t>(j)], route[static_cast<size_t>(k)]) == 1) wins.emplace_back(j, k);
  shuffle(wins, g);
  if (wins.size() > 2) wins.resize(2);
  sl.windows = wins;
  // Lights near a fifth, the half and four fifths of the route (rounded on integers).
  for (int num : {2, 5, 8}) {
    // Rounds num tenths of n - 1 without floats: with 9 cells the targets are 2, 4 and 6.
    int target = (2 * num * (n - 1) + 10) / 20;
    int best = -1;
    std::optional<Mount> win;
    for (int j = std::max(1, target - 1); j <= std::min(n - 2, target + 1); ++j) {
      Vec2i rc = route[static_cast<size_t>(j)];
      Vec3 centre = macro_centre(rc);
      bool crowded = false;
      for (const Mount& m : sl.lights) {
        float dx = m.origin.x - centre.x, dz = m.origin.z - centre.z;
        if (dx * dx + dz * dz < 4.5f * 4.5f) crowded = true;
      }
      for (int d = 0; d < 4; ++d) {
        // A side with a route cell behind it may be an opening or a window, so no light hangs
        // there.
        if (on_route(route, rc + step_of(d))) continue;
        bool nook = false;
        for (const auto& nk : sl.nooks)
          if (nk.j == j && nk.d == d) nook = true;
        if (nook) continue;
        bool inner = rc.x >= 1 && rc.x <= 3 && rc.y >= 1 && rc.y <= 3;
        // An inner cell beside the target scores 2 and beats a rim cell on it, which scores 0. A
        // rim cell beside it scores -2 and never passes the starting -1, so a target can end up
        // without a light.
        int score = (inner ? 4 : 0) - 2 * std::abs(j - target);
        if (score > best && !crowded) {
          best = score;
          Mount m;
          m.origin = centre + normal_of(d) * 1.48f;
          m.origin.y = level_m(j) + 2.4f;
          m.forward = -normal_of(d);
          win = m;
        }
      }
    }
    if (win) sl.lights.push_back(*win);
  }
  sl.route = route;
  for (int j = 0; j < n; ++j) sl.levels.push_back(level_m(j));
  sl.feats = feats;
  // hall_grid() reads the route, levels, feats, nooks and windows back from the slots, so they
  // must all be stored by now.
  HallGrid grid = PyramidLayout::hall_grid(c);
  sl.map = grid.rects;
  layout.grids[c.i] = std::move(grid);
}

}  // namespace detail

// Rasters a shaped hallway from its slots alone. Cells are filled first and stretches after them,
// since a gap has to overwrite part of a cell.
HallGrid PyramidLayout::hall_grid(const LayoutChunk& c) {
  HallGrid g;
  const Slots& sl = c.slots;
  int n = static_cast<int>(sl.route.size());
  if (n == 0) return g;
  std::vector<float> ceil(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    // The ceiling clears the highest floor among the cell and its route neighbours, so headroom is
    // kept while climbing into the next cell.
    float hi = sl.levels[static_cast<size_t>(j)];
    hi = std::max(hi, sl.levels[static_cast<size_t>(std::max(j - 1, 0))]);
    hi = std::max(hi, sl.levels[static_cast<size_t>(std::min(j + 1, n - 1))]);
    ceil[static_cast<size_t>(j)] = hi + HALL_CEIL;
  }
  for (int j = 0; j < n; ++j) {
    Vec3 o = macro_centre(sl.route[static_cast<size_t>(j)]);
    fill(g, {o.x - 1.5f, o.z - 1.5f, o.x + 1.5f, o.z + 1.5f}, sl.levels[static_cast<size_t>(j)],
         ceil[static_cast<size_t>(j)]);
  }
  for (auto [d, o] : c.links) {
    float fy = d == c.far ? static_cast<float>(c.rise) : 0.0f;
    fill(g, strip(macro_centre(edge_macro(d)), normal_of(d), 1.5f, 2.0f, DW / 2.0f), fy, fy + DH);
  }
  for (int t = 0; t + 1 < n; ++t) {
    Vec3 a = macro_centre(sl.route[static_cast<size_t>(t)]);
    Vec2i st = sl.route[static_cast<size_t>(t + 1)] - sl.route[static_cast<size_t>(t)];
    Vec3 dir(static_cast<float>(st.x), 0.0f, static_cast<float>(st.y));
    float l0 = sl.levels[static_cast<size_t>(t)], l1 = sl.levels[static_cast<size_t>(t + 1)];
    float top = std::max(ceil[static_cast<size_t>(t)], ceil[static_cast<size_t>(t + 1)]);
    const std::string& f = sl.feats[static_cast<size_t>(t)];
    if (f == "steps") {
      // Two treads at a third and two thirds of the climb; the next cell's floor makes the third
      // riser. From 0 to 0.9 m they lie at 0.3 and 0.6.
      fill(g, strip(a, dir, 1.5f, 2.0f, 1.5f), l0 + (l1 - l0) / 3.0f, top);
      fill(g, strip(a, dir, 2.0f, 2.5f, 1.5f), l0 + 2.0f * (l1 - l0) / 3.0f, top);
    } else if (f == "ledge") {
      fill(g, strip(a, dir, 1.5f, 2.0f, 1.5f), l0, top);
      fill(g, strip(a, dir, 2.0f, 2.5f, 1.5f), l1, top);
    } else if (f == "gap") {
      // The pit is 1.5 m long: the 1 m between the cells and the first half metre of the next one.
      fill(g, strip(a, dir, 1.5f, 3.0f, 1.5f), l0 - PIT, top, false);
    } else {
      fill(g, strip(a, dir, 1.5f, 2.5f, 1.5f), l0, top);
    }
  }
  for (const HallNook& nk : sl.nooks) {
    Vec3 o = macro_centre(sl.route[static_cast<size_t>(nk.j)]);
    float lv = sl.levels[static_cast<size_t>(nk.j)];
    Vec3 dir = normal_of(nk.d);
    if (nk.kind == "cranny") {
      fill(g, strip(o, dir, 1.5f, 2.5f, 1.0f), lv, lv + CRAWL);
      fill(g, strip(o, dir, 2.5f, 5.5f, 1.0f), lv, lv + NOOK_CEIL);
    } else {
      fill(g, strip(o, dir, 1.5f, 5.0f, 1.0f), lv, lv + NOOK_CEIL);
    }
  }
  for (auto [j, k] : sl.windows) {
    Vec3 o = macro_centre(sl.route[static_cast<size_t>(j)]);
    Vec2i st = sl.route[static_cast<size_t>(k)] - sl.route[static_cast<size_t>(j)];
    Vec3 dir(static_cast<float>(st.x), 0.0f, static_cast<float>(st.y));
    float sill = std::max(sl.levels[static_cast<size_t>(j)], sl.levels[static_cast<size_t>(k)]) + WINDOW_SILL;
    // Windows go in their own table and leave open alone, so the tile does not become floor. The
    // sill is measured from the higher of the two floors.
    tiles(strip(o, dir, 1.5f, 2.5f, 1.0f), [&](int t) { g.window[t] = {sill, sill + WINDOW_H}; });
  }
  return g;
}

}  // namespace vt::pyramid
