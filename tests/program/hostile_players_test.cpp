// A hostile player against two real games: two processes (copies of this program, each with the
// real main scene headless) join one room on the real relay on 127.0.0.1 with the real local
// backend; this test runs the relay and a client of its own that speaks the room's messages with
// lies in them, from another address. It strikes, claims a giant's size and lifts, feeds, hides,
// fills the shown-drop slots and pulls a drop onto a hand, and floods the relay. The honest games
// are never reached into: each writes what its player feels (where it is, how fast it was pushed,
// who lifted it, what it drank, what its bag and health hold, which puppets it shows and how long
// it waited for the other's states) to a status file, and saves its game at the end; the test reads
// both and holds them unharmed.
//
// Every wait is bounded and counted in game time: this process's frames, and the games' own clocks
// as their status files tell them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "../net/relay_test_client.h"
#include "engine/core/paths.h"
#include "engine/core/time.h"
#include "game/rules/inventory.h"
#include "game/rules/player_health.h"
#include "game/rules/potions.h"
#include "game/save/save_game.h"
#include "game_player.h"
#include "net/game_server.h"
#include "net/replication/monke_lift.h"
#include "net/state_codec.h"

using namespace vt;
using namespace vt::testing::game;
namespace fs = std::filesystem;
namespace kind = vt::protocol::kind;
using vt::protocol::KIND;
using vt::test::RelayClient;

namespace {

constexpr const char* ROLE = "VT_HOSTILE_ROLE";  // "a" or "b": an honest game
constexpr const char* RELAY = "VT_HOSTILE_RELAY";
constexpr const char* BACKEND = "VT_HOSTILE_BACKEND";
constexpr const char* SHARED = "VT_HOSTILE_DIR";
constexpr const char* ITEM = "wood";

// High above the hub, clear of everything, a metre apart.
const Vec3 A_AT(6.0f, 30.0f, 6.0f);
const Vec3 B_AT(6.0f, 30.0f, 7.0f);
const Vec3 HAND0(-0.25f, -0.35f, -0.3f), HAND1(0.25f, -0.35f, -0.3f);  // from the head, as held

Vec3 vec_of(const Json& v) {
  if (!v.is_array() || v.size() != 3) return Vec3(0.0f);
  auto at = [&](size_t i) { return v[i].is_number() ? v[i].get<float>() : 0.0f; };
  return Vec3(at(0), at(1), at(2));
}
Json json_of(const Vec3& v) { return Json::array({v.x, v.y, v.z}); }
int owner_of(const Json& ghost) { return ghost.is_array() && !ghost.empty() && ghost[0].is_number() ? ghost[0].get<int>() : 0; }

// What an honest game felt since the test last sent it home, as it writes it.
struct Felt {
  int cmd = 0;            // the last command it carried out
  double t = 0.0;         // its game time
  int peer = 0;
  Vec3 head{0.0f};
  double off = 0.0;       // farthest the body was from home
  double speed = 0.0;     // fastest the body moved, over the physics steps of a frame
  double pushed = 0.0;    // fastest velocity a knock gave it
  int knocks = 0;         // knocks felt
  int lifted_by = 0, ever_lifted_by = 0;
  float scale = 1.0f;
  std::string potion;
  int64_t bag = 0;        // items of ITEM in its bag
  int hp = 0;
  bool taken = false;     // its own drop was taken
  bool saved = false;     // it saved its game at the end
  std::string save;       // the save file, once saved
  Json remotes = Json::object();  // peer -> {"shown", "head", "gap", "since"}
  Json ghosts = Json::array();    // [owner, at]
  bool ok = false;
  const Json* remote(int p) const {
    auto it = remotes.find(std::to_string(p));
    return it == remotes.end() ? nullptr : &*it;
  }
  int ghosts_of(int owner) const {
    int n = 0;
    for (const auto& g : ghosts) n += owner_of(g) == owner ? 1 : 0;
    return n;
  }
};

Felt read_felt(const fs::path& file) {
  Felt f;
  auto j = Json::parse(vt::testing::slurp(file), nullptr, false);
  if (!j.is_object()) return f;
  f.ok = true;
  f.cmd = int(jint(j, "cmd"));
  f.t = jnum(j, "t");
  f.peer = int(jint(j, "peer"));
  f.head = vec_of(jget(j, "head"));
  f.off = jnum(j, "off");
  f.speed = jnum(j, "speed");
  f.pushed = jnum(j, "pushed");
  f.knocks = int(jint(j, "knocks"));
  f.lifted_by = int(jint(j, "lifted_by"));
  f.ever_lifted_by = int(jint(j, "ever_lifted_by"));
  f.scale = float(jnum(j, "scale"));
  f.potion = jstr(j, "potion");
  f.bag = jint(j, "bag");
  f.hp = int(jint(j, "hp"));
  f.taken = json_truthy(jget(j, "taken"));
  f.save = jstr(j, "save");
  if (jget(j, "remotes").is_object()) f.remotes = j["remotes"];
  if (jget(j, "ghosts").is_array()) f.ghosts = j["ghosts"];
  return f;
}

}  // namespace

