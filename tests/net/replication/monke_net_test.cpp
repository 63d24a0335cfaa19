// The replication hub through the real classes: two players in one room on the real relay. The
// stream (changes, still refreshes, distance thinning, spectators, riding frames), the catch-up of
// a newcomer, the lone keep-alive and the idle kick with its rejoin, hits and their knock-back, the
// moderator gate of a direct room, and the world events' checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/camera3d.h"
#include "engine/core/node3d.h"
#include "game/core/settings.h"
#include "game/rules/player_health.h"
#include "game/rules/potions.h"
#include "hub_env.h"
#include "net/replication/monke_hold.h"
#include "player/monke_avatar.h"

using namespace vt;
using vt::test::Hubs;
using vt::test::run_until;
using vt::test::Side;

namespace {

constexpr double TICK = 1.0 / MonkeNet::SEND_RATE;

size_t states_from(const Side& s, int sender) {
  size_t n = 0;
  for (auto& [p, m] : s.got)
    if (p == sender && (m.is_binary() || (m.is_object() && jstr(m, "t") == "s"))) ++n;
  return n;
}

// A hand arriving at `target` along +x at `speed` m/s, over one step of dt. The step that puts it
// at its start is taken as a ghost, so that only the swing itself can hit.
void swing(Side& s, int hand, const Vec3& target, float speed, double dt) {
  s.player->loco.hand_pos[hand] = target - Vec3(speed * float(dt), 0.0f, 0.0f);
  PlayerHealth::ghosted = true;
  s.hub->physics_process(dt);
  PlayerHealth::ghosted = false;
  s.player->loco.hand_pos[hand] = target;
  s.hub->physics_process(dt);
}

std::vector<Json> hits_sent(const Side& s) {
  std::vector<Json> out;
  for (auto& [p, m, r] : s.sent)
    if (m.is_object() && jstr(m, "t") == "hit") out.push_back(m);
  return out;
}

}  // namespace

TEST_F(Hubs, AStillPlayerRefreshesEveryTwoSecondsAndFarPlayersGetFewerStates) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0, 2, 2));
  ASSERT_TRUE(seen(a, b));
  ASSERT_TRUE(seen(b, a));
  struct Case {
    float distance;
    size_t every;
  };
  for (const Case& c : {Case{50.0f, 4}, Case{100.0f, 10}, Case{5.0f, 1}}) {
    b.place(Vec3(0, 2, c.distance));
    ASSERT_TRUE(seen(a, b, 0.05f));
    // Forty moving send ticks of alice.
    size_t before = states_from(b, a.peer());
    a.sent.clear();
    for (int i = 0; i < 40; ++i) {
      a.place(Vec3(0.01f * float(i + 1), 2, 0));
      tick(a);
    }
    size_t sends = 0;
    for (auto& [p, m, r] : a.sent)
      if (m.is_binary()) ++sends;
    EXPECT_NEAR(double(sends), 40.0 / double(c.every), 1.0) << c.distance;
    ASSERT_TRUE(run_until(*tree, [&] { return states_from(b, a.peer()) - before >= sends; })) << c.distance;
  }
  // Standing still: one refresh after 2 s, to everybody whatever the distance.
  b.place(Vec3(0, 2, 100));
  ASSERT_TRUE(seen(a, b, 0.05f));
  a.sent.clear();
  for (int i = 0; i < int(2.0 / TICK) + 1; ++i) tick(a);
  ASSERT_EQ(a.count_sent("s"), 1u);
  for (auto& [p, m, r] : a.sent)
    if (jstr(m, "t") == "s") {
      EXPECT_EQ(p, 0);
      EXPECT_EQ(jint(m, "r"), 1);
      EXPECT_TRUE(jget(m, "d").is_binary());
    }
}

TEST_F(Hubs, SpectatorsAloneGetEveryStateAndNobodyGetsNone) {
  capture();
  ASSERT_TRUE(join(a));
  for (int watched : {0, 1}) {
    a.net->watched = watched;
    a.sent.clear();
    for (int i = 0; i < 20; ++i) {
      a.place(Vec3(0.05f * float(i), 2, 0));
      tick(a);
    }
    size_t states = 0;
    for (auto& [p, m, r] : a.sent)
      if (m.is_binary()) {
        ++states;
        EXPECT_EQ(p, 0);
      }
    EXPECT_EQ(states, watched ? 20u : 0u);
  }
}

