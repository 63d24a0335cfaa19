// Load generator for the real relay: starts "vantorra --server" on 127.0.0.1 and drives it with real
// transport clients in rooms of 16, each sending one packed avatar state every 50 ms (20 a second),
// in real time. The relay process's own CPU time (from the kernel's per-task accounting) over the
// run gives the CPU per relayed state and the players one relay core would carry at 20 states a
// second. Each state carries its send time, so the run also gives the time from a state's sending
// to its copies' arrival (p50, p99); beside it, every state also goes through a bare UDP fan-out
// (one thread: receive, send to the room) to the same players, the floor that loopback and this
// process's own polling set. Players send all at once or at even phases over the tick.
// Bounded: a fixed number of ticks; every wait has a step and time limit. Last, the relay beside a
// process that keeps the disk busy, with the old way of publishing its state as the reference.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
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
  int slots = 0;  // connections the relay serves; 0 keeps its default
  fs::path program;  // another relay program than the built game (a reference); empty: the game
  std::string tag = "load";
  bool start() {
    // VT_RELAY_PROGRAM measures another build of the program (an older one, say) in the same run.
    const char* other = std::getenv("VT_RELAY_PROGRAM");
    fs::path exe = !program.empty()        ? program
                   : other && *other       ? fs::path(other)
                                           : fs::path(VT_BUILD_DIR) / "vantorra";
    if (!fs::exists(exe)) return false;
    dir = fs::temp_directory_path() / strf("vt_relay_%s_%d", tag.c_str(), static_cast<int>(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "res");
    port = vt::test::free_udp_port();
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(126);
      setenv("VT_BIND", "127.0.0.1", 1);
      if (slots > 0) setenv("VT_MAX_PLAYERS", std::to_string(slots).c_str(), 1);
      setenv("VT_PLAYERS_PER_ADDRESS", "4000", 1);  // every generated player speaks from 127.0.0.1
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

uint64_t now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// A state's bytes: the sender in byte 0, its send time in bytes 1 to 8.
void stamp(Bytes& state, int sender, uint64_t t) {
  state[0] = static_cast<uint8_t>(sender);
  std::memcpy(state.data() + 1, &t, sizeof t);
}
uint64_t stamp_of(const uint8_t* p, size_t n) {
  uint64_t t = 0;
  if (n >= 9) std::memcpy(&t, p + 1, sizeof t);
  return t;
}

struct Client {
  EnetHost host;
  int server = 0;
  bool connected = false, admitted = false;
  long received = 0;
  std::vector<double>* delays = nullptr;  // ms from sending to arrival, when measuring
  void poll() {
    std::vector<NetEvent> ev;
    host.poll(ev);
    uint64_t t = now_ns();
    for (auto& e : ev) {
      if (e.type == NetEvent::CONNECT) connected = true;
      if (e.type != NetEvent::RECEIVE) continue;
      auto v = bytes_decode(e.data);
      if (v && v->is_object() && jstr(*v, KIND) == kind::HELLO) admitted = true;
      if (v && v->is_array()) {
        ++received;
        if (delays && v->size() == 2 && (*v)[1].is_binary()) {
          const auto& b = (*v)[1].get_binary();
          uint64_t sent = stamp_of(b.data(), b.size());
          if (sent && t > sent) delays->push_back(static_cast<double>(t - sent) * 1e-6);
        }
      }
    }
  }
};

// The floor: one thread that sends every datagram it receives on to the other players of its
// room (byte 0 names the sender), through plain UDP sockets.
struct BareFanOut {
  int fd = -1;
  int port = 0;
  std::vector<sockaddr_in> players;
  std::atomic<bool> stop{false};
  std::thread th;
  double cpu_s = 0;  // the fan-out thread's own CPU time, read once it has stopped
  bool start(const std::vector<int>& player_ports) {
    fd = vt::test::bound_loopback_socket(SOCK_DGRAM, &port);
    if (fd < 0) return false;
    timeval tv{0, 20000};  // the loop looks at its stop flag every 20 ms at most
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (int p : player_ports) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<uint16_t>(p));
      players.push_back(to);
    }
    th = std::thread([this] {
      uint8_t buf[256];
      while (!stop.load()) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        int from = buf[0], room = from / ROOM;
        for (int i = room * ROOM; i < std::min<int>((room + 1) * ROOM, static_cast<int>(players.size())); ++i)
          if (i != from)
            ::sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&players[i]), sizeof players[i]);
      }
      timespec ts{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      cpu_s = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    });
    return true;
  }
  // Stops the thread; its CPU time is then in cpu_s.
  void finish() {
    stop = true;
    if (th.joinable()) th.join();
  }
  ~BareFanOut() {
    finish();
    if (fd >= 0) ::close(fd);
  }
};

