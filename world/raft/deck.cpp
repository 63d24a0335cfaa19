/*
 * Turns a boat's collision shapes into a grid of walkable cells in the boat's own frame, and
 * answers where to stand and how to walk there. DeckNav::of() keeps one grid per boat and has
 * scan() build it with rays dropped through the cell centres. Most queries take points in the
 * boat's frame, while aboard() converts a world point first. next_step() goes straight when it can
 * and otherwise descends a distance field, which field() builds and caches per target cell.
 */
#include "world/raft/deck.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "engine/core/node3d.h"
#include "engine/math/geometry.h"
#include "engine/physics/area_3d.h"
#include "engine/physics/collision_object_3d.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "world/raft/raft.h"

namespace vt {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// The box the grid was scanned from stays beside it, since a changed box is what makes of() scan
// again.
struct Stored {
  AABB deck;
  std::unique_ptr<DeckNav> nav;
};
std::map<ObjectId, Stored>& stored() {
  static std::map<ObjectId, Stored> s;
  return s;
}

AABB deck_of(Node3D* boat) {
  if (auto* r = dynamic_cast<Raft*>(boat)) return r->deck_box();
  return AABB(Vec3(-1.2f, -0.2f, -0.6f), Vec3(2.4f, 0.3f, 1.2f));
}

bool same_box(const AABB& a, const AABB& b) {
  return glm::length(a.position - b.position) < 1e-4f && glm::length(a.size - b.size) < 1e-4f;
}

// The node's transform in the boat's frame.
Transform3D in_boat(const Node* n, const Node* boat) {
  // Parents multiply from the left, up to but not including the boat, so the boat's own motion
  // never enters the grid.
  Transform3D xf;
  for (const Node* p = n; p && p != boat; p = p->parent())
    if (auto* n3 = dynamic_cast<const Node3D*>(p)) xf = n3->transform() * xf;
  return xf;
}

void box_triangles(const Transform3D& xf, const Vec3& size, std::vector<Vec3>& out) {
  const Vec3 h = size * 0.5f;
  auto c = [&](int x, int y, int z) { return xf.xform(Vec3(x ? h.x : -h.x, y ? h.y : -h.y, z ? h.z : -h.z)); };
  // Six faces, two triangles each.
  const int faces[6][4][3] = {{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}},
                              {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}},
                              {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}}};
  for (const auto& f : faces) {
    const Vec3 a = c(f[0][0], f[0][1], f[0][2]), b = c(f[1][0], f[1][1], f[1][2]), d = c(f[2][0], f[2][1], f[2][2]),
               e = c(f[3][0], f[3][1], f[3][2]);
    out.insert(out.end(), {a, b, d, a, d, e});
  }
}

// The nearest hit along a ray over the triangles, as a distance; none without one.
std::optional<float> cast(const std::vector<Vec3>& tris, const Vec3& from, const Vec3& dir, float reach) {
  std::optional<float> best;
  for (size_t t = 0; t + 2 < tris.size(); t += 3)
    if (auto d = ray_triangle(from, dir, tris[t], tris[t + 1], tris[t + 2]); d && *d <= reach && (!best || *d < *best)) best = d;
  return best;
}

}  // namespace

void DeckNav::reset() { stored().clear(); }

// The store owns the result. It dies on reset() or when a changed deck box brings a new scan, so
// callers should fetch it anew rather than hold it.
DeckNav* DeckNav::of(Node3D* boat) {
  if (!boat) return nullptr;
  const AABB dk = deck_of(boat);
  Stored& s = stored()[boat->object_id()];
  if (!s.nav || !same_box(s.deck, dk)) {
    s.deck = dk;
    s.nav = scan(boat, dk);
  }
  return s.nav.get();
}

bool DeckNav::aboard(Node3D* boat, const Vec3& p) {
  DeckNav* n = of(boat);
  if (!n) return false;
  const Vec3 l = boat->global_transform().affine_inverse().xform(p);
  if (l.y < n->top - 1.0f || l.y > n->top + ON_DECK_Y) return false;
  return l.x > n->bounds.position.x - AWAY && l.x < n->bounds.end().x + AWAY && l.z > n->bounds.position.z - AWAY &&
         l.z < n->bounds.end().z + AWAY;
}