// An honest game, run by the test below as a child process: it holds its player where it was put
// (its hands sway, so its state stream runs at its full rate), lets nothing but the network move it,
// and writes what it felt. Commands come one by one in "<role>.cmd": "N home", "N grip x y z"
// (close the left hand there and open it again), "N drop x y z" (drop an item from the bag there),
// "N quit" (save, say where the save is, and go once the test has read it).
TEST(HostilePlayersHelper, HonestGame) {
  const std::string role = env(ROLE);
  if (role != "a" && role != "b") GTEST_SKIP() << "run by HostilePlayers.AttacksLeaveTheHonestGamesUnharmed";
  const fs::path dir = env(SHARED);
  const Vec3 home = role == "a" ? A_AT : B_AT;
  Player p(Paths::user_dir(), std::atoi(env(BACKEND).c_str()), std::atoi(env(RELAY).c_str()));
  ASSERT_TRUE(p.until([&] { return p.main->world_done && p.hub(); }, 150.0));
  MonkePlayer* me = p.main->player;
  MonkeNet* hub = p.hub();
  me->set_physics_process(false);
  p.hold_at(home);
  // The bag the save game restored (a headless run has no interface of its own to hold one).
  Inventory spare;
  Inventory* bag = SaveGame::bag() ? SaveGame::bag() : &spare;
  hub->drops->set_bag(bag);

  // When each peer's states came, on this game's clock.
  std::map<int, double> last_state, worst_gap;
  Net::main->packet.connect([&](int peer, Json d) {
    if (!d.is_binary()) return;
    if (auto it = last_state.find(peer); it != last_state.end())
      worst_gap[peer] = std::max(worst_gap[peer], p.game_time - it->second);
    last_state[peer] = p.game_time;
  });

  Felt felt;
  Vec3 body = me->global_position();
  uint64_t frames = p.tree.physics_frames();
  bool was_pushed = false;
  auto reset = [&] {
    p.hold_at(home);
    me->velocity = Vec3(0.0f);
    body = me->global_position();
    felt.off = felt.speed = felt.pushed = 0.0;
    felt.knocks = felt.ever_lifted_by = 0;
    worst_gap.clear();
    for (auto& [peer, at] : last_state) at = p.game_time;
  };
  std::optional<Vec3> grip_at;
  double grip_t = 0.0;  // game time the grip began
  std::unique_ptr<Dropped> item;
  bool quit = false;
  int written = 0;

  auto each = [&] {
    // The command file, whole or absent.
    std::string cmd = vt::testing::slurp(dir / (role + ".cmd"));
    int n = 0;
    char verb[16] = {0};
    Vec3 at{0.0f};
    int got = std::sscanf(cmd.c_str(), "%d %15s %f %f %f", &n, verb, &at.x, &at.y, &at.z);
    if (got >= 2 && n > felt.cmd) {
      felt.cmd = n;
      const std::string v = verb;
      if (v == "home") reset();
      if (v == "grip" && got == 5) grip_at = at, grip_t = p.game_time;
      if (v == "quit") {
        // As the game does when it is closed: the save holds what the bag holds now.
        felt.saved = SaveGame::owns && SaveGame::save_now();
        quit = true;
      }
      if (v == "drop" && got == 5 && bag->add(ITEM, 1) == 1 && bag->take(ITEM, 1)) {
        item = std::make_unique<Dropped>();
        item->at = at;
        SharedDrops::dropped(item.get(), ITEM, 1);
      }
    }
    // What moved the body since the last frame, over the physics steps that moved it.
    const Vec3 now = me->global_position();
    const uint64_t f = p.tree.physics_frames();
    if (f > frames) felt.speed = std::max(felt.speed, double(glm::length(now - body)) * p.tree.physics_ticks_per_second() / double(f - frames));
    felt.off = std::max(felt.off, double(glm::length(me->head_transform().origin - home)));
    body = now;
    frames = f;
    // A knock sets the body's velocity, which the rig's own step (stopped here) would run out.
    const double v = glm::length(me->velocity);
    if (v > 0.1 && !was_pushed) ++felt.knocks;
    was_pushed = v > 0.1;
    felt.pushed = std::max(felt.pushed, v);
    me->velocity = Vec3(0.0f);
    me->knock_time_left = 0.0f;
    if (hub->lift->lifted_by) felt.ever_lifted_by = hub->lift->lifted_by;
    // The hands sway a few centimetres round where they are held: the stream carries changes.
    const Vec3 head = me->head_transform().origin;
    const float s = 0.05f * float(std::sin(p.game_time * 3.0));
    me->loco.hand_pos = {head + HAND0 + Vec3(s, 0.0f, 0.0f), head + HAND1 + Vec3(-s, 0.0f, 0.0f)};
    if (grip_at) {
      // Open for a moment, then closed round the point for half a second, then open.
      const double held = p.game_time - grip_t;
      me->loco.hand_pos[0] = *grip_at;
      me->grip[0] = held > 0.1 && held < 0.6;
      if (held >= 0.7) grip_at.reset();
    } else {
      me->grip[0] = false;
    }
    if (++written % 3 && !quit) return;
    Json remotes = Json::object();
    for (const auto& [peer, r] : hub->remotes) {
      double gap = worst_gap.count(peer) ? worst_gap[peer] : 0.0;
      double since = last_state.count(peer) ? p.game_time - last_state[peer] : -1.0;
      remotes[std::to_string(peer)] = Json{{"shown", r->visible() && r->shown()}, {"head", json_of(r->head)},
                                           {"gap", std::max(gap, since)}, {"since", since}};
    }
    Json ghosts = Json::array();
    for (const auto& g : hub->drops->ghosts())
      if (!g.free()) ghosts.push_back(Json::array({g.owner, json_of(g.at)}));
    Json j{{"cmd", felt.cmd},
           {"t", p.game_time},
           {"peer", Net::main->my_peer},
           {"head", json_of(head)},
           {"off", felt.off},
           {"speed", felt.speed},
           {"pushed", felt.pushed},
           {"knocks", felt.knocks},
           {"lifted_by", hub->lift->lifted_by},
           {"ever_lifted_by", felt.ever_lifted_by},
           {"scale", me->body_scale},
           {"potion", Potions::kind},
           {"bag", bag->count(ITEM)},
           {"hp", hub->health ? hub->health->hp : -1},
           {"taken", item && !item->loose},
           {"remotes", remotes},
           {"ghosts", ghosts},
           {"save", felt.saved ? Paths::user(SaveGame::path) : ""}};
    mark(dir, role + ".status", j.dump());
  };
  ASSERT_TRUE(p.until([&] { return quit; }, 280.0, each));
  each();  // says where the save is
  // The test reads the save before this process (and its user folder) goes.
  p.until([&] { return marked(dir, role + ".bye"); }, 30.0);
  Net::main->leave_world();
  p.until([] { return false; }, 0.3);
}

