// The relay server run for real: a GameServer node in a SceneTree on 127.0.0.1 and real transport
// clients; the real vantorra-backend checks the logins and takes the heartbeat.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "backend_process.h"
#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/core/atomic_file.h"
#include "net/game_server.h"
#include "relay_test_client.h"
#include "net/protocol.h"

namespace kind = vt::protocol::kind;
using vt::protocol::KIND;

using namespace vt;
using vt::test::pump;
using vt::test::RelayClient;

namespace {

// The real backend on 127.0.0.1: guest logins to check, and the server list the heartbeat fills.
constexpr const char* SERVER_TOKEN = "server-secret";
std::string url_of(const vt::test::BackendProcess& be) { return strf("http://127.0.0.1:%d", be.port()); }

const char* const ENV_VARS[] = {"VT_MIN_PROTO", "VT_LIVE", "VT_BOOSTS_FILE", "VT_MOD_ACCOUNTS", "VT_TRUSTED_ACCOUNTS",
                                "VT_SERVER_TOKEN", "VT_PUBLIC_ADDR", "FLY_REGION", "VT_MAX_PLAYERS"};

std::string id_of(char c) { return std::string(36, c); }  // an account id

class Relay : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  SceneTree tree;
  GameServer* server = nullptr;
  std::vector<std::unique_ptr<RelayClient>> owned;
  std::vector<std::string> lines;

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          strf("vt_relay_%d_%llu", static_cast<int>(::getpid()), static_cast<unsigned long long>(Time::ticks_usec()));
    std::filesystem::create_directories(dir);
    setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    setenv("VT_BIND", "127.0.0.1", 1);
    for (const char* v : ENV_VARS) unsetenv(v);
    Paths::reset();
    Args::set({});
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
    set_log_echo(false);
  }
  // Frees the server (and its kept-alive backend connections, so the backend stops at once).
  void drop_server() {
    if (server) server->queue_free();
    server = nullptr;
    tree.step(0.01);
  }
  void TearDown() override {
    drop_server();
    set_log_sink(nullptr);
    set_log_echo(true);
    std::filesystem::remove_all(dir);
  }
  // Starts the server; configure runs before it enters the tree.
  void boot(const std::function<void(GameServer&)>& configure = nullptr) {
    auto s = std::make_unique<GameServer>();
    s->port = 0;
    s->url = "http://127.0.0.1:1";  // a closed port unless a test points it at its backend
    s->key = "anon";
    if (configure) configure(*s);
    server = tree.root()->add_child(std::move(s));
    ASSERT_TRUE(server->listening());
  }
  RelayClient* connect() {
    owned.push_back(std::make_unique<RelayClient>());
    RelayClient* c = owned.back().get();
    EXPECT_TRUE(c->open(server->local_port()));
    EXPECT_TRUE(step_until([&] { return c->connected; }));
    return c;
  }
  // A client speaking from another loopback address, as another machine would.
  RelayClient* open_from(const std::string& ip) {
    owned.push_back(std::make_unique<RelayClient>());
    RelayClient* c = owned.back().get();
    EXPECT_TRUE(c->open(server->local_port(), ip));
    return c;
  }
  RelayClient* connect_from(const std::string& ip) {
    RelayClient* c = open_from(ip);
    EXPECT_TRUE(step_until([&] { return c->connected; }));
    return c;
  }
  std::vector<RelayClient*> all() {
    std::vector<RelayClient*> v;
    for (auto& c : owned) v.push_back(c.get());
    return v;
  }
  bool step_until(const std::function<bool()>& pred, double dt = 0.01, int steps = 400) {
    return pump(tree, all(), pred, dt, steps);
  }
  void settle(int steps = 20) { pump(tree, all(), [] { return false; }, 0.01, steps, 1.0); }
  static Json hi(const std::string& room, const std::string& name = "MONK", const std::string& user = "",
                 Json fr = Json::array()) {
    return Json{{KIND, kind::HI}, {"ver", "vt-net-2"}, {"pv", 5}, {"room", room}, {"name", name}, {"user", user}, {"fr", fr}};
  }
  RelayClient* join(const std::string& room, const std::string& name = "MONK", const std::string& user = "",
                    Json fr = Json::array(), const std::string& tok = "") {
    RelayClient* c = connect();
    Json h = hi(room, name, user, fr);
    if (!tok.empty()) h["tok"] = tok;
    c->send(h);
    EXPECT_TRUE(step_until([&] { return c->has(kind::HELLO); }));
    return c;
  }
  int peer_of(RelayClient* c) { return static_cast<int>(jint(c->of(kind::HELLO).at(0), "peer")); }
  bool logged(const std::string& part) const {
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all_lines() const {
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
  }
};

TEST_F(Relay, RefusedHellosGetTheirAnswerAndAreClosed) {
  struct Case {
    const char* what;
    int min_proto;
    Json hello;
    const char* kind;
    Json ver, yours;
  };
  Json no_pv = hi("forest");
  no_pv.erase("pv");
  Json other = hi("forest");
  other["ver"] = "vt-net-1-and-a-very-long-tail";
  Json old_pv = hi("forest");
  old_pv["pv"] = 5;
  std::vector<Case> cases = {
      {"other version", 0, other, "old", "vt-net-2", "vt-net-1-and-a-very-"},
      {"protocol below the minimum", 6, old_pv, "old", "vt-net-2.6", "vt-net-2.5"},
      {"no protocol counts as 2", 3, no_pv, "old", "vt-net-2.3", "vt-net-2.2"},
      {"any room", 0, hi("*"), "full", nullptr, nullptr},
      {"unnamed room", 0, hi(""), "full", nullptr, nullptr},
  };
  boot();
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    server->min_proto = k.min_proto;
    RelayClient* c = connect();
    c->send(k.hello);
    ASSERT_TRUE(step_until([&] { return c->closed; }));
    auto ans = c->of(k.kind);
    ASSERT_EQ(ans.size(), 1u);
    if (!k.ver.is_null()) {
      EXPECT_EQ(ans[0]["ver"], k.ver);
      EXPECT_EQ(ans[0]["yours"], k.yours);
    }
    EXPECT_FALSE(c->has(kind::HELLO));
  }
}

