// The relay under load: real transport clients on 127.0.0.1 in rooms of 16, each sending one packed
// avatar state per tick. Only the server's own thread CPU time is counted (clients run on the same
// thread but outside the timed part), giving the CPU per relayed state and the players one core
// carries at 20 states a second. Bounded: a fixed number of ticks, each with a step and time limit.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "engine/core/args.h"
#include "engine/core/bytes.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/net/enet_host.h"
#include "net/game_server.h"
#include "net/protocol.h"

namespace kind = vt::protocol::kind;
using vt::protocol::KIND;

using namespace vt;

namespace {

double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Client {
  EnetHost host;
  int server = 0;
  bool connected = false;
  bool admitted = false;
  long received = 0;
  long messages = 0;  // room messages relayed to it
  void poll() {
    std::vector<NetEvent> ev;
    host.poll(ev);
    for (auto& e : ev) {
      if (e.type == NetEvent::CONNECT) connected = true;
      if (e.type == NetEvent::RECEIVE) {
        // Only relayed avatar states count: statistics and boost notices must not end a tick early.
        auto v = bytes_decode(e.data);
        if (v && v->is_object() && jstr(*v, KIND) == kind::HELLO) admitted = true;
        if (v && v->is_array()) ++received;
        if (v && v->is_object() && jstr(*v, KIND) == kind::FROM) ++messages;
      }
    }
  }
};

// A user folder of the benchmark's own, the relay bound to 127.0.0.1, and no log lines.
void quiet_bench_env() {
  setenv("VT_BIND", "127.0.0.1", 1);
  setenv("VANTORRA_USER_DIR", (Paths::temp_dir() + "/vt_relay_bench").c_str(), 1);
  Paths::reset();
  Args::set({});
  set_log_sink([](LogLevel, const std::string&) {});
  set_log_echo(false);
}

void BM_RelayAvatarStates(benchmark::State& st) {
  const int players = static_cast<int>(st.range(0));
  const int room_size = 16;
  quiet_bench_env();

  SceneTree tree;
  auto srv = std::make_unique<GameServer>();
  srv->port = 0;
  srv->per_address = GameServer::AddressLimits::for_players(GameServer::MAX_CLIENTS_CEILING);  // all from 127.0.0.1
  GameServer* server = tree.root()->add_child(std::move(srv));
  if (!server->listening()) {
    st.SkipWithError("relay did not listen");
    return;
  }
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < players; ++i) {
    auto c = std::make_unique<Client>();
    c->host.create_client();
    c->server = c->host.connect("127.0.0.1", server->local_port());
    clients.push_back(std::move(c));
  }
  auto pump = [&](const std::function<bool()>& done, int max_steps, double dt) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    double cpu = 0.0;
    for (int i = 0; i < max_steps && std::chrono::steady_clock::now() < end; ++i) {
      double t0 = thread_cpu();
      tree.step(dt);
      cpu += thread_cpu() - t0;
      for (auto& c : clients) c->poll();
      if (done()) break;
    }
    return cpu;
  };
  pump([&] {
    for (auto& c : clients) if (!c->connected) return false;
    return true;
  }, 2000, 0.001);
  for (int i = 0; i < players; ++i) {
    Json hi{{KIND, kind::HI}, {"ver", GameServer::NET_VERSION}, {"pv", GameServer::PROTO},
            {"room", strf("room-%d", i / room_size)}, {"name", strf("P%d", i)}, {"user", ""}, {"fr", Json::array()}};
    clients[i]->host.send(clients[i]->server, bytes_encode(hi), true);
    clients[i]->host.flush();
  }
  pump([&] {
    for (auto& c : clients) if (!c->admitted) return false;
    return true;
  }, 2000, 0.001);

  Bytes state(38, 0x42);
  long relayed_in = 0;
  double cpu_total = 0.0;
  for (auto _ : st) {
    long expect = 0;
    for (auto& c : clients) expect += c->received;
    for (int i = 0; i < players; ++i) {
      state[0] = static_cast<uint8_t>(i);
      Bytes pair = bytes_encode(Json::array({0, Json::binary(state)}));
      clients[i]->host.send(clients[i]->server, pair, false);
      clients[i]->host.flush();
    }
    int in_room = std::min(players, room_size);
    expect += static_cast<long>(players) * (in_room - 1);
    double cpu = pump([&] {
      long got = 0;
      for (auto& c : clients) got += c->received;
      return got >= expect;
    }, 200, 0.0005);
    st.SetIterationTime(cpu);
    cpu_total += cpu;
    relayed_in += players;
  }
  double per_state = relayed_in > 0 ? cpu_total / static_cast<double>(relayed_in) : 0.0;
  st.counters["us_per_state_in"] = per_state * 1e6;
  st.counters["players_per_core_at_20hz"] = per_state > 0 ? 1.0 / (per_state * 20.0) : 0.0;
  st.SetItemsProcessed(relayed_in);
  set_log_sink(nullptr);
  set_log_echo(true);
}
BENCHMARK(BM_RelayAvatarStates)->Arg(16)->Arg(32)->Arg(64)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// Two honest players' state latency through the relay, quiet (0) and while ten connections from
// another address send at their budget's limit into the same room and a third address sprays junk
// datagrams (1). Real time: the relay serves its socket between frames as the relay process does.
void BM_RelayHonestLatencyUnderFlood(benchmark::State& st) {
  const bool flood = st.range(0) != 0;
  quiet_bench_env();
  SceneTree tree;
  auto srv = std::make_unique<GameServer>();
  srv->port = 0;
  GameServer* server = tree.root()->add_child(std::move(srv));
  const int port = server->local_port();
  auto hi = [](const std::string& name) {
    return bytes_encode(Json{{KIND, kind::HI}, {"ver", GameServer::NET_VERSION}, {"pv", GameServer::PROTO},
                             {"room", "forest"}, {"name", name}, {"user", ""}, {"fr", Json::array()}});
  };
  // Frames at 120 a second of real time, each stepping the time that really passed, as the relay
  // program runs them: the relay's budgets count in frame time, so a frame may not step more time
  // than went by. Between frames the relay serves its socket.
  uint64_t stepped = Time::ticks_usec();
  auto frame_if_due = [&] {
    const uint64_t now = Time::ticks_usec();
    if (now - stepped < 1000000 / 120) return;
    tree.step(std::min(0.05, double(now - stepped) * 1e-6));
    stepped = now;
  };
  // The honest players read what comes all the while, as a game reads its connection every frame:
  // copies left unread for the whole pause between two samples would all be read in the next one.
  Client honest[2];
  auto serve = [&](double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      frame_if_due();
      server->serve_until(Time::ticks_usec() + 1000);
      for (auto& c : honest) c.poll();
    }
  };
  for (auto& c : honest) {
    c.host.create_client();
    c.server = c.host.connect("127.0.0.1", port);
  }
  for (int i = 0; i < 400 && !(honest[0].connected && honest[1].connected); ++i) {
    serve(0.005);
    for (auto& c : honest) c.poll();
  }
  for (int i = 0; i < 2; ++i) {
    honest[i].host.send(honest[i].server, hi(strf("H%d", i)), true);
    honest[i].host.flush();
  }
  for (int i = 0; i < 400 && !(honest[0].admitted && honest[1].admitted); ++i) {
    serve(0.005);
    for (auto& c : honest) c.poll();
  }
  std::atomic<bool> stop{false};
  std::thread flooders;
  if (flood) {
    flooders = std::thread([&] {
      std::vector<std::unique_ptr<Client>> fs;
      for (int i = 0; i < 10; ++i) {
        auto c = std::make_unique<Client>();
        c->host.create_client("127.0.0.2");
        c->server = c->host.connect("127.0.0.1", port);
        fs.push_back(std::move(c));
      }
      int junk = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in from{}, to{};
      from.sin_family = to.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(0x7f000003);  // 127.0.0.3
      ::bind(junk, reinterpret_cast<sockaddr*>(&from), sizeof from);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<uint16_t>(port));
      uint8_t buf[200];
      uint32_t seed = 7;
      bool said = false;
      // Encoded once: the flood's own cost stays off the machine the relay shares.
      const Bytes pad = bytes_encode(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "x"}, {"pad", std::string(240, 'f')}}}});
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // Each connection sends its budget's worth every second in 10 slices (240 messages of 270
      // bytes: 64 kB), the junk address a datagram every few microseconds.
      for (long tick = 0; !stop && std::chrono::steady_clock::now() < end; ++tick) {
        for (auto& c : fs) c->poll();
        if (!said && std::all_of(fs.begin(), fs.end(), [](auto& c) { return c->connected; })) {
          for (int i = 0; i < 10; ++i) fs[i]->host.send(fs[i]->server, hi(strf("F%d", i)), true);
          said = true;
        }
        if (said)
          for (auto& c : fs) {
            for (int k = 0; k < 24; ++k) c->host.send(c->server, pad, false);
            c->host.flush();
          }
        for (int k = 0; k < 200; ++k) {
          size_t len = 1 + (seed = seed * 1664525u + 1013904223u) % sizeof buf;
          for (size_t j = 0; j < len; ++j) buf[j] = static_cast<uint8_t>(seed >> (j % 24));
          ::sendto(junk, buf, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ::close(junk);
    });
    serve(1.0);
  }
  std::vector<double> lat;
  Bytes state(38, 0x42);
  const long messages_before = honest[0].messages;
  const auto t_start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    // One state from each honest player; the time until the other has it.
    for (int i = 0; i < 2; ++i) {
      long want = honest[1 - i].received + 1;
      auto t0 = std::chrono::steady_clock::now();
      honest[i].host.send(honest[i].server, bytes_encode(Json::array({0, Json::binary(state)})), false);
      honest[i].host.flush();
      for (int k = 0; k < 2000 && honest[1 - i].received < want; ++k) {
        server->serve_until(Time::ticks_usec() + 200);
        honest[1 - i].poll();
        frame_if_due();
      }
      lat.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      honest[i].poll();
    }
    serve(0.05);
    for (auto& c : honest) c.poll();
  }
  // What the flood put into the room, as one honest player received it.
  const double run_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_start).count();
  st.counters["room_msgs_per_s"] = run_s > 0 ? double(honest[0].messages - messages_before) / run_s : 0.0;
  stop = true;
  if (flooders.joinable()) flooders.join();
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) {
    st.counters["p50_us"] = lat[lat.size() / 2];
    st.counters["p99_us"] = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
  }
  set_log_sink(nullptr);
  set_log_echo(true);
}
BENCHMARK(BM_RelayHonestLatencyUnderFlood)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

