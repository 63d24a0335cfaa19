// The replication hub at play: one frame of a room with 15 other players streaming their avatar
// states at 20 a second (receiving, checking, smoothing the puppets, and the local stream going
// out to the relay on 127.0.0.1), against a budget of 0.5 ms a frame; and the bytes a second one
// moving player sends, beside the 38 bytes of the packed state.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "game/core/settings.h"
#include "net/game_server.h"
#include "net/net.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "player/monke_player.h"

using namespace vt;

namespace {

constexpr int PLAYERS = 15;
constexpr double FRAME = 1.0 / 60.0;

std::vector<float> pose(int who, double t) {
  AvatarState s{};
  float x = float(who) * 1.5f, z = float(std::sin(t + who)) * 2.0f;
  s[0] = x, s[1] = 1.6f, s[2] = z, s[6] = 1.0f;
  s[7] = x - 0.3f, s[8] = 1.1f + 0.1f * float(std::sin(t * 3)), s[9] = z, s[13] = 1.0f;
  s[14] = x + 0.3f, s[15] = 1.1f, s[16] = z + 0.1f * float(std::cos(t * 3)), s[20] = 1.0f;
  s[27] = -1.0f, s[28] = 2.0f;
  // Through the wire form, as a relay delivers it.
  return StateCodec::decode(StateCodec::encode(s));
}

Json packed(const std::vector<float>& s) {
  AvatarState a{};
  std::copy(s.begin(), s.begin() + std::min<size_t>(s.size(), a.size()), a.begin());
  std::optional<PackedAvatarState> p = StateCodec::pack(a);
  return p ? Json::binary(std::vector<uint8_t>(p->begin(), p->end())) : StateCodec::encode(a);
}

struct Room {
  SceneTree tree;
  PhysicsServer physics{&tree};
  GameServer* server = nullptr;
  Net* net = nullptr;
  MonkePlayer* player = nullptr;
  MonkeNet* hub = nullptr;
  double t = 0.0;
  size_t bytes = 0;
  size_t messages = 0;

  Room() {
    set_log_echo(false);
    Settings::install(tree);
    auto s = std::make_unique<GameServer>();
    s->port = 0;
    s->url = "http://127.0.0.1:1";
    server = tree.root()->add_child(std::move(s));
    auto n = std::make_unique<Net>();
    n->opt.local = "bench";
    n->opt.server_host = "127.0.0.1";
    n->opt.server_port = server->local_port();
    n->region_probes.clear();
    n->ice.clear();
    n->loopback_only = true;
    net = tree.root()->add_child(std::move(n));
    player = tree.root()->add_child(std::make_unique<MonkePlayer>());
    player->set_physics_process(false);
    auto h = std::make_unique<MonkeNet>();
    h->net = net;
    h->player = player;
    hub = tree.root()->add_child(std::move(h));
    hub->sent.connect([this](int, Json m, bool) {
      bytes += m.is_binary() ? m.get_binary().size() : Json::to_msgpack(m).size();
      ++messages;
    });
    Pending<bool> joined = net->join_code("bench");
    for (int i = 0; i < 2000 && !joined.ready(); ++i) {
      tree.step(0.005);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int p = 0; p < PLAYERS; ++p) hub->_on_joined(100 + p, Json{{"name", "P"}});
  }

