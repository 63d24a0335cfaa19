#include "engine/core/scene_tree.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/time.h"

namespace vt {

namespace {
SceneTree* g_current = nullptr;
}

SceneTree::SceneTree() : _root(std::make_unique<Viewport>("root")) {
  _prev_current = g_current;
  g_current = this;
  _root->_propagate_enter(this);
  _root->_propagate_ready();
}

SceneTree::~SceneTree() {
  // Leave the tree in order, then destroy.
  _root->_propagate_exit();
  _frame_waiters.clear();
  _physics_waiters.clear();
  _root.reset();
  if (g_current == this) g_current = _prev_current;
}

SceneTree* SceneTree::get() { return g_current; }

Camera3D* SceneTree::current_camera() const { return _root->camera(); }

void SceneTree::reload_current_scene() {
  call_deferred([this]() {
    if (Node* old = _current_scene.get()) {
      if (Node* p = old->parent()) p->remove_child(old);  // destroyed here
    }
    _current_scene.reset();
    if (_scene_factory) {
      std::unique_ptr<Node> fresh = _scene_factory();
      Node* raw = fresh.get();
      _current_scene.reset(raw);
      _root->add_child_node(std::move(fresh));
      scene_changed.emit(raw);
    }
  });
}

bool SceneTree::step(double dt) { return step(dt, Time::ticks_usec()); }

bool SceneTree::step(double dt, uint64_t ends_usec) {
  if (!(dt >= 0)) dt = 0;
  _last_dt = dt;
  _run_hooks(FramePhase::Input, dt);

  // Fixed physics steps: as many as the frame's time makes, at most max_physics_steps_per_frame.
  double scaled = dt * time_scale;
  _physics_acc += scaled;
  double step_len = 1.0 / _physics_hz;
  int due = 0;
  for (double acc = _physics_acc; acc + 1e-9 >= step_len && due < max_physics_steps_per_frame; acc -= step_len) ++due;
  // The steps share the frame's span of the clock in order, whatever their count, so what happened
  // early in a long frame weighs as much as it lasted.
  const double span_usec = std::min(dt * 1e6, double(ends_usec));
  for (int i = 0; i < due; ++i) {
    _physics_acc -= step_len;
    _physics_step_usec = ends_usec - uint64_t(std::llround(span_usec * double(due - 1 - i) / double(due)));
    _run_physics_step(step_len);
  }
  _physics_step_usec.reset();
  if (due == max_physics_steps_per_frame && _physics_acc > step_len) _physics_acc = 0.0;  // spiral guard
  if (_physics_acc < 0) _physics_acc = 0;

  _run_process(dt * time_scale);
  _run_hooks(FramePhase::ProcessPost, dt);
  _run_timers(dt);
  _flush_deferred();
  _flush_frees();
  _run_hooks(FramePhase::Render, dt);
  ++_frames;
  return !_quit;
}

int SceneTree::frame_pace_hz() const {
  if (max_fps > 0) return max_fps;
  return std::max(_physics_hz, display_hz);
}

int SceneTree::run() {
  uint64_t last = Time::ticks_usec();
  uint64_t due = last;  // when the next frame may start
  while (!_quit) {
    uint64_t now = Time::ticks_usec();
    double dt = static_cast<double>(now - last) / 1e6;
    last = now;
    if (dt > 0.25) dt = 0.25;  // a stall (debugger, swap) is not simulated as one huge step
    step(dt, now);
    // A little faster than the rate itself: when a headset's frame wait or a blocking vertical sync
    // paces the frames at that rate, this loop must never add a sleep that makes one miss its slot.
    const uint64_t frame_us = 950000 / static_cast<uint64_t>(std::max(1, frame_pace_hz()));
    // Deadlines rather than per-frame sleeps keep the average rate; a frame that ran late starts
    // the count afresh instead of being made up by a burst of frames.
    due += frame_us;
    uint64_t after = Time::ticks_usec();
    if (due + frame_us < after) due = after;
    else if (due > after && wait_until) wait_until(due);
    else if (due > after) std::this_thread::sleep_for(std::chrono::microseconds(due - after));
  }
  quitting.emit();
  return _exit_code;
}

void SceneTree::quit(int code) {
  _quit = true;
  _exit_code = code;
}

std::vector<Node*> SceneTree::nodes_in_group(const std::string& group) const {
  auto it = _groups.find(group);
  return it == _groups.end() ? std::vector<Node*>() : it->second;
}

void SceneTree::call_deferred(std::function<void()> fn) { _deferred.push_back(std::move(fn)); }

void SceneTree::notify_all(int what) { _root->_propagate_notification(what); }

std::shared_ptr<SceneTreeTimer> SceneTree::create_timer(double seconds, bool process_always,
                                                        bool ignore_time_scale) {
  auto t = std::make_shared<SceneTreeTimer>();
  t->time_left = seconds;
  t->process_always = process_always;
  t->ignore_time_scale = ignore_time_scale;
  _timers.push_back(t);
  return t;
}

Signal<>::Awaiter SceneTree::seconds(double s, bool process_always) {
  return create_timer(s, process_always)->timeout.operator co_await();
}

int SceneTree::add_phase_hook(FramePhase phase, std::function<void(double)> fn) {
  int id = _next_hook++;
  auto hooks = std::make_shared<std::vector<Hook>>(*_hooks);
  hooks->push_back(Hook{id, phase, std::move(fn)});
  _hooks = std::move(hooks);
  return id;
}

void SceneTree::remove_phase_hook(int id) {
  auto hooks = std::make_shared<std::vector<Hook>>(*_hooks);
  std::erase_if(*hooks, [id](const Hook& h) { return h.id == id; });
  _hooks = std::move(hooks);
}

void SceneTree::_run_hooks(FramePhase p, double dt) {
  // A hook may add or remove hooks: this run keeps the list it started with.
  auto hooks = _hooks;
  for (auto& h : *hooks)
    if (h.phase == p) h.fn(dt);
}

void SceneTree::_node_entered(Node* n) {
  _process_dirty = true;
  node_added.emit(n);
}

void SceneTree::_node_exiting(Node* n) {
  _process_dirty = true;
  node_removed.emit(n);
}

void SceneTree::_group_add(Node* n, const std::string& g) {
  auto& v = _groups[g];
  if (std::find(v.begin(), v.end(), n) == v.end()) v.push_back(n);
}

void SceneTree::_group_remove(Node* n, const std::string& g) {
  auto it = _groups.find(g);
  if (it == _groups.end()) return;
  std::erase(it->second, n);
}

void SceneTree::_queue_free(Node* n) { _free_queue.emplace_back(n); }

void SceneTree::_rebuild_lists() {
  _process_dirty = false;
  struct Item {
    Node* n;
    int prio;
    size_t order;
  };
  std::vector<Item> proc, phys;
  size_t order = 0;
  std::vector<Node*> stack{_root.get()};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (n->_process) proc.push_back({n, n->_process_prio, order});
    if (n->_physics) phys.push_back({n, n->_physics_prio, order});
    ++order;
    for (size_t i = n->_children.size(); i-- > 0;) stack.push_back(n->_children[i].get());
  }
  auto by = [](const Item& a, const Item& b) { return a.prio != b.prio ? a.prio < b.prio : a.order < b.order; };
  std::sort(proc.begin(), proc.end(), by);
  std::sort(phys.begin(), phys.end(), by);
  auto to_entries = [](const std::vector<Item>& items) {
    auto list = std::make_shared<std::vector<Entry>>();
    list->reserve(items.size());
    for (auto& i : items) list->push_back(Entry{i.n, ObjectRef<Node>(i.n)});
    return list;
  };
  _process_list = to_entries(proc);
  _physics_list = to_entries(phys);
}

