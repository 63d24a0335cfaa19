// Load generator for the real relay: starts "vantorra --server" on 127.0.0.1 and drives it with real
// transport clients in rooms of 16, each sending one packed avatar state every 50 ms (20 a second),
// in real time. The relay process's own CPU time (from the kernel's per-task accounting) over the
// run gives the CPU per relayed state and the players one relay core would carry at 20 states a
// second. Bounded: a fixed number of ticks; every wait has a step and time limit.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/ports.h"
#include "engine/core/bytes.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/net/enet_host.h"
#include "net/protocol.h"

namespace kind = vt::protocol::kind;
using vt::protocol::KIND;

using namespace vt;
namespace fs = std::filesystem;

namespace {

constexpr int ROOM = 16;
constexpr double TICK = 0.05;  // 20 states a second per player

// Seconds of CPU the process has used, summed over its threads (nanosecond accounting).
double process_cpu(pid_t pid) {
  double total = 0.0;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(strf("/proc/%d/task", static_cast<int>(pid)), ec)) {
    std::ifstream f(t.path() / "schedstat");
    unsigned long long ns = 0;
    if (f >> ns) total += static_cast<double>(ns) * 1e-9;
  }
  return total;
}

struct Relay {
  pid_t pid = -1;
  int port = 0;
  fs::path dir;
  bool start() {
    fs::path exe = fs::path(VT_BUILD_DIR) / "vantorra";
    if (!fs::exists(exe)) return false;
    dir = fs::temp_directory_path() / strf("vt_relay_load_%d", static_cast<int>(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "res");
    port = vt::test::free_udp_port();
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(126);
      setenv("VT_BIND", "127.0.0.1", 1);
      setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
      setenv("VANTORRA_RES_DIR", (dir / "res").c_str(), 1);  // no backend configured: no requests leave
      unsetenv("VT_SERVER_TOKEN");
      FILE* f = std::freopen((dir / "out.txt").c_str(), "w", stdout);
      if (f) ::dup2(::fileno(stdout), 2);
      std::string p = "--port=" + std::to_string(port);
      execl(exe.c_str(), exe.c_str(), "--server", p.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 400; ++i) {
      std::ifstream f(dir / "out.txt");
      std::stringstream ss;
      ss << f.rdbuf();
      if (ss.str().find(strf("listening on UDP %d", port)) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  ~Relay() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, WNOHANG);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

struct Client {
  EnetHost host;
  int server = 0;
  bool connected = false, admitted = false;
  long received = 0;
  void poll() {
    std::vector<NetEvent> ev;
    host.poll(ev);
    for (auto& e : ev) {
      if (e.type == NetEvent::CONNECT) connected = true;
      if (e.type != NetEvent::RECEIVE) continue;
      auto v = bytes_decode(e.data);
      if (v && v->is_object() && jstr(*v, KIND) == kind::HELLO) admitted = true;
      if (v && v->is_array()) ++received;
    }
  }
};

bool pump(std::vector<std::unique_ptr<Client>>& cs, const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (int i = 0; i < 100000 && std::chrono::steady_clock::now() < end; ++i) {
    for (auto& c : cs) c->poll();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return done();
}

void BM_RealRelayAt20Hz(benchmark::State& st) {
  const int players = static_cast<int>(st.range(0));
  set_log_echo(false);
  Relay relay;
  if (!relay.start()) {
    st.SkipWithError("the program is not built in this tree, or the relay did not start");
    return;
  }
  std::vector<std::unique_ptr<Client>> cs;
  for (int i = 0; i < players; ++i) {
    auto c = std::make_unique<Client>();
    c->host.create_client();
    c->server = c->host.connect("127.0.0.1", relay.port);
    cs.push_back(std::move(c));
  }
  auto all = [&](bool Client::*flag) {
    return [&cs, flag] {
      for (auto& c : cs)
        if (!(c.get()->*flag)) return false;
      return true;
    };
  };
  if (!pump(cs, all(&Client::connected), 10.0)) return st.SkipWithError("clients did not connect");
  for (int i = 0; i < players; ++i) {
    Json hi{{KIND, kind::HI}, {"ver", "vt-net-2"}, {"pv", 5}, {"room", strf("room-%d", i / ROOM)},
            {"name", strf("P%d", i)}, {"user", ""}, {"fr", Json::array()}};
    cs[i]->host.send(cs[i]->server, bytes_encode(hi), true);
    cs[i]->host.flush();
  }
  if (!pump(cs, all(&Client::admitted), 10.0)) return st.SkipWithError("clients were not admitted");

  Bytes state(38, 0x42);
  long sent = 0, expected = 0;
  long got_before = 0;
  for (auto& c : cs) got_before += c->received;
  double cpu0 = process_cpu(relay.pid);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : st) {
    auto tick_start = std::chrono::steady_clock::now();
    for (int i = 0; i < players; ++i) {
      state[0] = static_cast<uint8_t>(i);
      cs[i]->host.send(cs[i]->server, bytes_encode(Json::array({0, Json::binary(state)})), false);
      cs[i]->host.flush();
    }
    sent += players;
    expected += static_cast<long>(players) * (std::min(players, ROOM) - 1);
    pump(cs, [] { return false; }, TICK - std::chrono::duration<double>(std::chrono::steady_clock::now() - tick_start).count());
    st.SetIterationTime(TICK);
  }
  pump(cs, [] { return false; }, 0.2);  // the last tick's copies
  double cpu = process_cpu(relay.pid) - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long got = -got_before;
  for (auto& c : cs) got += c->received;
  double per_state = sent > 0 ? cpu / static_cast<double>(sent) : 0.0;
  st.counters["relay_cpu_share"] = wall > 0 ? cpu / wall : 0.0;
  st.counters["us_cpu_per_state_in"] = per_state * 1e6;
  st.counters["players_per_core_at_20hz"] = per_state > 0 ? 1.0 / (per_state / TICK) : 0.0;
  st.counters["delivered"] = expected > 0 ? static_cast<double>(got) / static_cast<double>(expected) : 0.0;
  st.SetItemsProcessed(sent);
}
// 100 ticks of 50 ms: five seconds of play at 20 states a second per player.
BENCHMARK(BM_RealRelayAt20Hz)->Arg(16)->Arg(32)->Arg(64)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