TEST_F(Relay, RoomMembersMeetRelayAndPart) {
  boot();
  RelayClient* a = join("forest-room-number-1", "FIFTEEN_LETTERS", id_of('a'));
  RelayClient* b = join("forest-room-number-2", "B", id_of('b'));  // same first 16 characters: same room
  RelayClient* other = join("store", "C", id_of('c'));
  int pa = peer_of(a), pb = peer_of(b), pc = peer_of(other);
  EXPECT_GE(pa, 2);
  Json hb = b->of(kind::HELLO)[0];
  ASSERT_EQ(hb["peers"].size(), 1u);
  EXPECT_EQ(hb["peers"][0]["name"], "FIFTEEN_LETT");
  EXPECT_EQ(hb["pv"], 5);
  ASSERT_TRUE(step_until([&] { return a->has(kind::JOIN); }));
  EXPECT_EQ(a->of(kind::JOIN)[0]["peer"], pb);
  EXPECT_TRUE(other->of(kind::HELLO)[0]["peers"].empty());

  // Broadcast, targeted, to a peer of another room, and a raw avatar state.
  a->send(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "chop"}, {"i", 3}}}}, true);
  a->send(Json{{KIND, kind::TO}, {"p", pb}, {"d", {{"t", "look"}, {"name", "X"}}}}, false);
  a->send(Json{{KIND, kind::TO}, {"p", pc}, {"d", {{"t", "secret"}}}}, true);
  Bytes state(38, 7);
  a->send(Json::array({0, Json::binary(state)}), false);
  ASSERT_TRUE(step_until([&] { return b->of(kind::FROM).size() >= 2 && b->of("").size() >= 1; }));
  settle();
  auto from = b->of(kind::FROM);
  ASSERT_EQ(from.size(), 2u);
  EXPECT_EQ(from[0]["p"], pa);
  EXPECT_EQ(from[0]["d"]["t"], "chop");
  EXPECT_EQ(from[1]["d"]["t"], "look");
  auto raw = b->of("");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0][0], pa);
  EXPECT_EQ(raw[0][1].get_binary(), state);
  EXPECT_FALSE(other->has(kind::FROM));
  EXPECT_TRUE(other->of("").empty());

  // A second hello changes nothing; leaving tells the room.
  a->send(hi("store", "Z"));
  settle();
  EXPECT_EQ(a->of(kind::HELLO).size(), 1u);
  EXPECT_FALSE(other->has(kind::JOIN));
  a->host.disconnect(a->server, true);
  ASSERT_TRUE(step_until([&] { return b->has(kind::LEFT); }));
  EXPECT_EQ(b->of(kind::LEFT)[0]["peer"], pa);
  EXPECT_FALSE(other->has(kind::LEFT));
  EXPECT_TRUE(logged("left  "));
}

TEST_F(Relay, BeforeHelloOnlyPingIsAnsweredAndSilenceIsClosed) {
  boot();
  RelayClient* member = join("forest");
  RelayClient* quiet = connect();
  quiet->send(Json{{KIND, kind::PING}, {"n", 41}}, false);
  quiet->send(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "chop"}}}});
  ASSERT_TRUE(step_until([&] { return quiet->has(kind::PONG); }));
  EXPECT_EQ(quiet->of(kind::PONG)[0]["n"], 41);
  settle();
  EXPECT_FALSE(member->has(kind::FROM));
  // 5 s of frame time without a hello closes it with no message.
  size_t before = quiet->got.size();
  ASSERT_TRUE(step_until([&] { return quiet->closed; }, 0.25, 60));
  EXPECT_EQ(quiet->got.size(), before);
  EXPECT_FALSE(member->closed);
}

TEST_F(Relay, SeventeenthPlayerIsTurnedAway) {
  boot();
  for (int i = 0; i < GameServer::ROOM_MAX; ++i) join("forest", strf("P%d", i));
  RelayClient* late = connect();
  late->send(hi("forest"));
  ASSERT_TRUE(step_until([&] { return late->closed; }));
  EXPECT_TRUE(late->has(kind::FULL));
  RelayClient* elsewhere = join("store");
  EXPECT_TRUE(elsewhere->has(kind::HELLO));
}

TEST_F(Relay, ConnectionsPastTheLimitAreToldFullAtOnce) {
  struct Case {
    const char* env;
    int limit;
  } cases[] = {{"", GameServer::MAX_CLIENTS}, {"3", 3}, {"4000", 4000}, {"0", GameServer::MAX_CLIENTS},
               {"many", GameServer::MAX_CLIENTS}, {"99999", GameServer::MAX_CLIENTS}};
  for (auto& c : cases) {
    setenv("VT_MAX_PLAYERS", c.env, 1);
    EXPECT_EQ(GameServer::max_clients_arg(), c.limit) << c.env;
  }
  setenv("VT_MAX_PLAYERS", "3", 1);
  boot();
  RelayClient* first = join("forest", "P0");
  join("forest", "P1");
  join("store", "P2");
  // The fourth finds a slot and is told at once that the relay is full, rooms or not.
  RelayClient* late = connect();
  late->send(hi("cave"));
  ASSERT_TRUE(step_until([&] { return late->closed; }));
  EXPECT_TRUE(late->has(kind::FULL));
  EXPECT_FALSE(late->has(kind::HELLO));
  EXPECT_TRUE(logged("full  ")) << all_lines();
  // Once somebody leaves, the next one is served.
  first->host.disconnect(first->server, false);
  ASSERT_TRUE(step_until([&] { return server->clients.size() == 2; }));
  RelayClient* next = join("cave", "P3");
  EXPECT_TRUE(next->has(kind::HELLO));
}