// Sorts the hit of each cell by height into walkable floor, side of the hull, both or neither.
// Without solid_box the grid covers the deck box grown by 0.3 m, so floor slightly outside the box
// is found too.
std::unique_ptr<DeckNav> DeckNav::scan(Node3D* boat, const AABB& dk, const AABB* solid_box) {
  auto g = std::make_unique<DeckNav>();
  g->deck = dk;
  g->top = dk.end().y;
  AABB solid = solid_box ? *solid_box : dk.grow(0.3f);
  g->x0 = solid.position.x;
  g->z0 = solid.position.z;
  g->nx = std::max(int(std::ceil(solid.size.x / CELL)), 1);
  g->nz = std::max(int(std::ceil(solid.size.z / CELL)), 1);
  const size_t n = size_t(g->nx) * size_t(g->nz);
  g->walk.assign(n, 0);
  g->floor_y.assign(n, g->top);
  // Infinite starting values let min and max work from the first hit; a column that gets none
  // keeps them, and side_at() tests for that.
  g->side_lo.assign(size_t(g->nx), INF);
  g->side_hi.assign(size_t(g->nx), -INF);

  // The boat's solids: enabled shapes of solid bodies (never trigger areas) in the boat's frame.
  std::vector<Vec3> tris;
  if (boat && boat->is_inside_tree())
    boat->walk([&](Node* c) {
      auto* cs = dynamic_cast<CollisionShape3D*>(c);
      if (!cs || cs->disabled() || !cs->shape()) return;
      auto* body = dynamic_cast<CollisionObject3D*>(cs->parent());
      if (!body || dynamic_cast<Area3D*>(body)) return;
      const Transform3D xf = in_boat(cs, boat);
      const Shape3D& sh = *cs->shape();
      if (sh.kind() == Shape3D::Kind::Box) {
        box_triangles(xf, sh.box_size(), tris);
      } else if (sh.kind() == Shape3D::Kind::TriangleMesh) {
        for (const Vec3& v : sh.faces()) tris.push_back(xf.xform(v));
      }
    });

  const Vec3 down(0, -1, 0);
  if (!tris.empty()) {
    const float from_y = solid.end().y + 0.5f;
    for (int i = 0; i < g->nx; ++i)
      for (int j = 0; j < g->nz; ++j) {
        const float cx = g->x0 + (float(i) + 0.5f) * CELL, cz = g->z0 + (float(j) + 0.5f) * CELL;
        auto hit = cast(tris, Vec3(cx, from_y, cz), down, INF);
        if (!hit) continue;
        float y = from_y - *hit;
        // The hit is something overhead. If a solid stands within ENCLOSED in one of four
        // directions, 1 m above the deck, the high value stays and fails both tests below; in the
        // open, a second ray starts beneath the cover.
        if (y > g->top + HEADROOM) {
          const Vec3 p(cx, g->top + 1.0f, cz);
          bool enclosed = false;
          for (const Vec3& d : {Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 0, 1), Vec3(0, 0, -1)})
            if (cast(tris, p, d, ENCLOSED)) enclosed = true;
          if (!enclosed) {
            const float from2 = g->top + HEADROOM;
            auto h2 = cast(tris, Vec3(cx, from2, cz), down, INF);
            // A miss becomes -INF, which both tests below reject.
            y = h2 ? from2 - *h2 : -INF;
          }
        }
        if (std::isfinite(y) && y < g->top + HEADROOM) {
          // Cells too high or too low to walk on count here as well, so a side can lie outside the
          // walkable cells.
          g->side_lo[size_t(i)] = std::min(g->side_lo[size_t(i)], cz - CELL * 0.5f);
          g->side_hi[size_t(i)] = std::max(g->side_hi[size_t(i)], cz + CELL * 0.5f);
        }
        if (y >= g->top - DOWN_OK && y <= g->top + UP_OK) {
          g->walk[size_t(i * g->nz + j)] = 1;
          g->floor_y[size_t(i * g->nz + j)] = y;
        }
      }
  }
  int count = int(std::count(g->walk.begin(), g->walk.end(), uint8_t(1)));
  if (count == 0) {
    // No usable shapes: the deck box's own cells at deck height answer every query.
    for (int i = 0; i < g->nx; ++i)
      for (int j = 0; j < g->nz; ++j) {
        const float cx = g->x0 + (float(i) + 0.5f) * CELL, cz = g->z0 + (float(j) + 0.5f) * CELL;
        if (cx > dk.position.x && cx < dk.end().x && cz > dk.position.z && cz < dk.end().z) g->walk[size_t(i * g->nz + j)] = 1;
      }
    count = int(std::count(g->walk.begin(), g->walk.end(), uint8_t(1)));
    // A box so small that no cell centre falls inside it gets the cell at its middle instead.
    if (count == 0) {
      const Cell c = g->cell_of(dk.position + dk.size * 0.5f);
      if (g->inside(c)) g->walk[size_t(c.i * g->nz + c.j)] = 1;
      count = 1;
    }
    // Only the hull shrinks to the deck box; the grid keeps its origin and size.
    solid = dk;
  }
  g->hull = solid;
  g->cells = count;
  g->area = float(count) * CELL * CELL;
  bool first = true;
  for (int i = 0; i < g->nx; ++i)
    for (int j = 0; j < g->nz; ++j)
      if (g->walk[size_t(i * g->nz + j)]) {
        const AABB sq(Vec3(g->x0 + float(i) * CELL, g->top, g->z0 + float(j) * CELL), Vec3(CELL, 0.01f, CELL));
        g->bounds = first ? sq : g->bounds.merge(sq);
        first = false;
      }
  return g;
}

