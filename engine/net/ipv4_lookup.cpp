/*
 * Turns a host name into one IPv4 address, either in place or on a detached thread. start()
 * settles numeric and empty input at once; otherwise it gives the thread a fresh Shared, and
 * poll() copies the outcome from there into the object. Only Shared is used by both threads, under
 * its mutex, so the state and address belong to the caller's thread alone.
 */
#include "engine/net/ipv4_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace vt {

struct Ipv4Lookup::Shared {
  std::mutex m;
  bool done = false;
  std::optional<std::string> result;
};

Ipv4Lookup::~Ipv4Lookup() = default;

bool Ipv4Lookup::is_address(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

std::optional<std::string> Ipv4Lookup::resolve_now(const std::string& host) {
  if (host.empty() || host.size() > 253) return std::nullopt;
  if (is_address(host)) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  std::optional<std::string> out;
  for (addrinfo* r = res; r; r = r->ai_next) {
    if (r->ai_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN] = {0};
    auto* sin = reinterpret_cast<sockaddr_in*>(r->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) {
      out = std::string(buf);
      break;
    }
  }
  freeaddrinfo(res);
  return out;
}

void Ipv4Lookup::start(const std::string& host) {
  _address.clear();
  if (is_address(host)) {
    _shared.reset();
    _address = host;
    _state = DONE;
    return;
  }
  if (host.empty()) {
    _shared.reset();
    _state = FAILED;
    return;
  }
  auto sh = std::make_shared<Shared>();
  // A second start() drops the earlier Shared, so a late answer for the old host goes unread.
  _shared = sh;
  _state = PENDING;
  std::thread([sh, host] {
    // Resolved before locking, so poll() doesn't wait for the network.
    auto r = resolve_now(host);
    std::lock_guard<std::mutex> lk(sh->m);
    sh->result = r;
    sh->done = true;
  }).detach();
}

Ipv4Lookup::State Ipv4Lookup::poll() {
  if (_state != PENDING || !_shared) return _state;
  std::lock_guard<std::mutex> lk(_shared->m);
  if (!_shared->done) return _state;
  if (_shared->result) {
    _address = *_shared->result;
    _state = DONE;
  } else {
    _state = FAILED;
  }
  return _state;
}

}  // namespace vt