// Random datagrams from several ports, as fast as one thread sends them, while the relay runs its
// frames at the relay process's pace: players still join and get each other's states.
TEST_F(Relay, AFloodOfJunkDelaysNobody) {
  boot();
  std::atomic<bool> stop{false};
  std::atomic<long> junk{0};
  const int port = server->local_port();
  std::thread flood([&] {
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i) fds.push_back(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    std::mt19937 rng(7);
    uint8_t buf[200];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Bounded in count and time; paced to about 100,000 a second.
    for (long n = 0; n < 2000000 && !stop.load() && std::chrono::steady_clock::now() < end; ++n) {
      size_t len = 1 + rng() % sizeof buf;
      for (size_t k = 0; k < len; ++k) buf[k] = static_cast<uint8_t>(rng());
      ::sendto(fds[n % fds.size()], buf, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      junk.fetch_add(1);
      if (n % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int fd : fds) ::close(fd);
  });
  struct StopFlood {
    std::atomic<bool>& stop;
    std::thread& t;
    ~StopFlood() {
      stop = true;
      t.join();
    }
  } stopper{stop, flood};
  // Frames at 120 a second, as the relay process runs them: between frames it serves its socket.
  auto run = [&](const std::function<bool()>& pred, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int i = 0; i < 10000 && std::chrono::steady_clock::now() < end; ++i) {
      tree.step(1.0 / 120);
      for (auto* c : all()) c->poll();
      if (pred()) return true;
      server->serve_until(Time::ticks_usec() + 8300);
    }
    return pred();
  };
  ASSERT_TRUE(run([&] { return junk.load() > 20000; }, 10.0));
  const int players = 4;
  std::vector<RelayClient*> ps;
  for (int i = 0; i < players; ++i) {
    owned.push_back(std::make_unique<RelayClient>());
    ps.push_back(owned.back().get());
    ASSERT_TRUE(ps.back()->open(port));
  }
  ASSERT_TRUE(run([&] { return std::all_of(ps.begin(), ps.end(), [](RelayClient* c) { return c->connected; }); }, 10.0));
  for (int i = 0; i < players; ++i) ps[i]->send(hi("forest", strf("P%d", i)));
  ASSERT_TRUE(run([&] { return std::all_of(ps.begin(), ps.end(), [](RelayClient* c) { return c->has(kind::HELLO); }); }, 10.0));
  // Play at 20 states a second each, at least a second and until the flood has sent 50,000
  // datagrams (a loaded machine paces the flood slower): every player gets most of the others' states.
  int ticks = 0;
  for (; ticks < 400 && (ticks < 20 || junk.load() <= 50000); ++ticks) {
    for (auto* c : ps) c->send(Json::array({0, Json::binary(Bytes(38, static_cast<uint8_t>(ticks)))}), false);
    run([] { return false; }, 0.05);
  }
  const size_t want = static_cast<size_t>(ticks) * (players - 1);
  run([&] { return std::all_of(ps.begin(), ps.end(), [&](RelayClient* c) { return c->of("").size() >= want; }); }, 5.0);
  stop = true;
  long sent = junk.load();
  for (auto* c : ps) EXPECT_GE(c->of("").size(), want * 9 / 10) << "junk sent: " << sent << " over " << ticks << " ticks";
  EXPECT_GT(sent, 50000);
}

TEST_F(Relay, RateWindowDropsTheOverflowAndReopens) {
  boot();
  // From addresses of their own: two players of one address would share a room's share first.
  RelayClient* a = connect_from("127.0.0.5");
  a->send(hi("forest"));
  ASSERT_TRUE(step_until([&] { return a->has(kind::HELLO); }));
  RelayClient* b = join("forest");
  settle();
  // Far more than the window allows, in one burst within one window.
  for (int i = 0; i < 300; ++i) a->host.send(a->server, bytes_encode(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "x"}, {"i", i}}}}), true);
  a->host.flush();
  step_until([&] { return b->of(kind::FROM).size() >= 238; }, 0.001, 800);
  settle(30);
  size_t got = b->of(kind::FROM).size();
  EXPECT_LE(got, 240u);
  EXPECT_GE(got, 230u);  // the hello and the pings before count in the window too
  EXPECT_TRUE(logged("above the rate"));
  // The next window accepts again.
  pump(tree, all(), [] { return false; }, 0.5, 3, 1.0);
  a->send(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "again"}}}});
  ASSERT_TRUE(step_until([&] { return b->of(kind::FROM).back()["d"]["t"] == "again"; }));
}

// One connection's bytes, a flood far above its budget, an address's connections that never say
// hello, and the hello slots taken from many addresses: each is bounded, the room plays on and a
// newcomer is always answered.
TEST_F(Relay, BudgetsBoundEachConnectionAndAddress) {
  boot();
  RelayClient* honest = join("forest", "HONEST");
  // 1 kB messages, 200 of them in one window: within the message rate, past the byte budget. From
  // an address of its own, as the room's share of one address with two players would bound it first.
  RelayClient* heavy = connect_from("127.0.0.5");
  heavy->send(hi("forest", "HEAVY"));
  ASSERT_TRUE(step_until([&] { return heavy->has(kind::HELLO); }));
  Json fat{{"t", "x"}, {"pad", std::string(1000, 'a')}};
  for (int i = 0; i < 200; ++i) heavy->host.send(heavy->server, bytes_encode(Json{{KIND, kind::TO}, {"p", 0}, {"d", fat}}), true);
  heavy->host.flush();
  settle(40);
  size_t got = honest->of(kind::FROM).size();
  EXPECT_LE(got * 1000, GameServer::BYTES_PER_SEC + 2000);
  EXPECT_GE(got, 40u);
  EXPECT_FALSE(heavy->closed);
  EXPECT_TRUE(logged("bytes above the budget"));

  // Far above the budget in one window: let go, and its address may not come back for a while.
  RelayClient* flooder = connect_from("127.0.0.2");
  flooder->send(hi("forest", "FLOOD"));
  ASSERT_TRUE(step_until([&] { return flooder->has(kind::HELLO); }));
  for (int i = 0; i < GameServer::FLOOD_FACTOR * GameServer::MAX_PACKETS_PER_SEC + 50; ++i)
    flooder->host.send(flooder->server, bytes_encode(Json{{KIND, kind::PING}, {"n", i}}), false);
  flooder->host.flush();
  ASSERT_TRUE(step_until([&] { return flooder->closed; }));
  EXPECT_TRUE(step_until([&] { return !honest->of(kind::LEFT).empty(); }));
  RelayClient* again = open_from("127.0.0.2");
  EXPECT_TRUE(step_until([&] { return again->closed; })) << all_lines();
  EXPECT_TRUE(logged("flooded the relay a moment ago"));
  // After the cool-off (frame time) the address is served again.
  pump(tree, all(), [] { return false; }, 1.0, int(GameServer::COOL_OFF) + 1, 2.0);
  RelayClient* back = connect_from("127.0.0.2");
  back->send(hi("forest", "BACK"));
  EXPECT_TRUE(step_until([&] { return back->has(kind::HELLO); }));

  // Connections that never say hello, from one address: past its share they are let go at once.
  std::vector<RelayClient*> mute;
  for (int i = 0; i < server->per_address.hellos + 4; ++i) mute.push_back(open_from("127.0.0.3"));
  settle(30);
  int open = 0;
  for (auto* m : mute) open += m->connected && !m->closed ? 1 : 0;
  EXPECT_LE(open, server->per_address.hellos);
  EXPECT_TRUE(logged("without a hello from one address"));

  // Every hello slot taken from many addresses: a newcomer still gets in, the longest waiting goes.
  for (int i = 0; i < GameServer::HELLO_SLOTS; ++i) open_from(strf("127.0.%d.%d", 1 + i / 200, 10 + i % 200));
  settle(40);
  RelayClient* newcomer = connect_from("127.0.9.9");
  newcomer->send(hi("forest", "NEW"));
  EXPECT_TRUE(step_until([&] { return newcomer->has(kind::HELLO); })) << all_lines();
  EXPECT_TRUE(logged("no hello while others wait to join"));
  EXPECT_FALSE(honest->closed);
}

