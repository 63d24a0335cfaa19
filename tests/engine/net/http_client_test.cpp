// The HTTP client against real local servers: cpp-httplib for well-formed answers, a raw TCP socket
// for the broken ones.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "engine/net/http_client.h"

using namespace vt;

namespace {

struct Local {
  httplib::Server srv;
  std::thread th;
  int port = 0;
  Local() {
    srv.Get("/hello", [](const httplib::Request& rq, httplib::Response& rs) {
      rs.set_content("hi " + rq.get_header_value("X-Who"), "text/plain");
    });
    srv.Post("/echo", [](const httplib::Request& rq, httplib::Response& rs) {
      rs.status = 201;
      rs.set_content(rq.method + ":" + rq.body, "text/plain");
    });
    srv.Patch("/echo", [](const httplib::Request& rq, httplib::Response& rs) { rs.set_content(rq.method + ":" + rq.body, "text/plain"); });
    srv.Get("/missing", [](const httplib::Request&, httplib::Response& rs) { rs.status = 404; });
    srv.Get("/big", [](const httplib::Request&, httplib::Response& rs) { rs.set_content(std::string(100000, 'x'), "text/plain"); });
    srv.Get("/slow", [](const httplib::Request&, httplib::Response& rs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      rs.set_content("late", "text/plain");
    });
    port = srv.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv.listen_after_bind(); });
    for (int i = 0; i < 200 && !srv.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Local() {
    srv.stop();
    th.join();
  }
  std::string at(const std::string& p) const { return "http://127.0.0.1:" + std::to_string(port) + p; }
};

// A TCP server that answers every connection with fixed bytes (or nothing) and closes.
struct RawServer {
  int fd = -1;
  int port = 0;
  std::thread th;
  std::atomic<bool> stop{false};
  explicit RawServer(std::string reply) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The address was bound with port 0, which asks the kernel for a free port; getsockname
    // overwrites the struct so that the chosen port can be read back.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd, 8);
    // The reply is captured by value because the constructor's parameter is gone by the time a
    // client connects.
    th = std::thread([this, reply] {
      for (int i = 0; i < 8 && !stop; ++i) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        // The request is read before the socket is closed: closing with unread input can make TCP
        // send a reset, and the client could then lose the reply.
        char buf[2048];
        ::recv(c, buf, sizeof buf, 0);
        // An empty reply sends nothing, so the client sees the connection close without an answer.
        // MSG_NOSIGNAL turns a write to a vanished client into an error instead of a SIGPIPE that
        // would end the test process.
        if (!reply.empty()) ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~RawServer() {
    // The flag is read only between connections. A thread blocked in accept is woken by the
    // shutdown, which on Linux makes accept fail and the loop return, so the join can finish.
    stop = true;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    th.join();
  }
};

HttpResponse run(HttpClient& c, HttpRequest r) {
  HttpResponse out;
  bool done = false;
  c.request(std::move(r), [&](const HttpResponse& x) {
    out = x;
    done = true;
  });
  // Five seconds is longer than the longest request timeout the tests set, 3 s, so the client's
  // own timeout error arrives before this loop gives up.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < end) {
    c.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(done);
  return out;
}

TEST(HttpClient, MethodsHeadersBodiesAndStatus) {
  Local s;
  HttpClient c;
  HttpRequest get;
  get.url = s.at("/hello");
  get.headers = {"X-Who: monke"};
  HttpResponse r = run(c, get);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hi monke");
  // /echo answers with the method it saw and the body, so PATCH must come back as PATCH:{"a":1}; a
  // client that sent another method would show it here.
  for (const char* m : {"POST", "PATCH"}) {
    HttpRequest post;
    post.method = m;
    post.url = s.at("/echo");
    post.body = "{\"a\":1}";
    post.headers = {"Content-Type: application/json"};
    r = run(c, post);
    EXPECT_EQ(r.body, std::string(m) + ":{\"a\":1}");
  }
  HttpRequest missing;
  missing.url = s.at("/missing");
  r = run(c, missing);
  EXPECT_TRUE(r.ok());  // a status is an answer, not a failure
  EXPECT_EQ(r.status, 404);
}

// This process's sockets to a local port by TCP state, from the kernel's table: the client's side
// of a connection has the server's port as its remote port.
std::map<std::string, int> sockets_to(int port) {
  std::map<std::string, int> out;
  std::ifstream f("/proc/net/tcp");
  std::string line;
  // The first line of the table holds column titles.
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, st;
    in >> slot >> local >> remote >> st;
    const auto colon = remote.find(':');
    // Addresses are written as hex address:port, so a remote of 0100007F:1F90 is port 0x1F90 =
    // 8080. Rows for other remote ports are skipped, the server's own ends among them.
    if (colon == std::string::npos || std::stoi(remote.substr(colon + 1), nullptr, 16) != port) continue;
    ++out[st == "01" ? "established" : st == "08" ? "half-closed" : st == "06" ? "time-wait" : "other " + st];
  }
  return out;
}

TEST(HttpClient, AnIdleConnectionIsClosedHereNotLeftHalfClosedByTheServer) {
  Local s;
  s.srv.set_keep_alive_timeout(1);  // the server lets an idle connection go after a second
  HttpClient c;
  HttpRequest get;
  get.url = s.at("/hello");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run(c, get).status, 200);
  EXPECT_EQ(sockets_to(s.port)["established"], 1) << "two requests in a row share one connection";
  // Idle: the server closes its end after its keep-alive; the client closes its own soon after.
  std::map<std::string, int> now;
  // Waits up to 600 x 50 ms = 30 s. Nothing polls the client here, so it has to close its idle
  // connection without help from the caller. A socket left in time-wait is fine: both ends have
  // closed it.
  for (int i = 0; i < 600; ++i) {
    now = sockets_to(s.port);
    if (!now.count("established") && !now.count("half-closed")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(now.count("half-closed"), 0u);
  EXPECT_EQ(now.count("established"), 0u);
  // And the client still works after.
  EXPECT_EQ(run(c, get).status, 200);
}

TEST(HttpClient, FailuresAreTold) {
  Local s;
  RawServer silent("");
  // "zz" stands where a hexadecimal chunk size belongs.
  RawServer chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nnot hex\r\n");
  // Promises 100 bytes, sends 5 and closes.
  RawServer cut_short("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  RawServer plain("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  int closed_port;
  {
    // Takes a port from the kernel and gives it up again at the end of the block, which leaves a
    // number where a connection should be refused.
    RawServer gone("");
    closed_port = gone.port;
  }
  struct Case {
    const char* what;
    std::string url;
    double timeout;
    size_t max_body;
    HttpError want;
  };
  // Each row trips one limit or fault. /slow sleeps 600 ms against a timeout of 0.2 s, and /big
  // sends 100000 bytes against a cap of 1000; the other rows keep 3 s and 1 MiB so that neither
  // limit is what fails them.
  std::vector<Case> cases = {
      {"nothing listens", "http://127.0.0.1:" + std::to_string(closed_port) + "/", 3, 1 << 20, HttpError::CANT_CONNECT},
      {"closed without an answer", "http://127.0.0.1:" + std::to_string(silent.port) + "/", 3, 1 << 20, HttpError::NO_RESPONSE},
      {"broken chunks", "http://127.0.0.1:" + std::to_string(chunked.port) + "/", 3, 1 << 20, HttpError::BAD_CHUNKED_BODY},
      {"body cut short", "http://127.0.0.1:" + std::to_string(cut_short.port) + "/", 3, 1 << 20, HttpError::CONNECTION_ERROR},
      {"no TLS on the other side", "https://127.0.0.1:" + std::to_string(plain.port) + "/", 3, 1 << 20, HttpError::TLS},
      {"slow answer", s.at("/slow"), 0.2, 1 << 20, HttpError::TIMEOUT},
      {"too big", s.at("/big"), 3, 1000, HttpError::BODY_TOO_BIG},
      {"no address", "", 3, 1 << 20, HttpError::REQUEST_FAILED},
      {"not http", "ftp://127.0.0.1/", 3, 1 << 20, HttpError::REQUEST_FAILED},
  };
  // One client serves all the cases, so a failure must not spoil the requests after it.
  HttpClient c;
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    HttpRequest r;
    r.url = k.url;
    r.timeout_s = k.timeout;
    r.max_body = k.max_body;
    HttpResponse res = run(c, r);
    EXPECT_EQ(res.error, k.want) << res.error_detail;
  }
}

struct Waiter : Node {
  HttpClient* client;
  std::string url;
  HttpResponse got;
  bool done = false;
  int cancelled_id = 0;
  // A coroutine: it suspends at the fetch and resumes when the response is there. The request is a
  // local of the coroutine, so it lives on across the wait.
  Task go() {
    HttpRequest r;
    r.url = url;
    got = co_await client->fetch(r);
    done = true;
  }
};

TEST(HttpClient, AwaitedFromATaskAndCancelled) {
  Local s;
  SceneTree tree;
  HttpClient c;
  // From here on tree.step() is what drives the client; no poll() is called in this test.
  c.attach(&tree);
  auto* w = tree.root()->add_child(std::make_unique<Waiter>());
  w->client = &c;
  w->url = s.at("/hello");
  w->start(w->go());
  for (int i = 0; i < 2000 && !w->done; ++i) {
    tree.step(0.016);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(w->done);
  // No X-Who header was sent, so the name after "hi " is empty.
  EXPECT_EQ(w->got.body, "hi ");

  HttpRequest slow;
  slow.url = s.at("/slow");
  HttpResponse res;
  int calls = 0;
  int id = c.request(slow, [&](const HttpResponse& r) {
    res = r;
    ++calls;
  });
  c.cancel(id);
  // The loop accepts a callback made inside cancel() as well as one made in a later step. Either
  // way the error must be CANCELLED and not the "late" answer.
  for (int i = 0; i < 2000 && calls == 0; ++i) {
    tree.step(0.016);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(res.error, HttpError::CANCELLED);
  EXPECT_EQ(c.pending(), 0u);
  c.detach();
}

}  // namespace
