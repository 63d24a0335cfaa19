// Slow clients: connections that send half a request and then a byte now and then are cut at the
// request deadline, one address holds only so many connections, and everyone else is answered
// while they hang on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend_process.h"

using namespace vt;
using namespace vt::test;
using Clock = std::chrono::steady_clock;

namespace {

// A TCP connection to the backend from the given loopback source address; -1 when it fails.
int connect_from(const char* source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sends before it closes, waiting at most timeout; closed tells whether it did.
std::string read_until_closed(int fd, std::chrono::milliseconds timeout, bool* closed) {
  std::string got;
  *closed = false;
  auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      *closed = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace

TEST(BackendSlowClients, TricklingConnectionsAreCutAndNeverStarveTheRest) {
  constexpr int PER_ADDRESS = 4;
  BackendProcess b({"--request-deadline=2", "--conns-per-address=" + std::to_string(PER_ADDRESS)});
  ASSERT_TRUE(b.start());

  // Eight slow connections from two addresses, each with half a request head.
  const char* sources[] = {"127.0.0.2", "127.0.0.3"};
  std::vector<int> slow;
  for (const char* src : sources)
    for (int i = 0; i < PER_ADDRESS; ++i) {
      int fd = connect_from(src, b.port());
      ASSERT_GE(fd, 0) << src;
      const std::string half = "POST /rest/v1/rpc/market_summary HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: ";
      ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
      slow.push_back(fd);
    }
  auto opened = Clock::now();
  // They keep trickling a byte every half second (bounded) until the server lets them go.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int k = 0; k < 40 && !stop; ++k) {
      for (int fd : slow) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  // One more from a full address: one of its five is turned away at once. Which one waits in the
  // server's queue longest is the server's choice on a loaded machine, not always the last to connect.
  int extra = connect_from("127.0.0.2", b.port());
  ASSERT_GE(extra, 0);

  // Everyone else is answered meanwhile.
  Session s = b.signup();
  EXPECT_FALSE(s.uid.empty());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(b.get("/rest/v1/app_config").status, 200) << i;

  // The slow ones are cut at the deadline, although they never went quiet for long; exactly one of
  // the full address's connections was refused instead.
  int refused = 0;
  for (int fd : slow) {
    bool closed = false;
    std::string got = read_until_closed(fd, std::chrono::seconds(15), &closed);
    EXPECT_TRUE(closed);
    refused += got.find(" 429 ") != std::string::npos;
  }
  {
    bool closed = false;
    std::string got = read_until_closed(extra, std::chrono::seconds(15), &closed);
    EXPECT_TRUE(closed);
    refused += got.find(" 429 ") != std::string::npos;
    ::close(extra);
  }
  EXPECT_EQ(refused, 1);
  EXPECT_GE(Clock::now() - opened, std::chrono::milliseconds(1500)) << "cut by the deadline, not at once";
  stop = true;
  trickle.join();
  for (int fd : slow) ::close(fd);

  // Their places are free again.
  int again = connect_from("127.0.0.2", b.port());
  ASSERT_GE(again, 0);
  const std::string whole = "GET /rest/v1/app_config HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + std::string(TEST_KEY) +
                            "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(again, whole.data(), whole.size(), MSG_NOSIGNAL), static_cast<ssize_t>(whole.size()));
  bool closed = false;
  std::string answer = read_until_closed(again, std::chrono::seconds(10), &closed);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  ::close(again);
}
