/*
 * Takes over the updates of adopted nodes and spends fewer calls on those far from the camera.
 * Each node gets an entry in one of two lists, 0 for process and 1 for physics_process, and _run()
 * advances one list at a time. Near entries are called on each run, far ones in turn within a
 * budget, and napping ones not at all until their watcher moves away. An entry remembers the
 * list's clock at its last call, so a node called rarely receives the whole time since then. Freed
 * nodes are not removed on the spot: their entries are marked dead and swept out by the next full
 * sort.
 */
#include "game/core/ticker.h"

#include <algorithm>
#include <cmath>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "game/core/perf_ab.h"

namespace vt {

Ticker* Ticker::main = nullptr;

Ticker::Ticker() : Node("Ticker") {
  set_process(true);
  set_physics_process(true);
}

Ticker::~Ticker() {
  // A newer service may already have taken main over, so an older one that dies late must not
  // clear it.
  if (main == this) main = nullptr;
}

Ticker* Ticker::_service(SceneTree* tree) {
  if (main && main->_home == tree) return main;
  // A service left over from another tree (tests build many) is not ours to use.
  auto holder = std::make_shared<std::unique_ptr<Ticker>>(std::make_unique<Ticker>());
  Ticker* t = holder->get();
  t->_home = tree;
  // Set before the service has joined the tree, so further adoptions in the same frame find this
  // one instead of creating another.
  main = t;
  // Joins the root at the end of the frame: adoption happens while the tree is mid-change.
  // If the frame never ends (the tree goes first), the holder frees the service with it.
  tree->call_deferred([holder, tree]() {
    if (*holder) tree->root()->add_child(std::move(*holder));
  });
  return t;
}

// Each early return leaves the node's own updates switched on, so it keeps running without the
// service.
void Ticker::adopt(Node3D* n, float near, bool phys, Hot hot, Spot spot) {
  if (!n) return;
  if (PerfAB::off("ticker")) return;
  SceneTree* tree = n->tree();
  if (!tree) {
    log_warn(strf("Ticker: %s adopted outside the scene tree; it keeps its own updates", n->to_string().c_str()));
    return;
  }
  if (!spot) {
    // Called only while the entry's node is alive (the side test checks it first).
    if (auto* tn = dynamic_cast<TickedNode*>(n)) spot = [tn]() { return tn->ticker_spot(); };
  }
  _service(tree)->_adopt(n, near, phys ? 1 : 0, std::move(hot), std::move(spot));
}

void Ticker::_adopt(Node3D* n, float near, int li, Hot hot, Spot spot) {
  List& l = _lists[li];
  if (EntryPtr e = _live_entry(l, n)) {
    e->hot = std::move(hot);
    if (spot) e->spot = std::move(spot);
    // Time before the adoption doesn't count: the first call gets only what has passed since now.
    e->last = l.clock;
  } else {
    auto ne = std::make_shared<Entry>();
    ne->node.reset(n);
    ne->id = n->object_id();
    // Squared once here so that _side_of() can compare squared distances without a root: 20
    // becomes 400.
    ne->near2 = near * near;
    ne->hot = std::move(hot);
    ne->spot = std::move(spot);
    ne->last = l.clock;
    l.all.push_back(ne);
    l.by_id[ne->id] = ne;
    // Re-entering the tree (pooled objects) changes which list it belongs to.
    n->tree_entered.connect(this, [this, li]() { _lists[li].dirty = true; });
  }
  // Without this the node would be updated twice, by the tree and by this service.
  if (li == 0)
    n->set_process(false);
  else
    n->set_physics_process(false);
  l.dirty = true;
}

Ticker::EntryPtr Ticker::_live_entry(List& l, Node3D* n) const {
  auto it = l.by_id.find(n->object_id());
  if (it == l.by_id.end()) return nullptr;
  const EntryPtr& e = it->second;
  // An id may still lead to an entry whose node is gone. Null then makes _adopt() create a fresh
  // entry, which takes over the id.
  if (e->dead || !e->node.is(n)) return nullptr;
  return e;
}

// Stops the calls to n while who stays within gap of from. The entry only joins waiting here;
// _run() moves it after its calls. If n is napping already, just the terms change.
void Ticker::nap(Node3D* n, const Vec3& from, float gap, Node3D* who, bool phys) {
  if (!main || !n || !who || !(gap > 0.0f)) return;
  List& l = main->_lists[phys ? 1 : 0];
  EntryPtr e = main->_live_entry(l, n);
  if (!e) return;
  e->nap_from = from;
  e->nap_gap = gap;
  e->nap_who.reset(who);
  l.naps_changed = true;
  if (e->side != NAP && std::find(l.waiting.begin(), l.waiting.end(), e) == l.waiting.end())
    l.waiting.push_back(e);
}

void Ticker::wake(Node3D* n, bool phys) {
  if (!main || !n) return;
  List& l = main->_lists[phys ? 1 : 0];
  auto it = l.by_id.find(n->object_id());
  if (it == l.by_id.end()) return;
  const EntryPtr& e = it->second;
  bool listed = std::find(l.napping.begin(), l.napping.end(), e) != l.napping.end() ||
                std::find(l.waiting.begin(), l.waiting.end(), e) != l.waiting.end();
  if (!listed) return;
  // A zero gap is the wake signal: a napping entry fails its next check in _check_naps(), and a
  // waiting one is skipped when _run() empties waiting.
  e->nap_gap = 0.0f;
  l.naps_changed = true;
}

// The node is tested before spot or hot may use it. Without a camera all nodes in the tree count
// as near, so none is slowed down. hot is asked last, and only for nodes beyond the near distance.
int Ticker::_side_of(const Entry& e, const std::optional<Vec3>& cam) const {
  Node3D* n = e.node.get();
  if (!n || !n->is_inside_tree()) return OUT;
  if (!cam) return NEAR;
  Vec3 p = e.spot ? e.spot() : n->global_position();
  if (length_sq(p - *cam) < e.near2) return NEAR;
  if (e.hot && e.hot()) return NEAR;
  return FAR;
}

void Ticker::_remove_from(std::vector<EntryPtr>& v, const EntryPtr& e) {
  auto it = std::find(v.begin(), v.end(), e);
  if (it != v.end()) v.erase(it);
}

void Ticker::_place(List& l, const EntryPtr& e, int side) {
  e->side = side;
  if (side == NEAR)
    l.near.push_back(e);
  else if (side == FAR)
    l.far.push_back(e);
}

void Ticker::_run(int li, double dt) {
  List& l = _lists[li];
  l.clock += dt;
  std::optional<Vec3> cam;
  SceneTree* t = tree();
  if (Camera3D* c = t ? t->current_camera() : nullptr) cam = c->global_position();

  // Comes before the sorting and the calls, so a node whose nap ends is placed and can be called
  // in this same run.
  if (!l.napping.empty()) _check_naps(l, dt, cam);

  // After a teleport, or when a camera first appears, the gradual recheck would leave many entries
  // on the wrong side for several runs.
  bool jumped = cam && (!l.prev_cam || length_sq(*cam - *l.prev_cam) > JUMP2);
  l.prev_cam = cam;
  if (l.dirty || jumped)
    _full_sort(l, cam);
  else
    _recheck(l, cam);

  // Calls may adopt, free or nap objects: walk copies.
  std::vector<EntryPtr> near = l.near;
  for (auto& e : near) _call(l, e, li);

  size_t c = l.far.size();
  // The cap at c keeps an entry from being picked twice in one run. With 100 far entries and a
  // budget of 10, each gets a call every tenth run, carrying ten runs' time.
  size_t n = std::min(static_cast<size_t>(FAR_BUDGET[li]), c);
  if (n > 0) {
    std::vector<EntryPtr> far;
    far.reserve(n);
    for (size_t k = 0; k < n; ++k) {
      l.far_cursor = (l.far_cursor + 1) % c;
      far.push_back(l.far[l.far_cursor]);
    }
    for (auto& e : far) _call(l, e, li);
  }

  if (!l.waiting.empty()) {
    std::vector<EntryPtr> waiting;
    waiting.swap(l.waiting);
    for (auto& e : waiting) {
      if (e->dead || e->side == NAP || !(e->nap_gap > 0.0f)) continue;
      _remove_from(l.near, e);
      _remove_from(l.far, e);
      e->side = NAP;
      l.napping.push_back(e);
    }
  }
}

void Ticker::_call(List& l, const EntryPtr& e, int li) {
  if (e->dead || e->side == NAP) return;
  Node3D* n = e->node.get();
  if (!n) {
    e->dead = true;
    l.dirty = true;
    return;
  }
  double d = l.clock - e->last;
  // Moved on even when the node can't process, so time spent paused or outside the tree is not
  // delivered later as one huge step.
  e->last = l.clock;
  if (!(d > 0.0) || !n->is_inside_tree() || !n->can_process()) return;
  if (li == 0)
    n->process(d);
  else
    n->physics_process(d);
}

void Ticker::_full_sort(List& l, const std::optional<Vec3>& cam) {
  ++l.full_sorts;
  if (l.dirty) {
    l.dirty = false;
    std::erase_if(l.all, [&](const EntryPtr& e) {
      bool gone = e->dead || !e->node.valid();
      if (gone) {
        e->dead = true;
        auto it = l.by_id.find(e->id);
        // The id may already belong to a newer entry for the same id, which has to stay.
        if (it != l.by_id.end() && it->second == e) l.by_id.erase(it);
      }
      return gone;
    });
  }
  l.near.clear();
  l.far.clear();
  for (auto& e : l.all) {
    if (e->side == NAP) continue;
    _place(l, e, _side_of(*e, cam));
  }
  l.check_cursor = 0;
}

void Ticker::_recheck(List& l, const std::optional<Vec3>& cam) {
  size_t c = l.all.size();
  if (c == 0) return;
  // Rounded up, so a full pass takes at most SORT_EVERY runs: if that were 8, 100 entries would
  // mean 13 per run.
  size_t k = (c + SORT_EVERY - 1) / SORT_EVERY;
  for (size_t i = 0; i < k; ++i) {
    l.check_cursor %= c;
    EntryPtr e = l.all[l.check_cursor];
    l.check_cursor = (l.check_cursor + 1) % c;
    if (e->dead || !e->node.valid()) {
      l.dirty = true;
      continue;
    }
    if (e->side == NAP) continue;
    int s = _side_of(*e, cam);
    if (s == e->side) continue;
    if (e->side == NEAR) _remove_from(l.near, e);
    if (e->side == FAR) _remove_from(l.far, e);
    _place(l, e, s);
  }
}

void Ticker::_check_naps(List& l, double dt, const std::optional<Vec3>& cam) {
  // Shortcut: the shared watcher has not moved far enough for any nap to end.
  if (!l.naps_changed && l.slack > 0.0f) {
    if (Node3D* w = l.watcher.get(); w && l.watch_pos) {
      if (glm::length(w->global_position() - *l.watch_pos) < l.slack) return;
    }
  }
  l.naps_changed = false;
  l.watcher = l.napping.front()->nap_who;
  Node3D* shared = l.watcher.get();
  l.watch_pos = shared ? std::optional<Vec3>(shared->global_position()) : std::nullopt;
  float slack = shared ? std::numeric_limits<float>::infinity() : -1.0f;

  std::vector<EntryPtr> keep;
  keep.reserve(l.napping.size());
  for (auto& e : l.napping) {
    if (e->dead || !e->node.valid()) {
      e->dead = true;
      l.dirty = true;
      continue;
    }
    Node3D* who = e->nap_who.get();
    bool still = false;
    // A nap also ends when its watcher has been freed, since nothing could end it otherwise.
    if (e->nap_gap > 0.0f && who) {
      still = length_sq(who->global_position() - e->nap_from) < e->nap_gap * e->nap_gap;
    }
    if (still) {
      if (!shared || who != shared)
        slack = -1.0f;
      else if (slack >= 0.0f)
        slack = std::min(slack, e->nap_gap - glm::length(*l.watch_pos - e->nap_from));
      keep.push_back(e);
    } else {
      // One step's time at the next call, not the length of the nap.
      e->last = l.clock - dt;
      e->nap_gap = 0.0f;
      _place(l, e, _side_of(*e, cam));
    }
  }
  l.napping.swap(keep);
  l.slack = slack;
}

}  // namespace vt
