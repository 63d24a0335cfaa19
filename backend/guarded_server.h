#pragma once
// The HTTP server with two guards the library lacks: every request must arrive whole (head and
// body) within one deadline, however slowly its bytes trickle in, and one address may hold only so
// many connections at once. Without them a handful of clients that send half a request and then a
// byte now and then keep every worker thread waiting and nobody else is answered.
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace vt {

class GuardedServer : public httplib::Server {
 public:
  static constexpr int DEFAULT_REQUEST_DEADLINE = 10;  // seconds for a request's head and body
  static constexpr int DEFAULT_PER_ADDRESS = 32;       // connections one address may hold
  static constexpr int DEFAULT_THREADS = 128;
  static constexpr int LISTEN_BACKLOG = 1024;  // the kernel caps it at its own somaxconn

  void set_request_deadline(std::chrono::milliseconds d) { _deadline = d; }
  void set_per_address(int n) { _per_address = n; }
  // Worker threads; several times the connections of one address, so a few slow ones never fill them.
  void set_threads(int n);
  // Binds with SO_REUSEADDR only (the library's default also sets SO_REUSEPORT, which lets a second
  // server bind the same port beside a running one and take half of its requests) and a listen
  // backlog that holds a burst of connects: the library is built with a backlog of 5, which
  // overflows while the accepting thread waits for a core, and a client then waits out a SYN retry.
  bool bind_listening(const std::string& host, int port);

 private:
  std::chrono::milliseconds _deadline{DEFAULT_REQUEST_DEADLINE * 1000};
  int _per_address = DEFAULT_PER_ADDRESS;
  std::mutex _mutex;
  std::map<std::string, int> _open;  // connections by peer address

  bool process_and_close_socket(socket_t sock) override;
  bool admit(const std::string& addr);
  void release(const std::string& addr);
};

}  // namespace vt