// A player's plain UDP socket for the fan-out.
struct BarePlayer {
  int fd = -1;
  int port = 0;
  bool open() {
    fd = vt::test::bound_loopback_socket(SOCK_DGRAM, &port);
    if (fd < 0) return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
  }
  void drain(std::vector<double>& delays) {
    uint8_t buf[256];
    for (int i = 0; i < 10000; ++i) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      uint64_t t = now_ns(), sent = stamp_of(buf, static_cast<size_t>(n));
      if (sent && t > sent) delays.push_back(static_cast<double>(t - sent) * 1e-6);
    }
  }
  ~BarePlayer() {
    if (fd >= 0) ::close(fd);
  }
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  return v[i];
}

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
  const bool spread = st.range(1) != 0;  // players send at even phases over the tick, else all at once
  set_log_echo(false);
  Relay relay;
  if (players > 512) relay.slots = players + ROOM;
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

  std::vector<BarePlayer> bare(static_cast<size_t>(players));
  std::vector<int> bare_ports;
  for (auto& b : bare) {
    if (!b.open()) return st.SkipWithError("no plain UDP socket");
    bare_ports.push_back(b.port);
  }
  BareFanOut fan;
  if (!fan.start(bare_ports)) return st.SkipWithError("no plain UDP fan-out");
  sockaddr_in fan_to{};
  fan_to.sin_family = AF_INET;
  fan_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  fan_to.sin_port = htons(static_cast<uint16_t>(fan.port));
  std::vector<double> relay_ms, bare_ms;
  relay_ms.reserve(static_cast<size_t>(players) * ROOM * 120);
  bare_ms.reserve(relay_ms.capacity());
  for (auto& c : cs) c->delays = &relay_ms;
  auto poll_all = [&] {
    for (auto& c : cs) c->poll();
    for (auto& b : bare) b.drain(bare_ms);
  };

  Bytes state(38, 0x42);
  long sent = 0, expected = 0;
  long got_before = 0;
  for (auto& c : cs) got_before += c->received;
  double cpu0 = process_cpu(relay.pid);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : st) {
    auto tick_start = std::chrono::steady_clock::now();
    // Player i sends at its own phase of the tick; in between, every arrival is taken at once.
    for (int i = 0; i < players; ++i) {
      auto at = tick_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(spread ? TICK * i / players : 0.0));
      for (int k = 0; k < 100000 && std::chrono::steady_clock::now() < at; ++k) poll_all();
      stamp(state, i, now_ns());
      cs[i]->host.send(cs[i]->server, bytes_encode(Json::array({0, Json::binary(state)})), false);
      cs[i]->host.flush();
      ::sendto(bare[i].fd, state.data(), state.size(), 0, reinterpret_cast<const sockaddr*>(&fan_to), sizeof fan_to);
    }
    sent += players;
    expected += static_cast<long>(players) * (std::min(players, ROOM) - 1);
    auto end = tick_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(TICK));
    for (int k = 0; k < 100000 && std::chrono::steady_clock::now() < end; ++k) poll_all();
    st.SetIterationTime(TICK);
  }
  pump(cs, [] { return false; }, 0.2);  // the last tick's copies
  double cpu = process_cpu(relay.pid) - cpu0;
  fan.finish();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long got = -got_before;
  for (auto& c : cs) got += c->received;
  double per_state = sent > 0 ? cpu / static_cast<double>(sent) : 0.0;
  st.counters["relay_cpu_share"] = wall > 0 ? cpu / wall : 0.0;
  st.counters["us_cpu_per_state_in"] = per_state * 1e6;
  st.counters["players_per_core_at_20hz"] = per_state > 0 ? 1.0 / (per_state / TICK) : 0.0;
  // The floor beside it: what the bare fan-out's thread spent on the same states.
  st.counters["bare_udp_us_cpu_per_state"] = sent > 0 ? fan.cpu_s / static_cast<double>(sent) * 1e6 : 0.0;
  st.counters["delivered"] = expected > 0 ? static_cast<double>(got) / static_cast<double>(expected) : 0.0;
  st.counters["relay_p50_ms"] = percentile(relay_ms, 0.50);
  st.counters["relay_p99_ms"] = percentile(relay_ms, 0.99);
  st.counters["bare_udp_p50_ms"] = percentile(bare_ms, 0.50);
  st.counters["bare_udp_p99_ms"] = percentile(bare_ms, 0.99);
  st.counters["added_p99_ms"] = percentile(relay_ms, 0.99) - percentile(bare_ms, 0.99);
  st.SetItemsProcessed(sent);
}
// 100 ticks of 50 ms: five seconds of play at 20 states a second per player. Spread-out senders at
// 256 and 512 players show how the cost per state falls as arrivals share the relay's wake-ups.
// Second argument: 0 every player sends at the tick's start, 1 at even phases over the tick.
BENCHMARK(BM_RealRelayAt20Hz)->Args({16, 0})->Args({32, 0})->Args({64, 0})->Args({64, 1})->Args({256, 1})->Args({512, 1})->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// What one relay carries: P spread-out players in rooms of 16, driven by G load-generator
// processes (one process cannot drive so many clients in real time), each owning whole rooms.
// The relay's CPU share over the same ticks turns into players per core; delivered and the worst
// generator's p99 say whether it kept up.
struct GenResult {
  long sent = 0, expected = 0, got = 0;
  double p50 = 0, p99 = 0;
};