// Two honest players' reliable room messages through the relay, quiet (0), beside 50,000 junk
// datagrams a second from another address (1), and beside them with the relay held up for 60 ms
// twice a second as a loaded machine holds it (2), and so with the junk sent to one of the players,
// whose game reads its socket once a frame and stalls alike (3): how late each arrives and the share later than
// a second (none may be): the socket must hold what comes while the relay is away. Real time: the relay serves its socket between its frames as the relay
// program does, and the players read theirs once a frame, at 90 frames a second, as a game does.
void BM_RelayReliableLatencyUnderJunk(benchmark::State& st) {
  const bool flood = st.range(0) != 0;
  const bool stalls = st.range(0) >= 2;
  const bool at_player = st.range(0) == 3;
  quiet_bench_env();
  SceneTree tree;
  auto srv = std::make_unique<GameServer>();
  srv->port = 0;
  GameServer* server = tree.root()->add_child(std::move(srv));
  if (!server->listening()) {
    st.SkipWithError("relay did not listen");
    return;
  }
  const int port = server->local_port();
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_stall = Clock::now();
  struct Honest {
    EnetHost host;
    int server = 0;
    bool connected = false, admitted = false;
    std::map<long, Clock::time_point> sent;  // sequence -> when it went out
    std::vector<double> late_ms;
  } honest[2];
  auto read = [&](Honest& h) {
    std::vector<NetEvent> ev;
    h.host.poll(ev);
    for (auto& e : ev) {
      if (e.type == NetEvent::CONNECT) h.connected = true;
      if (e.type != NetEvent::RECEIVE) continue;
      auto v = bytes_decode(e.data);
      if (!v || !v->is_object()) continue;
      if (jstr(*v, KIND) == kind::HELLO) h.admitted = true;
      if (jstr(*v, KIND) != kind::FROM) continue;
      const Json& d = jget(*v, "d");
      if (jstr(d, "t") != "seq") continue;
      const long n = long(jint(d, "n"));
      Honest& from = &h == &honest[0] ? honest[1] : honest[0];
      auto it = from.sent.find(n);
      if (it == from.sent.end()) continue;
      h.late_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
      from.sent.erase(it);
    }
  };
  uint64_t stepped = Time::ticks_usec();
  auto frame_if_due = [&] {
    const uint64_t now = Time::ticks_usec();
    if (now - stepped < 1000000 / 120) return;
    tree.step(std::min(0.05, double(now - stepped) * 1e-6));
    stepped = now;
  };
  Clock::time_point next_read = Clock::now();
  auto serve = [&](double seconds, const std::function<void()>& each = nullptr) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      if (stalls && Clock::now() >= next_stall) {
        next_stall = Clock::now() + std::chrono::milliseconds(500);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
      frame_if_due();
      server->serve_until(Time::ticks_usec() + 1000);
      if (Clock::now() >= next_read) {
        next_read = Clock::now() + std::chrono::microseconds(1000000 / 90);
        for (auto& h : honest) read(h);
        if (each) each();
      }
    }
  };
  for (auto& h : honest) {
    h.host.create_client();
    h.server = h.host.connect("127.0.0.1", port);
  }
  for (int i = 0; i < 400 && !(honest[0].connected && honest[1].connected); ++i) serve(0.005);
  for (int i = 0; i < 2; ++i) {
    honest[i].host.send(honest[i].server,
                        bytes_encode(Json{{KIND, kind::HI}, {"ver", GameServer::NET_VERSION}, {"pv", GameServer::PROTO},
                                          {"room", "forest"}, {"name", strf("H%d", i)}, {"user", ""}, {"fr", Json::array()}}),
                        true);
    honest[i].host.flush();
  }
  for (int i = 0; i < 400 && !(honest[0].admitted && honest[1].admitted); ++i) serve(0.005);
  if (!honest[0].admitted || !honest[1].admitted) {
    st.SkipWithError("the honest players were not let in");
    return;
  }
  std::atomic<bool> stop{false};
  std::atomic<long> junk{0};
  std::thread sprayer;
  const auto flood_start = Clock::now();
  if (flood)
    sprayer = std::thread([&] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in from{}, to{};
      from.sin_family = to.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(0x7f000003);  // 127.0.0.3
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<uint16_t>(at_player ? honest[1].host.local_port() : port));
      uint8_t buf[160];
      uint32_t seed = 3;
      // 500 datagrams every 10 ms, for at most two minutes.
      auto tick = Clock::now();
      const auto end = tick + std::chrono::seconds(120);
      while (!stop && Clock::now() < end) {
        for (int k = 0; k < 500; ++k) {
          const size_t len = 1 + (seed = seed * 1664525u + 1013904223u) % sizeof buf;
          for (size_t j = 0; j < len; ++j) buf[j] = static_cast<uint8_t>(seed >> (j % 24));
          if (::sendto(fd, buf, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) junk.fetch_add(1);
        }
        tick += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(tick);
      }
      ::close(fd);
    });
  long seq = 0;
  for (auto _ : st) {
    // Five seconds of play, each player sending a reliable room message every 50 ms.
    Clock::time_point next_send = Clock::now();
    serve(5.0, [&] {
      if (Clock::now() < next_send) return;
      next_send += std::chrono::milliseconds(50);
      for (auto& h : honest) {
        h.sent[++seq] = Clock::now();
        h.host.send(h.server, bytes_encode(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "seq"}, {"n", seq}}}}), true);
        h.host.flush();
      }
    });
    // The stragglers get three more seconds; what never came counts as late.
    serve(3.0);
  }
  const double flood_s = std::chrono::duration<double>(Clock::now() - flood_start).count();
  stop = true;
  if (sprayer.joinable()) sprayer.join();
  std::vector<double> lat;
  size_t missing = 0;
  for (auto& h : honest) {
    lat.insert(lat.end(), h.late_ms.begin(), h.late_ms.end());
    missing += h.sent.size();
  }
  std::sort(lat.begin(), lat.end());
  const size_t total = lat.size() + missing;
  const size_t late = size_t(std::count_if(lat.begin(), lat.end(), [](double ms) { return ms > 1000.0; })) + missing;
  if (!lat.empty()) {
    st.counters["p50_ms"] = lat[lat.size() / 2];
    st.counters["p99_ms"] = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
    st.counters["max_ms"] = lat.back();
  }
  st.counters["late_share"] = total ? double(late) / double(total) : 0.0;
  st.counters["junk_per_s"] = flood_s > 0 ? double(junk.load()) / flood_s : 0.0;
  set_log_sink(nullptr);
  set_log_echo(true);
}
BENCHMARK(BM_RelayReliableLatencyUnderJunk)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
