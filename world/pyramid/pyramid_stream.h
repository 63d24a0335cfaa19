#pragma once
// Which chunks of a dungeon stand round the player: the chunk under a point (stacked chunks
// share a cell), the current chunk with its 0.2 m hold past a cell border, the chunks that can be
// seen from it, the look-ahead that is kept attached, and the generation that voids the queued
// jobs of a dungeon replaced by another seed. The node side (parts attached and detached by
// work-train jobs) reads these decisions.
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "world/pyramid/pyramid_layout.h"

namespace vt::pyramid {

class StreamSets {
 public:
  static constexpr float HOLD = 0.2f;

  explicit StreamSets(PyramidLayout layout, Vec3 origin = Vec3(0.0f));

  const PyramidLayout& layout() const { return _layout; }
  std::vector<int> reach(int i) const;
  std::vector<int> view(int i) const;
  std::vector<int> ahead_of(int i) const;
  // The chunk whose bottom lies nearest below the point (0.5 m of tolerance), else the nearest
  // above; -1 over an empty cell. The point is in the stream's frame.
  int chunk_at(Vec3 at) const;
  int hops(int i) const;

  // One streaming step at a point: moves current and standing, and returns the chunks whose wish
  // changed (index, wanted), in index order. shown() tells which roots are visible.
  std::vector<std::pair<int, bool>> step(Vec3 at, bool all = false);
  bool goal(int i) const { return _goal[static_cast<size_t>(i)]; }
  bool shown(int i) const { return _shown[static_cast<size_t>(i)]; }
  int current() const { return _current; }
  int standing() const { return _standing; }
  // The chunks around the hall are wanted from the start.
  void start();

  // Rebuilds: raises the generation and takes the new layout; a job bound to an older generation
  // does nothing when it runs, so two seeds never mix in one dungeon.
  int gen() const { return *_gen; }
  void adopt(PyramidLayout layout);
  std::function<void()> guard(std::function<void()> job);

 private:
  bool holds(int cur, int c, Vec3 l) const;
  PyramidLayout _layout;
  Vec3 _origin;
  std::map<std::pair<int, int>, std::vector<int>> _cell;
  std::vector<bool> _goal, _shown;
  int _current = 0, _standing = 0, _sets_for = -1;
  std::vector<int> _near, _ahead, _lit;
  // Shared with the guards, so a job that outlives the stream does nothing either.
  std::shared_ptr<int> _gen = std::make_shared<int>(0);
};

}  // namespace vt::pyramid