GenResult run_generator(int port, const std::vector<int>& mine, int ticks, int ready_fd, int go_fd) {
  GenResult r;
  std::vector<std::unique_ptr<Client>> cs;
  for (size_t j = 0; j < mine.size(); ++j) {
    auto c = std::make_unique<Client>();
    c->host.create_client();
    c->server = c->host.connect("127.0.0.1", port);
    cs.push_back(std::move(c));
  }
  auto all = [&](bool Client::*flag) {
    return [&cs, flag] {
      for (auto& c : cs)
        if (!(c.get()->*flag)) return false;
      return true;
    };
  };
  bool ok = pump(cs, all(&Client::connected), 30.0);
  for (size_t j = 0; ok && j < mine.size(); ++j) {
    Json hi{{KIND, kind::HI}, {"ver", "vt-net-2"}, {"pv", 5}, {"room", strf("room-%d", mine[j] / ROOM)},
            {"name", strf("P%d", mine[j])}, {"user", ""}, {"fr", Json::array()}};
    cs[j]->host.send(cs[j]->server, bytes_encode(hi), true);
    cs[j]->host.flush();
  }
  ok = ok && pump(cs, all(&Client::admitted), 30.0);
  char flag = ok ? 'y' : 'n';
  if (::write(ready_fd, &flag, 1) != 1 || !ok) return r;
  char go = 0;
  if (::read(go_fd, &go, 1) != 1) return r;
  std::vector<double> ms;
  ms.reserve(mine.size() * ROOM * static_cast<size_t>(ticks));
  for (auto& c : cs) c->delays = &ms;
  long got0 = 0;
  for (auto& c : cs) got0 += c->received;
  Bytes state(38, 0x42);
  const int n = static_cast<int>(cs.size());
  for (int t = 0; t < ticks; ++t) {
    auto tick_start = std::chrono::steady_clock::now();
    for (int j = 0; j < n; ++j) {
      auto at = tick_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(TICK * j / n));
      for (int k = 0; k < 100000 && std::chrono::steady_clock::now() < at; ++k)
        for (auto& c : cs) c->poll();
      stamp(state, mine[static_cast<size_t>(j)] & 0xff, now_ns());
      cs[static_cast<size_t>(j)]->host.send(cs[static_cast<size_t>(j)]->server, bytes_encode(Json::array({0, Json::binary(state)})), false);
      cs[static_cast<size_t>(j)]->host.flush();
    }
    r.sent += n;
    r.expected += static_cast<long>(n) * (ROOM - 1);
    auto end = tick_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(TICK));
    for (int k = 0; k < 100000 && std::chrono::steady_clock::now() < end; ++k)
      for (auto& c : cs) c->poll();
  }
  pump(cs, [] { return false; }, 0.3);
  for (auto& c : cs) r.got += c->received;
  r.got -= got0;
  r.p50 = percentile(ms, 0.50);
  r.p99 = percentile(ms, 0.99);
  return r;
}

