/*
 * Turns a seed and a chunk count into a full pyramid plan: a winding path of cells, loops and
 * wings added to it, then the contents of each room and hallway. generate() runs the stages in a
 * fixed order, because later ones read the links, depths and sizes left by earlier ones, and the
 * path, the extensions and the rooms draw in turn from one generator. Hallways and foes take
 * separate generators from sub_seed(). Heights are whole centimetres while space is being claimed
 * and metres on the chunks. The remaining queries work on a finished layout, and digest()
 * condenses it to one number for comparison.
 */
#include "world/pyramid/pyramid_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "engine/core/log.h"

namespace vt::pyramid {

namespace detail {
void shape_hallway(PyramidLayout& L, LayoutChunk& c);
}

namespace {

// Wall thickness, door width and door height in metres.
constexpr float WT = 0.8f, DW = 3.0f, DH = 3.6f;
// shape_room() picks from this table by index, so reordering it changes the tasks that a given
// seed produces.
const char* TASK_KINDS[3] = {"plate", "lever", "vase"};

using Cell = std::pair<int, int>;
using Span = std::pair<int, int>;  // low, high in centimetres
using Occupancy = std::map<Cell, std::vector<Span>>;

double real(Rng& g) { return static_cast<double>(g.randf()); }
double real_range(Rng& g, double lo, double hi) { return lo + (hi - lo) * real(g); }
int irange(Rng& g, int lo, int hi) { return static_cast<int>(g.randi_range(lo, hi)); }

float dist2(Vec3 a, Vec3 b) {
  float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

// Must agree with the kinds generate() hands out later, because space is claimed by the answer
// given here.
std::string path_kind(int i, int count) {
  if (i == 0 || i == count - 1 || i % PyramidLayout::BEAT == 0) return "room";
  return "hallway";
}

// Height range a chunk takes up, floor and ceiling slabs included. A hallway covers both its end
// floors, plus a pit below the lower and a ledge above the higher: one falling from 300 to 0 is
// measured down from 0 and up from 300.
Span span_of(const std::string& kind, int y, int rise) {
  if (kind != "hallway") return {y - PyramidLayout::SLAB_CM, y + PyramidLayout::TALL_CM + PyramidLayout::SLAB_CM};
  return {std::min(y, y + rise) - PyramidLayout::SLAB_CM - PyramidLayout::PIT_CM,
          std::max(y, y + rise) + PyramidLayout::HALL_CEIL_CM + PyramidLayout::LEDGE_CM + PyramidLayout::SLAB_CM};
}

// Chunks may share a cell at different heights, as long as STACK_GAP_CM lies between their spans;
// a gap of exactly that size is enough.
bool fits(const Occupancy& occ, Cell c, Span s) {
  auto it = occ.find(c);
  if (it == occ.end()) return true;
  for (const Span& o : it->second) {
    bool below = s.second <= o.first - PyramidLayout::STACK_GAP_CM;
    bool above = s.first >= o.second + PyramidLayout::STACK_GAP_CM;
    if (!below && !above) return false;
  }
  return true;
}
void claim(Occupancy& occ, Cell c, Span s) { occ[c].push_back(s); }
// Drops the newest span of the cell, so claims must be undone in reverse order, as the
// backtracking in grow3() does.
void unclaim(Occupancy& occ, Cell c) {
  auto it = occ.find(c);
  if (it == occ.end()) return;
  it->second.pop_back();
  if (it->second.empty()) occ.erase(it);
}

Cell add(Cell c, Vec2i s) { return {c.first + s.x, c.second + s.y}; }

// The three lists run in parallel, one entry per path chunk, and occ holds the same chunks' spans;
// push and pop them together.
struct Growth {
  std::vector<Cell> cells;
  std::vector<int> floors, rises;  // centimetres
  Occupancy occ;
};

// Extends the path one chunk at a time and backtracks when stuck. It needs the first cell in place
// and already claimed; on failure p is left as it came in.
bool grow3(Growth& p, int count, Rng& g, int64_t budget) {
  int n = static_cast<int>(p.cells.size());
  if (n >= count) return true;
  if (budget > 20000) return false;
  std::vector<int> sides{0, 1, 2, 3};
  shuffle(sides, g);
  std::string kind = path_kind(n, count);
  // The next floor is where the previous chunk ends, so a climb inside a hallway carries over to
  // everything after it.
  int y = p.floors[n - 1] + p.rises[n - 1];
  std::vector<int> rises{0};
  if (kind == "hallway") {
    // Sets which climb is tried first: up in 45 % of cases, down in 15 % and level in the rest.
    // The other two follow as fallbacks.
    double r = real(g);
    if (r < 0.45) rises = {PyramidLayout::CLIMB_CM, 0, -PyramidLayout::CLIMB_CM};
    else if (r < 0.6) rises = {-PyramidLayout::CLIMB_CM, 0, PyramidLayout::CLIMB_CM};
    else rises = {0, PyramidLayout::CLIMB_CM, -PyramidLayout::CLIMB_CM};
    // No floor below one climb down.
    if (y < 0) rises.erase(std::remove(rises.begin(), rises.end(), -PyramidLayout::CLIMB_CM), rises.end());
  }
  Cell last = p.cells[n - 1];
  for (int d : sides) {
    Vec2i st = step_of(d);
    Cell cand = add(last, st);
    // Nothing is built at positive z, which keeps the ground before the entrance on side 2 of the
    // first cell free.
    if (cand.second > 0) continue;
    if (n >= 3) {
      Cell a = p.cells[n - 1], b = p.cells[n - 2], c = p.cells[n - 3];
      // Refuses a third step in the same direction: after (0, 0), (0, -1), (0, -2) the path may
      // not go on to (0, -3).
      if (a.first - b.first == st.x && a.second - b.second == st.y && b.first - c.first == st.x &&
          b.second - c.second == st.y)
        continue;
    }
    for (int rise : rises) {
      Span s = span_of(kind, y, rise);
      if (!fits(p.occ, cand, s)) continue;
      p.cells.push_back(cand);
      p.floors.push_back(y);
      p.rises.push_back(rise);
      claim(p.occ, cand, s);
      if (grow3(p, count, g, budget + 1 + n)) return true;
      unclaim(p.occ, cand);
      p.cells.pop_back();
      p.floors.pop_back();
      p.rises.pop_back();
    }
  }
  return false;
}

// Fallback without climbs. Everything lies on one level, so a cell can be used only once and no
// spans are needed while searching.
bool grow_flat(std::vector<Cell>& cells, int count, Rng& g, int64_t budget) {
  int n = static_cast<int>(cells.size());
  if (n >= count) return true;
  if (budget > 20000) return false;
  std::vector<int> sides{0, 1, 2, 3};
  shuffle(sides, g);
  Cell last = cells[n - 1];
  for (int d : sides) {
    Vec2i st = step_of(d);
    Cell cand = add(last, st);
    if (cand.second > 0) continue;
    if (std::find(cells.begin(), cells.end(), cand) != cells.end()) continue;
    if (n >= 3) {
      Cell a = cells[n - 1], b = cells[n - 2], c = cells[n - 3];
      if (a.first - b.first == st.x && a.second - b.second == st.y && b.first - c.first == st.x &&
          b.second - c.second == st.y)
        continue;
    }
    cells.push_back(cand);
    if (grow_flat(cells, count, g, budget + 1 + n)) return true;
    cells.pop_back();
  }
  return false;
}

// Stores the connection on both chunks, each under the side it sees: side 1 of a is side 3 of b.
void link(std::vector<LayoutChunk>& ch, int a, int b, int d) {
  ch[a].links.emplace_back(d, b);
  ch[b].links.emplace_back(opposite(d), a);
}

int cm_of(double y) { return static_cast<int>(std::lround(y * 100.0)); }

// Breadth-first search from chunk 0. depth becomes the least number of links to the start and from
// the side that leads back there. Values are reset first, so it can run again after links are
// added. The outside (-1) and a missing link (-2) are both skipped as negative.
void depths(std::vector<LayoutChunk>& ch) {
  for (auto& c : ch) {
    c.depth = 0;
    c.from = -1;
  }
  std::vector<bool> seen(ch.size(), false);
  std::vector<int> queue{0};
  seen[0] = true;
  for (size_t q = 0; q < queue.size(); ++q) {
    const LayoutChunk& c = ch[queue[q]];
    for (int d = 0; d < 4; ++d) {
      int o = c.link(d);
      if (o < 0 || seen[o]) continue;
      seen[o] = true;
      ch[o].depth = c.depth + 1;
      ch[o].from = opposite(d);
      queue.push_back(o);
    }
  }
}

// The index equals the position in the list. Adding may move the list in memory, so callers hold
// indices and not references across this call. A far of -1 makes shape_hallway() treat the chunk
// as level.
int add_chunk(std::vector<LayoutChunk>& ch, Cell cell, int y_cm, const std::string& kind) {
  LayoutChunk c;
  c.i = static_cast<int>(ch.size());
  c.cell = {cell.first, cell.second};
  c.y = y_cm / 100.0;
  c.kind = kind;
  c.far = -1;
  ch.push_back(c);
  return c.i;
}

void extend(std::vector<LayoutChunk>& ch, Occupancy& occ, Rng& g, int count) {
  std::vector<int> cand;
  // Socket rooms get no extra links, so their kinds must be set before this runs.
  for (const auto& c : ch)
    if (!c.hallway() && c.socket_kind.empty()) cand.push_back(c.i);
  int loops = 0;
  auto cell_of = [&](int i) { return Cell{ch[i].cell.x, ch[i].cell.y}; };
  // Loop hallways across one empty cell.
  for (size_t ai = 0; ai < cand.size(); ++ai)
    for (size_t bi = ai + 1; bi < cand.size(); ++bi) {
      int a = cand[ai], b = cand[bi];
      if (loops >= PyramidLayout::MAX_LOOPS || std::abs(cm_of(ch[a].y) - cm_of(ch[b].y)) > 1) continue;
      for (int d = 0; d < 4; ++d) {
        Vec2i st = step_of(d);
        // b must lie exactly two cells away in a straight line; the hallway goes in the cell
        // between. At most one direction can match, which is why the failed checks below end the
        // loop.
        if (add(add(cell_of(a), st), st) != cell_of(b)) continue;
        if (ch[a].has_link(d) || ch[b].has_link(opposite(d))) break;
        Cell m = add(cell_of(a), st);
        int ya = cm_of(ch[a].y);
        Span s = span_of("hallway", ya, 0);
        if (m.second > 0 || !fits(occ, m, s)) break;
        // One in five possible loops is left out. The draw comes after the other checks, so
        // changing those shifts every later draw.
        if (real(g) > 0.8) break;
        claim(occ, m, s);
        int h = add_chunk(ch, m, ya, "hallway");
        link(ch, a, h, d);
        link(ch, h, b, d);
        ++loops;
        break;
      }
    }
  // Loop doors between neighbouring rooms.
  for (size_t ai = 0; ai < cand.size(); ++ai)
    for (size_t bi = ai + 1; bi < cand.size(); ++bi) {
      int a = cand[ai], b = cand[bi];
      if (loops >= PyramidLayout::MAX_LOOPS || std::abs(cm_of(ch[a].y) - cm_of(ch[b].y)) > 1) continue;
      for (int d = 0; d < 4; ++d) {
        if (add(cell_of(a), step_of(d)) != cell_of(b)) continue;
        if (ch[a].has_link(d) || ch[b].has_link(opposite(d))) continue;
        link(ch, a, b, d);
        ++loops;
        break;
      }
    }
  // Wings: a hallway and a room off a candidate room.
  shuffle(cand, g);
  int wings = 0;
  for (int a : cand) {
    // At most one wing per room, and none off the path's last room.
    if (wings >= PyramidLayout::MAX_WINGS || a == count - 1) continue;
    std::vector<int> sides{0, 1, 2, 3};
    shuffle(sides, g);
    int ya = cm_of(ch[a].y);
    for (int d : sides) {
      if (ch[a].has_link(d)) continue;
      Cell c1 = add(cell_of(a), step_of(d)), c2 = add(c1, step_of(d));
      if (c1.second > 0 || c2.second > 0) continue;
      Span s1 = span_of("hallway", ya, 0), s2 = span_of("room", ya, 0);
      // Both cells must be free before either is claimed, so no hallway is left without its room.
      if (!fits(occ, c1, s1) || !fits(occ, c2, s2)) continue;
      claim(occ, c1, s1);
      claim(occ, c2, s2);
      int h = add_chunk(ch, c1, ya, "hallway");
      int r = add_chunk(ch, c2, ya, "room");
      link(ch, a, h, d);
      link(ch, h, r, d);
      ch[h].wing = ch[r].wing = true;
      ++wings;
      break;
    }
  }
}

std::vector<int> closed_sides(const LayoutChunk& c) {
  std::vector<int> out;
  for (int d = 0; d < 4; ++d)
    if (!c.has_link(d)) out.push_back(d);
  return out;
}

// Reads the tasks, chest side and gates, so shape_room() has to fill those first. The size is
// added afterwards, once the room's height is final.
SocketSpec make_socket(const LayoutChunk& c, const std::string& kind, const std::vector<int>& closed, Rng& g,
                       int64_t seed) {
  SocketSpec s;
  s.kind = kind;
  float h = PyramidLayout::SOCKET_AREA / 2.0f;
  s.area = {-h, -h, h, h};
  s.cue = Vec3(0.0f);
  s.fallback = c.slots.tasks[1];
  s.seed = seed;
  if (kind == "beam") {
    // The beam starts on the chest wall, or on the side after the entry when every wall has a
    // link.
    int ew = closed.empty() ? (c.from + 1) % 4 : c.slots.chest_side;
    Vec3 n = normal_of(ew), t = tangent_of(ew);
    s.emitter.origin = n * (c.half_depth(ew) - 0.02f) + t * (c.half_length(ew) / 2.0f);
    s.emitter.origin.y = 1.4f;
    s.emitter.forward = -n;
    // The receiver sits above the first gate, 1.1 m over the door's top edge, or on the emitter's
    // wall when there is no gate.
    int rs = c.slots.lifts.empty() ? ew : c.slots.lifts[0];
    Vec3 rn = normal_of(rs);
    s.receiver.origin = rn * (c.half_depth(rs) - 0.02f);
    s.receiver.origin.y = DH + 1.1f;
    s.receiver.forward = -rn;
    // A 4 x 4 grid of mirror spots, 1.75 m apart and centred on the room.
    const float grid[4] = {-2.625f, -0.875f, 0.875f, 2.625f};
    for (float x : grid)
      for (float z : grid) s.mirrors.emplace_back(x, 0.0f, z);
  } else if (kind == "blocks") {
    // These draws only advance the main generator; the spots stay on the record.
    while (s.blocks.size() < 4) {
      int x = irange(g, -3, 3), z = irange(g, -3, 3);
      if (x == 0 && z == 0) continue;
      bool ok = true;
      for (Vec2i b : s.blocks)
        if ((b.x - x) * (b.x - x) + (b.y - z) * (b.y - z) < 4) ok = false;
      if (ok) s.blocks.emplace_back(x, z);
    }
  }
  return s;
}

// The steps build on each other and share g with all other rooms, so adding, removing or moving a
// draw changes the rest of this room and the rooms after it.
void shape_room(PyramidLayout& L, LayoutChunk& c, Rng& g) {
  Slots& sl = c.slots;
  // 1. Size.
  if (c.i == 0) {
    c.kind = "hall";
    c.size = {14.0f, 9.0f, 14.0f};
  } else if (c.i == L.exit_i) {
    c.kind = "vault";
    c.size = {16.0f, 9.0f, 16.0f};
  } else if (!c.socket_kind.empty()) {
    float h = static_cast<float>(real_range(g, 8.0, 9.0));
    c.size = {PyramidLayout::CHAMBER_W, h, PyramidLayout::CHAMBER_W};
  } else {
    float x = PyramidLayout::ROOM_W[irange(g, 0, 2)];
    // Step 13 replaces this height, but the draw must stay or the ones after it would shift.
    float h = static_cast<float>(real_range(g, 7.0, 9.0));
    float z = PyramidLayout::ROOM_W[irange(g, 0, 2)];
    c.size = {x, h, z};
  }
  // 2. Anchors.
  for (auto [d, o] : c.links) c.anchors.emplace_back(d, normal_of(d) * (PyramidLayout::CELL / 2.0f));
  // 3. Tasks and pillars on the two diagonals.
  float hx = c.size.x / 2.0f, hz = c.size.z / 2.0f;
  std::vector<int> closed = closed_sides(c);
  // Entries 0 and 1 form one diagonal, 2 and 3 the other. A flip of 0 or 2 gives one to the tasks
  // and leaves the other for the pillars, so they never meet.
  Vec3 q[4] = {{-hx / 2, 0, -hz / 2}, {hx / 2, 0, hz / 2}, {hx / 2, 0, -hz / 2}, {-hx / 2, 0, hz / 2}};
  int flip = 2 * irange(g, 0, 1);
  sl.tasks = {q[flip], q[flip + 1]};
  if (std::min(c.size.x, c.size.z) >= 12.0f && c.socket_kind.empty()) sl.pillars = {q[2 - flip], q[3 - flip]};
  // 4. Hidden alcove behind the wall with the most room behind it.
  sl.hidden = -1;
  sl.hidden_depth = 0.0f;
  for (int d : closed) {
    // Space left in the cell behind the wall: a 12 m room leaves 10 - (6 + 0.8) = 3.2 m. On a tie
    // the lower side number wins.
    float behind = PyramidLayout::CELL / 2.0f - (c.half_depth(d) + WT);
    if (sl.hidden < 0 || behind > sl.hidden_depth) {
      sl.hidden = d;
      sl.hidden_depth = behind;
    }
  }
  // 5. Chest side.
  sl.chest_side = 0;
  if (!closed.empty()) {
    // The last closed side other than the hidden one is taken. With just one closed side the chest
    // shares it with the alcove; with none it goes to side 0.
    sl.chest_side = sl.hidden;
    for (int d : closed)
      if (d != sl.hidden) sl.chest_side = d;
  }
  // 6. Gates and the vault's way out.
  for (auto [d, o] : c.links)
    if (d != c.from && o >= 0) sl.lifts.push_back(d);
  sl.way_out = -1;
  if (c.kind == "vault") {
    for (int d : closed)
      if (d != sl.hidden && d != sl.chest_side) {
        sl.way_out = d;
        sl.lifts.push_back(d);
        break;
      }
  }
  // 7. Vase walls.
  std::vector<int> walls;
  for (int d : closed)
    if (d != sl.way_out) walls.push_back(d);
  // 8. Wall lights.
  for (int d = 0; d < 4; ++d) {
    float hl = c.half_length(d), hd = c.half_depth(d);
    bool plain = !c.has_link(d) && d != sl.way_out;
    // On a plain wall the light hangs halfway to the corner; beside an opening it is centred on
    // the remaining wall. For a half length of 6 m that is 3 m or 3.75 m from the middle.
    float off = plain ? hl / 2.0f : (hl + DW / 2.0f) / 2.0f;
    Mount m;
    m.origin = normal_of(d) * (hd - 0.02f) - tangent_of(d) * off;
    m.origin.y = 2.4f;
    m.forward = -normal_of(d);
    sl.lights.push_back(m);
  }
  // 9. Vases.
  int nv = irange(g, 2, 3);
  for (int k = 0; k < nv; ++k) {
    int d = walls.empty() ? k % 4 : walls[static_cast<size_t>(k) % walls.size()];
    float hl = c.half_length(d), hd = c.half_depth(d);
    // Without a free wall the vase goes 2.4 m from a corner, clear of the opening: a half length
    // of 6 m gives 0.6, so 3.6 m from the middle.
    float frac = walls.empty() ? 1.0f - 2.4f / hl : static_cast<float>(real_range(g, 0.25, 0.55));
    float sign = (k % 2 == 0) ? 1.0f : -1.0f;
    Vec3 n = normal_of(d), t = tangent_of(d);
    Vec3 v = n * (hd - 0.6f) + t * (hl * frac * sign);
    for (size_t e = 0; e < sl.vases.size(); ++e)
      if (dist2(v, sl.vases[e]) < 0.64f) v = sl.vases[e] - t * (sign * 0.9f);
    sl.vases.push_back(v);
  }
  // 10. Chest.
  {
    int d = sl.chest_side;
    Vec3 n = normal_of(d), t = tangent_of(d);
    sl.chest = n * (c.half_depth(d) - 1.2f);
    // Moves the chest sideways so it does not stand before the alcove.
    if (d == sl.hidden) sl.chest += t * (PyramidLayout::HIDE_W / 2.0f + 1.0f);
    if (c.has_link(d)) {
      // The tasks sit in opposite quarters, so one of them is on this wall's half. The chest goes
      // to the other side of the opening from it.
      Vec3 task = glm::dot(sl.tasks[0], n) > 0.0f ? sl.tasks[0] : sl.tasks[1];
      float tt = glm::dot(task, t);
      float dir = tt > 0.01f ? -1.0f : 1.0f;
      sl.chest += t * (dir * (DW / 2.0f + 0.9f));
    }
  }
  // 11. Corner kit and task kinds.
  sl.corner_kit = irange(g, 0, 2);
  // b is never 0, so the two kinds differ: a = 2 and b = 2 give entries 2 and 1.
  int a = irange(g, 0, 2), b = irange(g, 1, 2);
  sl.task_kinds = {TASK_KINDS[a], TASK_KINDS[(a + b) % 3]};
  // 12. Socket.
  if (!c.socket_kind.empty()) {
    // The socket takes the place of the second task, whose spot make_socket() keeps as the
    // fallback.
    sl.task_kinds[1] = "socket";
    sl.socket = make_socket(c, c.socket_kind, closed, g, L.seed_);
  }
  // 13. Every room is tall.
  c.size.y = tiers::TALL;
  if (sl.socket) sl.socket->size = c.size;
  // 14. Keeper spot in the hall.
  if (c.kind == "hall")
    sl.keeper = normal_of(2) * (c.size.z / 2.0f - 1.1f) + tangent_of(2) * PyramidLayout::KEEPER_OFF;
  // 15. Tiers.
  sl.tiers = tiers::plan(c, L.seed_);
}

// Locks the way on from the last chamber before the exit and puts the key where it can be reached
// first. If any condition fails it returns before writing, and the layout has no locked gate from
// here.
void place_key(PyramidLayout& L, int count) {
  auto& ch = L.chunks;
  int door = -1;
  for (int i = count - 2; i >= 1; --i)
    if (ch[i].kind == "chamber") {
      door = i;
      break;
    }
  if (door < 0) return;
  int side = -1;
  for (auto [d, o] : ch[door].links)
    if (o == door + 1) side = d;
  const auto& lifts = ch[door].slots.lifts;
  // Only a gated side can be locked. If the shortest way from the start enters by that side, it
  // has no gate.
  if (side < 0 || std::find(lifts.begin(), lifts.end(), side) == lifts.end()) return;
  int at = -1;
  // The first wing room is preferred; failing that, the first chamber without a socket that comes
  // earlier on the path than the door.
  for (const auto& c : ch)
    if (c.wing && !c.hallway() && c.kind != "vault") {
      at = c.i;
      break;
    }
  if (at < 0)
    for (const auto& c : ch)
      if (c.kind == "chamber" && c.socket_kind.empty() && c.i < door) {
        at = c.i;
        break;
      }
  if (at < 0) return;
  L.key = {at, Vec3(0.0f), door, side};
  ch[door].slots.lock = side;
  ch[at].slots.key = Vec3(0.0f);
}

// Places foes for the largest crew at once and marks each with the crew size it appears from. Its
// own generator keeps the draws apart from the rooms.
std::vector<FoeSlot> make_foes(const PyramidLayout& L, const LayoutChunk& c) {
  std::vector<FoeSlot> out;
  if (c.depth == 0 || c.hallway()) return out;
  bool socket = c.slots.socket.has_value();
  Rng g(sub_seed(L.seed_, c.i, "foes"));
  int n = L.solo_foes(c);
  // Level grows by one every two links: depth 1 gives 1, depth 3 gives 2, and from depth 5 it
  // stays 3.
  int base = c.kind == "vault" ? 3 : std::clamp(1 + (c.depth - 1) / 2, 1, 3);
  const Slots& sl = c.slots;
  std::vector<Vec3> keep;
  for (Vec3 p : sl.tasks) keep.push_back(p);
  for (Vec3 p : sl.pillars) keep.push_back(p);
  keep.push_back(sl.chest);
  if (sl.key) keep.push_back(*sl.key);
  if (sl.tiers)
    for (const auto& b : sl.tiers->stair) keep.push_back(b.at);
  std::vector<int> doors;
  for (auto [d, o] : c.links) doors.push_back(d);
  if (sl.way_out >= 0) doors.push_back(sl.way_out);
  std::vector<std::pair<Vec3, float>> mouths;
  for (int d : doors) {
    keep.push_back(normal_of(d) * (c.half_depth(d) - 0.6f));
    // Doorways get a wider berth than furniture, with a separate radius on the side players come
    // from.
    mouths.emplace_back(normal_of(d) * c.half_depth(d),
                        d == c.from ? PyramidLayout::FROM_CLEAR : PyramidLayout::DOOR_CLEAR);
  }
  // The grid of candidates in whole millimetres: 0.7 m steps from one metre inside the walls.
  std::vector<Vec3> cands;
  // Half the floor less one metre, in millimetres: 12 m gives 5000. Whole numbers keep the loop
  // free of float drift.
  int lim_x = static_cast<int>(std::lround((c.size.x - 2.0f) * 500.0f));
  int lim_z = static_cast<int>(std::lround((c.size.z - 2.0f) * 500.0f));
  for (int xm = -lim_x; xm <= lim_x; xm += 700)
    for (int zm = -lim_z; zm <= lim_z; zm += 700) {
      Vec3 p(xm / 1000.0f, 0.0f, zm / 1000.0f);
      // Leaves the middle 8 x 8 m free for the socket.
      if (socket && std::abs(xm) < 4000 && std::abs(zm) < 4000) continue;
      bool ok = true;
      for (Vec3 k : keep)
        if (dist2(p, k) <= 4.0f) ok = false;
      for (auto [m, clear] : mouths)
        if (dist2(p, m) <= clear * clear) ok = false;
      if (ok) cands.push_back(p);
    }
  shuffle(cands, g);
  // The solo count plus CREW_FOES for each further crew member, within the overall cap.
  int total = std::min(n + PyramidLayout::CREW_FOES * (PyramidLayout::CREW_MAX - 1), PyramidLayout::FOES_MAX);
  for (int k = 0; k < total; ++k) {
    // Takes the first shuffled spot more than 1.4 m from the foes already placed. When none is
    // left the room simply gets fewer.
    for (Vec3 p : cands) {
      bool ok = true;
      for (const auto& f : out)
        if (dist2(p, f.at) <= 1.96f) ok = false;
      if (!ok) continue;
      // Levels alternate between base and one less, but never under 1. The first n foes are there
      // for a crew of 1; with n = 3, foes 3 and 4 need a crew of 2 and foes 5 and 6 a crew of 3.
      out.push_back({p, std::max(1, base - (k % 2)), k < n ? 1 : 2 + (k - n) / 2});
      break;
    }
  }
  return out;
}

}  // namespace

// Sides run 0 = -z, 1 = +x, 2 = +z, 3 = -x, with z held in the vector's y. Any integer is wrapped
// into range, so -1 means 3.
Vec2i step_of(int d) {
  static const Vec2i S[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  return S[((d % 4) + 4) % 4];
}
Vec3 normal_of(int d) {
  Vec2i s = step_of(d);
  return {static_cast<float>(s.x), 0.0f, static_cast<float>(s.y)};
}
// Direction along the wall, a quarter turn from the normal: side 0 gives +x, side 1 gives +z.
Vec3 tangent_of(int d) {
  Vec2i s = step_of(d);
  return {static_cast<float>(-s.y), 0.0f, static_cast<float>(s.x)};
}

bool LayoutChunk::has_link(int d) const {
  for (auto [s, o] : links)
    if (s == d) return true;
  return false;
}
// Returns the neighbour's index, -1 for the outside, or -2 when the side has no link; has_link()
// is true for the outside as well.
int LayoutChunk::link(int d) const {
  for (auto [s, o] : links)
    if (s == d) return o;
  return -2;
}
// Distance from the centre to wall d; half_length() is half of that wall's own width. Even sides
// face along z, so the two swap x and z.
float LayoutChunk::half_depth(int d) const { return (d % 2 == 0 ? size.z : size.x) / 2.0f; }
float LayoutChunk::half_length(int d) const { return (d % 2 == 0 ? size.x : size.z) / 2.0f; }

// The word keeps streams apart for one chunk, so "hallway" and "foes" draw different numbers from
// the same seed and index.
uint32_t sub_seed(int64_t seed, int64_t index, const char* word) {
  uint32_t h = hash_ints(seed, index);
  return hash_mix(h, hash_text(word));
}

PyramidLayout PyramidLayout::generate(int64_t seed, int count) {
  PyramidLayout L;
  if (count < 2) {
    log_warn("PyramidLayout: " + std::to_string(count) + " chunks is too few, using " + std::to_string(CHUNKS));
    count = CHUNKS;
  }
  L.seed_ = seed;
  Rng g(static_cast<uint64_t>(seed));
  Growth p;
  p.cells = {{0, 0}};
  p.floors = {0};
  p.rises = {0};
  claim(p.occ, {0, 0}, span_of("room", 0, 0));
  if (!grow3(p, count, g, 0)) {
    std::vector<Cell> cells{{0, 0}};
    // If even the flat search fails, the layout is returned before valid is set.
    if (!grow_flat(cells, count, g, 0)) {
      log_error("PyramidLayout: no path of " + std::to_string(count) + " cells");
      return L;
    }
    p.cells = cells;
    p.floors.assign(cells.size(), 0);
    p.rises.assign(cells.size(), 0);
    // The start cell is still claimed from the first attempt. Clearing avoids a double claim, and
    // the claims are rebuilt because extend() checks against them.
    p.occ.clear();
    for (size_t k = 0; k < cells.size(); ++k)
      claim(p.occ, cells[k], span_of(path_kind(static_cast<int>(k), count), 0, 0));
  }
  for (size_t k = 0; k < p.cells.size(); ++k) {
    LayoutChunk c;
    c.i = static_cast<int>(k);
    c.cell = {p.cells[k].first, p.cells[k].second};
    c.y = p.floors[k] / 100.0;
    c.rise = p.rises[k] / 100.0;
    L.chunks.push_back(c);
  }
  for (int k = 1; k < count; ++k) {
    Vec2i st = L.chunks[k].cell - L.chunks[k - 1].cell;
    for (int d = 0; d < 4; ++d)
      if (step_of(d) == st) {
        link(L.chunks, k - 1, k, d);
        // far is the side towards the next path chunk, the end at which a hallway's rise is
        // reached.
        L.chunks[k - 1].far = d;
      }
  }
  // The entrance: a link on side 2 that leads to no chunk.
  L.chunks[0].links.emplace_back(2, -1);
  depths(L.chunks);
  int chamber = 0;
  for (int i = 0; i < count; ++i) {
    auto& c = L.chunks[i];
    if (i == 0 || i == count - 1) c.kind = "room";
    else if (i % BEAT == 0) {
      c.kind = "chamber";
      // The first chamber stays plain, the second gets the beam and the third the blocks; later
      // ones are plain again.
      if (chamber == 1) c.socket_kind = "beam";
      if (chamber == 2) c.socket_kind = "blocks";
      ++chamber;
    } else c.kind = "hallway";
  }
  extend(L.chunks, p.occ, g, count);
  // Loops can shorten the way to a room and wings have no depth yet, so this must run before
  // shaping, which relies on from.
  depths(L.chunks);
  L.exit_i = count - 1;
  for (auto& c : L.chunks) {
    if (c.hallway()) detail::shape_hallway(L, c);
    else shape_room(L, c, g);
  }
  // The key comes before the foes, because make_foes() keeps its spot clear.
  place_key(L, count);
  for (auto& c : L.chunks) c.slots.foes = make_foes(L, c);
  L.valid = true;
  return L;
}

// Solo count by distance from the start: depth 1 gives 3, depth 3 gives 4, and from depth 9 it
// stays 6. The vault has a fixed 7.
int PyramidLayout::solo_foes(const LayoutChunk& c) const {
  if (c.depth == 0) return 0;
  if (c.kind == "vault") return 7;
  if (c.hallway()) return 0;
  return std::clamp(3 + c.depth / 3, 3, 6);
}

int PyramidLayout::foes_for(const LayoutChunk& c, int crew) const {
  int n = 0;
  for (const auto& f : c.slots.foes)
    if (f.crew <= crew) ++n;
  return n;
}

// l is local to the chunk and r the walker's radius, added to each obstacle. Pillars count as
// squares of 0.55 m half width. Hallways always answer false; their floor is described by the
// grids.
bool PyramidLayout::walkable(int i, Vec3 l, float r) const {
  if (i < 0 || i >= static_cast<int>(chunks.size())) return false;
  const LayoutChunk& c = chunks[i];
  if (c.hallway()) return false;
  if (std::abs(l.x) > c.size.x / 2.0f - r || std::abs(l.z) > c.size.z / 2.0f - r) return false;
  for (Vec3 p : c.slots.pillars)
    if (std::abs(l.x - p.x) < 0.55f + r && std::abs(l.z - p.z) < 0.55f + r) return false;
  return clear_of_stair(c, l, r);
}

bool PyramidLayout::clear_of_stair(const LayoutChunk& c, Vec3 l, float r) {
  if (!c.slots.tiers) return true;
  for (const auto& b : c.slots.tiers->stair)
    if (std::abs(l.x - b.at.x) < tiers::STEP_W / 2.0f + r && std::abs(l.z - b.at.z) < tiers::STEP_W / 2.0f + r)
      return false;
  return true;
}

namespace {
// Running hash that mixes in one byte at a time, so the order of the calls matters as much as the
// values.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void byte(uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  }
  void i(int64_t v) {
    // Every integer is fed as 8 bytes, lowest first, so the result does not depend on the
    // machine's byte order.
    for (int k = 0; k < 8; ++k) byte(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k)));
  }
  void f(float v) {
    // Negating a normal can leave -0, which equals 0 but has other bits; without this, equal
    // layouts could hash differently.
    if (v == 0.0f) v = 0.0f;  // one zero
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    i(bits);
  }
  void v(Vec3 p) {
    f(p.x);
    f(p.y);
    f(p.z);
  }
  void s(const std::string& t) {
    // The length goes first, so "ab" then "c" differs from "a" then "bc".
    i(static_cast<int64_t>(t.size()));
    for (char ch : t) byte(static_cast<uint8_t>(ch));
  }
  void m(const Mount& mt) {
    v(mt.origin);
    v(mt.forward);
  }
};
}  // namespace