TEST_F(Hubs, RidingSendsAFrameBeforeEveryStateAndOneEmptyFrameAfterSteppingOff) {
  join_both();
  auto* deck = tree->root()->add_child(std::make_unique<Node3D>("Deck"));
  deck->set_global_position(Vec3(3, 0, 0));
  bool aboard = true;
  NetRaft r;
  r.node = deck;
  r.visible = [] { return true; };
  r.aboard = [&] { return aboard; };
  r.net_state = [] { return std::vector<float>(8, 0.0f); };
  a.hub->raft = r;
  for (int i = 0; i < 6; ++i) {
    a.place(Vec3(0.02f * float(i), 2, 0));
    tick(a);
  }
  aboard = false;
  for (int i = 0; i < 6; ++i) {
    a.place(Vec3(0.5f + 0.02f * float(i), 2, 0));
    tick(a);
  }
  // Every state while aboard follows a frame naming alice's raft; after stepping off exactly one
  // frame without an owner.
  int owned = 0, empty = 0;
  Json last;
  for (auto& [p, m, rel] : a.sent) {
    if (m.is_binary() && aboard == false && last.is_object() && jstr(last, "t") == "rf" && !jget(last, "o").is_null())
      ++owned;
    if (m.is_object() && jstr(m, "t") == "rf" && jget(m, "o").is_null()) {
      ++empty;
      EXPECT_FALSE(m.contains("x"));
    }
    last = m;
  }
  EXPECT_EQ(owned, 6);
  EXPECT_EQ(empty, 1);
  EXPECT_GT(a.count_sent("raft"), 0u);
}

// A loading game runs long frames and so few physics steps: a second of the relay's clock may be
// a tenth of game time. The keep-alive follows the clock that ran further, so the relay, which
// counts idle time on its own clock, never takes a loading player for idle.
TEST_F(Hubs, TheKeepAliveFollowsRealTimeWhenFramesRunLong) {
  capture();
  ASSERT_TRUE(join(a));
  double real = 0.0;
  a.hub->real_seconds = [&] { return real; };
  a.place(Vec3(0, 2, 0));
  // 40 steps of 1/60 s game time, each taking 1 s of real time: 40 s the relay sees pass.
  for (int i = 0; i < 40; ++i) {
    real += 1.0;
    tick(a, 1.0 / 60);
  }
  // A "here" every 5 s of the relay's clock, well inside its idle limit.
  EXPECT_GE(a.count_sent("here"), 7u);
  EXPECT_LT(MonkeNet::ALONE_HERE, GameServer::AFK_KICK);
}

TEST_F(Hubs, ALonePlayerSaysHereThenIsWarnedAfterItsFirstMinuteKickedAndRejoinsOnMovement) {
  capture();
  ASSERT_TRUE(join(a));
  a.hub->afk_enabled = true;
  std::string warning;
  double warned_at = -1.0, in_room = 0.0;
  a.hub->on_warn_text = [&](const std::string& t) {
    if (warning.empty()) warned_at = in_room;
    warning = t;
  };
  a.place(Vec3(0, 2, 0));
  // 0.5 s steps. The first minute in the room is never warned: idle time counts from 50 s, so the
  // warning comes at 60 s, and "here" goes every 5 s until idle time reaches 10 s.
  for (int i = 0; i < 200 && warning.empty(); ++i) {
    in_room += 0.5;
    tick(a, 0.5);
  }
  EXPECT_DOUBLE_EQ(warned_at, MonkeNet::AFK_GRACE);
  EXPECT_EQ(a.count_sent("here"), 12u);
  EXPECT_EQ(warning, "STILL THERE?\nMOVE OR YOU'LL BE DISCONNECTED (5)");
  for (int i = 0; i < 10 && a.net->in_world(); ++i) tick(a, 0.5);
  EXPECT_FALSE(a.net->in_world());
  EXPECT_EQ(a.net->afk_area, "forest");
  a.place(Vec3(0.5f, 2, 0));
  ASSERT_TRUE(run_until(*tree, [&] {
    a.hub->physics_process(TICK);
    return a.net->in_world();
  }));
  EXPECT_EQ(a.net->afk_area, "");
}

TEST_F(Hubs, LoadingTurningTheViewAndUsingTheDeskOrMenuAreNotIdle) {
  capture();
  ASSERT_TRUE(join(a));
  a.hub->afk_enabled = true;
  a.place(Vec3(0, 2, 0));
  bool playing = true;
  uint64_t inputs = 0;
  a.hub->at_play = [&] { return playing; };
  a.hub->input_count = [&] { return inputs; };
  Node3D* view = a.player->flat_cam ? static_cast<Node3D*>(a.player->flat_cam) : a.player;
  struct Case {
    const char* what;
    double loading;           // seconds before the game reaches play
    double turn_every;        // seconds between small turns of the view (0: never)
    double input_every;       // seconds between key presses or mouse use (0: never)
    double warned_at;         // seconds at play when the warning first shows (-1: never in 120 s)
  };
  const Case cases[] = {
      {"standing still", 0.0, 0.0, 0.0, MonkeNet::AFK_GRACE},
      {"still loading, then still", 90.0, 0.0, 0.0, MonkeNet::AFK_GRACE},
      {"turning the view", 0.0, 3.0, 0.0, -1.0},
      {"typing at the desk or using the menu", 0.0, 0.0, 3.0, -1.0},
  };
  float yaw = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh room: the first minute starts again.
    a.net->leave_world();
    ASSERT_TRUE(join(a, std::string("idle") + std::to_string(&c - cases)));
    std::string warning;
    double t = 0.0, at_play = 0.0, warned_at = -1.0;
    a.hub->on_warn_text = [&](const std::string& w) {
      if (warning.empty()) warned_at = at_play;
      warning = w;
    };
    double next_turn = c.turn_every, next_input = c.input_every;
    playing = c.loading <= 0.0;
    for (int i = 0; i < int((c.loading + 120.0) / 0.5) && a.net->in_world() && warning.empty(); ++i) {
      t += 0.5;
      playing = t > c.loading;
      if (playing) at_play += 0.5;
      if (c.turn_every > 0.0 && at_play >= next_turn) {
        next_turn += c.turn_every;
        yaw += 0.1f;
        view->set_rotation_euler(Vec3(0.0f, yaw, 0.0f));
      }
      if (c.input_every > 0.0 && at_play >= next_input) {
        next_input += c.input_every;
        ++inputs;
      }
      tick(a, 0.5);
    }
    EXPECT_DOUBLE_EQ(warned_at, c.warned_at);
    EXPECT_TRUE(a.net->in_world());
  }
}

