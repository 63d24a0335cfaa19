/*
 * Picks, from one point per step, the chunks that are wanted and the ones that are visible. step()
 * finds the chunk under the point, settles the current one and rebuilds its cached lists only when
 * that has moved. The lists widen outwards: reach() is a chunk and its links, view() adds what
 * shows through them, and ahead_of() adds the view of each linked chunk. Indices belong to the
 * layout held, so they lose their meaning after another adopt().
 */
#include "world/pyramid/pyramid_stream.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vt::pyramid {

namespace {
// Negative indices drop out here (-1 the sealed entrance, -2 a side without a link), so callers
// can pass links unchecked.
void add_once(std::vector<int>& list, int i) {
  if (i >= 0 && std::find(list.begin(), list.end(), i) == list.end()) list.push_back(i);
}
bool has(const std::vector<int>& list, int i) { return std::find(list.begin(), list.end(), i) != list.end(); }
}  // namespace

// adopt() has just raised the counter to 1; setting it back makes the first layout generation 0.
StreamSets::StreamSets(PyramidLayout layout, Vec3 origin) : _origin(origin) { adopt(std::move(layout));
  *_gen = 0;
}

void StreamSets::adopt(PyramidLayout layout) {
  ++*_gen;
  _layout = std::move(layout);
  _cell.clear();
  for (const auto& c : _layout.chunks) _cell[{c.cell.x, c.cell.y}].push_back(c.i);
  _goal.assign(_layout.chunks.size(), false);
  _shown.assign(_layout.chunks.size(), false);
  _current = _standing = 0;
  _sets_for = -1;
  _near.clear();
  _ahead.clear();
  _lit.clear();
}

std::function<void()> StreamSets::guard(std::function<void()> job) {
  int bound = *_gen;
  std::weak_ptr<int> gen = _gen;
  return [gen, bound, job = std::move(job)] {
    // lock() gives null once the stream is gone; a job bound at generation 1 is dropped after
    // adopt() makes it 2.
    auto g = gen.lock();
    if (g && *g == bound && job) job();
  };
}

std::vector<int> StreamSets::reach(int i) const {
  std::vector<int> out;
  if (i < 0 || i >= static_cast<int>(_layout.chunks.size())) return out;
  out.push_back(i);
  for (auto [d, o] : _layout.chunks[static_cast<size_t>(i)].links) add_once(out, o);
  return out;
}

std::vector<int> StreamSets::view(int i) const {
  std::vector<int> out = reach(i);
  // A copy, because out grows inside the loop and only direct links are looked through; index 0 is
  // the chunk itself.
  std::vector<int> r = out;
  for (size_t k = 1; k < r.size(); ++k) {
    const LayoutChunk& j = _layout.chunks[static_cast<size_t>(r[k])];
    if (j.hallway()) {
      for (int m : reach(j.i)) add_once(out, m);
      continue;
    }
    for (auto [d, o] : j.links)
      if (o == i) {
        // d is the side of j that leads back to i, so what shows is straight across: entering by
        // side 3 reveals the chunk beyond side 1.
        add_once(out, j.link(opposite(d)));
        break;
      }
  }
  return out;
}

std::vector<int> StreamSets::ahead_of(int i) const {
  std::vector<int> out = view(i);
  for (int j : reach(i))
    for (int m : view(j)) add_once(out, m);
  return out;
}

int StreamSets::chunk_at(Vec3 at) const {
  Vec3 l = at - _origin;
  std::pair<int, int> cell{static_cast<int>(std::lround(l.x / PyramidLayout::CELL)),
                           static_cast<int>(std::lround(l.z / PyramidLayout::CELL))};
  auto it = _cell.find(cell);
  if (it == _cell.end()) return -1;
  int best = -1;
  double best_score = 0.0;
  for (int i : it->second) {
    const LayoutChunk& c = _layout.chunks[static_cast<size_t>(i)];
    double y0 = c.y + std::min(0.0, c.rise) - PyramidLayout::SLAB_CM / 100.0 - PyramidLayout::PIT_CM / 100.0;
    double dy = static_cast<double>(l.y) - y0;
    // Adding 1000 ranks chunks above the point last. With level chunks at y = 0 and 6 the bottoms
    // are -1.8 and 4.2: a point at 3.8 scores 5.6 and -0.4 and gets the upper one.
    double score = dy >= -0.5 ? dy : 1000.0 - dy;
    if (best < 0 || score < best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

bool StreamSets::holds(int cur, int c, Vec3 l) const {
  int n = static_cast<int>(_layout.chunks.size());
  if (c == cur || cur < 0 || cur >= n) return c == cur;
  const LayoutChunk& a = _layout.chunks[static_cast<size_t>(cur)];
  // Stacked chunks share x and z, so a border hold would never let go between them; the change is
  // immediate.
  if (_layout.chunks[static_cast<size_t>(c)].cell == a.cell) return false;
  float cx = static_cast<float>(a.cell.x) * PyramidLayout::CELL, cz = static_cast<float>(a.cell.y) * PyramidLayout::CELL;
  float lim = PyramidLayout::CELL / 2.0f + HOLD;
  return std::abs(l.x - cx) <= lim && std::abs(l.z - cz) <= lim;
}

int StreamSets::hops(int i) const {
  if (i == _current) return 0;
  std::vector<int> lit = _sets_for == _current ? _lit : reach(_current);
  for (size_t k = 1; k < lit.size(); ++k)
    if (lit[k] == i) return 1;
  for (size_t k = 1; k < lit.size(); ++k)
    if (has(reach(lit[k]), i)) return 2;
  return 3;
}

void StreamSets::start() {
  for (int i : ahead_of(0)) _goal[static_cast<size_t>(i)] = true;
}

std::vector<std::pair<int, bool>> StreamSets::step(Vec3 at, bool all) {
  std::vector<std::pair<int, bool>> changes;
  int c = chunk_at(at);
  if (c >= 0) {
    // standing follows at once, current only when the hold ends: 10.1 m from the cell's centre is
    // still within the 10.2 m limit.
    _standing = c;
    if (!holds(_current, c, at - _origin)) _current = c;
  }
  if (_sets_for != _current) {
    _near = view(_current);
    _ahead = ahead_of(_current);
    _lit = reach(_current);
    _sets_for = _current;
  }
  for (int i = 0; i < static_cast<int>(_layout.chunks.size()); ++i) {
    _shown[static_cast<size_t>(i)] = all || has(_near, i);
    bool want = all || has(_ahead, i) || (_goal[static_cast<size_t>(i)] && hops(i) < 2);
    if (want == _goal[static_cast<size_t>(i)]) continue;
    _goal[static_cast<size_t>(i)] = want;
    changes.emplace_back(i, want);
  }
  return changes;
}

}  // namespace vt::pyramid
