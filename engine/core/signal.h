#pragma once
// Signal<Args...>: connect, disconnect, emit. A connection made with an owner dies with it, so a
// freed listener is never called. Emitting is safe while listeners connect or disconnect.
// co_await signal resumes the task with the emitted arguments (void, the one value, or a tuple).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/task.h"

namespace vt {

using ConnectionId = uint64_t;

template <class... Args>
class Signal {
 public:
  using Fn = std::function<void(Args...)>;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // A connection that lives until disconnected.
  ConnectionId connect(Fn fn) { return add(std::move(fn), nullptr, false); }
  // A connection that dies with its owner.
  ConnectionId connect(const Object* owner, Fn fn) { return add(std::move(fn), owner, false); }
  ConnectionId connect_oneshot(const Object* owner, Fn fn) { return add(std::move(fn), owner, true); }
  ConnectionId connect_oneshot(Fn fn) { return add(std::move(fn), nullptr, true); }

  void disconnect(ConnectionId id) {
    for (auto& c : _conns)
      if (c.id == id) c.removed = true;
    compact();
  }
  void disconnect_owner(const Object* owner) {
    for (auto& c : _conns)
      if (c.owner_ptr == owner && c.has_owner) c.removed = true;
    compact();
  }
  void disconnect_all() {
    for (auto& c : _conns) c.removed = true;
    compact();
  }
  // Drops connections whose owner fails keep (e.g. owners outside a subtree).
  void disconnect_if(const std::function<bool(const Object* owner)>& drop) {
    for (auto& c : _conns)
      if (!c.removed && drop(c.has_owner ? c.owner_ptr : nullptr)) c.removed = true;
    compact();
  }
  bool is_connected(ConnectionId id) const {
    for (auto& c : _conns)
      if (c.id == id && c.live()) return true;
    return false;
  }
  // The owners of the live connections, in connection order; null for a connection without one.
  std::vector<const Object*> connection_owners() const {
    std::vector<const Object*> out;
    for (auto& c : _conns)
      if (c.live()) out.push_back(c.has_owner ? c.owner_ptr : nullptr);
    return out;
  }
  size_t connection_count() const {
    size_t n = 0;
    for (auto& c : _conns) n += c.live() ? 1 : 0;
    return n;
  }

  void emit(Args... args) {
    ++_depth;
    size_t n = _conns.size();  // listeners connected during the emission wait for the next one
    for (size_t i = 0; i < n; ++i) {
      if (!_conns[i].live()) continue;
      if (_conns[i].oneshot) _conns[i].removed = true;
      Fn fn = _conns[i].fn;  // the listener may disconnect itself or grow the list
      fn(args...);
    }
    --_depth;
    compact();
  }

  using Result = std::conditional_t<
      sizeof...(Args) == 0, void,
      std::conditional_t<sizeof...(Args) == 1, std::decay_t<std::tuple_element_t<0, std::tuple<Args..., int>>>,
                         std::tuple<std::decay_t<Args>...>>>;

  struct Awaiter {
    Signal* sig;
    std::shared_ptr<std::optional<std::tuple<std::decay_t<Args>...>>> got =
        std::make_shared<std::optional<std::tuple<std::decay_t<Args>...>>>();
    bool await_ready() const { return false; }
    void await_suspend(Task::Handle h) {
      TaskHandle th(h, h.promise().core);
      auto store = got;
      sig->connect_oneshot([th, store](Args... a) mutable {
        store->emplace(a...);
        th.resume();
      });
    }
    Result await_resume() {
      if constexpr (sizeof...(Args) == 0) {
        return;
      } else if constexpr (sizeof...(Args) == 1) {
        return std::get<0>(**got);
      } else {
        return **got;
      }
    }
  };
  Awaiter operator co_await() { return Awaiter{this}; }

 private:
  struct Conn {
    ConnectionId id;
    Fn fn;
    bool has_owner;
    const Object* owner_ptr;
    std::weak_ptr<void> owner;
    bool oneshot;
    bool removed = false;
    bool live() const { return !removed && (!has_owner || !owner.expired()); }
  };
  ConnectionId add(Fn fn, const Object* owner, bool oneshot) {
    ConnectionId id = ++_next_id;
    _conns.push_back(Conn{id, std::move(fn), owner != nullptr, owner,
                          owner ? owner->alive_token() : std::weak_ptr<void>(), oneshot});
    return id;
  }
  void compact() {
    if (_depth > 0) return;
    std::erase_if(_conns, [](const Conn& c) { return !c.live(); });
  }
  std::vector<Conn> _conns;
  ConnectionId _next_id = 0;
  int _depth = 0;
};

}  // namespace vt