// Reading at the desk (a card open, the menu, typing) moves neither head nor hands: it counts as
// activity for a few minutes, so a reader is never warned in that time; a player who reads on past
// them without a key or the mouse is truly away and is taken out of the room. A key on the way
// starts the reading time again.
TEST_F(Hubs, ReadingAtTheDeskIsActivityForAFewMinutesOnly) {
  capture();
  ASSERT_TRUE(join(a));
  a.hub->afk_enabled = true;
  a.place(Vec3(0, 2, 0));
  uint64_t inputs = 0;
  bool reading = true;
  a.hub->at_play = [] { return true; };
  a.hub->input_count = [&] { return inputs; };
  a.hub->reading = [&] { return reading; };
  struct Case {
    const char* what;
    double key_at;  // seconds in the room of one key press while reading (0: none)
  };
  for (const Case& c : {Case{"reading on", 0.0}, Case{"a key after two minutes", 120.0}}) {
    SCOPED_TRACE(c.what);
    a.net->leave_world();
    ASSERT_TRUE(join(a, std::string("read") + (c.key_at > 0.0 ? "key" : "on")));
    double t = 0.0, warned_at = -1.0;
    std::string warning;
    a.hub->on_warn_text = [&](const std::string& w) {
      if (warning.empty()) warned_at = t;
      warning = w;
    };
    bool pressed = false;
    for (int i = 0; i < 1200 && a.net->in_world(); ++i) {
      t += 0.5;
      if (c.key_at > 0.0 && !pressed && t >= c.key_at) {
        pressed = true;
        ++inputs;
      }
      tick(a, 0.5);
    }
    const double from = c.key_at + MonkeNet::READ_KEEP;
    EXPECT_GT(warned_at, from) << "warned while reading";
    EXPECT_LE(warned_at, from + MonkeNet::AFK_WARN + 1.0);
    EXPECT_FALSE(a.net->in_world()) << "a reader away for good leaves the room";
  }
  // Not reading, the same player is warned once the first minute is over.
  reading = false;
  a.net->afk_area.clear();
  ASSERT_TRUE(join(a, "notreading"));
  double t = 0.0, warned_at = -1.0;
  a.hub->on_warn_text = [&](const std::string&) {
    if (warned_at < 0.0) warned_at = t;
  };
  for (int i = 0; i < 400 && warned_at < 0.0; ++i) {
    t += 0.5;
    tick(a, 0.5);
  }
  EXPECT_DOUBLE_EQ(warned_at, MonkeNet::AFK_GRACE);
}

TEST_F(Hubs, ANewcomerGetsTheLookFirstAndWhatIsHeldAndWornLast) {
  capture();
  ASSERT_TRUE(join(a));
  a.hub->sword.exists = [] { return true; };
  a.hub->sword.held_id = [] { return std::string("iron_sword"); };
  a.hub->worn_source = [] { return WornState{{{"helmet", "iron_helmet"}}}; };
  a.hub->send_fx(2.0f, false);
  tick(a);
  a.sent.clear();
  ASSERT_TRUE(join(b));
  ASSERT_TRUE(run_until(*tree, [&] { return a.puppet_of(b.peer()) != nullptr; }));
  std::vector<std::string> to_b;
  for (auto& [p, m, r] : a.sent)
    if (p == b.peer()) {
      EXPECT_TRUE(r);
      to_b.push_back(jstr(m, "t"));
    }
  ASSERT_GE(to_b.size(), 4u);
  EXPECT_EQ(to_b.front(), "look");
  EXPECT_EQ(to_b[to_b.size() - 2], "held");
  EXPECT_EQ(to_b.back(), "arm");
  EXPECT_NE(std::find(to_b.begin(), to_b.end(), "fx"), to_b.end());
  // Holding and wearing nothing sends neither.
  Side& c = a;
  c.hub->sword = NetSword{};
  c.hub->worn_source = nullptr;
  tick(c);
  b.net->leave_world();
  ASSERT_TRUE(run_until(*tree, [&] { return a.puppet_of(b.peer()) == nullptr; }));
  a.sent.clear();
  ASSERT_TRUE(join(b));
  ASSERT_TRUE(run_until(*tree, [&] { return !a.hub->remotes.empty(); }));
  EXPECT_EQ(a.count_sent("held"), 0u);
  EXPECT_EQ(a.count_sent("arm"), 0u);
}