// Counts whole shares of AREA_PER: 2.7 shares give 2, and less than one share still gives 1.
int DeckNav::cap() const { return std::clamp(int(std::floor(area / AREA_PER)), 1, 8); }

// floor, not a plain cast: half a cell before x0 gives -1, where a cast would give 0 and claim a
// cell of the grid. The result may lie outside the grid.
DeckNav::Cell DeckNav::cell_of(const Vec3& l) const {
  return Cell{int(std::floor((l.x - x0) / CELL)), int(std::floor((l.z - z0) / CELL))};
}

bool DeckNav::walkable(const Vec3& l) const { return walk_at(cell_of(l)); }

// Probes the centre and four points at half the radius, capped at 0.2 m: r = 0.3 looks 0.15 m out,
// r = 1 looks 0.2 m out.
bool DeckNav::fits(const Vec3& l, float r) const {
  const float k = std::min(r * 0.5f, 0.2f);
  return walkable(l) && walkable(l + Vec3(k, 0, 0)) && walkable(l - Vec3(k, 0, 0)) && walkable(l + Vec3(0, 0, k)) &&
         walkable(l - Vec3(0, 0, k));
}

float DeckNav::floor_at(const Vec3& l) const {
  const Cell c = cell_of(l);
  return walk_at(c) ? floor_y[size_t(c.i * nz + c.j)] : top;
}

Vec3 DeckNav::center_of(const Cell& c) const {
  const float y = inside(c) ? floor_y[size_t(c.i * nz + c.j)] : top;
  return Vec3(x0 + (float(c.i) + 0.5f) * CELL, y, z0 + (float(c.j) + 0.5f) * CELL);
}

// On equal distances the first cell in i, then j order wins. Without a walkable cell the point's
// own cell comes back, so next_step() checks the result again.
DeckNav::Cell DeckNav::nearest_cell(const Vec3& l) const {
  const Cell own = cell_of(l);
  if (walk_at(own)) return own;
  Cell best = own;
  float best_d = INF;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < nz; ++j)
      if (walk[size_t(i * nz + j)]) {
        const Vec3 c = center_of(Cell{i, j});
        const float d = (c.x - l.x) * (c.x - l.x) + (c.z - l.z) * (c.z - l.z);
        if (d < best_d) best_d = d, best = Cell{i, j};
      }
  return best;
}

Vec3 DeckNav::on_deck(const Vec3& l) const {
  const Cell c = cell_of(l);
  if (walk_at(c)) return Vec3(l.x, floor_y[size_t(c.i * nz + c.j)], l.z);
  return center_of(nearest_cell(l));
}

