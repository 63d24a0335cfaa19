/*
 * Runs queued jobs on a fixed set of threads and counts the unfinished ones per task id. Adding a
 * task enters its state and jobs under one mutex; workers take jobs from the front, run them
 * unlocked and count them off. wait() sleeps until the count is zero and then erases the state,
 * whereas is_done only looks, so a state stays in the map until its id is waited for.
 */
#include "engine/core/worker_pool.h"

#include <algorithm>

namespace vt {

WorkerPool& WorkerPool::get() {
  static WorkerPool pool;
  return pool;
}

WorkerPool::WorkerPool(int threads) {
  // One core is left for the caller, within 2 to 8 threads: 4 cores give 3, 16 give 8, and an
  // unknown count of 0 gives 2.
  if (threads <= 0) threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 2, 8);
  for (int i = 0; i < threads; ++i) _threads.emplace_back([this] { worker(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(_m);
    _stop = true;
  }
  _cv.notify_all();
  for (auto& t : _threads) t.join();
}

WorkerPool::TaskId WorkerPool::add_task(std::function<void()> fn, std::string description) {
  std::lock_guard<std::mutex> lock(_m);
  TaskId id = _next++;
  _states[id] = State{1, std::move(description)};
  _queue.push_back(Job{id, std::move(fn)});
  _cv.notify_one();
  return id;
}

WorkerPool::TaskId WorkerPool::add_group_task(std::function<void(int)> fn, int n, std::string description) {
  std::lock_guard<std::mutex> lock(_m);
  TaskId id = _next++;
  // With n at zero or below no job is queued and the group counts as done at once.
  _states[id] = State{std::max(n, 0), std::move(description)};
  // The group's jobs share one function object, so its calls may overlap on several threads.
  auto shared = std::make_shared<std::function<void(int)>>(std::move(fn));
  for (int i = 0; i < n; ++i) _queue.push_back(Job{id, [shared, i] { (*shared)(i); }});
  _cv.notify_all();
  return id;
}

bool WorkerPool::is_done(TaskId id) {
  std::lock_guard<std::mutex> lock(_m);
  auto it = _states.find(id);
  return it == _states.end() || it->second.pending == 0;
}

void WorkerPool::wait(TaskId id) {
  std::unique_lock<std::mutex> lock(_m);
  _done_cv.wait(lock, [&] {
    auto it = _states.find(id);
    return it == _states.end() || it->second.pending == 0;
  });
  _states.erase(id);
}

void WorkerPool::worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(_m);
      _cv.wait(lock, [&] { return _stop || !_queue.empty(); });
      // Stopping waits for an empty queue, so the destructor's join lets jobs already queued run
      // first.
      if (_stop && _queue.empty()) return;
      job = std::move(_queue.front());
      _queue.pop_front();
    }
    job.fn();
    job.fn = nullptr;  // captures die before a waiter is told, so it may free what they point at
    {
      std::lock_guard<std::mutex> lock(_m);
      auto it = _states.find(job.id);
      if (it != _states.end() && it->second.pending > 0) --it->second.pending;
    }
    _done_cv.notify_all();
  }
}

}  // namespace vt