// The stilts are part of the worn state the hub reads: strapping them on or off shows on the other
// side, and a newcomer sees them too.
TEST_F(Hubs, StiltsInTheWornStateReachTheRoomAndNewcomers) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0, 2, 2));
  ASSERT_TRUE(seen(b, a));
  WornState worn{{{"chest", "iron_chest"}}, true};
  a.hub->worn_source = [&] { return worn; };
  tick(a);
  auto shown = [&](bool on) {
    return run_until(*tree, [&] {
      RemoteMonke* r = b.puppet_of(a.peer());
      return r && r->stilts == on && r->avatar && r->avatar->stilts_on == on && r->avatar->stilt(1)->visible() == on;
    });
  };
  ASSERT_TRUE(shown(true));
  EXPECT_EQ(b.puppet_of(a.peer())->armour, worn.armour);
  EXPECT_EQ(a.count_sent("stl"), 1u);
  // The same state again sends nothing; taking the stilts off keeps the armour as it was.
  tick(a);
  EXPECT_EQ(a.count_sent("stl"), 1u);
  const size_t arm = a.count_sent("arm");
  worn.stilts = false;
  tick(a);
  ASSERT_TRUE(shown(false));
  EXPECT_EQ(a.count_sent("arm"), arm);
  // A newcomer is told of stilts worn before it came.
  worn.stilts = true;
  tick(a);
  b.net->leave_world();
  ASSERT_TRUE(run_until(*tree, [&] { return a.puppet_of(b.peer()) == nullptr; }));
  ASSERT_TRUE(join(b));
  ASSERT_TRUE(shown(true));
}

TEST_F(Hubs, HandHitsKnockByHandSpeedOnceACooldown) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0, 2, 1));
  ASSERT_TRUE(seen(a, b));
  ASSERT_TRUE(seen(b, a));
  Vec3 head = a.puppet_of(b.peer())->head;
  const double dt = 1.0 / 90;
  struct Case {
    float speed;
    float knock;  // 0: none
  };
  for (const Case& c : {Case{1.4f, 0.0f}, Case{10.0f, 13.0f}, Case{20.0f, 14.0f}}) {
    a.sent.clear();
    a.hub->physics_process(1.0);  // every cooldown runs out, the sender's and the receiver's
    b.hub->physics_process(1.0);
    swing(a, 0, head, c.speed, dt);
    auto hits = hits_sent(a);
    if (c.knock == 0.0f) {
      EXPECT_TRUE(hits.empty()) << c.speed;
      continue;
    }
    ASSERT_EQ(hits.size(), 1u) << c.speed;
    EXPECT_NEAR(glm::length(*jto_vec3(hits[0]["v"])), c.knock, 1e-3) << c.speed;
    // The same player is not hit again within the cooldown.
    swing(a, 1, head, c.speed, dt);
    EXPECT_EQ(hits_sent(a).size(), 1u);
    // The struck player flies with the knock it received.
    ASSERT_TRUE(run_until(*tree, [&] { return glm::length(b.player->velocity) > c.knock - 0.1f; })) << c.speed;
    EXPECT_NEAR(glm::length(b.player->velocity), c.knock, 1e-3);
    b.player->velocity = Vec3(0.0f);
  }
}

