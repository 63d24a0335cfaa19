#pragma once
// Slice: one long build routine run as a coroutine, a little in each frame, on the work train's
// "build" lane. The routine waits on y() between pieces of work; the slice suspends once its time
// is used and resumes in its next train job. It also measures where its time goes, stage by stage.
//
// The SlicedBuild convention, followed by builders everywhere: a routine takes a Slice* that may be
// null. Null means "do it all now, in the caller's frame"; otherwise it runs as part of the slice.
// It names its pieces with set_stage(sl, ...), waits on co_await slice_yield(sl) between them, and
// hands pure computation (no scene access) to co_await Slice::off(sl, fn).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/core/worker_pool.h"
#include "engine/math/vec.h"

namespace vt {

class Slice : public std::enable_shared_from_this<Slice> {
 public:
  using Co = std::function<Task(Slice*)>;
  struct StageStat {
    int slices = 0;       // slices that ended in this stage
    double worst_ms = 0;  // longest such slice
    double total_ms = 0;
  };
  static constexpr double HARD_MS = 2.0;
  static constexpr double BIG_MS = 3.0;     // pieces longer than this are listed in big
  static constexpr size_t BIG_LINES = 200;

  // Creates a slice and queues its first step on the train's "build" lane; returns before any of co
  // has run. Null (with an error line) when there is no work train.
  static std::shared_ptr<Slice> run(Co co, std::optional<Vec3> at = std::nullopt, double prio = 0.0,
                                    const std::string& label = "slice");
  // With no slice, runs fn at once on the calling thread; with one, waits on its off_main.
  static Task off(Slice* sl, std::function<void()> fn, std::string what = "off main");
  // Waits for a worker-pool task (or group) that a routine started itself: polls it with next()
  // while the train is playing, simply blocks while it is loading or without a slice.
  static Task wait_pool(Slice* sl, WorkerPool::TaskId id);

  ~Slice();
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  // Queue place, priority and job name of every step; builders may move at between steps.
  std::optional<Vec3> at;
  double prio = 0.0;
  std::string label;

  std::string stage;
  bool done = false;
  int slices = 0;
  double worst_ms = 0.0;
  std::string worst_stage;
  // The longest slice in the main thread's own processor time: the wall time above less what the
  // system's scheduler gave other processes meanwhile.
  double worst_cpu_ms = 0.0;
  std::map<std::string, StageStat> by_stage;
  std::map<std::string, double> seg;  // longest single piece per stage, ms
  std::vector<std::string> big;

  Signal<> finished;

  struct YieldAwaiter {
    Slice* sl;
    bool always;
    bool await_ready();
    void await_suspend(Task::Handle h);
    void await_resume() {}
  };
  // A yield point: suspends only when this slice's time is used. Always co_await it.
  YieldAwaiter y() { return YieldAwaiter{this, false}; }
  // Ends the current slice and suspends until the next step, unconditionally.
  YieldAwaiter next() { return YieldAwaiter{this, true}; }
  // Closes the current piece under the old stage and starts the stage what.
  void set_stage(const std::string& what);
  // Milliseconds of the ended slices plus the current one so far.
  double used_ms() const;
  // Runs fn on the worker pool while the slice keeps yielding; finishes once fn has.
  // Without a display the main thread simply waits for it.
  Task off_main(std::function<void()> fn, std::string what = "off main");

  // The current slice's limit in microseconds (for diagnostics and tests).
  uint64_t limit_usec() const { return _limit; }

 private:
  Slice() = default;
  void _step();
  void _mark();
  void _end_slice();
  void _queue_step();
  void _finish();

  Co _co;
  Task _task;
  bool _started = false;
  bool _in_step = false;
  double _cpu_ms = 0.0;
  uint64_t _start = 0, _last_mark = 0, _limit = 0, _cpu_start = 0;
  TaskHandle _resume;
  std::optional<WorkerPool::TaskId> _off_task;
};

using SlicePtr = std::shared_ptr<Slice>;

// SlicedBuild helpers: each does nothing useful without a slice, so routines read the same either way.
void set_stage(Slice* sl, const std::string& what);
// co_await slice_yield(sl): the slice's yield point, or nothing at all without a slice.
struct SliceYield {
  Slice* sl;
  bool await_ready() { return !sl || Slice::YieldAwaiter{sl, false}.await_ready(); }
  void await_suspend(Task::Handle h) { Slice::YieldAwaiter{sl, false}.await_suspend(h); }
  void await_resume() {}
};
inline SliceYield slice_yield(Slice* sl) { return SliceYield{sl}; }
// Milliseconds used by the slice so far, 0 without one.
inline double slice_used_ms(const Slice* sl) { return sl ? sl->used_ms() : 0.0; }

}  // namespace vt
