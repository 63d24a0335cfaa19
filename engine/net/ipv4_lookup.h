#pragma once
// Ipv4Lookup: resolves a host name to one IPv4 address without blocking the caller. The lookup runs
// on its own short-lived thread; poll() tells whether it has finished. A numeric address resolves at
// once. Dropping the object while a lookup is pending is safe: the thread finishes on its own.
#include <memory>
#include <optional>
#include <string>

namespace vt {

class Ipv4Lookup {
 public:
  enum State { IDLE, PENDING, DONE, FAILED };

  Ipv4Lookup() = default;
  ~Ipv4Lookup();
  Ipv4Lookup(const Ipv4Lookup&) = delete;
  Ipv4Lookup& operator=(const Ipv4Lookup&) = delete;

  void start(const std::string& host);
  State poll();
  State state() const { return _state; }
  const std::string& address() const { return _address; }  // dotted quad, when DONE

  // Blocking form, for start-up paths. nullopt when the name gives no IPv4 address.
  static std::optional<std::string> resolve_now(const std::string& host);
  // Whether text is a dotted-quad IPv4 address.
  static bool is_address(const std::string& text);

 private:
  struct Shared;
  std::shared_ptr<Shared> _shared;
  State _state = IDLE;
  std::string _address;
};

}  // namespace vt
