// Shared dropped items between players: real instances with their own bags and rigs, wired to each
// other by a queue that delivers in the order sent (so races between claimers can be set up), and
// once across the real relay on 127.0.0.1. Owners share only what left their bags; claimers ask
// only for what fits, and a win lands in the bag or the tray, never nowhere.
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <tuple>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "game/rules/inventory.h"
#include "net/game_server.h"
#include "net/net.h"
#include "net/replication/shared_drops.h"
#include "player/monke_player.h"
#include "../net_test_env.h"
#include "../loopback_net.h"

using namespace vt;
using vt::test::run_until;

namespace {

constexpr double DT = 1.0 / 60.0;

// A dropped object as the world objects will be: it lies where it is until taken or picked up.
struct Loose : SharedDropNode {
  Vec3 pos{0.0f};
  bool loose = true;
  int takes = 0;
  bool net_loose() const override { return loose; }
  Vec3 net_pos() const override { return pos; }
  void net_take() override {
    loose = false;
    ++takes;
  }
};

struct Sent {
  int from, to;
  Json m;
};

// Players of one room: each has its instance, its bag and its rig; messages wait in one queue.
struct Room {
  struct Player {
    int id = 0;
    std::unique_ptr<SharedDrops> drops;
    std::unique_ptr<Inventory> bag;
    std::unique_ptr<MonkePlayer> rig;
    Vec3 at{0.0f};  // where its puppet stands, as the others see it
  };
  std::map<int, Player> players;
  std::deque<Sent> queue;
  std::vector<Sent> log;  // everything sent, in order

