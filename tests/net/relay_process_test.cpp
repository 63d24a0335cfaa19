// The real program started as a relay ("vantorra --server") on 127.0.0.1, with a real client.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/core/bytes.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/net/enet_host.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

int free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

template <class F>
bool wait_for(F pred, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

TEST(RelayProcess, ServesARoomAndPublishesItsState) {
  fs::path exe = fs::path(VT_BUILD_DIR) / "vantorra";
  if (!fs::exists(exe)) GTEST_SKIP() << "the program is not built in this tree";
  fs::path dir = fs::temp_directory_path() / strf("vt_relay_proc_%d", static_cast<int>(::getpid()));
  fs::create_directories(dir);
  int port = free_udp_port();
  fs::path out = dir / "out.txt";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    setenv("VT_BIND", "127.0.0.1", 1);
    setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    unsetenv("VT_SERVER_TOKEN");
    unsetenv("VT_LIVE");
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    if (f) ::dup2(::fileno(stdout), 2);
    std::string p = "--port=" + std::to_string(port);
    execl(exe.c_str(), exe.c_str(), "--server", p.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool listening = wait_for([&] { return slurp(out).find(strf("listening on UDP %d", port)) != std::string::npos; }, 15000);
  EXPECT_TRUE(listening) << slurp(out);

  EnetHost client;
  std::vector<NetEvent> ev;
  bool hello = false;
  if (listening) {
    ASSERT_TRUE(client.create_client());
    int srv = client.connect("127.0.0.1", port);
    bool sent = false;
    wait_for([&] {
      client.poll(ev);
      for (auto& e : ev) {
        if (e.type == NetEvent::CONNECT && !sent) {
          Json hi{{"k", "hi"}, {"ver", "vt-net-2"}, {"pv", 5}, {"room", "forest"}, {"name", "PROC"}, {"user", ""}, {"fr", Json::array()}};
          client.send(srv, bytes_encode(hi), true);
          client.flush();
          sent = true;
        }
        if (e.type == NetEvent::RECEIVE) {
          auto v = bytes_decode(e.data);
          hello = hello || (v && jstr(*v, "k") == "hello");
        }
      }
      ev.clear();
      return hello;
    }, 5000);
    EXPECT_TRUE(hello);
    // The live status file lists the player within its period.
    bool live = wait_for([&] {
      client.poll(ev);  // keep the link serviced
      ev.clear();
      Json j = json_parse(slurp(dir / "live.json"));
      return j.is_object() && jint(j["rooms"], "forest") == 1;
    }, 6000);
    EXPECT_TRUE(live);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5000);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_NE(slurp(out).find("join  "), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