// Ten connections of one address in a room, each sending its whole budget at once: the room gets
// no more than the address's share (a short burst, then the share's rate in frame time), while two
// players of other addresses keep every state they send each other.
TEST_F(Relay, OneAddressPutsAtMostItsShareIntoARoom) {
  boot();
  auto join_from = [&](const std::string& ip, const std::string& name) {
    RelayClient* c = connect_from(ip);
    c->send(hi("forest", name));
    EXPECT_TRUE(step_until([&] { return c->has(kind::HELLO); }));
    return c;
  };
  RelayClient* alice = join_from("127.0.0.3", "ALICE");
  RelayClient* bob = join_from("127.0.0.4", "BOB");
  std::vector<RelayClient*> many;
  for (int i = 0; i < 10; ++i) many.push_back(join_from("127.0.0.2", strf("F%d", i)));
  settle();
  const size_t before = bob->of(kind::FROM).size(), states_before = bob->of("").size();
  for (auto* c : many) {
    for (int i = 0; i < GameServer::MAX_PACKETS_PER_SEC - 10; ++i)
      c->host.send(c->server, bytes_encode(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "x"}, {"i", i}}}}), true);
    c->host.flush();
  }
  // Frames of a millisecond, so that the one-second windows stay open: only the share bounds it.
  const double dt = 0.001;
  int frames = 0, sent = 0;
  step_until([&] {
    if (++frames % 20 == 0 && sent < 20) {
      alice->send(Json::array({0, Json::binary(Bytes(38, static_cast<uint8_t>(sent)))}), true);
      ++sent;
    }
    return sent == 20 && bob->of("").size() >= states_before + 20 && frames > 600;
  }, dt, 1500);
  const size_t got = bob->of(kind::FROM).size() - before;
  const double rate = 4.0 * GameServer::ROOM_MESSAGES_PER_PLAYER;
  const double held = std::max(rate * GameServer::ROOM_BURST, GameServer::ROOM_MESSAGES_PER_PLAYER * 0.5);
  EXPECT_LE(double(got), held + rate * frames * dt + 10) << frames << " frames";
  EXPECT_GE(double(got), held - 5);
  EXPECT_TRUE(logged("share of the room")) << all_lines();
  EXPECT_EQ(bob->of("").size(), states_before + 20) << "bob lost alice's states";
  for (auto* c : many) EXPECT_FALSE(c->closed);
}

// A refused moderator message costs one line per sender and second, however many come.
TEST_F(Relay, RefusedTrafficIsLoggedOncePerSenderAndSecond) {
  boot();
  join("forest");
  RelayClient* pest = join("forest", "PEST");
  for (int i = 0; i < 100; ++i)
    pest->host.send(pest->server, bytes_encode(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "van"}, {"on", true}}}}), true);
  pest->host.flush();
  settle(40);
  int refused = 0;
  for (auto& l : lines) refused += l.find("REFUSED") != std::string::npos ? 1 : 0;
  EXPECT_EQ(refused, 1) << all_lines();
}

TEST_F(Relay, IdleRuleKicksStillPlayersOnly) {
  boot();
  RelayClient* still = join("forest");
  RelayClient* moving = join("forest");
  // 1 s frames: one keeps sending refreshes with "r" and pings, the other real avatar states.
  for (int s = 0; s < 24 && !still->closed; ++s) {
    still->send(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "s"}, {"r", 1}}}}, false);
    still->send(Json{{KIND, kind::PING}, {"n", s}}, false);
    moving->send(Json::array({0, Json::binary(Bytes(38, 1))}), false);
    pump(tree, all(), [] { return false; }, 1.0, 1, 1.0);
    settle(3);
  }
  ASSERT_TRUE(step_until([&] { return still->closed; }));
  EXPECT_TRUE(still->has(kind::AFK));
  EXPECT_FALSE(moving->closed);
  EXPECT_TRUE(logged("afk   "));
  ASSERT_TRUE(step_until([&] { return moving->has(kind::LEFT); }));
}