  Player& add(int id, Vec3 at = Vec3(0.0f)) {
    Player& p = players[id];
    p.id = id;
    p.at = at;
    p.drops = std::make_unique<SharedDrops>();
    p.bag = std::make_unique<Inventory>();
    p.rig = std::make_unique<MonkePlayer>();
    p.rig->loco.hand_pos = {Vec3(100.0f), Vec3(100.0f)};
    p.drops->set_bag(p.bag.get());
    p.drops->player = p.rig.get();
    p.drops->build(false);
    p.drops->send = [this, id](int to, const Json& m) {
      queue.push_back({id, to, m});
      log.push_back({id, to, m});
    };
    // Reach as the hub judges it: the sender's puppet within the trust distance of the point.
    p.drops->reach = [this](int peer, const Vec3& point) {
      auto it = players.find(peer);
      return it != players.end() && glm::distance(it->second.at, point) <= SharedDrops::CLAIM_TRUST;
    };
    return p;
  }
  SharedDrops& d(int id) { return *players.at(id).drops; }
  Inventory& bag(int id) { return *players.at(id).bag; }
  // Delivers what waits, including what the deliveries send.
  void deliver() {
    for (int guard = 0; guard < 10000 && !queue.empty(); ++guard) {
      Sent s = queue.front();
      queue.pop_front();
      for (auto& [id, p] : players)
        if (id != s.from && (s.to == 0 || s.to == id)) p.drops->on_packet(s.from, s.m);
    }
  }
  void step(double dt = DT) {
    for (auto& [id, p] : players) p.drops->step(dt);
  }
  // One grip edge of the right hand at a point.
  void grab(int id, const Vec3& where) {
    MonkePlayer& rig = *players.at(id).rig;
    rig.loco.hand_pos[1] = where;
    rig.grip[1] = false;
    players.at(id).drops->step(DT);
    rig.grip[1] = true;
    players.at(id).drops->step(DT);
    rig.grip[1] = false;
  }
  int count(const std::string& type, int from = -1, int to = -1) const {
    int n = 0;
    for (const Sent& s : log)
      if (jstr(s.m, "t") == type && (from < 0 || s.from == from) && (to < 0 || s.to == to)) ++n;
    return n;
  }
};

// The owner drops `n` of an item it holds: it leaves the bag, then the object starts lying free.
int drop_from_bag(Room& room, int owner, Loose& node, const std::string& item, int n, int had = 10) {
  room.bag(owner).add(item, had);
  EXPECT_TRUE(room.bag(owner).take(item, n));
  return room.d(owner).own(&node, item, n);
}

class SharedDropsTest : public ::testing::Test {
 protected:
  std::vector<std::string> lines;
  void SetUp() override {
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
    set_log_echo(false);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    set_log_echo(true);
  }
  int said(const std::string& part) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(SharedDropsTest, TheFirstClaimToReachTheOwnerWins) {
  Room room;
  room.add(1);
  room.add(2, Vec3(1, 0, 0));
  room.add(3, Vec3(-1, 0, 0));
  Loose item;
  int id = drop_from_bag(room, 1, item, "iron", 2);
  ASSERT_EQ(id, 1);
  room.deliver();
  for (int p : {2, 3}) {
    const SharedDrops::Ghost* g = room.d(p).ghost(1, id);
    ASSERT_TRUE(g) << p;
    EXPECT_EQ(g->k, "iron");
    EXPECT_EQ(g->n, 2);
    EXPECT_TRUE(g->root->visible());
  }
  // Both grab before any answer; the owner hears player 2 first.
  room.grab(2, Vec3(0.0f));
  room.grab(3, Vec3(0.0f, 0.1f, 0.0f));
  EXPECT_FALSE(room.d(2).ghost(1, id)->root->visible());
  EXPECT_FALSE(room.d(3).ghost(1, id)->root->visible());
  room.deliver();
  EXPECT_EQ(room.count("dwin", 1, 2), 1);
  EXPECT_EQ(room.count("dwin", 1, 3), 0);
  EXPECT_EQ(room.count("dgone", 1, 3), 1);  // the late claimer is told it is gone
  EXPECT_EQ(room.bag(2).count("iron"), 2);
  EXPECT_EQ(room.bag(3).count("iron"), 0);
  EXPECT_EQ(item.takes, 1);
  EXPECT_TRUE(room.d(1).owned().empty());
  // The loser's ghost, already hidden, stays hidden.
  for (int i = 0; i < 240; ++i) room.step();
  EXPECT_EQ(room.d(3).ghost(1, id), nullptr);
  EXPECT_EQ(room.d(2).ghost(1, id), nullptr);
}

TEST_F(SharedDropsTest, AClaimOutOfReachIsRefusedAndTheGhostComesBackAfterItsWait) {
  Room room;
  room.add(1);
  room.add(2, Vec3(0.0f, 0.0f, 3.5f));  // far enough for the owner, seen from the owner's side
  Loose item;
  item.pos = Vec3(0.0f);
  int id = drop_from_bag(room, 1, item, "wood", 1);
  // The claimer saw the ghost when its owner stood by it.
  room.players.at(1).at = Vec3(0.0f);
  room.deliver();
  ASSERT_TRUE(room.d(2).ghost(1, id));
  item.pos = Vec3(0.5f, 0.0f, 0.0f);  // it rolled a little since
  room.grab(2, Vec3(0.0f));
  room.deliver();
  EXPECT_EQ(room.count("dwin"), 0);
  ASSERT_EQ(room.count("drop", 1, 2), 1);  // the refusal: where the item really is
  const SharedDrops::Ghost* g = room.d(2).ghost(1, id);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->root->visible());
  EXPECT_NEAR(g->at.x, 0.5f, 1e-4f);
  // Hidden through the 3 s wait, then shown again and floating to the reported point.
  for (int i = 0; i < 170; ++i) room.d(2).step(DT);
  EXPECT_FALSE(g->root->visible());
  for (int i = 0; i < 30; ++i) room.d(2).step(DT);
  EXPECT_TRUE(g->root->visible());
  EXPECT_LT(g->pending, 0.0);
  for (int i = 0; i < 120; ++i) room.d(2).step(DT);
  EXPECT_LT(glm::distance(g->root->global_position(), Vec3(0.5f, SharedDrops::FLOAT_Y, 0.0f)), 0.01f);
  EXPECT_EQ(item.takes, 0);
  EXPECT_EQ(room.bag(2).count("wood"), 0);
}

TEST_F(SharedDropsTest, ANewcomerSeesTheLifeLeftAndTheOwnerEndsItAtSixtySeconds) {
  Room room;
  room.add(1);
  Loose item;
  int id = drop_from_bag(room, 1, item, "iron", 1);
  room.queue.clear();
  for (int i = 0; i < 59; ++i) room.d(1).step(1.0);
  room.add(4);
  room.d(1).peer_joined(4);
  ASSERT_EQ(room.count("drop", 1, 4), 1);
  EXPECT_NEAR(jnum(room.log.back().m, "l"), 1.0, 1e-6);
  room.deliver();
  ASSERT_TRUE(room.d(4).ghost(1, id));
  room.d(4).step(0.9);
  EXPECT_TRUE(room.d(4).ghost(1, id));
  room.d(4).step(0.2);
  EXPECT_FALSE(room.d(4).ghost(1, id));
  int gone = room.count("dgone", 1, 0);
  room.d(1).step(1.0);
  EXPECT_EQ(item.takes, 1);
  EXPECT_EQ(room.count("dgone", 1, 0), gone + 1);
  EXPECT_TRUE(room.d(1).owned().empty());
}

TEST_F(SharedDropsTest, ARollingItemIsAnnouncedAtMostFiveTimesASecondAndOnlyPastFiveCentimetres) {
  Room room;
  room.add(1);
  Loose slow, still;
  drop_from_bag(room, 1, slow, "iron", 1);
  drop_from_bag(room, 1, still, "wood", 1);
  int first = room.count("drop");
  std::vector<Vec3> said_at;
  for (int i = 0; i < 120; ++i) {
    slow.pos.x += 0.6f * float(DT);  // 0.6 m/s
    still.pos.x += 0.02f * float(DT);  // 4 cm in two seconds: never past 5 cm
    size_t before = room.log.size();
    room.d(1).step(DT);
    for (size_t j = before; j < room.log.size(); ++j)
      if (jstr(room.log[j].m, "t") == "drop") said_at.push_back(*jto_vec3(room.log[j].m["p"]));
  }
  int again = room.count("drop") - first;
  EXPECT_GE(again, 8);
  EXPECT_LE(again, 10);  // two seconds, five a second
  for (const Vec3& p : said_at) EXPECT_GT(p.x, 0.05f);  // each announcement is of the rolling one
  for (size_t j = 1; j < said_at.size(); ++j) EXPECT_GT(said_at[j].x - said_at[j - 1].x, SharedDrops::MOVE_SEND);
}

// Messages that fail their checks are consumed and show nothing.
TEST_F(SharedDropsTest, BadDropsShowNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  auto good = [] {
    return Json{{"t", "drop"}, {"d", 7}, {"k", "iron"}, {"n", 3}, {"p", {0.0, 0.0, 0.0}}, {"l", 30.0}};
  };
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
  };
  const std::vector<Case> cases = {
      {"unknown item", [](Json& m) { m["k"] = "moon_rock"; }},
      {"item as a number", [](Json& m) { m["k"] = 5; }},
      {"count as text", [](Json& m) { m["n"] = "3"; }},
      {"count not whole", [](Json& m) { m["n"] = 2.5; }},
      {"id as text", [](Json& m) { m["d"] = "7"; }},
      {"id not whole", [](Json& m) { m["d"] = 7.5; }},
      {"id zero", [](Json& m) { m["d"] = 0; }},
      {"position not finite", [nan](Json& m) { m["p"] = Json::array({0.0, nan, 0.0}); }},
      {"position short", [](Json& m) { m["p"] = Json::array({0.0, 0.0}); }},
      {"position as text", [](Json& m) { m["p"] = "here"; }},
      {"life infinite", [inf](Json& m) { m["l"] = inf; }},
      {"life missing", [](Json& m) { m.erase("l"); }},
      {"first sighting out of reach", [](Json& m) { m["p"] = Json::array({3.5, 0.0, 0.0}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room room;
    room.add(1);
    room.add(2);
    Json m = good();
    c.spoil(m);
    EXPECT_TRUE(room.d(2).on_packet(1, m));
    EXPECT_EQ(room.d(2).ghost(1, 7), nullptr);
    EXPECT_TRUE(room.queue.empty());  // nothing is answered
    EXPECT_TRUE(room.d(2).on_packet(1, good()));  // the sound one shows
    EXPECT_NE(room.d(2).ghost(1, 7), nullptr);
  }
  // Not ours, or not a message at all.
  Room room;
  room.add(2);
  EXPECT_FALSE(room.d(2).on_packet(1, Json{{"t", "hit"}}));
  EXPECT_FALSE(room.d(2).on_packet(1, Json::array({1, 2})));
  EXPECT_FALSE(room.d(2).on_packet(1, Json::binary({1, 2, 3})));
}

TEST_F(SharedDropsTest, AGhostIgnoresJumpsAndKeepsItsFirstItemAndCount) {
  Room room;
  room.add(2);
  room.add(1);
  auto drop = [](Json p, const char* k, int n) {
    return Json{{"t", "drop"}, {"d", 3}, {"k", k}, {"n", n}, {"p", p}, {"l", 30.0}};
  };
  // A first sighting beyond the owner's reach shows nothing; a later one within reach does.
  room.players.at(1).at = Vec3(10.0f, 0.0f, 0.0f);
  room.d(2).on_packet(1, drop({0.0, 0.0, 0.0}, "iron", 2));
  EXPECT_EQ(room.d(2).ghost(1, 3), nullptr);
  room.players.at(1).at = Vec3(0.0f);
  room.d(2).on_packet(1, drop({0.0, 0.0, 0.0}, "iron", 2));
  const SharedDrops::Ghost* g = room.d(2).ghost(1, 3);
  ASSERT_TRUE(g);
  room.d(2).on_packet(1, drop({100.0, 0.0, 0.0}, "iron", 2));
  EXPECT_EQ(g->at, Vec3(0.0f));
  room.d(2).on_packet(1, drop({1.0, 0.0, 0.0}, "gold_ingot", 99));
  EXPECT_EQ(g->at, Vec3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(g->k, "iron");
  EXPECT_EQ(g->n, 2);
}

TEST_F(SharedDropsTest, OnlyWhatLeftTheBagIsSharedAndTheSameObjectOnce) {
  Room room;
  room.add(1);
  Loose a, b, c, d;
  // Never in the bag.
  EXPECT_EQ(room.d(1).own(&a, "iron", 1), 0);
  // Not an item at all.
  EXPECT_EQ(room.d(1).own(&a, "moon_rock", 1), 0);
  EXPECT_EQ(room.count("drop"), 0);
  // Two left the bag: a claim of 50 shares two, and nothing more is left to share.
  room.bag(1).add("iron", 5);
  room.bag(1).take("iron", 2);
  int id = room.d(1).own(&b, "iron", 50);
  ASSERT_GT(id, 0);
  EXPECT_EQ(room.d(1).owned().at(id).n, 2);
  EXPECT_EQ(room.d(1).own(&c, "iron", 1), 0);
  // The same object again: the same id, announced once.
  EXPECT_EQ(room.d(1).own(&b, "iron", 2), id);
  EXPECT_EQ(room.count("drop"), 1);
  // What came back to the bag is no longer out.
  room.bag(1).take("iron", 1);
  room.bag(1).add("iron", 1);
  EXPECT_EQ(room.d(1).own(&d, "iron", 1), 0);
  // Taken out and held a while (a potion in hand), then let go: shared.
  room.bag(1).add("wood", 3);
  room.bag(1).take("wood", 1);
  room.d(1).step(30.0);
  Loose held;
  EXPECT_GT(room.d(1).own(&held, "wood", 1), id);
  // What left the bag long ago cannot be shared later.
  room.bag(1).take("iron", 1);
  room.d(1).step(SharedDrops::RELEASE_WINDOW + 0.5);
  EXPECT_EQ(room.d(1).own(&d, "iron", 1), 0);
  // Dropped through the static entry: the first instance made takes it.
  room.bag(1).take("iron", 1);
  EXPECT_GT(SharedDrops::dropped(&d, "iron"), id);
}

TEST_F(SharedDropsTest, OnlyANewGripClaims) {
  Room room;
  room.add(1);
  room.add(2);
  Loose item;
  int id = drop_from_bag(room, 1, item, "iron", 1);
  room.deliver();
  MonkePlayer& rig = *room.players.at(2).rig;
  // A fist already closed that comes to the ghost does not claim it.
  rig.grip[1] = true;
  room.d(2).step(DT);
  rig.loco.hand_pos[1] = Vec3(0.0f);
  for (int i = 0; i < 10; ++i) room.d(2).step(DT);
  EXPECT_EQ(room.count("dclaim"), 0);
  // A hand holding a fruit claims nothing either.
  room.d(2).hand_has_fruit = [](int hand) { return hand == 1; };
  rig.grip[1] = false;
  room.d(2).step(DT);
  rig.grip[1] = true;
  room.d(2).step(DT);
  EXPECT_EQ(room.count("dclaim"), 0);
  // Opening and closing the empty hand does.
  room.d(2).hand_has_fruit = nullptr;
  rig.grip[1] = false;
  room.d(2).step(DT);
  rig.grip[1] = true;
  room.d(2).step(DT);
  EXPECT_EQ(room.count("dclaim", 2, 1), 1);
  EXPECT_EQ(room.d(2).ghost(1, id)->pending, 0.0);
}

// A win adds only what this player claimed, as it was first seen.
TEST_F(SharedDropsTest, AWinThatMatchesNoOwnClaimAddsNothing) {
  Room room;
  room.add(1);
  room.add(2);
  room.add(3);
  Loose item;
  int id = drop_from_bag(room, 1, item, "iron", 2);
  room.deliver();
  // Unasked, from the owner, from another player, and for an item nobody showed.
  room.d(2).on_packet(1, Json{{"t", "dwin"}, {"d", id}});
  room.d(2).on_packet(3, Json{{"t", "dwin"}, {"d", id}});
  room.d(2).on_packet(1, Json{{"t", "dwin"}, {"d", 999}});
  EXPECT_EQ(room.bag(2).count("iron"), 0);
  EXPECT_TRUE(room.d(2).ghost(1, id)->root->visible());
  // Claimed: a win from someone else still adds nothing; the owner's adds the first sighting once.
  room.grab(2, Vec3(0.0f));
  room.queue.clear();
  room.d(2).on_packet(3, Json{{"t", "dwin"}, {"d", id}});
  EXPECT_EQ(room.bag(2).count("iron"), 0);
  room.d(2).on_packet(1, Json{{"t", "dwin"}, {"d", id}});
  room.d(2).on_packet(1, Json{{"t", "dwin"}, {"d", id}});
  EXPECT_EQ(room.bag(2).count("iron"), 2);
  EXPECT_EQ(room.d(2).ghost(1, id), nullptr);
}

TEST_F(SharedDropsTest, AWinThatArrivesAfterTheWaitIsStillTheClaimersOwn) {
  Room room;
  room.add(1);
  room.add(2);
  Loose item;
  int id = drop_from_bag(room, 1, item, "iron", 3);
  room.deliver();
  room.grab(2, Vec3(0.0f));
  for (int i = 0; i < 240; ++i) room.d(2).step(DT);  // no answer within the wait: shown again
  ASSERT_TRUE(room.d(2).ghost(1, id)->root->visible());
  room.deliver();  // the owner's answer comes late: the owner's copy is gone, so this one counts
  EXPECT_EQ(room.bag(2).count("iron"), 3);
  EXPECT_EQ(room.d(2).ghost(1, id), nullptr);
}

TEST_F(SharedDropsTest, AFullBagClaimsNothingAndWhatNoLongerFitsGoesToTheTray) {
  Room room;
  room.add(1);
  room.add(2);
  Inventory& bag = room.bag(2);
  for (int i = 0; i < Inventory::SLOTS - 1; ++i) bag.place(i, "wood", Inventory::MAX_STACK);
  bag.place(Inventory::SLOTS - 1, "iron", Inventory::MAX_STACK - 1);  // room for one iron only
  Loose item;
  int id = drop_from_bag(room, 1, item, "iron", 3);
  room.deliver();
  room.grab(2, Vec3(0.0f));
  EXPECT_EQ(room.count("dclaim"), 0);
  EXPECT_TRUE(room.d(2).ghost(1, id)->root->visible());  // it stays in the world
  EXPECT_EQ(item.takes, 0);

  // Room for all three when claimed; the bag fills before the win arrives.
  bag.take("iron", 2);
  room.grab(2, Vec3(0.0f));
  ASSERT_EQ(room.count("dclaim"), 1);
  bag.add("iron", 2);
  std::vector<std::pair<std::string, int64_t>> tray;
  room.d(2).tray = [&](const std::string& k, int64_t n) {
    tray.emplace_back(k, n);
    return true;
  };
  room.deliver();
  EXPECT_EQ(bag.count("iron"), Inventory::MAX_STACK);
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0], std::make_pair(std::string("iron"), int64_t(2)));  // one fitted

  // Without a tray the rest waits here and goes in once there is room.
  Loose more;
  int id2 = drop_from_bag(room, 1, more, "iron", 2);
  room.deliver();
  bag.take("iron", 2);
  room.grab(2, Vec3(0.0f));
  bag.add("iron", 1);
  room.d(2).tray = nullptr;
  room.deliver();
  ASSERT_EQ(room.d(2).ghost(1, id2), nullptr);
  ASSERT_EQ(room.d(2).waiting().size(), 1u);
  EXPECT_EQ(room.d(2).waiting().front().second, 1);
  bag.take("iron", 5);
  room.d(2).step(DT);
  EXPECT_TRUE(room.d(2).waiting().empty());
  EXPECT_EQ(bag.count("iron"), Inventory::MAX_STACK - 5 + 1);
}

TEST_F(SharedDropsTest, FloodsAreBoundedInLinesAndInGhosts) {
  Room room;
  room.add(2);
  room.add(7);
  // Garbage from one sender: one line a second at most.
  for (int i = 0; i < 500; ++i) room.d(2).on_packet(7, Json{{"t", "drop"}, {"d", "x"}});
  EXPECT_EQ(said("peer 7"), 1);
  room.d(2).step(1.01);
  for (int i = 0; i < 500; ++i) room.d(2).on_packet(7, Json{{"t", "dwin"}, {"d", i + 1}});
  EXPECT_EQ(said("peer 7"), 2);
  // Many senders at once: a bounded number of lines.
  lines.clear();
  for (int s = 100; s < 1100; ++s) room.d(2).on_packet(s, Json{{"t", "dgone"}, {"d", -1}});
  EXPECT_LE(int(lines.size()), 64);
  // A thousand items shown at once: the pool holds, nothing grows.
  for (int i = 0; i < 1000; ++i)
    room.d(2).on_packet(7, Json{{"t", "drop"}, {"d", i + 1}, {"k", "iron"}, {"n", 1}, {"p", {0, 0, 0}}, {"l", 30}});
  EXPECT_EQ(int(room.d(2).ghosts().size()), SharedDrops::GHOSTS);
  int shown = 0;
  for (const auto& g : room.d(2).ghosts()) shown += g.free() ? 0 : 1;
  EXPECT_EQ(shown, SharedDrops::GHOSTS);
  // Claims for items the owner never had are answered "gone" and leave no trace.
  room.add(1);
  for (int i = 0; i < 300; ++i) room.d(1).on_packet(7, Json{{"t", "dclaim"}, {"d", i + 1}});
  EXPECT_EQ(room.count("dgone", 1, 7), 300);
  EXPECT_TRUE(room.d(1).owned().empty());
  // The owner leaving frees its ghosts; leaving the room frees the rest.
  room.d(2).peer_left(7);
  for (const auto& g : room.d(2).ghosts()) EXPECT_TRUE(g.free());
}

// ------------------------------------------------------------------ across the relay

class SharedDropsRelay : public vt::test::NetEnv {
 protected:
  std::unique_ptr<SceneTree> tree = std::make_unique<SceneTree>();
  GameServer* server = nullptr;
  void TearDown() override {
    tree.reset();
    NetEnv::TearDown();
  }
  Net* client(const std::string& who) {
    return tree->root()->add_child(vt::test::loopback_net(who, server->local_port(), dir));
  }
};

TEST_F(SharedDropsRelay, AnItemDroppedByOnePlayerIsPickedUpByAnother) {
  server = tree->root()->add_child(vt::test::loopback_relay());
  ASSERT_TRUE(server->listening());
  Net* na = client("alice");
  Net* nb = client("bob");

  Inventory bag_a, bag_b;
  auto rig_owned = std::make_unique<MonkePlayer>("RigB");  // read for its hands only
  MonkePlayer* rig_b = rig_owned.get();
  auto make = [&](Net* n, Inventory* bag, MonkePlayer* rig) {
    auto* d = tree->root()->create_child<SharedDrops>();
    d->net = n;
    d->set_bag(bag);
    d->player = rig;
    d->build(false);
    n->packet.connect(d, [d](int from, Json m) { d->on_packet(from, m); });
    n->peer_joined.connect(d, [d](int peer, Json) { d->peer_joined(peer); });
    n->peer_left.connect(d, [d](int peer) { d->peer_left(peer); });
    return d;
  };
  SharedDrops* a = make(na, &bag_a, nullptr);
  SharedDrops* b = make(nb, &bag_b, rig_b);

  auto join = [&](Net* n) {
    Pending<bool> p = n->join_code("drops");
    EXPECT_TRUE(run_until(*tree, [&] { return p.ready(); }));
    return p.ready() && p.value();
  };
  ASSERT_TRUE(join(na));
  ASSERT_TRUE(join(nb));
  ASSERT_TRUE(run_until(*tree, [&] { return na->peers().size() == 1 && nb->peers().size() == 1; }));

  // Dropped after bob came: announced to everyone.
  Loose item;
  item.pos = Vec3(2.0f, 1.0f, 0.0f);
  bag_a.add("gold_ingot", 4);
  bag_a.take("gold_ingot", 1);
  int id = a->own(&item, "gold_ingot", 1);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(run_until(*tree, [&] { return b->ghost(na->my_peer, id) != nullptr; }));

  // Bob closes his hand on it: the claim travels, the owner answers, the item is his.
  rig_b->loco.hand_pos = {Vec3(50.0f), item.pos};
  rig_b->grip = {false, false};
  run_until(*tree, [&] { return false; }, 0.1);
  rig_b->grip[1] = true;
  ASSERT_TRUE(run_until(*tree, [&] { return bag_b.count("gold_ingot") == 1; }));
  EXPECT_EQ(item.takes, 1);
  EXPECT_TRUE(a->owned().empty());
  ASSERT_TRUE(run_until(*tree, [&] { return b->ghost(na->my_peer, id) == nullptr; }));
  EXPECT_EQ(bag_a.count("gold_ingot"), 3);
}

}  // namespace
