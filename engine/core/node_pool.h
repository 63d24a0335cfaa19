#pragma once
// One process-wide pool of scene nodes keyed by kind (the class name), shared by every builder
// that tears down and rebuilds many small nodes (the dungeon's chunks, the caves, the torches).
// A node given back is reset to the state of a freshly made node of its kind, so a taken node is
// indistinguishable from a new one; "unit" kinds keep their built state and children. Spares are
// made on the work train after the first build, so later rebuilds create almost nothing. Main
// thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/node.h"

namespace vt {

class NodePool {
 public:
  static constexpr double HEAD = 1.0;   // spares per node of a kind made so far
  static constexpr int MIN_SPARE = 6;   // least spares per kind
  static constexpr int FILL_STEP = 150; // most spares made by one fill job

  using Make = std::function<std::unique_ptr<Node>()>;
  // Returns a node to a fresh node's state beyond what the pool resets itself (transform,
  // visibility, top level, metadata, the game's groups, the name); its owner knows its fields.
  using Reset = std::function<void(Node&)>;

  // Says how to make and reset a kind; a unit kind is pooled whole and never reset.
  static void define(const std::string& kind, Make make, Reset reset = {}, bool unit = false);
  static bool defined(const std::string& kind);

  // The last free node of the kind, or a newly made one (null for a kind never defined).
  static std::unique_ptr<Node> take(const std::string& kind);
  template <typename T>
  static std::unique_ptr<T> take_as(const std::string& kind) {
    std::unique_ptr<Node> n = take(kind);
    T* t = dynamic_cast<T*>(n.get());
    if (!t) return nullptr;
    n.release();
    return std::unique_ptr<T>(t);
  }
  // Gives a node in a tree back (it is detached from its parent), with its whole subtree for a
  // kind that is not a unit. A null node, a node already free (logged, counted) or a node with no
  // parent (nobody could own it here) is left alone.
  static void give(Node* node);
  static void give(std::unique_ptr<Node> node);

  // The spare filling as jobs of at most FILL_STEP nodes, then the lock. Counted from what was made
  // so far: max(MIN_SPARE, made x HEAD) per kind, units included.
  struct FillJob {
    std::string kind;
    int count = 0;  // 0: the lock
  };
  static std::vector<FillJob> fill_plan();
  static void run(const FillJob& job);
  static void lock();

  struct Stats {
    int64_t made = 0, made_late = 0, reused = 0, given = 0, double_gives = 0;
    bool locked = false;
  };
  static Stats stats();
  static size_t free_count(const std::string& kind);
  static int64_t made_of(const std::string& kind);
  // Drops every free node and every count (tests, and the end of the process).
  static void clear();
};

}  // namespace vt