TEST_F(Hubs, TwoHeadsNearOneHandAreBothHitAndArrowsHitOnlyWithinReach) {
  join_both();
  a.place(Vec3(0, 2, 0));
  // Two more players as the hub sees them: puppets with states.
  for (int peer : {901, 902}) a.hub->_on_joined(peer, Json{{"name", "X"}});
  auto put = [&](int peer, const Vec3& head) {
    AvatarState s{};
    s[0] = head.x, s[1] = head.y, s[2] = head.z;
    s[6] = 1.0f;
    for (int h = 0; h < 2; ++h) {
      s[7 + 7 * h] = head.x, s[8 + 7 * h] = head.y - 0.4f, s[9 + 7 * h] = head.z;
      s[13 + 7 * h] = 1.0f;
    }
    s[27] = -1.0f;
    s[28] = 2.0f;
    a.puppet_of(peer)->apply_state(std::vector<float>(s.begin(), s.end()));
    a.puppet_of(peer)->_snap(1.0f);
  };
  const Vec3 p(5, 2, 5);
  put(901, p + Vec3(0.1f, 0, 0));
  put(902, p - Vec3(0.1f, 0, 0));
  a.sent.clear();
  swing(a, 0, p, 10.0f, 1.0 / 90);
  std::set<int> struck;
  for (auto& [peer, m, r] : a.sent)
    if (jstr(m, "t") == "hit") struck.insert(peer);
  EXPECT_EQ(struck, (std::set<int>{901, 902}));

  // Arrows: 0.26 m from a head hits (0.15 + 0.12), 0.28 m does not; the first in table order only.
  struct Case {
    float off;
    bool hits;
  };
  for (const Case& c : {Case{0.28f, false}, Case{0.26f, true}}) {
    a.hub->physics_process(1.0);
    put(901, Vec3(20, 10, 20));
    put(902, Vec3(20, 10, 20) + Vec3(0, 0, 0.05f));
    Vec3 head = Vec3(20, 10, 20);
    Vec3 from = head + Vec3(-3, c.off, 0), to = head + Vec3(3, c.off, 0);
    a.sent.clear();
    EXPECT_EQ(a.hub->arrow_hit(from, to, Vec3(40, 0, 0)), c.hits) << c.off;
    auto hits = hits_sent(a);
    ASSERT_EQ(hits.size(), c.hits ? 1u : 0u);
    if (c.hits) {
      EXPECT_EQ(std::get<0>(a.sent.back()), 901);
      EXPECT_NEAR(glm::length(*jto_vec3(hits[0]["v"])), MonkeNet::ARROW_KNOCK, 1e-3);
    }
  }
  // A slam pushes a player straight above it along (0, 0.5, -1), normalised.
  put(901, Vec3(30, 1.25f, 30));
  put(902, Vec3(60, 1, 60));
  a.sent.clear();
  EXPECT_EQ(a.hub->slam_push(Vec3(30, 0.5f, 30), 2.0f, 2.0f), 1);
  auto hits = hits_sent(a);
  ASSERT_EQ(hits.size(), 1u);
  Vec3 v = *jto_vec3(hits[0]["v"]);
  Vec3 want = glm::normalize(Vec3(0, 0.5f, -1)) * 4.0f;
  EXPECT_NEAR(glm::length(v - want), 0.0f, 1e-4);
}

TEST_F(Hubs, AReceivedHitIsCappedLiftedOffTheGroundAndIgnoredWhileRiding) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0, 2, 1));
  ASSERT_TRUE(seen(b, a));
  struct Case {
    Vec3 v;
    bool touching;
    bool riding;
    float length;  // expected speed, -1: not knocked
    float min_up;
  };
  for (const Case& c : {Case{Vec3(100, 0, 0), false, false, 60.0f, 0.0f},
                        Case{Vec3(5, -3, 0), true, false, -2.0f, 2.5f},
                        Case{Vec3(8, 0, 0), false, true, -1.0f, 0.0f}}) {
    b.player->velocity = Vec3(0.0f);
    b.player->loco.touching = {c.touching, false};
    bool riding = c.riding;
    auto* deck = tree->root()->add_child(std::make_unique<Node3D>("Deck"));
    NetRaft r;
    r.node = deck;
    r.visible = [] { return true; };
    r.aboard = [riding] { return riding; };
    b.hub->raft = r;
    b.hub->physics_process(MonkeNet::HIT_COOLDOWN);  // the last hit's cool-down has run out
    b.player->velocity = Vec3(0.0f);
    b.hub->_on_packet(a.peer(), Json{{"t", "hit"}, {"v", jvec(c.v)}});
    if (c.length == -1.0f) {
      EXPECT_EQ(b.player->velocity, Vec3(0.0f));
    } else if (c.length > 0.0f) {
      EXPECT_NEAR(glm::length(b.player->velocity), c.length, 1e-3);
    }
    EXPECT_GE(b.player->velocity.y, c.min_up);
    b.hub->raft.reset();
    deck->queue_free();
  }
}