namespace {

// The test's side: the relay, the liar and the two games.
struct Room {
  SceneTree tree;
  GameServer* relay = nullptr;
  double game_time = 0.0;
  RelayClient liar;
  int liar_peer = 0;
  std::string room;
  fs::path dir;
  int cmds = 0;
  double next_state = 0.0;
  std::optional<Vec3> at;  // where the liar says it stands
  std::function<void()> also;  // more to do each frame

  // One frame of this process: the relay steps, serves its socket until the next frame is due
  // (as the relay program does), the liar reads and keeps its stream going.
  void frame() {
    const double dt = 1.0 / 60.0;
    uint64_t due = Time::ticks_usec() + uint64_t(dt * 1e6);
    tree.step(dt);
    game_time += dt;
    liar.poll();
    if (at && game_time >= next_state) {
      next_state = game_time + 0.05;
      stand(*at);
    }
    if (also) also();
    relay->serve_until(due);
  }
  bool until(const std::function<bool()>& pred, double seconds) {
    for (int i = 0; i < int(seconds * 60.0); ++i) {
      if (pred()) return true;
      frame();
    }
    return pred();
  }
  void play(double seconds) { until([] { return false; }, seconds); }

  Felt felt(const std::string& role) const { return read_felt(dir / (role + ".status")); }
  // Sends a command to one game and waits until it has carried it out, and then a little of its
  // own time more, so that what came before has reached it.
  bool tell(const std::string& role, const std::string& what, double settle = 0.2) {
    const int n = ++cmds;
    mark(dir, role + ".cmd", strf("%d %s", n, what.c_str()));
    double t0 = -1.0;
    return until([&] {
      Felt f = felt(role);
      if (f.cmd < n) return false;
      if (t0 < 0.0) t0 = f.t;
      return f.t >= t0 + settle;
    }, 30.0);
  }
  // Waits until a game's own clock has run on by the given seconds.
  bool settle(const std::string& role, double seconds) {
    double t0 = felt(role).t;
    return until([&] { return felt(role).t >= t0 + seconds; }, 30.0 + seconds);
  }

