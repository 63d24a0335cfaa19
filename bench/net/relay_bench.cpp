// The relay under load: real transport clients on 127.0.0.1 in rooms of 16, each sending one packed
// avatar state per tick. Only the server's own thread CPU time is counted (clients run on the same
// thread but outside the timed part), giving the CPU per relayed state and the players one core
// carries at 20 states a second. Bounded: a fixed number of ticks, each with a step and time limit.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "engine/core/args.h"
#include "engine/core/bytes.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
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
      }
    }
  }
};

void BM_RelayAvatarStates(benchmark::State& st) {
  const int players = static_cast<int>(st.range(0));
  const int room_size = 16;
  setenv("VT_BIND", "127.0.0.1", 1);
  setenv("VANTORRA_USER_DIR", (Paths::temp_dir() + "/vt_relay_bench").c_str(), 1);
  Paths::reset();
  Args::set({});
  set_log_sink([](LogLevel, const std::string&) {});
  set_log_echo(false);

  SceneTree tree;
  auto srv = std::make_unique<GameServer>();
  srv->port = 0;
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

}  // namespace

BENCHMARK_MAIN();
