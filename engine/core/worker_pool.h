#pragma once
// A pool of worker threads for pure computation and file output. Results come back through data
// the task captured; tasks never touch nodes. The main thread polls is_done or waits.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vt {

class WorkerPool {
 public:
  using TaskId = int64_t;
  static WorkerPool& get();

  explicit WorkerPool(int threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  TaskId add_task(std::function<void()> fn, std::string description = "");
  // Runs fn(i) for i in [0, n) across the workers; one id for the whole group.
  TaskId add_group_task(std::function<void(int)> fn, int n, std::string description = "");
  bool is_done(TaskId id);
  // Blocks until the task (or group) has finished, then releases it. Unknown ids return at once.
  void wait(TaskId id);

 private:
  struct Job {
    TaskId id;
    std::function<void()> fn;
  };
  struct State {
    int pending = 0;
    std::string description;
  };
  void worker();
  std::mutex _m;
  std::condition_variable _cv, _done_cv;
  std::deque<Job> _queue;
  std::unordered_map<TaskId, State> _states;
  std::vector<std::thread> _threads;
  TaskId _next = 1;
  bool _stop = false;
};

}  // namespace vt