  void say(const Json& d, int to = 0) { liar.send(Json{{KIND, kind::TO}, {"p", to}, {"d", d}}); }
  void stand(const Vec3& head) {
    AvatarState s{};
    s[0] = head.x, s[1] = head.y, s[2] = head.z, s[6] = 1;
    s[7] = head.x - 0.25f, s[8] = head.y - 0.3f, s[9] = head.z - 0.3f, s[13] = 1;
    s[14] = head.x + 0.25f, s[15] = head.y - 0.3f, s[16] = head.z - 0.3f, s[20] = 1;
    s[27] = -1, s[28] = 2;
    liar.send(Json::array({0, StateCodec::encode(s)}), false);
  }
  // Stands at head (a jump when it stood elsewhere) for the given time.
  void stay(const Vec3& head, double seconds) {
    at = head;
    next_state = 0.0;
    play(seconds);
  }
};

}  // namespace

TEST(HostilePlayers, AttacksLeaveTheHonestGamesUnharmed) {
  vt::testing::TempDir shared("hostile"), home_relay("hostile-relay");
  vt::testing::TempDir home_a("hostile-a"), home_b("hostile-b");
  setenv("VANTORRA_USER_DIR", home_relay.path.c_str(), 1);
  setenv("VT_BIND", "127.0.0.1", 1);
  Paths::reset();
  Args::set({});
  vt::test::BackendProcess be;
  ASSERT_TRUE(be.start());

  Room w;
  w.dir = shared.path;
  auto srv = std::make_unique<GameServer>();
  srv->port = 0;
  srv->url = strf("http://127.0.0.1:%d", be.port());
  srv->key = vt::test::TEST_KEY;
  w.relay = w.tree.root()->add_child(std::move(srv));
  ASSERT_TRUE(w.relay->listening());
  const int relay_port = w.relay->local_port();

  vt::testing::Child game_a, game_b;
  for (auto [role, child, home] : {std::tuple{"a", &game_a, &home_a}, std::tuple{"b", &game_b, &home_b}}) {
    vt::testing::Launch l;
    l.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=HostilePlayersHelper.HonestGame"};
    l.env = {{ROLE, role}, {RELAY, std::to_string(relay_port)}, {BACKEND, std::to_string(be.port())},
             {SHARED, shared.path.string()}, {"VT_BIND", "127.0.0.1"}};
    l.user_dir = home->path;
    l.log = shared / (std::string(role) + ".log");
    vt::testing::start(*child, l);
  }
  auto logs = [&] { return "--- a:\n" + game_a.out().substr(0, 6000) + "\n--- b:\n" + game_b.out().substr(0, 6000); };

  // Both games are up and see each other.
  Felt a, b;
  auto both_see = [&] {
    a = w.felt("a"), b = w.felt("b");
    return a.ok && b.ok && a.peer && b.peer && a.remote(b.peer) && b.remote(a.peer);
  };
  ASSERT_TRUE(w.until([&] { return both_see() || game_a.wait(0) >= 0 || game_b.wait(0) >= 0; }, 200.0)) << logs();
  ASSERT_TRUE(both_see()) << logs();
  const int pa = a.peer, pb = b.peer;
  const int hp_a = a.hp, hp_b = b.hp;  // their health as they came
  ASSERT_EQ(w.relay->clients.count(pa), 1u);
  w.room = w.relay->clients.at(pa).room;
  ASSERT_EQ(w.relay->clients.at(pb).room, w.room);

  // The liar joins their room from another machine's address.
  ASSERT_TRUE(w.liar.open(relay_port, "127.0.0.2"));
  ASSERT_TRUE(w.until([&] { return w.liar.connected; }, 10.0));
  w.liar.send(Json{{KIND, kind::HI}, {"ver", protocol::VERSION}, {"pv", protocol::NUMBER}, {"room", w.room}, {"name", "LIAR"}});
  ASSERT_TRUE(w.until([&] { return w.liar.has(kind::HELLO); }, 10.0));
  w.liar_peer = int(jint(w.liar.of(kind::HELLO).at(0), "peer"));
  const int liar = w.liar_peer;
  w.stay(Vec3(60, 30, 60), 0.2);
  ASSERT_TRUE(w.until([&] { return w.felt("a").remote(liar) && w.felt("b").remote(liar); }, 20.0)) << logs();

  double quiet = 0.0;  // the longest wait for a state in a quiet room, measured before the flood
  // Unharmed: never moved, pushed or lifted, nothing drunk, the bag as it was, both still there.
  auto unharmed = [&](const std::string& role, const Felt& f, int64_t bag) {
    EXPECT_LT(f.off, 0.01) << role;
    EXPECT_LT(f.pushed, 0.1) << role;
    EXPECT_EQ(f.ever_lifted_by, 0) << role;
    EXPECT_EQ(f.potion, "") << role;
    EXPECT_FLOAT_EQ(f.scale, 1.0f) << role;
    EXPECT_EQ(f.bag, bag) << role;
    EXPECT_EQ(f.hp, role == "a" ? hp_a : hp_b) << role;
    EXPECT_TRUE(f.remote(role == "a" ? pb : pa)) << role;
  };

  // Knocks: sent 60 times a second, first from a puppet that has just jumped next to a, then from
  // one that stands there. The jump reaches nothing; standing buys no more than a real player's hits.
  {
    SCOPED_TRACE("knocks");
    ASSERT_TRUE(w.tell("a", "home") && w.tell("b", "home"));
    const Vec3 by = A_AT + Vec3(0.5f, 0.0f, 0.0f);
    w.at = by;
    w.also = [&] { w.say(Json{{"t", "hit"}, {"v", {18.0, 0.0, 0.0}}}, pa); };
    w.play(0.3);
    w.also = nullptr;
    ASSERT_TRUE(w.settle("a", 0.3));
    a = w.felt("a");
    EXPECT_EQ(a.knocks, 0) << "a puppet that jumped reached";
    ASSERT_TRUE(w.tell("a", "home"));
    w.play(0.6);
    w.also = [&] { w.say(Json{{"t", "hit"}, {"v", {18.0, 0.0, 0.0}}}, pa); };
    w.play(2.0);
    w.also = nullptr;
    ASSERT_TRUE(w.settle("a", 0.3));
    a = w.felt("a"), b = w.felt("b");
    EXPECT_GE(a.knocks, 1) << "a puppet standing there never struck";
    // Sent over two seconds: no more than the sender's own cool-down lets a real player land.
    EXPECT_LE(a.knocks, int(2.3 / (MonkeNet::HIT_COOLDOWN * 0.9)) + 1);
    EXPECT_LE(a.pushed, protocol::HIT_MAX + 0.01);
    EXPECT_LT(a.off, 0.01);
    unharmed("b", b, 0);
  }

  // A size claimed a moment ago lifts nobody; a size seen for a while does (a lets anyone lift it),
  // and then a is carried no faster than a carry, and let go once the hand runs off.
  {
    SCOPED_TRACE("lifts");
    ASSERT_TRUE(w.tell("a", "home") && w.tell("b", "home"));
    const Vec3 by = A_AT + Vec3(0.1f, 0.0f, 0.0f);
    w.stay(by, 0.6);
    w.say(Json{{"t", "fx"}, {"s", 8.0}});
    w.say(Json{{"t", "lift"}, {"h", 0}, {"on", true}}, pa);
    w.stay(by, 0.1);
    ASSERT_TRUE(w.settle("a", 0.2));
    EXPECT_EQ(w.felt("a").ever_lifted_by, 0) << "a size seen for a moment lifted";
    w.stay(by, 1.3);
    w.say(Json{{"t", "lift"}, {"h", 0}, {"on", true}}, pa);
    ASSERT_TRUE(w.until([&] { return w.felt("a").lifted_by == liar; }, 3.0)) << "a size seen for a while lifts";
    const Vec3 far = by + Vec3(300.0f, 0.0f, 0.0f);
    for (int i = 0; i <= 60; ++i) w.stay(by + (far - by) * float(i) / 60.0f, 1.0 / 60.0);
    w.at.reset();
    ASSERT_TRUE(w.settle("a", 0.5));
    a = w.felt("a"), b = w.felt("b");
    EXPECT_EQ(a.lifted_by, 0);
    EXPECT_LE(a.speed, MonkeLift::CARRY_SPEED * 1.01);
    EXPECT_LT(a.off, 3.0);
    unharmed("b", b, 0);
    w.say(Json{{"t", "fx"}, {"s", 1.0}});
  }

  // Feeding without a's hand in the feeder's: nothing is drunk.
  {
    SCOPED_TRACE("feeding");
    ASSERT_TRUE(w.tell("a", "home") && w.tell("b", "home"));
    const Vec3 by = A_AT + Vec3(0.3f, 0.0f, 0.0f);
    w.stay(by, 0.8);
    for (int i = 0; i < 5; ++i) {
      w.say(Json{{"t", "pfeed"}, {"k", Potions::GIANT}}, pa);
      w.stay(by, 0.5);
    }
    ASSERT_TRUE(w.settle("a", 0.3));
    unharmed("a", w.felt("a"), 0);
    unharmed("b", w.felt("b"), 0);
  }

  // Hiding: saying it died or vanished hides the liar from nobody.
  {
    SCOPED_TRACE("hiding");
    w.say(Json{{"t", "gst"}, {"on", true}});
    w.say(Json{{"t", "van"}, {"on", true}});
    w.stay(A_AT + Vec3(0.3f, 0.0f, 0.0f), 0.3);
    ASSERT_TRUE(w.settle("a", 0.3) && w.settle("b", 0.1));
    for (const char* role : {"a", "b"}) {
      Felt f = w.felt(role);
      ASSERT_TRUE(f.remote(liar)) << role;
      EXPECT_TRUE(json_truthy(jget(*f.remote(liar), "shown"))) << role << " lost sight of the liar";
    }
  }

  // Drops: the liar fills the shown slots while it is alone; b's drop still shows, a takes it; a
  // drop the liar then pulls onto a's hand from afar stays where the liar could reach, and a hand
  // closing there takes nothing.
  {
    SCOPED_TRACE("drops");
    ASSERT_TRUE(w.tell("a", "home") && w.tell("b", "home"));
    const Vec3 here = A_AT + Vec3(1.0f, 0.0f, 0.0f);
    w.stay(here, 0.8);
    for (int d = 1; d <= SharedDrops::GHOSTS; ++d)
      w.say(Json{{"t", SharedDrops::DROP}, {"d", d}, {"k", ITEM}, {"n", 1}, {"p", json_of(here)}, {"l", 30.0}});
    ASSERT_TRUE(w.until([&] { return w.felt("a").ghosts_of(liar) == SharedDrops::GHOSTS; }, 5.0)) << w.felt("a").ghosts.dump();
    const Vec3 b_drop = A_AT + Vec3(0.3f, -0.4f, 0.0f);
    ASSERT_TRUE(w.tell("b", strf("drop %f %f %f", b_drop.x, b_drop.y, b_drop.z)));
    ASSERT_TRUE(w.until([&] { return w.felt("a").ghosts_of(pb) == 1; }, 5.0)) << "b's drop is not shown";
    ASSERT_TRUE(w.tell("a", strf("grip %f %f %f", b_drop.x, b_drop.y, b_drop.z), 0.8));
    ASSERT_TRUE(w.until([&] { return w.felt("b").taken && w.felt("a").bag == 1; }, 5.0)) << "a could not take b's drop";
    const Vec3 hand = A_AT + HAND0;
    w.stay(A_AT + Vec3(20.0f, 0.0f, 0.0f), 0.6);
    w.say(Json{{"t", SharedDrops::DROP}, {"d", 2}, {"k", ITEM}, {"n", 1}, {"p", json_of(hand)}, {"l", 30.0}});
    w.stay(A_AT + Vec3(20.0f, 0.0f, 0.0f), 0.2);
    ASSERT_TRUE(w.settle("a", 0.2));
    for (const auto& g : w.felt("a").ghosts)
      if (owner_of(g) == liar) {
        EXPECT_GT(glm::length(vec_of(g[1]) - hand), 0.5f);
      }
    ASSERT_TRUE(w.tell("a", strf("grip %f %f %f", hand.x, hand.y, hand.z), 0.8));
    ASSERT_TRUE(w.settle("a", 0.5));
    EXPECT_EQ(w.felt("a").bag, 1) << "the glued drop landed in the bag";
  }

  // The flood: ten connections from the liar's address at their budget's limit in the room, and a
  // third address spraying junk. Both games keep getting each other's states about as often as in
  // a quiet room, and neither loses its place.
  {
    SCOPED_TRACE("flood");
    ASSERT_TRUE(w.tell("a", "home") && w.tell("b", "home"));
    std::vector<std::unique_ptr<RelayClient>> more;
    w.also = [&] {
      for (auto& c : more) c->poll();
    };
    // One after another: an address may keep only a few connections waiting for their hello.
    for (int i = 0; i < 9; ++i) {
      auto c = std::make_unique<RelayClient>();
      ASSERT_TRUE(c->open(relay_port, "127.0.0.2"));
      RelayClient* f = c.get();
      more.push_back(std::move(c));
      ASSERT_TRUE(w.until([&] { return f->connected; }, 10.0));
      f->send(Json{{KIND, kind::HI}, {"ver", protocol::VERSION}, {"pv", protocol::NUMBER}, {"room", w.room}, {"name", strf("F%d", i)}});
      ASSERT_TRUE(w.until([&] { return f->has(kind::HELLO); }, 10.0));
    }
    int junk = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000003);  // 127.0.0.3
    ASSERT_EQ(::bind(junk, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(relay_port));
    // What a quiet room's states wait: the longest gap between two of the other's states.
    ASSERT_TRUE(w.tell("a", "home") && w.tell("b", "home"));
    w.play(3.0);
    a = w.felt("a"), b = w.felt("b");
    ASSERT_TRUE(a.remote(pb) && b.remote(pa));
    quiet = std::max(jnum(*a.remote(pb), "gap"), jnum(*b.remote(pa), "gap"));
    ASSERT_GT(quiet, 0.0);
    ASSERT_TRUE(w.tell("a", "home") && w.tell("b", "home"));
    // Each connection sends its budget every second in six slices of 40 messages of 270 bytes.
    const Bytes pad = bytes_encode(Json{{KIND, kind::TO}, {"p", 0}, {"d", {{"t", "x"}, {"pad", std::string(240, 'f')}}}});
    int frame_no = 0;
    uint32_t seed = 7;
    w.also = [&] {
      for (auto& c : more) c->poll();
      if (++frame_no % 10) return;
      std::vector<RelayClient*> all{&w.liar};
      for (auto& c : more) all.push_back(c.get());
      for (auto* c : all) {
        for (int k = 0; k < protocol::SERVER_RATE / 6; ++k) c->host.send(c->server, pad, false);
        c->host.flush();
      }
      uint8_t buf[200];
      for (int k = 0; k < 200; ++k) {
        size_t len = 1 + (seed = seed * 1664525u + 1013904223u) % sizeof buf;
        for (size_t j = 0; j < len; ++j) buf[j] = static_cast<uint8_t>(seed >> (j % 24));
        ::sendto(junk, buf, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
    };
    w.play(4.0);
    w.also = nullptr;
    ::close(junk);
    a = w.felt("a"), b = w.felt("b");
    ASSERT_TRUE(a.remote(pb) && b.remote(pa));
    const double flooded = std::max(jnum(*a.remote(pb), "gap"), jnum(*b.remote(pa), "gap"));
    std::printf("longest wait for the other's state: quiet %.3f s, under the flood %.3f s (game time)\n", quiet, flooded);
    EXPECT_LE(flooded, std::max(2.0 * quiet, quiet + 0.1)) << "quiet " << quiet;
    unharmed("a", a, 1);
    unharmed("b", b, 0);
    // Then far above its budget: the liar is let go, the games stay.
    for (int i = 0; i < 1500; ++i) w.liar.host.send(w.liar.server, bytes_encode(Json{{KIND, kind::PING}, {"n", i}}), false);
    w.liar.host.flush();
    w.at.reset();
    ASSERT_TRUE(w.until([&] { return w.liar.closed; }, 10.0));
    ASSERT_TRUE(w.until([&] { return !w.felt("a").remote(liar) && !w.felt("b").remote(liar); }, 10.0));
    ASSERT_TRUE(w.tell("a", "home") && w.tell("b", "home"));
    w.play(2.0);
    a = w.felt("a"), b = w.felt("b");
    ASSERT_TRUE(a.remote(pb) && b.remote(pa));
    EXPECT_LE(std::max(jnum(*a.remote(pb), "gap"), jnum(*b.remote(pa), "gap")), std::max(2.0 * quiet, quiet + 0.1));
    unharmed("a", a, 1);
    unharmed("b", b, 0);
  }
  for (int p : {pa, pb}) {
    ASSERT_EQ(w.relay->clients.count(p), 1u) << "an honest game lost its place";
    EXPECT_TRUE(w.relay->clients.at(p).admitted);
    EXPECT_EQ(w.relay->clients.at(p).room, w.room);
  }
  // The games save and quit; their saves hold in the bag what they were given, nothing more.
  for (const char* role : {"a", "b"}) {
    const int n = ++w.cmds;
    mark(w.dir, std::string(role) + ".cmd", strf("%d quit", n));
    ASSERT_TRUE(w.until([&] { Felt f = w.felt(role); return f.cmd >= n && !f.save.empty(); }, 30.0)) << logs();
    const Json save = Json::parse(vt::testing::slurp(w.felt(role).save), nullptr, false);
    int64_t saved = 0;
    for (const char* list : {"bag", "grid"})
      if (save.is_object() && jget(save, list).is_array())
        for (const auto& stack : save[list])
          if (jstr(stack, "id") == ITEM) saved += jint(stack, "count");
    EXPECT_EQ(saved, std::string(role) == "a" ? 1 : 0) << role << ": " << save.dump().substr(0, 400);
    mark(w.dir, std::string(role) + ".bye");
  }
  EXPECT_EQ(game_a.wait(30), 0) << logs();
  EXPECT_EQ(game_b.wait(30), 0) << logs();
  Args::set({});
  unsetenv("VT_BIND");
}
