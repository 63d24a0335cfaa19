#include "game/core/slice.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "game/core/train.h"

namespace vt {

SlicePtr Slice::run(Co co, std::optional<Vec3> at, double prio, const std::string& label) {
  if (!Train::main) {
    log_error(strf("Slice: no work train to run \"%s\" on", label.c_str()));
    return nullptr;
  }
  SlicePtr sl(new Slice());
  sl->_co = std::move(co);
  sl->at = at;
  sl->prio = prio;
  sl->label = label;
  sl->_queue_step();
  return sl;
}

Slice::~Slice() {
  // A worker may still be computing into the coroutine's frame: let it finish before the frame goes.
  if (_off_task) WorkerPool::get().wait(*_off_task);
}

void Slice::_queue_step() {
  if (!Train::main) {
    log_error(strf("Slice: work train gone; \"%s\" stops in stage \"%s\"", label.c_str(), stage.c_str()));
    return;
  }
  SlicePtr self = shared_from_this();
  Train::main->add([self]() { self->_step(); }, at, prio, label, "build");
}

void Slice::_step() {
  SlicePtr keep = shared_from_this();  // a listener of finished may drop the last other reference
  _in_step = true;
  _start = _last_mark = Time::ticks_usec();
  double limit_ms = (Train::main ? Train::main->budget_ms("build") : 1.25) * Train::STOP_SHARE;
  _limit = static_cast<uint64_t>(std::llround(limit_ms * 1000.0));
  if (!_started) {
    _started = true;
    _task = _co(this);
    _task.on_done([this]() { _finish(); });
  } else {
    TaskHandle h = _resume;
    _resume = TaskHandle();
    h.resume();
  }
}

void Slice::_mark() {
  uint64_t now = Time::ticks_usec();
  double piece = static_cast<double>(now - _last_mark) / 1000.0;
  _last_mark = now;
  double& longest = seg[stage];
  if (piece > longest) longest = piece;
  if (piece > BIG_MS && big.size() < BIG_LINES) {
    std::string place = at ? strf("(%d, %d)", static_cast<int>(at->x), static_cast<int>(at->z)) : "(none)";
    big.push_back(strf("%.1f %s @%s", piece, stage.c_str(), place.c_str()));
  }
}

void Slice::_end_slice() {
  double ms = _in_step ? static_cast<double>(Time::ticks_usec() - _start) / 1000.0 : 0.0;
  _in_step = false;
  _cpu_ms += ms;
  ++slices;
  if (ms > worst_ms || slices == 1) {
    worst_ms = std::max(worst_ms, ms);
    worst_stage = stage;
  }
  StageStat& s = by_stage[stage];
  ++s.slices;
  s.worst_ms = std::max(s.worst_ms, ms);
  s.total_ms += ms;
}

bool Slice::YieldAwaiter::await_ready() {
  sl->_mark();
  if (always) return false;
  uint64_t used = Time::ticks_usec() - sl->_start;
  const uint64_t hard = static_cast<uint64_t>(HARD_MS * 1000.0);
  if (used >= sl->_limit) return false;
  // A piece as long as this stage's longest so far that would not fit in what is left waits for the
  // next slice: a piece started near a slice's end would carry the slice over its budget. (A fresh
  // slice always runs the piece it resumes into, so a piece longer than the budget still goes on.)
  auto it = sl->seg.find(sl->stage);
  const double longest_us = it == sl->seg.end() ? 0.0 : it->second * 1000.0;
  const uint64_t cap = std::max(sl->_limit, hard);
  if (static_cast<double>(used) + longest_us > static_cast<double>(cap)) return false;
  return true;
}

void Slice::YieldAwaiter::await_suspend(Task::Handle h) {
  sl->_resume = TaskHandle(h, h.promise().core);
  sl->_end_slice();
  sl->_queue_step();  // while loading the train may run it within this same turn
}

void Slice::set_stage(const std::string& what) {
  _mark();
  stage = what;
}

double Slice::used_ms() const {
  double cur = _in_step ? static_cast<double>(Time::ticks_usec() - _start) / 1000.0 : 0.0;
  return _cpu_ms + cur;
}

Task Slice::off_main(std::function<void()> fn, std::string what) {
  _mark();
  if (!fn) co_return;
  WorkerPool& pool = WorkerPool::get();
  WorkerPool::TaskId id = pool.add_task(std::move(fn), what);
  _off_task = id;
  SceneTree* tree = SceneTree::get();
  bool headless = !tree || !tree->has_display();
  if (!headless) {
    while (!pool.is_done(id)) co_await next();
  }
  pool.wait(id);
  _off_task.reset();
}

Task Slice::off(Slice* sl, std::function<void()> fn, std::string what) {
  if (!sl) {
    if (fn) fn();
    co_return;
  }
  co_await sl->off_main(std::move(fn), std::move(what));
}

Task Slice::wait_pool(Slice* sl, WorkerPool::TaskId id) {
  WorkerPool& pool = WorkerPool::get();
  if (sl && Train::main && !Train::main->loading) {
    sl->_off_task = id;
    while (!pool.is_done(id)) co_await sl->next();
    sl->_off_task.reset();
  }
  pool.wait(id);
}

void Slice::_finish() {
  _mark();
  _end_slice();
  done = true;
  finished.emit();
}

void set_stage(Slice* sl, const std::string& what) {
  if (sl) sl->set_stage(what);
}

}  // namespace vt