// An x past either end uses the end column, and s = 0 gives the low z side.
float DeckNav::side_at(float x, float s) const {
  const int i = std::clamp(int(std::floor((x - x0) / CELL)), 0, nx - 1);
  if (!std::isfinite(side_lo[size_t(i)])) return s > 0.0f ? hull.end().z : hull.position.z;
  return s > 0.0f ? side_hi[size_t(i)] : side_lo[size_t(i)];
}

bool DeckNav::clear_line(const Vec3& a, const Vec3& b, float r) const {
  const Vec3 d(b.x - a.x, 0.0f, b.z - a.z);
  const float len = glm::length(d);
  if (len <= 0.0f) return true;
  // Samples lie at most half a cell apart: a length of 3.2 cells gives ceil(6.4) = 7. The start is
  // not tested, so a body already too near an edge can still walk away from it.
  const int n = int(std::ceil(len / (CELL * 0.5f)));
  for (int i = 1; i <= n; ++i)
    if (!fits(a + d * (float(i) / float(n)), r)) return false;
  return true;
}

// Breadth-first step counts from the target, with -1 where it cannot be reached; a diagonal counts
// as one step. Targets outside the grid share key -1 and a field of -1 throughout. The reference
// holds until a later call clears the cache.
const std::vector<int>& DeckNav::field(const Cell& t) {
  const int key = inside(t) ? t.i * nz + t.j : -1;
  if (auto it = _fields.find(key); it != _fields.end()) return it->second;
  if (int(_fields.size()) > MAX_FIELDS) _fields.clear();
  std::vector<int> f(walk.size(), -1);
  if (walk_at(t)) {
    std::deque<Cell> q{t};
    f[size_t(key)] = 0;
    while (!q.empty()) {
      const Cell c = q.front();
      q.pop_front();
      const int here = f[size_t(c.i * nz + c.j)];
      for (int dx = -1; dx <= 1; ++dx)
        for (int dz = -1; dz <= 1; ++dz) {
          if (dx == 0 && dz == 0) continue;
          const Cell nb{c.i + dx, c.j + dz};
          if (!walk_at(nb) || f[size_t(nb.i * nz + nb.j)] >= 0) continue;
          // A diagonal needs both cells beside it walkable, or the path would cut across a corner
          // that cannot be walked.
          if (dx != 0 && dz != 0 && !(walk_at(Cell{c.i + dx, c.j}) && walk_at(Cell{c.i, c.j + dz}))) continue;
          f[size_t(nb.i * nz + nb.j)] = here + 1;
          q.push_back(nb);
        }
    }
  }
  return _fields.emplace(key, std::move(f)).first->second;
}

Vec3 DeckNav::next_step(const Vec3& from, const Vec3& to, float r) {
  const Vec3 goal = on_deck(to);
  if (clear_line(from, goal, r)) return goal;
  const std::vector<int>& f = field(nearest_cell(goal));
  Cell cur = nearest_cell(from);
  auto at = [&](const Cell& c) { return f[size_t(c.i * nz + c.j)]; };
  if (!walk_at(cur) || at(cur) < 0) return goal;
  Vec3 best = center_of(cur);
  for (int step = 0; step < 8; ++step) {
    Cell pick{-1, -1};
    // Only a strictly lower count is picked, so the descent cannot circle: from 5, with neighbours
    // 6, 5 and 4, it moves to 4.
    int low = at(cur);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dz = -1; dz <= 1; ++dz) {
        if (dx == 0 && dz == 0) continue;
        const Cell nb{cur.i + dx, cur.j + dz};
        if (!walk_at(nb)) continue;
        const int v = at(nb);
        if (v >= 0 && v < low) low = v, pick = nb;
      }
    if (pick.i < 0) break;
    // The first cell is taken untested, so a body in a tight spot still gets moving. Later ones
    // need a clear line from the start at half the radius, which lets one answer skip up to eight
    // cells ahead.
    if (step > 0 && !clear_line(from, center_of(pick), r * 0.5f)) break;
    cur = pick;
    best = center_of(pick);
  }
  return best;
}

}  // namespace vt
