#pragma once
// Task: a C++20 coroutine that starts at once and runs until its first suspension.
// Whoever holds the Task owns the coroutine; destroying the Task destroys the coroutine, and any
// pending wake-up of it is then ignored. Nodes own their tasks through Node::start.
//
// Awaitables: co_await tree.next_frame(), tree.physics_frame(), tree.seconds(s), a Signal, another
// Task, or suspend_with(fn) for anything that resumes the task later through a TaskHandle.
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace vt {

struct TaskCore {
  bool alive = true;
  bool done = false;
  std::vector<std::function<void()>> on_done;
};

// A resumable reference to a suspended task. resume() does nothing once the task is gone.
class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(std::coroutine_handle<> h, std::weak_ptr<TaskCore> core) : _h(h), _core(std::move(core)) {}
  bool alive() const {
    auto c = _core.lock();
    return _h && c && c->alive && !c->done;
  }
  // Resumes once; later calls do nothing.
  void resume() {
    if (!alive()) return;
    auto h = _h;
    _h = nullptr;
    h.resume();
  }
  explicit operator bool() const { return static_cast<bool>(_h); }

 private:
  std::coroutine_handle<> _h;
  std::weak_ptr<TaskCore> _core;
};

class [[nodiscard]] Task {
 public:
  struct promise_type {
    std::shared_ptr<TaskCore> core = std::make_shared<TaskCore>();
    ~promise_type() { core->alive = false; }
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        // Copy out before running continuations: they may destroy this coroutine.
        auto core = h.promise().core;
        core->done = true;
        auto callbacks = std::move(core->on_done);
        core->on_done.clear();
        for (auto& cb : callbacks) cb();
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : _h(h), _core(h.promise().core) {}
  Task(Task&& o) noexcept : _h(o._h), _core(std::move(o._core)) { o._h = nullptr; }
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      destroy();
      _h = o._h;
      _core = std::move(o._core);
      o._h = nullptr;
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { destroy(); }

  bool done() const { return !_core || _core->done; }
  // Runs fn when the task finishes (at once when it has).
  void on_done(std::function<void()> fn);

  struct Awaiter {
    std::shared_ptr<TaskCore> child;
    bool await_ready() const { return !child || child->done; }
    void await_suspend(Handle h) {
      TaskHandle th(h, h.promise().core);
      child->on_done.push_back([th]() mutable { th.resume(); });
    }
    void await_resume() {}
  };
  Awaiter operator co_await() const { return Awaiter{_core}; }

 private:
  void destroy() {
    if (_h) {
      _h.destroy();
      _h = nullptr;
    }
  }
  Handle _h;
  std::shared_ptr<TaskCore> _core;
};

// co_await suspend_with([](TaskHandle h) { keep h; later h.resume(); });
struct SuspendWith {
  std::function<void(TaskHandle)> on_suspend;
  bool await_ready() const { return false; }
  void await_suspend(Task::Handle h) { on_suspend(TaskHandle(h, h.promise().core)); }
  void await_resume() {}
};
inline SuspendWith suspend_with(std::function<void(TaskHandle)> fn) { return SuspendWith{std::move(fn)}; }

}  // namespace vt