void BM_RelayCarries(benchmark::State& st) {
  const int players = static_cast<int>(st.range(0)), gens = static_cast<int>(st.range(1));
  const int ticks = 100;
  set_log_echo(false);
  Relay relay;
  if (players > 512) relay.slots = players + ROOM;
  if (!relay.start()) return st.SkipWithError("the program is not built in this tree, or the relay did not start");
  const int rooms = players / ROOM;
  struct Gen {
    pid_t pid = -1;
    int ready = -1, go = -1, out = -1;
  };
  std::vector<Gen> g(static_cast<size_t>(gens));
  for (int k = 0; k < gens; ++k) {
    std::vector<int> mine;
    for (int room = k; room < rooms; room += gens)
      for (int i = 0; i < ROOM; ++i) mine.push_back(room * ROOM + i);
    int ready[2], go[2], out[2];
    if (::pipe(ready) || ::pipe(go) || ::pipe(out)) return st.SkipWithError("no pipes");
    pid_t pid = ::fork();
    if (pid == 0) {
      GenResult r = run_generator(relay.port, mine, ticks, ready[1], go[0]);
      std::string line = strf("%ld %ld %ld %.4f %.4f\n", r.sent, r.expected, r.got, r.p50, r.p99);
      if (::write(out[1], line.data(), line.size()) < 0) _exit(1);
      _exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ::close(out[1]);
    g[static_cast<size_t>(k)] = {pid, ready[0], go[1], out[0]};
  }
  bool all_ready = true;
  for (auto& x : g) {
    char c = 0;
    all_ready = ::read(x.ready, &c, 1) == 1 && c == 'y' && all_ready;  // blocks until its clients are in
  }
  double cpu0 = process_cpu(relay.pid);
  auto t0 = std::chrono::steady_clock::now();
  for (auto& x : g) {
    char c = all_ready ? 'g' : 's';
    if (::write(x.go, &c, 1) != 1) all_ready = false;
    ::close(x.go);
  }
  GenResult sum;
  double worst_p99 = 0, worst_p50 = 0;
  for (auto& x : g) {
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(x.out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    GenResult r;
    if (std::sscanf(text.c_str(), "%ld %ld %ld %lf %lf", &r.sent, &r.expected, &r.got, &r.p50, &r.p99) == 5) {
      sum.sent += r.sent;
      sum.expected += r.expected;
      sum.got += r.got;
      worst_p50 = std::max(worst_p50, r.p50);
      worst_p99 = std::max(worst_p99, r.p99);
    }
    ::close(x.out);
    ::close(x.ready);
    int status = 0;
    ::waitpid(x.pid, &status, 0);
  }
  double cpu = process_cpu(relay.pid) - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (auto _ : st) st.SetIterationTime(wall);
  if (!all_ready) return st.SkipWithError("the generators' clients did not all get in");
  double share = wall > 0 ? cpu / wall : 0.0;
  st.counters["relay_cpu_share"] = share;
  st.counters["players_per_core_at_20hz"] = share > 0 ? players / share : 0.0;
  st.counters["us_cpu_per_state_in"] = sum.sent > 0 ? cpu / static_cast<double>(sum.sent) * 1e6 : 0.0;
  st.counters["delivered"] = sum.expected > 0 ? static_cast<double>(sum.got) / static_cast<double>(sum.expected) : 0.0;
  st.counters["worst_generator_p50_ms"] = worst_p50;
  st.counters["worst_generator_p99_ms"] = worst_p99;
}
// Players, generator processes. Five seconds of play each.
BENCHMARK(BM_RelayCarries)->Args({512, 4})->Args({1024, 6})->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Keeps the disk busy from a process of its own: writes of 16 MB into a temp folder, each synced
// to disk, over and over until it is stopped or its time is up.
struct DiskBurner {
  pid_t pid = -1;
  fs::path dir;
  bool start(double seconds) {
    dir = fs::temp_directory_path() / strf("vt_disk_burn_%d", static_cast<int>(::getpid()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      std::vector<char> block(1 << 20, 'x');
      auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      for (int round = 0; round < 100000 && std::chrono::steady_clock::now() < end; ++round) {
        int fd = ::open((dir / "burn.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) _exit(1);
        for (int k = 0; k < 16; ++k)
          if (::write(fd, block.data(), block.size()) < 0) break;
        ::fsync(fd);
        ::close(fd);
      }
      _exit(0);
    }
    return true;
  }
  ~DiskBurner() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The relay beside a busy disk: the program's relay, which publishes "live.json" off its thread,
// and the reference relay, which writes and syncs it on its thread as the relay used to, run side
// by side in one run, each with its own generator process of 64 players at 20 states a second,
// while another process keeps the disk busy. Each reports its p50 and p99 delay and the share of
// copies delivered; beside a busy disk the program's relay should show no tail or loss that the
// reference does not.
void BM_RelayBesideABusyDisk(benchmark::State& st) {
  const int players = 64, ticks = 300;  // 15 seconds of play: seven writes of "live.json"
  set_log_echo(false);
  Relay fresh, old;
  fresh.tag = "disk_new";
  old.tag = "disk_ref";
  old.program = VT_SYNC_LIVE_RELAY;
  if (!fresh.start() || !old.start()) return st.SkipWithError("a relay program is not built, or a relay did not start");
  DiskBurner burner;
  if (!burner.start(ticks * TICK + 60.0)) return st.SkipWithError("the disk writer did not start");
  std::vector<int> mine;
  for (int i = 0; i < players; ++i) mine.push_back(i);
  struct Gen {
    pid_t pid = -1;
    int ready = -1, go = -1, out = -1;
  };
  std::vector<Gen> g;
  for (const Relay* r : {&fresh, &old}) {
    int ready[2], go[2], out[2];
    if (::pipe(ready) || ::pipe(go) || ::pipe(out)) return st.SkipWithError("no pipes");
    pid_t pid = ::fork();
    if (pid == 0) {
      GenResult res = run_generator(r->port, mine, ticks, ready[1], go[0]);
      std::string line = strf("%ld %ld %ld %.4f %.4f\n", res.sent, res.expected, res.got, res.p50, res.p99);
      if (::write(out[1], line.data(), line.size()) < 0) _exit(1);
      _exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ::close(out[1]);
    g.push_back({pid, ready[0], go[1], out[0]});
  }
  bool all_ready = true;
  for (auto& x : g) {
    char c = 0;
    all_ready = ::read(x.ready, &c, 1) == 1 && c == 'y' && all_ready;
  }
  auto t0 = std::chrono::steady_clock::now();
  for (auto& x : g) {
    char c = all_ready ? 'g' : 's';
    if (::write(x.go, &c, 1) != 1) all_ready = false;
    ::close(x.go);
  }
  std::vector<GenResult> res(g.size());
  for (size_t k = 0; k < g.size(); ++k) {
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(g[k].out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    GenResult& r = res[k];
    if (std::sscanf(text.c_str(), "%ld %ld %ld %lf %lf", &r.sent, &r.expected, &r.got, &r.p50, &r.p99) != 5) all_ready = false;
    ::close(g[k].out);
    ::close(g[k].ready);
    int status = 0;
    ::waitpid(g[k].pid, &status, 0);
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (auto _ : st) st.SetIterationTime(wall);
  if (!all_ready) return st.SkipWithError("the generators' clients did not all get in");
  auto loss = [](const GenResult& r) {
    return r.expected > 0 ? 1.0 - static_cast<double>(r.got) / static_cast<double>(r.expected) : 0.0;
  };
  st.counters["relay_p50_ms"] = res[0].p50;
  st.counters["relay_p99_ms"] = res[0].p99;
  st.counters["relay_loss"] = loss(res[0]);
  st.counters["ref_sync_p50_ms"] = res[1].p50;
  st.counters["ref_sync_p99_ms"] = res[1].p99;
  st.counters["ref_sync_loss"] = loss(res[1]);
  bool writes = fs::exists(fresh.dir / "live.json") && fs::exists(old.dir / "live.json");
  st.SetLabel(writes ? "both published live.json" : "a relay did not publish live.json");
}
BENCHMARK(BM_RelayBesideABusyDisk)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The kernel's own price of one state's copies, with no relay at all: one thread sends a state to
// the 15 others of its room on loopback, one datagram per copy, either one send call per copy or
// all 15 in one batched call. It bounds what any relay that sends each copy at once can carry:
// ceiling_players_per_core_at_20hz is that price turned into players.
void BM_KernelPriceOfOneStatesCopies(benchmark::State& st) {
  const bool batched = st.range(0) != 0;
  std::vector<int> fds;
  std::vector<sockaddr_in> to;
  for (int i = 0; i < ROOM - 1; ++i) {
    int port = 0;
    int fd = vt::test::bound_loopback_socket(SOCK_DGRAM, &port);
    if (fd < 0) return st.SkipWithError("no loopback socket");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    fds.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    to.push_back(a);
  }
  int port = 0;
  int tx = vt::test::bound_loopback_socket(SOCK_DGRAM, &port);
  if (tx < 0) return st.SkipWithError("no loopback socket");
  uint8_t state[48] = {1};  // a packed state with its room header
  std::vector<mmsghdr> msgs(to.size());
  std::vector<iovec> iov(to.size());
  for (size_t i = 0; i < to.size(); ++i) {
    iov[i] = {state, sizeof state};
    msgs[i] = {};
    msgs[i].msg_hdr.msg_name = &to[i];
    msgs[i].msg_hdr.msg_namelen = sizeof to[i];
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  uint8_t sink[256];
  long states = 0;
  double cpu = 0.0;
  for (auto _ : st) {
    timespec a{}, b{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (int k = 0; k < 64; ++k) {
      if (batched)
        ::sendmmsg(tx, msgs.data(), static_cast<unsigned>(msgs.size()), 0);
      else
        for (auto& d : to) ::sendto(tx, state, sizeof state, 0, reinterpret_cast<const sockaddr*>(&d), sizeof d);
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    cpu += static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
    states += 64;
    // The receivers' side is not this price: drain outside the measured span.
    for (int fd : fds)
      for (int i = 0; i < 1000 && ::recv(fd, sink, sizeof sink, 0) > 0; ++i) {
      }
  }
  for (int fd : fds) ::close(fd);
  ::close(tx);
  double per_state = states > 0 ? cpu / static_cast<double>(states) : 0.0;
  st.counters["us_cpu_per_state"] = per_state * 1e6;
  st.counters["ceiling_players_per_core_at_20hz"] = per_state > 0 ? TICK / per_state : 0.0;
}
// 0: one send call per copy; 1: the room's 15 copies in one batched call.
BENCHMARK(BM_KernelPriceOfOneStatesCopies)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