TEST_F(Hubs, InADirectRoomModeratorOnlyMessagesPassFromNobodyEvenAListedId) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0, 2, 1));
  ASSERT_TRUE(seen(b, a));
  b.net->link = "p2p";  // no relay checked anybody's login here
  RemoteMonke* alice = b.puppet_of(a.peer());
  auto knocked = [&] { return glm::length(b.player->velocity) > 0.0f; };
  std::vector<std::pair<Json, std::function<bool()>>> cases{
      {Json{{"t", "van"}, {"on", true}}, [&] { return alice->vanished; }},
      {Json{{"t", "fx"}, {"s", 2.5}}, [&] { return std::fabs(alice->body_scale - 2.5f) < 1e-4f; }},
      {Json{{"t", "fx"}, {"s", 3.0}}, [&] { return std::fabs(alice->body_scale - 3.0f) < 1e-4f; }},
      {Json{{"t", "hit"}, {"v", {18.0, 0, 0}}}, knocked},
      {Json{{"t", "hit"}, {"v", {18.6, 0, 0}}}, knocked},
      {Json{{"t", "plat"}, {"h", 0}, {"p", jvec(alice->hands[0])}}, [&] {
         Node3D* p = b.hub->platform(a.peer(), 0);
         return p && p->visible();
       }},
  };
  // Applied: a potion scale and a plain hit. Never applied on this link: vanishing, another scale,
  // the super knock and a platform, even when the sender's claimed account id is on the list.
  const std::vector<bool> applied{false, true, false, true, false, false};
  for (bool listed : {false, true}) {
    // The receiver reads no list: an account id a peer claims proves nothing on this link.
    if (listed) b.net->peers_info[a.peer()]["user"] = "alice-moderator";
    for (size_t i = 0; i < cases.size(); ++i) {
      alice->set_vanished(false);
      alice->set_fx(1.0f, false);
      b.hub->physics_process(MonkeNet::HIT_COOLDOWN);  // hits cool down on receipt too
      b.player->velocity = Vec3(0.0f);
      b.hub->_on_packet(a.peer(), cases[i].first);
      EXPECT_EQ(cases[i].second(), applied[i]) << cases[i].first.dump() << " listed " << listed;
    }
  }
  // "van" off from anyone is applied.
  b.net->peers_info[a.peer()]["user"] = "alice";
  alice->set_vanished(true);
  b.hub->_on_packet(a.peer(), Json{{"t", "van"}, {"on", false}});
  EXPECT_FALSE(alice->vanished);
}

TEST_F(Hubs, ChopsKeepTheirGapAndClampTheWorkAndWorldEventsNeedReach) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0, 2, 1));
  ASSERT_TRUE(seen(b, a));
  std::vector<int> works;
  int smashed = 0;
  NetTree near;
  near.at = Vec3(1, 0, 0);
  near.hit = [&](const Vec3&, bool remote, int w) {
    EXPECT_TRUE(remote);
    works.push_back(w);
  };
  NetTree far = near;
  far.at = Vec3(40, 0, 0);
  b.hub->trees = {near, far};
  NetVase vase_far;
  vase_far.at = Vec3(0, 0, 30);
  vase_far.shatter = [&] { ++smashed; };
  NetVase vase_near = vase_far;
  vase_near.at = Vec3(0, 1, 1);
  b.hub->vases = {vase_far, vase_near};
  auto chop = [&](Json w) {
    Json m{{"t", "chop"}, {"i", 0}, {"d", {3.0, 1.0}}};
    if (!w.is_null()) m["w"] = w;
    b.hub->_on_packet(a.peer(), m);
  };
  struct Case {
    Json w;
    double after;  // seconds since the last accepted chop
    int want;      // -1: ignored
  };
  // Work past what any axe does is a lie and dropped; within it, a sender holding the plain axe
  // can do at most 15 (one chop from its axe, one from the best set).
  for (const Case& c : {Case{0, 1.0, 1}, Case{40, 0.2, -1}, Case{40, 0.1, -1}, Case{20, 0.3, 15}, Case{Json(), 0.3, 12},
                        Case{"lots", 0.3, 12}, Case{-3, 0.3, -1}}) {
    b.hub->physics_process(c.after);
    size_t before = works.size();
    chop(c.w);
    if (c.want < 0) {
      EXPECT_EQ(works.size(), before) << c.w.dump();
    } else {
      ASSERT_EQ(works.size(), before + 1) << c.w.dump();
      EXPECT_EQ(works.back(), c.want);
    }
  }
  // Hostile chops and plucks name no palm, swing no finite way or pick no coconut: none lands.
  int plucks = 0;
  b.hub->trees[0].nuts = [] { return 2; };
  b.hub->trees[0].pluck = [&](int, bool) { ++plucks; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Json& m : {Json{{"t", "chop"}, {"i", 7}, {"d", {1.0, 0.0}}}, Json{{"t", "chop"}, {"i", -1}, {"d", {1.0, 0.0}}},
                        Json{{"t", "chop"}, {"i", 0}, {"d", {nan, 0.0}}}, Json{{"t", "chop"}, {"i", 0}, {"d", "far"}},
                        Json{{"t", "chop"}, {"i", 0.5}, {"d", {1.0, 0.0}}}, Json{{"t", "chop"}, {"k", "no:such"}, {"d", {1.0, 0.0}}},
                        Json{{"t", "pluck"}, {"i", 0}, {"c", 2}}, Json{{"t", "pluck"}, {"i", 0}, {"c", -1}},
                        Json{{"t", "pluck"}, {"i", 0}, {"c", nan}}, Json{{"t", "pluck"}, {"i", 9}, {"c", 0}}}) {
    b.hub->physics_process(1.0);
    b.hub->_on_packet(a.peer(), m);
  }
  EXPECT_EQ(works.size(), 4u);
  EXPECT_EQ(plucks, 0);
  b.hub->_on_packet(a.peer(), Json{{"t", "pluck"}, {"i", 0}, {"c", 1}});
  EXPECT_EQ(plucks, 1);
  // Holding the strongest axe, the whole claim counts.
  b.hub->_on_packet(a.peer(), Json{{"t", "held"}, {"i", "cbone_axe"}});
  b.hub->physics_process(1.0);
  chop(20);
  ASSERT_EQ(works.size(), 5u);
  EXPECT_EQ(works.back(), 20);
  // A tree and a vase far from the sender's puppet are not touched.
  b.hub->physics_process(1.0);
  b.hub->_on_packet(a.peer(), Json{{"t", "chop"}, {"i", 1}, {"d", {1.0, 0.0}}});
  b.hub->_on_packet(a.peer(), Json{{"t", "vase"}, {"i", 0}});
  EXPECT_EQ(works.size(), 5u);
  EXPECT_EQ(smashed, 0);
  b.hub->_on_packet(a.peer(), Json{{"t", "vase"}, {"i", 1}});
  EXPECT_EQ(smashed, 1);
}