void SceneTree::_run_physics_step(double dt) {
  _resume_waiters(_physics_waiters);
  physics_frame_signal.emit();
  _run_hooks(FramePhase::PhysicsPre, dt);
  if (_process_dirty) _rebuild_lists();
  auto list = _physics_list;  // nodes may change the lists while running
  for (auto& e : *list) {
    if (!e.ref.valid()) continue;
    Node* n = e.node;
    if (!n->_physics || !n->_tree || !n->can_process()) continue;
    n->physics_process(dt);
  }
  _run_hooks(FramePhase::PhysicsPost, dt);
  ++_physics_frames;
  _physics_time += dt;
}

void SceneTree::_run_process(double dt) {
  _resume_waiters(_frame_waiters);
  process_frame.emit();
  if (_process_dirty) _rebuild_lists();
  auto list = _process_list;
  for (auto& e : *list) {
    if (!e.ref.valid()) continue;
    Node* n = e.node;
    if (!n->_process || !n->_tree || !n->can_process()) continue;
    n->process(dt);
  }
}

void SceneTree::_resume_waiters(std::vector<TaskHandle>& waiting) {
  // Tasks resumed here that wait again join the emptied list for the next frame.
  std::vector<TaskHandle> now;
  now.swap(waiting);
  for (auto& w : now) w.resume();
  now.clear();
  if (waiting.empty()) waiting.swap(now);  // keeps the capacity for the next frame
}

void SceneTree::_run_timers(double dt) {
  if (_timers.empty()) return;
  std::vector<std::shared_ptr<SceneTreeTimer>> fire;
  for (auto& t : _timers) {
    if (_paused && !t->process_always) continue;
    t->time_left -= t->ignore_time_scale ? dt : dt * time_scale;
    if (t->time_left <= 0) fire.push_back(t);
  }
  std::erase_if(_timers, [](const std::shared_ptr<SceneTreeTimer>& t) { return t->time_left <= 0; });
  for (auto& t : fire) {
    t->fired = true;
    t->timeout.emit();
  }
}

void SceneTree::_flush_deferred() {
  // Deferred calls may defer more; those run in this flush too, within a bound.
  for (int round = 0; round < 64 && !_deferred.empty(); ++round) {
    auto calls = std::move(_deferred);
    _deferred.clear();
    for (auto& c : calls) c();
  }
}

void SceneTree::_flush_frees() {
  for (int round = 0; round < 16 && !_free_queue.empty(); ++round) {
    auto q = std::move(_free_queue);
    _free_queue.clear();
    for (auto& r : q) {
      Node* n = r.get();
      if (!n) continue;
      if (Node* p = n->parent()) p->remove_child(n);  // the returned owner dies here
    }
  }
}

}  // namespace vt
