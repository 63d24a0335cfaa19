/*
 * Runs each accepted connection on a worker thread, from the count of its peer address to the
 * close of its socket. An admitted connection gets a buffered stream and serves its requests one
 * after another, each with a fresh deadline that bounds the reads but not the writes. The counts
 * per address are shared by the workers under one mutex, and an admission is paired with one
 * release. Thread count, socket options and limits belong before listening starts.
 */
#include "backend/guarded_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/core/log.h"

namespace vt {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Also true on a hang-up or socket error, which the following recv or send then reports. A
// negative wait is raised to 0, since poll takes a negative timeout as endless.
bool wait_for(socket_t sock, short events, milliseconds wait) {
  pollfd p{sock, events, 0};
  int ms = static_cast<int>(std::max<int64_t>(0, wait.count()));
  int rc;
  do rc = ::poll(&p, 1, ms);
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}

std::string numeric_host(const sockaddr_storage& ss, socklen_t len, int* port) {
  char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&ss), len, host, sizeof(host), serv, sizeof(serv),
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "";
  if (port) *port = std::atoi(serv);
  return host;
}

// Empty when the peer can't be told, for example because it has already gone; such connections
// share one count under the empty address.
std::string peer_of(socket_t sock, int* port = nullptr) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return numeric_host(ss, len, port);
}

// A socket stream whose reads give up at the current request's deadline, not only after a quiet
// spell: each read waits at most the read timeout and never past the deadline.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, milliseconds read_timeout, milliseconds write_timeout)
      : _sock(sock), _read_timeout(read_timeout), _write_timeout(write_timeout) {}

  void start_request(Clock::time_point deadline) { _deadline = deadline; }
  // Waits up to wait for the first byte of a request (it may already be buffered).
  bool wait_request(milliseconds wait) {
    // Bytes already taken into the buffer no longer show in poll, so the buffer is asked first;
    // otherwise a request sent right behind another would seem not to have come.
    return _pos < _end || wait_for(_sock, POLLIN, wait);
  }

  bool is_readable() const override { return _pos < _end || wait_for(_sock, POLLIN, read_wait()); }
  bool is_writable() const override { return wait_for(_sock, POLLOUT, _write_timeout); }

  ssize_t read(char* ptr, size_t size) override {
    // The socket is read only once the buffer is used up: if 300 bytes arrive, 300 one-byte reads
    // cost a single recv. Buffered bytes are handed out even after the deadline.
    if (_pos == _end) {
      milliseconds wait = read_wait();
      if (wait.count() <= 0 || !wait_for(_sock, POLLIN, wait)) return -1;
      ssize_t n;
      do n = ::recv(_sock, _buf, sizeof(_buf), 0);
      while (n < 0 && errno == EINTR);
      // 0 means the peer closed its side and passes through as end of stream.
      if (n <= 0) return n;
      _pos = 0;
      _end = static_cast<size_t>(n);
    }
    size_t k = std::min(size, _end - _pos);
    std::memcpy(ptr, _buf + _pos, k);
    _pos += k;
    return static_cast<ssize_t>(k);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait_for(_sock, POLLOUT, _write_timeout)) return -1;
    ssize_t n;
    // May send less than size; the count goes back so the caller can continue from there.
    // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
    do n = ::send(_sock, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = peer_of(_sock, &port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    ip.clear();
    if (getsockname(_sock, reinterpret_cast<sockaddr*>(&ss), &len) == 0) ip = numeric_host(ss, len, &port);
  }
  socket_t socket() const override { return _sock; }

 private:
  socket_t _sock;
  milliseconds _read_timeout, _write_timeout;
  // No deadline until the first request starts.
  Clock::time_point _deadline = Clock::time_point::max();
  char _buf[4096];
  size_t _pos = 0, _end = 0;

  // With a read timeout of 5 s and 2 s left to the deadline this gives 2 s; past the deadline it
  // is zero or negative, and read fails.
  milliseconds read_wait() const {
    auto left = std::chrono::duration_cast<milliseconds>(_deadline - Clock::now());
    return std::min(_read_timeout, left);
  }
};

milliseconds ms_of(time_t sec, time_t usec) { return milliseconds(sec * 1000 + usec / 1000); }

}  // namespace

void GuardedServer::set_threads(int n) {
  // The library calls this when it starts listening, and owns and deletes the pool.
  new_task_queue = [n] { return new httplib::ThreadPool(static_cast<size_t>(std::max(1, n))); };
}

bool GuardedServer::bind_listening(const std::string& host, int port) {
  socket_t listening = INVALID_SOCKET;
  set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    listening = sock;
  });
  if (!bind_to_port(host.c_str(), port)) return false;
  // Listening again on a listening socket only changes its backlog.
  if (listening != INVALID_SOCKET) ::listen(listening, LISTEN_BACKLOG);
  return true;
}

bool GuardedServer::admit(const std::string& addr) {
  std::lock_guard<std::mutex> lock(_mutex);
  int& n = _open[addr];
  // Tested before counting, so a refused connection leaves the count as it was and must not be
  // released.
  if (n >= _per_address) return false;
  ++n;
  return true;
}

void GuardedServer::release(const std::string& addr) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto it = _open.find(addr);
  // Dropping an entry at zero keeps the map from growing with every address ever seen.
  if (it != _open.end() && --it->second <= 0) _open.erase(it);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  std::string addr = peer_of(sock);
  bool ret = false;
  if (!admit(addr)) {
    // Said at once and without reading: the worker is free again in no time.
    static const char REFUSAL[] =
        "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\nContent-Length: 52\r\n"
        "Connection: close\r\n\r\n{\"message\":\"too many connections from this address\"}";
    [[maybe_unused]] ssize_t n = ::send(sock, REFUSAL, sizeof(REFUSAL) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    static std::atomic<int64_t> last_said{0};
    int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    int64_t said = last_said.load();
    // Of several workers refusing at once, only the one whose exchange succeeds logs, so a flood
    // gives at most one line a minute.
    if (now_s - said >= 60 && last_said.compare_exchange_strong(said, now_s))
      log_warn(strf("Backend: %s holds %d connections already; refusing more", addr.c_str(), _per_address));
  } else {
    DeadlineStream strm(sock, ms_of(read_timeout_sec_, read_timeout_usec_),
                        ms_of(write_timeout_sec_, write_timeout_usec_));
    const milliseconds keep_alive(keep_alive_timeout_sec_ * 1000);
    for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
      // A quiet connection is closed after the keep-alive timeout; short waits notice a stop.
      bool ready = false;
      for (auto until = Clock::now() + keep_alive; !ready && svr_sock_ != INVALID_SOCKET && Clock::now() < until;)
        ready = strm.wait_request(std::min(milliseconds(100), std::chrono::duration_cast<milliseconds>(
                                                                  until - Clock::now())));
      if (!ready) break;
      // The clock starts when the first bytes are there, so idle keep-alive time isn't charged to
      // the request.
      strm.start_request(Clock::now() + _deadline);
      bool closed = false;
      // The last allowed request, left == 1, tells the library to close the connection.
      ret = process_request(strm, left == 1, closed, nullptr);
      if (!ret || closed) break;
    }
    release(addr);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace vt
