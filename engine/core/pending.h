#pragma once
// A value that arrives later, on the main thread. A task awaits it (co_await) or a callback takes
// it (then); set() delivers it once to every waiter.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/task.h"

namespace vt {

template <class T>
class Pending {
 public:
  Pending() : _s(std::make_shared<State>()) {}

  void set(T value) {
    if (_s->value) return;
    _s->value = std::move(value);
    auto waiters = std::move(_s->waiters);
    _s->waiters.clear();
    auto callbacks = std::move(_s->callbacks);
    _s->callbacks.clear();
    auto keep = _s;  // a waiter may drop the last other copy
    for (auto& h : waiters) h.resume();
    for (auto& cb : callbacks) cb(*keep->value);
  }
  bool ready() const { return _s->value.has_value(); }
  const T& value() const { return *_s->value; }
  void then(std::function<void(const T&)> fn) {
    if (_s->value)
      fn(*_s->value);
    else
      _s->callbacks.push_back(std::move(fn));
  }

  bool await_ready() const { return ready(); }
  void await_suspend(Task::Handle h) { _s->waiters.emplace_back(h, h.promise().core); }
  T await_resume() const { return *_s->value; }

 private:
  struct State {
    std::optional<T> value;
    std::vector<TaskHandle> waiters;
    std::vector<std::function<void(const T&)>> callbacks;
  };
  std::shared_ptr<State> _s;
};

}  // namespace vt