TEST_F(Relay, HostileInputIsDroppedAndTheRoomPlaysOn) {
  boot();
  RelayClient* a = join("forest");
  RelayClient* b = join("forest");
  RelayClient* bad = join("forest");
  Bytes truncated = bytes_encode(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "chop"}}}});
  truncated.resize(truncated.size() / 2);
  std::vector<Bytes> garbage = {
      Bytes{0xc1, 0xff, 0x00},                                  // not a value
      truncated,
      Bytes(GameServer::MAX_PACKET + 10, 0x90),                 // oversized
      bytes_encode(Json::array({0, Json::binary(Bytes(65, 1))})),  // avatar state too long
      bytes_encode(Json::array({1, 2, 3})),
      bytes_encode(Json{{KIND, "nonsense"}}),
      bytes_encode(Json{{KIND, kind::TO}, {"p", "everyone"}, {"d", 5}}),
      bytes_encode(Json{{KIND, kind::TO}, {"p", 1e300}, {"d", {{"t", "x"}}}}),
      bytes_encode(Json{{KIND, kind::WHERE}, {"user", 7}, {"ask", "not a list"}}),
      bytes_encode(Json{{KIND, kind::INVITE}, {"to", Json::array()}}),
      bytes_encode(Json{{KIND, kind::PROFILE}, {"p", Json::array({1, 2})}}),
      bytes_encode(Json{{KIND, kind::FRIENDS}, {"l", Json{{"x", 1}}}}),
      bytes_encode(Json("just text")),
  };
  for (auto& g : garbage) bad->send_raw(g);
  // A newcomer whose hello has every field of the wrong type or broken text.
  RelayClient* odd = connect();
  odd->send(Json{{KIND, kind::HI}, {"ver", "vt-net-2"}, {"pv", "five"}, {"room", "forest"}, {"name", std::string("\xff\xfe MONK", 7)},
                 {"user", 12}, {"fr", "x"}});
  RelayClient* forger = connect();
  forger->send(hi("forest", "X\njoin  99"));  // a line break must not forge a log line
  settle(40);
  EXPECT_TRUE(logged("X?join  99"));
  a->send(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "chop"}, {"i", 1}}}});
  ASSERT_TRUE(step_until([&] { return b->has(kind::FROM); }));
  settle();
  auto from = b->of(kind::FROM);
  ASSERT_EQ(from.size(), 1u);  // nothing of the garbage came through
  EXPECT_EQ(from[0]["d"]["i"], 1);
  EXPECT_TRUE(odd->has(kind::HELLO));
  EXPECT_FALSE(bad->closed);
  // The drops were logged once for that sender within the window.
  int drop_lines = 0;
  for (auto& l : lines) drop_lines += l.find("GameServer: dropped") != std::string::npos ? 1 : 0;
  EXPECT_GE(drop_lines, 1);
  EXPECT_LE(drop_lines, 2);
  // A client that vanishes mid-handshake leaves nothing behind.
  RelayClient* gone = connect();
  gone->host.close();
  step_until([&] { return server->clients.size() == 5; }, 0.25, 80);
  EXPECT_EQ(server->clients.size(), 5u);
  server->write_live();
}

TEST_F(Relay, ModeratorGateTable) {
  struct Case {
    Json d;
    bool mod_only;
  };
  std::vector<Case> cases = {
      {{{"t", "van"}, {"on", true}}, true},      {{{"t", "van"}, {"on", false}}, false},
      {{{"t", "gm"}}, true},                     {{{"t", "gms"}, {"a", 1}}, true},
      {{{"t", "fx"}, {"s", 2.5}}, false},        {{{"t", "fx"}, {"s", 0.125}}, false},
      {{{"t", "fx"}, {"s", 1.0005}}, false},     {{{"t", "fx"}}, false},
      {{{"t", "fx"}, {"s", 3.0}}, true},         {{{"t", "fx"}, {"s", "2"}}, true},
      {{{"t", "fx"}, {"g", true}}, true},        {{{"t", "plat"}, {"p", {1, 2, 3}}}, true},
      {{{"t", "plat"}, {"h", 0}}, false},        {{{"t", "drone"}, {"x", nullptr}}, false},
      {{{"t", "drone"}, {"x", {1, 2}}}, true},   {{{"t", "hit"}, {"v", {18.0, 0.0, 0.0}}}, false},
      {{{"t", "hit"}, {"v", {0.0, 18.6, 0.0}}}, true}, {{{"t", "hit"}, {"v", "far"}}, false},
      {{{"t", "chop"}}, false},                  {Json::array({1, 2}), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(json_text(c.d));
    EXPECT_EQ(GameServer::mod_only(c.d), c.mod_only);
    EXPECT_FALSE(GameServer::gate_drops(true, c.d));
    EXPECT_EQ(GameServer::gate_drops(false, c.d), c.mod_only);
  }
  std::vector<std::string> list = GameServer::parse_uids(R"({"uids": ["abcdefgh", "short", 5, "0123456789abcdef"]})");
  EXPECT_EQ(list, (std::vector<std::string>{"abcdefgh", "0123456789abcdef"}));
  EXPECT_TRUE(GameServer::listed("abcdefgh-and-more", list));
  EXPECT_FALSE(GameServer::listed("abcdefg", {"abcdefg"}));
  EXPECT_FALSE(GameServer::listed("abcdefgX", list));
  EXPECT_TRUE(GameServer::parse_uids("not json").empty());
}

TEST_F(Relay, ModeratorsAreVerifiedWithTheBackend) {
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());
  vt::test::Session m = be.signup(), n = be.signup(), other = be.signup();
  ASSERT_FALSE(m.uid.empty() || n.uid.empty() || other.uid.empty());
  std::string mod = m.uid, fake = n.uid;
  auto mods = dir / "mods.json";
  AtomicFile::write(mods.string(), json_text(Json{{"uids", {mod, fake}}}));
  setenv("VT_MOD_ACCOUNTS", mods.c_str(), 1);
  boot([&](GameServer& s) {
    s.url = url_of(be);
    s.key = vt::test::TEST_KEY;
  });
  EXPECT_TRUE(logged("GameServer: 2 mod accounts"));
  RelayClient* watcher = join("forest", "W", id_of('w'));
  RelayClient* real = join("forest", "MOD", mod, Json::array(), m.access);
  RelayClient* impostor = join("forest", "IMP", fake, Json::array(), other.access);  // someone else's login
  RelayClient* tokenless = join("forest", "NOTOK", mod);
  ASSERT_TRUE(step_until([&] { return real->has(kind::MOD) && impostor->has(kind::MOD); }));
  EXPECT_EQ(real->of(kind::MOD)[0]["ok"], true);
  EXPECT_EQ(impostor->of(kind::MOD)[0]["ok"], false);
  EXPECT_TRUE(logged("is listed but sent no login"));
  Json giant{{"t", "gm"}, {"on", true}};
  for (RelayClient* c : {impostor, tokenless, real}) c->send(Json{{KIND, kind::TO}, {"p", 0}, {"d", giant}});
  ASSERT_TRUE(step_until([&] { return watcher->has(kind::FROM); }));
  settle();
  auto seen = watcher->of(kind::FROM);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["p"], peer_of(real));
  EXPECT_TRUE(logged("mod?  REFUSED gm"));
  EXPECT_EQ(vt::test::db_int(be.db_path(), "SELECT COUNT(*) FROM game_servers"), 0);  // no server token, no heartbeat
  drop_server();
}