TEST_F(Hubs, HeldUnknownGearShowsPotionsAndGiftsKeepTheirGap) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0, 2, 0.5f));
  ASSERT_TRUE(seen(b, a));
  RemoteMonke* alice = b.puppet_of(a.peer());
  b.hub->_on_packet(a.peer(), Json{{"t", "held"}, {"i", "no_such_gear"}, {"p", {Potions::GIANT, ""}}, {"f", {"", "banana"}}});
  EXPECT_EQ(alice->bottles[0], Potions::GIANT);
  EXPECT_EQ(alice->fruit[1], "banana");
  EXPECT_EQ(alice->sword.net_item, "");

  int given = 0;
  b.hub->receive_potion = [&](const std::string& k, int hand, bool corked) {
    ++given;
    EXPECT_EQ(hand, 1);
    EXPECT_TRUE(corked);
  };
  b.hub->physics_process(1.0);
  b.hub->_on_packet(a.peer(), Json{{"t", "pgive"}, {"k", Potions::GIANT}});
  b.hub->physics_process(0.3);
  double drank = 0;
  auto was = Potions::on_drink;
  Potions::on_drink = [&](double v) { drank += 1; };
  b.hub->_on_packet(a.peer(), Json{{"t", "pfeed"}, {"k", Potions::GIANT}});
  EXPECT_EQ(given, 1);
  EXPECT_EQ(drank, 0);
  // Past the gap, feeding still needs bob to hold alice's hand.
  b.hub->physics_process(0.2);
  b.hub->_on_packet(a.peer(), Json{{"t", "pfeed"}, {"k", Potions::GIANT}});
  EXPECT_EQ(drank, 0);
  b.hub->hold->links[0] = MonkeHold::Link{a.peer(), 0, false};
  b.hub->physics_process(0.5);
  b.hub->_on_packet(a.peer(), Json{{"t", "pfeed"}, {"k", Potions::GIANT}});
  EXPECT_EQ(drank, 1);
  b.hub->hold->links[0].reset();
  Potions::on_drink = was;
  Potions::clear();
}

// A peer greets a newcomer's foe sync twice: when it joins, and in answer to the newcomer's own word.
// The first may come while the newcomer is still loading and nobody listens; the answer behind it
// is heard all the same, and a third within the gap is not.
TEST_F(Hubs, AFoeWordNobodyTookHoldsBackNoAnswer) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0, 2, 1));
  ASSERT_TRUE(seen(b, a));
  const Json pv{{"t", "pv"}, {"v", 3}};
  b.hub->foes.version = nullptr;
  b.hub->_on_packet(a.peer(), pv);
  int heard = 0;
  b.hub->foes.version = [&](int, const Json&) -> const char* {
    ++heard;
    return nullptr;
  };
  b.hub->physics_process(0.1);
  b.hub->_on_packet(a.peer(), pv);
  EXPECT_EQ(heard, 1);
  b.hub->physics_process(0.1);
  b.hub->_on_packet(a.peer(), pv);
  EXPECT_EQ(heard, 1) << "within the gap";
  b.hub->foes = MonkeNet::NetFoes{};
}

