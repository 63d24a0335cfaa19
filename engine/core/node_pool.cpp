/*
 * Keeps given-back nodes in one free list per kind and hands them out again before making new
 * ones. A node given back is detached, stripped of its children unless its kind is a unit, reset
 * and filed under its class_name(). Ids of free nodes are kept beside the lists so that a second
 * give is caught. Counts of nodes made drive fill_plan(), whose jobs stock spares and finish by
 * setting the lock.
 */
#include "engine/core/node_pool.h"

#include <cmath>
#include <unordered_set>

#include "engine/core/log.h"
#include "engine/core/node3d.h"

namespace vt {

namespace {

struct Kind {
  NodePool::Make make;
  NodePool::Reset reset;
  bool unit = false;
};

struct State {
  std::map<std::string, Kind> kinds;
  std::map<std::string, std::vector<std::unique_ptr<Node>>> free_;
  std::unordered_set<ObjectId> free_ids;
  std::vector<std::pair<std::string, int64_t>> made_by;  // in the order kinds were first made
  NodePool::Stats stats;
};

State& st() {
  static State s;
  return s;
}

void count_made(const std::string& kind) {
  State& s = st();
  ++s.stats.made;
  // The lock forbids nothing; it only makes later creations count as late as well.
  if (s.stats.locked) ++s.stats.made_late;
  for (auto& [k, n] : s.made_by)
    if (k == kind) {
      ++n;
      return;
    }
  s.made_by.emplace_back(kind, 1);
}

void reset(Node& n, const Kind* kind) {
  // The names are copied first because remove_from_group() changes the set being walked. Groups
  // starting with an underscore are kept.
  std::vector<std::string> groups;
  for (const auto& g : n.groups())
    if (g.empty() || g[0] != '_') groups.push_back(g);
  for (const auto& g : groups) n.remove_from_group(g);
  n.remove_meta_if([](const std::string&) { return true; });
  if (auto* n3 = dynamic_cast<Node3D*>(&n)) {
    // Must come before the transform is cleared: leaving top level rewrites the local transform to
    // hold the node in place.
    n3->set_top_level(false);
    n3->set_transform(Transform3D());
    n3->set_visible(true);
  }
  // Runs after the general reset, so a kind can set defaults of its own that differ from it; the
  // name is still overwritten below.
  if (kind && kind->reset) kind->reset(n);
  // Pooled nodes never clash by name under one parent.
  n.set_name("P" + std::to_string(n.object_id()));
}

void put(std::unique_ptr<Node> node) {
  State& s = st();
  // The list is chosen by class_name(), so a kind defined under any other name would not get its
  // nodes back here. A class never defined is pooled too, with the general reset only.
  std::string kind = node->class_name();
  auto it = s.kinds.find(kind);
  const Kind* k = it == s.kinds.end() ? nullptr : &it->second;
  if (!k || !k->unit) {
    // Children first, depth first, each into its own kind's list.
    while (node->child_count() > 0) {
      Node* c = node->get_child(node->child_count() - 1);
      std::unique_ptr<Node> owned = node->remove_child(c);
      if (s.free_ids.count(owned->object_id())) continue;
      put(std::move(owned));
    }
    reset(*node, k);
  }
  // Counts nodes, not calls: giving a non-unit node with two leaf children adds 3.
  ++s.stats.given;
  s.free_ids.insert(node->object_id());
  s.free_[kind].push_back(std::move(node));
}

}  // namespace

void NodePool::define(const std::string& kind, Make make, Reset reset_fn, bool unit) {
  st().kinds[kind] = Kind{std::move(make), std::move(reset_fn), unit};
}

bool NodePool::defined(const std::string& kind) { return st().kinds.count(kind) != 0; }

std::unique_ptr<Node> NodePool::take(const std::string& kind) {
  State& s = st();
  auto fl = s.free_.find(kind);
  if (fl != s.free_.end() && !fl->second.empty()) {
    std::unique_ptr<Node> n = std::move(fl->second.back());
    fl->second.pop_back();
    ++s.stats.reused;
    s.free_ids.erase(n->object_id());
    auto k = s.kinds.find(kind);
    // Its ready code runs again when it next enters a tree, unless it is a unit kept as built.
    if (k == s.kinds.end() || !k->second.unit) n->request_ready();
    return n;
  }
  auto k = s.kinds.find(kind);
  if (k == s.kinds.end() || !k->second.make) {
    log_error("NodePool: no kind " + kind);
    return nullptr;
  }
  count_made(kind);
  return k->second.make();
}

void NodePool::give(Node* node) {
  if (!node) return;
  State& s = st();
  // Tested before the parent, because a free node has normally been detached and would otherwise
  // be reported as merely having no parent.
  if (s.free_ids.count(node->object_id())) {
    ++s.stats.double_gives;
    log_error("NodePool: " + node->to_string() + " given twice");
    return;
  }
  Node* parent = node->parent();
  if (!parent) {
    log_error("NodePool: " + node->to_string() + " has no parent to be taken from");
    return;
  }
  put(parent->remove_child(node));
}

void NodePool::give(std::unique_ptr<Node> node) {
  if (!node) return;
  if (node->parent()) {
    // The parent's child list already owns this node, so the pointer lets go to avoid a double
    // delete, and the other overload detaches it properly.
    Node* raw = node.release();
    give(raw);
    return;
  }
  if (st().free_ids.count(node->object_id())) {
    ++st().stats.double_gives;
    log_error("NodePool: " + node->to_string() + " given twice");
    node.release();  // the pool already owns it
    return;
  }
  put(std::move(node));
}

std::vector<NodePool::FillJob> NodePool::fill_plan() {
  std::vector<FillJob> out;
  for (const auto& [kind, made] : st().made_by) {
    // 200 made gives jobs of 150 and 50; 2 made is raised to the minimum of 6. Spares made by
    // run() count as made too, so a later plan asks for more.
    int want = std::max(MIN_SPARE, static_cast<int>(std::ceil(static_cast<double>(made) * HEAD)));
    for (int k = 0; k < want; k += FILL_STEP) out.push_back({kind, std::min(FILL_STEP, want - k)});
  }
  out.push_back({"", 0});
  return out;
}

void NodePool::run(const FillJob& job) {
  if (job.count == 0) {
    lock();
    return;
  }
  State& s = st();
  auto k = s.kinds.find(job.kind);
  if (k == s.kinds.end() || !k->second.make) return;
  for (int i = 0; i < job.count; ++i) {
    std::unique_ptr<Node> n = k->second.make();
    if (!n) return;
    count_made(job.kind);
    s.free_ids.insert(n->object_id());
    s.free_[job.kind].push_back(std::move(n));
  }
}

void NodePool::lock() { st().stats.locked = true; }

NodePool::Stats NodePool::stats() { return st().stats; }

size_t NodePool::free_count(const std::string& kind) {
  // Uses find() so that asking about an unknown kind leaves no empty list behind.
  auto it = st().free_.find(kind);
  return it == st().free_.end() ? 0 : it->second.size();
}

int64_t NodePool::made_of(const std::string& kind) {
  for (const auto& [k, n] : st().made_by)
    if (k == kind) return n;
  return 0;
}

// The definitions stay, so take() can make nodes again at once; the lock is lifted along with the
// counts.
void NodePool::clear() {
  State& s = st();
  s.free_.clear();
  s.free_ids.clear();
  s.made_by.clear();
  s.stats = {};
}

}  // namespace vt