TEST_F(Relay, SpectatorsNeedAVerifiedModeratorAndARoom) {
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());
  vt::test::Session m = be.signup(), other = be.signup();
  ASSERT_FALSE(m.uid.empty() || other.uid.empty());
  std::string mod = m.uid;
  auto mods = dir / "mods.json";
  AtomicFile::write(mods.string(), json_text(Json{{"uids", {mod}}}));
  setenv("VT_MOD_ACCOUNTS", mods.c_str(), 1);
  boot([&](GameServer& s) {
    s.url = url_of(be);
    s.key = vt::test::TEST_KEY;
  });
  auto spectate = [&](const std::string& room, const std::string& user, const std::string& tok) {
    RelayClient* c = connect();
    Json h = hi(room, "S", user);
    h["spec"] = true;
    h["tok"] = tok;
    c->send(h);
    EXPECT_TRUE(step_until([&] { return c->has(kind::HELLO) || c->closed; }));
    return c;
  };
  RelayClient* early = spectate("*", mod, m.access);
  ASSERT_TRUE(early->has(kind::NO_SPECTATOR));
  EXPECT_EQ(early->of(kind::NO_SPECTATOR)[0]["why"], "empty");
  RelayClient* wrong = spectate("*", mod, other.access);
  EXPECT_EQ(wrong->of(kind::NO_SPECTATOR).at(0)["why"], "mod");
  join("a-room", "A1");
  RelayClient* b1 = join("b-room", "B1");
  join("b-room", "B2");
  RelayClient* spec = spectate("*", mod, m.access);
  ASSERT_TRUE(spec->has(kind::HELLO));
  Json h = spec->of(kind::HELLO)[0];
  EXPECT_EQ(h["room"], "b-room");
  EXPECT_EQ(h["spec"], true);
  EXPECT_EQ(h["peers"].size(), 2u);
  ASSERT_TRUE(step_until([&] { return b1->has(kind::WATCH); }));
  EXPECT_EQ(b1->of(kind::WATCH).back()["n"], 1);
  // A spectator hears the room but speaks into it never.
  spec->send(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "chop"}}}});
  b1->send(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "tap"}}}});
  ASSERT_TRUE(step_until([&] { return spec->has(kind::FROM); }));
  settle();
  EXPECT_FALSE(b1->has(kind::FROM));
  Json live = server->live_state();
  EXPECT_EQ(live["players"].size(), 3u);
  EXPECT_EQ(live["rooms"]["b-room"], 2);
  spec->host.disconnect(spec->server, true);
  ASSERT_TRUE(step_until([&] { return b1->of(kind::WATCH).back()["n"] == 0; }));
  // Taken off the list while it watches, the moderator's watch ends and it is told why.
  RelayClient* again = spectate("*", mod, m.access);
  ASSERT_TRUE(again->has(kind::HELLO));
  ASSERT_TRUE(step_until([&] { return b1->of(kind::WATCH).back()["n"] == 1; }));
  AtomicFile::write(mods.string(), json_text(Json{{"uids", {other.uid}}}));
  server->reload_lists_if_changed();
  ASSERT_TRUE(step_until([&] { return again->has(kind::NO_SPECTATOR) && again->closed; }));
  EXPECT_EQ(again->of(kind::NO_SPECTATOR)[0]["why"], "mod");
  EXPECT_TRUE(logged("is off the list now: its watch ends"));
  ASSERT_TRUE(step_until([&] { return b1->of(kind::WATCH).back()["n"] == 0; }));
  drop_server();
}

TEST_F(Relay, PresenceAndInvitationsNeedVerifiedAccountsThatListEachOther) {
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());
  vt::test::Session sa = be.signup(), sb = be.signup(), sc = be.signup();
  ASSERT_FALSE(sa.uid.empty() || sb.uid.empty() || sc.uid.empty());
  boot([&](GameServer& s) {
    s.url = url_of(be);
    s.key = vt::test::TEST_KEY;
  });
  std::string ua = sa.uid, ub = sb.uid, uc = sc.uid;
  RelayClient* a = join("forest-a", "A", ua, {ub, uc}, sa.access);
  RelayClient* b = join("forest-b", "B", ub, {ua}, sb.access);
  RelayClient* c = join("forest-c", "C", uc, Json::array(), sc.access);  // lists nobody back
  ASSERT_TRUE(step_until([&] {
    int verified = 0;
    for (auto& [id, cl] : server->clients) verified += cl.verified() ? 1 : 0;
    return verified == 3;
  }));

  // A short-lived query connection that proves its account sees friends that list it back.
  auto ask = [&](const std::string& user, const std::string& tok) {
    RelayClient* q = connect();
    Json w{{KIND, kind::WHERE}, {"user", user}, {"ask", {ua, ub, uc}}};
    if (!tok.empty()) w["tok"] = tok;
    q->send(w);
    EXPECT_TRUE(step_until([&] { return q->has(kind::WHERE); }));
    return q->of(kind::WHERE).at(0)["l"];
  };
  Json seen = ask(ua, sa.access);
  EXPECT_TRUE(seen.contains(ub));
  EXPECT_FALSE(seen.contains(uc));
  EXPECT_EQ(seen[ub]["room"], "forest-b");
  EXPECT_TRUE(ask(ua, "").empty());            // a claimed id alone sees nothing
  EXPECT_TRUE(ask(ua, sc.access).empty());     // nor does someone else's login

  // Someone who claims B's account without proving it gets none of B's invitations.
  RelayClient* impostor = join("forest-x", "X", ub, {ua});
  settle();
  a->send(Json{{KIND, kind::INVITE}, {"to", ub}});
  ASSERT_TRUE(step_until([&] { return b->has(kind::INVITE) && a->has(kind::INVITE_SENT); }));
  EXPECT_EQ(a->of(kind::INVITE_SENT)[0]["ok"], true);
  EXPECT_EQ(b->of(kind::INVITE)[0]["room"], "forest-a");
  EXPECT_EQ(b->of(kind::INVITE)[0]["from"], ua);
  settle();
  EXPECT_FALSE(impostor->has(kind::INVITE));
  // Within a second the next invitation is ignored; then C, who does not list A, is "not online".
  a->send(Json{{KIND, kind::INVITE}, {"to", uc}});
  settle();
  EXPECT_EQ(a->of(kind::INVITE_SENT).size(), 1u);
  pump(tree, all(), [] { return false; }, 0.6, 2, 1.0);
  a->send(Json{{KIND, kind::INVITE}, {"to", uc}});
  ASSERT_TRUE(step_until([&] { return a->of(kind::INVITE_SENT).size() == 2; }));
  EXPECT_EQ(a->of(kind::INVITE_SENT)[1]["ok"], false);
  EXPECT_FALSE(c->has(kind::INVITE));
  EXPECT_TRUE(logged("not online"));
  // Declining tells the inviter; declining an invitation never made is ignored.
  b->send(Json{{KIND, kind::DECLINE}, {"to", uc}});
  b->send(Json{{KIND, kind::DECLINE}, {"to", ua}});
  ASSERT_TRUE(step_until([&] { return a->has(kind::DECLINE); }));
  EXPECT_EQ(a->of(kind::DECLINE)[0]["from"], ub);
  EXPECT_EQ(a->of(kind::DECLINE).size(), 1u);
  drop_server();
}