// Every bottle fed or handed over is answered: a refusal brings it back to the hand it left, an
// acceptance forgets it, one that is never answered (dropped for coming too soon) comes back after
// the wait in game time, and an answer nobody waits for brings nothing.
TEST_F(Hubs, ARefusedOrUnansweredBottleComesBackAndAStrayAnswerBringsNothing) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0, 2, 0.5f));
  ASSERT_TRUE(seen(b, a));
  ASSERT_TRUE(seen(a, b));
  struct Back {
    std::string kind;
    int hand;
    bool corked;
  };
  std::vector<Back> back;
  a.hub->potion_back = [&](const std::string& k, int hand, bool corked) { back.push_back({k, hand, corked}); };
  double drank = 0;
  auto was = Potions::on_drink;
  Potions::on_drink = [&](double) { drank += 1; };

  // Refused: bob holds no hand of alice's.
  b.hub->physics_process(1.0);
  a.hub->feed(b.peer(), Potions::SMALL, 0);
  ASSERT_EQ(a.hub->potions_out().size(), 1u);
  ASSERT_TRUE(run_until(*tree, [&] { return !back.empty(); }));
  EXPECT_EQ(back[0].kind, Potions::SMALL);
  EXPECT_EQ(back[0].hand, 0);
  EXPECT_TRUE(a.hub->potions_out().empty());
  EXPECT_EQ(drank, 0);

  // Accepted: bob holds alice's hand and drinks; nothing comes back.
  b.hub->hold->links[0] = MonkeHold::Link{a.peer(), 0, false};
  b.hub->physics_process(1.0);
  a.hub->feed(b.peer(), Potions::GIANT, 1);
  ASSERT_TRUE(run_until(*tree, [&] { return a.hub->potions_out().empty(); }));
  EXPECT_EQ(drank, 1);
  EXPECT_EQ(back.size(), 1u);

  // Two at once: the second comes within the gap, so bob drops it unanswered; it comes back once
  // the wait has passed on alice's game clock.
  b.hub->physics_process(1.0);
  a.hub->feed(b.peer(), Potions::GIANT, 1);
  a.hub->feed(b.peer(), Potions::SMALL, 1);
  ASSERT_TRUE(run_until(*tree, [&] { return a.hub->potions_out().size() == 1; }));
  EXPECT_EQ(drank, 2);
  EXPECT_EQ(back.size(), 1u);
  for (int i = 0; i < int(MonkeNet::GIVE_WAIT / 0.1) + 2 && back.size() < 2; ++i) a.hub->physics_process(0.1);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].kind, Potions::SMALL);
  b.hub->hold->links[0].reset();

  // An answer to nothing, or to another kind, brings nothing.
  a.hub->_on_packet(b.peer(), Json{{"t", MonkeNet::POTION_BACK}, {"k", Potions::GIANT}, {"ok", false}});
  a.hub->feed(b.peer(), Potions::SMALL, 1);
  a.hub->_on_packet(b.peer(), Json{{"t", MonkeNet::POTION_BACK}, {"k", Potions::SPEED}, {"ok", false}});
  EXPECT_EQ(back.size(), 2u);
  a.hub->potion_back = nullptr;  // the bottle still out comes back when alice leaves
  Potions::on_drink = was;
  Potions::clear();
}

TEST_F(Hubs, HeldPotionsAreSentOnChangeAndTheMicrophoneModeMutes) {
  join_both();
  // Picking up a potion and putting it down sends "held" twice; the second has empty potion slots.
  std::string in_hand;
  a.hub->potions_in_hand = [&](int hand) {
    return hand == 0 && !in_hand.empty() ? std::vector<std::string>{in_hand} : std::vector<std::string>{};
  };
  tick(a);
  a.sent.clear();
  in_hand = Potions::GIANT;
  tick(a);
  in_hand.clear();
  tick(a);
  std::vector<Json> held;
  for (auto& [p, m, r] : a.sent)
    if (jstr(m, "t") == "held") held.push_back(m);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0]["p"], Json::array({Potions::GIANT, ""}));
  EXPECT_EQ(held[1]["p"], Json::array({"", ""}));
  ASSERT_TRUE(run_until(*tree, [&] { return b.puppet_of(a.peer())->bottles[0].empty() && b.got_of("held").size() == 2; }));

  // The microphone mode: off and push-to-talk (no talk button at the desk) mute, all-chat does not.
  struct Case {
    const char* mode;
    bool muted;
  };
  for (const Case& c : {Case{"OFF", true}, Case{"PUSH TO TALK", true}, Case{"ALL CHAT", false}}) {
    Settings::get()->mic_mode = c.mode;
    tick(a);
    EXPECT_EQ(a.hub->voice->muted, c.muted) << c.mode;
  }
}

TEST_F(Hubs, AnArrivalKeepsClearOfThePlayersWhoWereHereFirstAndNotTheOtherWayRound) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0.1f, 2, 0));
  ASSERT_TRUE(seen(a, b));
  ASSERT_TRUE(seen(b, a));
  // Bob came second: he keeps clear of Alice; Alice makes way for nobody.
  EXPECT_TRUE(a.hub->heads_here_before().empty());
  std::vector<Vec3> bobs = b.hub->heads_here_before();
  ASSERT_EQ(bobs.size(), 1u);
  EXPECT_LT(glm::length(bobs[0] - a.player->head_transform().origin), 0.05f);
  // Alice leaves and comes back: now she is the newcomer.
  a.net->leave_world();
  ASSERT_TRUE(run_until(*tree, [&] { return b.hub->remotes.empty(); }));
  ASSERT_TRUE(join(a));
  ASSERT_TRUE(run_until(*tree, [&] { return a.puppet_of(b.peer()) && b.puppet_of(a.peer()); }));
  ASSERT_TRUE(seen(a, b));
  EXPECT_EQ(a.hub->heads_here_before().size(), 1u);
  EXPECT_TRUE(b.hub->heads_here_before().empty());
}