  // One frame: a third of the players' states arrive (20 a second each at 60 frames), the local
  // player moves, the tree steps.
  void frame(int n) {
    t += FRAME;
    for (int p = n % 3; p < PLAYERS; p += 3) hub->_on_packet(100 + p, packed(pose(p, t)));
    Vec3 head(0.0f, 1.6f, float(std::sin(t)) * 0.5f);
    player->teleport(head);
    player->loco.hand_pos = {head + Vec3(-0.3f, -0.4f, 0.0f), head + Vec3(0.3f, -0.4f, 0.1f * float(std::sin(t * 5)))};
    tree.step(FRAME);
  }
};

void BM_HubFrameWith15Players(benchmark::State& st) {
  Room room;
  int n = 0;
  for (int i = 0; i < 120; ++i) room.frame(n++);
  for (auto _ : st) room.frame(n++);
  st.counters["budget_ms"] = 0.5;
  st.counters["remotes"] = double(room.hub->remotes.size());
}
BENCHMARK(BM_HubFrameWith15Players)->Unit(benchmark::kMicrosecond);

// The receiving table's cost per room message: a mix of the types a room carries (look, held,
// armour, taps, fur, keep-alive, a bad message and an unknown type), each through the table's
// checks to its handler.
const std::vector<Json>& room_mix() {
  static const std::vector<Json> mix = {
      Json{{"t", "look"}, {"name", "MONK"}},
      Json{{"t", "held"}, {"i", ""}, {"p", {"", ""}}, {"f", {"", "banana"}}},
      Json{{"t", "arm"}, {"w", {{"helmet", "iron_helmet"}}}},
      Json{{"t", "tap"}, {"p", {0.0, 1.0, 0.0}}, {"s", 2.0}},
      Json{{"t", "col"}, {"c", {1, 2, 3}}},
      Json{{"t", "here"}},
      Json{{"t", "fx"}, {"s", "big"}},
      Json{{"t", "no_such_type"}},
  };
  return mix;
}

void BM_ReceivingTablePerMessage(benchmark::State& st) {
  Room room;
  for (int i = 0; i < 60; ++i) room.frame(i);
  const std::vector<Json>& mix = room_mix();
  size_t i = 0;
  for (auto _ : st) {
    room.hub->_on_packet(100 + int(i % PLAYERS), mix[i % mix.size()]);
    ++i;
  }
  st.SetItemsProcessed(int64_t(i));
}
BENCHMARK(BM_ReceivingTablePerMessage)->Unit(benchmark::kMicrosecond);

// The baseline beside it: the same mix through the same checks (a ghost's rows, the cool-downs)
// and handlers, each type found by a chain of type tests one after another in the table's order,
// as a chain of ifs finds it, instead of the table's lookup.
void BM_IfChainPerMessage(benchmark::State& st) {
  Room room;
  for (int i = 0; i < 60; ++i) room.frame(i);
  const std::vector<Json>& mix = room_mix();
  std::vector<std::pair<std::string, const MonkeNet::Rule*>> chain;
  for (const auto& [type, rule] : MonkeNet::rules()) chain.emplace_back(type, &rule);
  std::map<int, std::map<std::string, double>> last_of;
  const double clock = 100.0;  // the hub's clock stands still here as in the table's run
  size_t i = 0;
  for (auto _ : st) {
    const int sender = 100 + int(i % PLAYERS);
    const Json& m = mix[i % mix.size()];
    ++i;
    auto it = room.hub->remotes.find(sender);
    if (it == room.hub->remotes.end() || !it->second || !m.is_object()) continue;
    const Json& tv = jget(m, "t");
    if (!tv.is_string()) continue;
    const std::string& t = tv.get_ref<const std::string&>();
    for (const auto& [type, rule] : chain) {
      if (t != type) continue;
      if (rule->living && it->second->dead_ghost) break;
      if (rule->gap > 0.0) {
        auto& last = last_of[sender];
        const std::string key = rule->gap_key ? rule->gap_key : type;
        auto seen = last.find(key);
        if (seen != last.end() && clock - seen->second < rule->gap) break;
        last[key] = clock;
      }
      rule->handle(*room.hub, MonkeNet::Packet{sender, *it->second, m, room.hub});
      break;
    }
  }
  st.SetItemsProcessed(int64_t(i));
  st.counters["chain_rows"] = double(chain.size());
}
BENCHMARK(BM_IfChainPerMessage)->Unit(benchmark::kMicrosecond);

void BM_BytesPerSecondOfAMovingPlayer(benchmark::State& st) {
  Room room;
  int n = 0;
  double seconds = 0.0;
  room.bytes = 0;
  room.messages = 0;
  for (auto _ : st) {
    room.frame(n++);
    seconds += FRAME;
  }
  st.counters["bytes_per_s"] = seconds > 0.0 ? double(room.bytes) / seconds : 0.0;
  // Each copy addressed to one due player counts (players beyond 12 m are sent to one by one).
  st.counters["messages_per_s"] = seconds > 0.0 ? double(room.messages) / seconds : 0.0;
  st.counters["state_bytes"] = double(StateCodec::SIZE);
  st.counters["packed_at_20_per_s"] = double(StateCodec::SIZE) * MonkeNet::SEND_RATE;
}
BENCHMARK(BM_BytesPerSecondOfAMovingPlayer)->Unit(benchmark::kMicrosecond)->Iterations(1200);

}  // namespace

BENCHMARK_MAIN();