TEST_F(Relay, BoostsLiveFileAndHeartbeat) {
  vt::test::BackendProcess be({std::string("--server-token=") + SERVER_TOKEN});
  ASSERT_TRUE(be.start());
  double now = Time::unix_time();
  auto boosts = dir / "boosts.json";
  AtomicFile::write(boosts.string(),
                    json_text(Json{{"boosts",
                                    {{{"kind", "gold"}, {"mult", 9}, {"ends_unix", now + 600}},
                                     {{"kind", "dungeon_loot"}, {"ends_unix", now + 300}},
                                     {{"kind", "fame"}, {"mult", 2}, {"ends_unix", now + 300}},
                                     {{"kind", "gold"}, {"mult", 2}, {"ends_unix", now - 5}}}}}));
  Args::set({"--server", "--port", "0", "--boosts=" + boosts.string()});
  auto live = dir / "live.json";
  setenv("VT_LIVE", live.c_str(), 1);
  setenv("VT_SERVER_TOKEN", SERVER_TOKEN, 1);
  setenv("FLY_REGION", "ams", 1);
  setenv("VT_PUBLIC_ADDR", "relay.example.test", 1);
  boot([&](GameServer& s) {
    s.url = url_of(be);
    s.key = vt::test::TEST_KEY;
  });
  RelayClient* a = join("forest", "A", id_of('a'));
  Json b = a->of(kind::BOOST).at(0)["b"];
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]["kind"], "dungeon_loot");
  EXPECT_EQ(b[0]["mult"], 1.0);
  EXPECT_EQ(b[1]["kind"], "gold");
  EXPECT_EQ(b[1]["mult"], 5.0);
  EXPECT_NEAR(b[1]["left"].get<double>(), 600.0, 5.0);
  a->send(Json{{KIND, kind::PROFILE}, {"p", {{"v", 1}, {"level", 4}}}});
  a->send(Json{{KIND, kind::PROFILE}, {"p", {{"v", 1}, {"level", 5}}}});  // too soon after the first
  ASSERT_TRUE(step_until([&] { return Paths::exists(live.string()); }, 0.1, 100));
  Json file = json_parse(Paths::read_text(live.string()).value_or(""));
  EXPECT_EQ(file["version"], "vt-net-2");
  EXPECT_EQ(file["rooms"]["forest"], 1);
  EXPECT_EQ(file["players"][0]["prof"]["level"], 4);
  // The backend took the heartbeat: the server is on its list under the public address and region.
  std::string listed = strf("SELECT COUNT(*) FROM game_servers WHERE addr = 'relay.example.test' AND port = %d AND "
                            "version = 'vt-net-2' AND region = 'ams'",
                            server->local_port());
  ASSERT_TRUE(step_until([&] { return vt::test::db_int(be.db_path(), listed) == 1; }, 0.001, 3000)) << all_lines();
  EXPECT_FALSE(logged("heartbeat failed"));
  for (auto& l : lines) EXPECT_EQ(l.find("server-secret"), std::string::npos) << l;
  // A broken file means no boosts, which every client hears once, and one line names the file.
  AtomicFile::write(boosts.string(), "{broken");
  ASSERT_TRUE(step_until([&] { return a->of(kind::BOOST).size() >= 2; }, 0.5, 40));
  EXPECT_TRUE(a->of(kind::BOOST).back()["b"].empty());
  step_until([] { return false; }, 0.5, 60);  // the file is polled a few times more
  int said = 0;
  for (auto& l : lines) said += l.find("the boosts file " + boosts.string() + " is not JSON") != std::string::npos;
  EXPECT_EQ(said, 1) << all_lines();
  drop_server();
}

