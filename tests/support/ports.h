#pragma once
// Free ports on 127.0.0.1 for the servers that tests and benchmarks start. A port is free when a
// socket could bind it just now; the caller binds it soon after.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt::test {

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to 127.0.0.1 on a port the kernel picks,
// which goes to `port`; -1 on failure.
inline int bound_loopback_socket(int type, int* port) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A port the kernel hands out for a socket of `type`; 0 on failure.
inline int free_port_of(int type) {
  int port = 0;
  int fd = bound_loopback_socket(type, &port);
  if (fd < 0) return 0;
  ::close(fd);
  return port;
}

inline int free_tcp_port() { return free_port_of(SOCK_STREAM); }
inline int free_udp_port() { return free_port_of(SOCK_DGRAM); }

// A port free for both TCP and UDP just now (a backend and a relay side by side); 0 on failure.
inline int free_tcp_udp_port() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int port = free_tcp_port();
    if (port <= 0) continue;
    int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool udp_free = u >= 0 && ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    if (u >= 0) ::close(u);
    if (udp_free) return port;
  }
  return 0;
}

}  // namespace vt::test