// The order of fields is part of the result: adding, dropping or moving one changes the value for
// every seed. Floats enter by their exact bits, so the smallest difference in a position shows.
uint64_t PyramidLayout::digest() const {
  Digest d;
  d.i(seed_);
  d.i(exit_i);
  d.i(key.at);
  d.i(key.door);
  d.i(key.side);
  for (const auto& c : chunks) {
    d.i(c.i);
    d.i(c.cell.x);
    d.i(c.cell.y);
    for (auto [s, o] : c.links) {
      d.i(s);
      d.i(o);
    }
    d.i(c.from);
    d.i(c.depth);
    d.s(c.kind);
    d.v(c.size);
    for (auto [s, a] : c.anchors) {
      d.i(s);
      d.v(a);
    }
    // Heights go in as whole centimetres, so float noise in them does not count.
    d.i(cm_of(c.y));
    d.i(cm_of(c.rise));
    d.i(c.far);
    d.s(c.socket_kind);
    d.i(c.wing);
    const Slots& sl = c.slots;
    for (Vec3 p : sl.tasks) d.v(p);
    for (Vec3 p : sl.pillars) d.v(p);
    d.v(sl.chest);
    d.i(sl.chest_side);
    d.i(sl.hidden);
    d.f(sl.hidden_depth);
    for (int s : sl.lifts) d.i(s);
    d.i(sl.way_out);
    for (const auto& l : sl.lights) d.m(l);
    for (Vec3 p : sl.vases) d.v(p);
    d.i(sl.corner_kit);
    for (const auto& k : sl.task_kinds) d.s(k);
    if (sl.socket) {
      d.s(sl.socket->kind);
      d.m(sl.socket->emitter);
      d.m(sl.socket->receiver);
      for (Vec2i b : sl.socket->blocks) {
        d.i(b.x);
        d.i(b.y);
      }
      d.v(sl.socket->fallback);
    }
    if (sl.keeper) d.v(*sl.keeper);
    if (sl.tiers) {
      const TiersPlan& t = *sl.tiers;
      for (const auto& b : t.stair) {
        d.v(b.at);
        d.f(b.height);
      }
      for (const auto& s : t.t1) {
        d.i(s.side);
        d.f(s.from);
        d.f(s.to);
      }
      d.f(t.beam_x);
      for (const auto& l : t.ledges) {
        d.i(l.side);
        d.f(l.from);
        d.f(l.to);
        d.f(l.depth);
      }
      d.v(t.secret);
      d.i(t.secret_side);
      d.v(t.pilaster);
      for (const auto& m : t.torches) d.m(m);
    }
    d.i(sl.lock);
    for (const auto& f : sl.foes) {
      d.v(f.at);
      d.i(f.level);
      d.i(f.crew);
    }
    for (Vec2i r : sl.route) {
      d.i(r.x);
      d.i(r.y);
    }
    for (float l : sl.levels) d.f(l);
    for (const auto& ft : sl.feats) d.s(ft);
    for (const auto& nk : sl.nooks) {
      d.i(nk.j);
      d.i(nk.d);
      d.s(nk.kind);
    }
    for (auto [a, b] : sl.windows) {
      d.i(a);
      d.i(b);
    }
    for (const auto& cs : sl.chests) {
      d.v(cs.at);
      d.i(cs.side);
    }
    // The filled rectangles stand in for the hallway's raster, which is not hashed tile by tile.
    for (const auto& r : sl.map) {
      d.f(r.x0);
      d.f(r.z0);
      d.f(r.x1);
      d.f(r.z1);
    }
  }
  return d.h;
}

}  // namespace vt::pyramid