TEST_F(Relay, StatisticsProfilesAndARefusedHeartbeat) {
  vt::test::BackendProcess be({"--server-token=the-right-token"});
  ASSERT_TRUE(be.start());
  setenv("VT_SERVER_TOKEN", "a-wrong-token", 1);
  boot([&](GameServer& s) {
    s.url = url_of(be);
    s.key = vt::test::TEST_KEY;
  });
  RelayClient* a = join("forest", "A", id_of('a'));
  RelayClient* b = join("forest", "B", id_of('b'));
  RelayClient* c = join("other", "C", id_of('c'));
  // Every second each player hears its own room's link figures, unreliably.
  ASSERT_TRUE(step_until([&] { return a->has(kind::STATS) && b->has(kind::STATS) && c->has(kind::STATS); }, 0.05, 80));
  Json rows = a->of(kind::STATS).back()["l"];
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  std::set<int> peers;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 3u);
    peers.insert(r[0].get<int>());
    EXPECT_GE(r[1].get<int>(), 0);
    EXPECT_GE(r[2].get<double>(), 0.0);
  }
  EXPECT_EQ(peers, (std::set<int>{peer_of(a), peer_of(b)}));
  EXPECT_EQ(c->of(kind::STATS).back()["l"].size(), 1u);
  for (size_t i = 0; i < a->got.size(); ++i) {
    if (jstr(a->got[i], KIND) == kind::STATS) {
      EXPECT_FALSE(a->got_reliable[i]);
    }
  }

  // Profiles: too long is dropped, the first fitting one is kept, the next within 5 s is not.
  EXPECT_FALSE(server->take_prof(peer_of(a), Json{{"v", 1}, {"pad", std::string(5000, 'x')}}));
  EXPECT_FALSE(server->take_prof(peer_of(a), Json::array({1})));
  EXPECT_TRUE(server->take_prof(peer_of(a), Json{{"v", 1}, {"level", 3}}));
  EXPECT_FALSE(server->take_prof(peer_of(a), Json{{"v", 1}, {"level", 4}}));
  EXPECT_EQ(server->live_state()["players"][0]["prof"]["level"], 3);
  EXPECT_TRUE(server->live_state()["players"][1]["prof"].is_null());

  // The backend refuses a wrong server token: one line with the status, and the token is never shown.
  ASSERT_TRUE(step_until([&] { return logged("room list heartbeat failed: HTTP 403"); }, 0.01, 300)) << all_lines();
  EXPECT_EQ(vt::test::db_int(be.db_path(), "SELECT COUNT(*) FROM game_servers"), 0);
  for (auto& l : lines) EXPECT_EQ(l.find("a-wrong-token"), std::string::npos) << l;
  drop_server();
}

TEST_F(Relay, ArgumentsAndBusiestRoom) {
  struct Case {
    std::vector<std::string> args;
    int port;
    int min_proto;
  };
  std::vector<Case> cases = {
      {{}, 7777, 0},
      {{"--port=9000", "--port", "9100"}, 9000, 0},
      {{"--headless", "--port", "9100", "--min-proto=4"}, 9100, 4},
      {{"--port=abc", "--min-proto=x"}, 7777, 0},
  };
  for (auto& c : cases) {
    Args::set(c.args);
    EXPECT_EQ(GameServer::port_arg(), c.port);
    EXPECT_EQ(GameServer::min_proto_arg(), c.min_proto);
  }
  setenv("VT_MIN_PROTO", "6", 1);
  EXPECT_EQ(GameServer::min_proto_arg(), 6);
  unsetenv("VT_MIN_PROTO");
  Args::set({"--server"});
  EXPECT_TRUE(GameServer::wanted());
  Args::set({});
  EXPECT_FALSE(GameServer::wanted());

  GameServer s;
  EXPECT_EQ(s.busiest_room(), "");
  auto add = [&](int id, const std::string& room, bool spec = false) {
    ServerClient c;
    c.admitted = true;
    c.room = room;
    c.spectator = spec;
    s.clients[id] = c;
  };
  add(2, "zeta");
  add(3, "zeta");
  add(4, "alpha");
  add(5, "alpha");
  add(6, "mid", true);
  add(7, "mid", true);
  add(8, "mid", true);
  EXPECT_EQ(s.busiest_room(), "alpha");
}

TEST_F(Relay, RelayTakesTheArgumentsPortAndPublishesNothingWithoutServerSwitch) {
  Args::set({"--port=0"});
  auto s = std::make_unique<GameServer>();
  s->port = GameServer::port_arg();
  server = tree.root()->add_child(std::move(s));
  EXPECT_EQ(server->name(), "GameServer");
  EXPECT_TRUE(server->listening());
  EXPECT_TRUE(server->live_path.empty());  // only a "--server" process publishes its state
}

TEST(RelayBoosts, LiveEntriesAreFilteredClampedAndSorted) {
  double now = 1000000.0;
  Json list = Json::array({
      Json{{"kind", "skill_xp"}, {"mult", 0.5}, {"ends_unix", now + 20.7}},
      Json{{"kind", "gold"}, {"mult", 3}, {"ends_unix", now + 50}},
      Json{{"kind", "gold"}, {"mult", 2}, {"ends_unix", now + 10}},
      Json{{"kind", "gold"}, {"mult", "x"}, {"ends_unix", now + 10}},
      Json{{"kind", "gold"}, {"ends_unix", "soon"}},
      Json{{"kind", "rare_drops"}, {"ends_unix", now}},
      Json(5),
  });
  Json live = GameServer::live_boosts(list, now);
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(live[0]["ends_unix"], static_cast<int64_t>(now + 10));
  EXPECT_EQ(live[1]["mult"], 3.0);
  EXPECT_EQ(live[2]["kind"], "skill_xp");
  EXPECT_EQ(live[2]["mult"], 1.0);
  EXPECT_EQ(GameServer::live_boosts(Json{{"boosts", list}}, now), live);
  EXPECT_TRUE(GameServer::live_boosts(Json("x"), now).empty());
}

// What is wrong with a boosts file is named; a missing file only means no boosts.
TEST(RelayBoosts, ADamagedBoostsFileIsNamed) {
  const auto dir = std::filesystem::temp_directory_path() / ("vt_boosts_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    const char* text;  // nullptr: no file
    const char* fault;
  } cases[] = {
      {nullptr, ""},
      {"{\"boosts\": [", "is not JSON"},
      {"5", "holds neither"},
      {"{\"boosts\": {\"kind\": \"gold\"}}", "holds neither"},
      {"{\"other\": []}", "holds neither"},
      {"[]", ""},
      {"{\"boosts\": []}", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    const std::string file = (dir / ("boosts" + std::to_string(n++) + ".json")).string();
    if (c.text) std::ofstream(file) << c.text;
    std::string fault = "unset";
    GameServer::read_boosts(file, &fault);
    if (*c.fault)
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    else
      EXPECT_EQ(fault, "");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
