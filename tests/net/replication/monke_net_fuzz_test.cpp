// Hostile bytes at the replication hub's receiving dispatch: random values and mutations of real
// messages (made by the real senders of another hub) from a present player, from an unknown peer
// and from a third player. Nothing crashes, no other player's puppet moves, the struck player is
// never knocked harder than any receiver allows, the tables stay bounded and the log stays quiet.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "game/rules/potions.h"
#include "hub_env.h"

using namespace vt;
using vt::test::Hubs;

namespace {

// A seeded source of bad messages: value builds a random Json from nothing, mutate damages a real
// one, and both take their choices from pick and real. They share one generator, so adding,
// removing or reordering a draw changes every message that follows it. The fixed seed lets a
// failing round come up again in the same build.
struct Fuzz {
  std::mt19937 rng{20261231u};
  std::vector<std::string> types{"s", "rf", "raft", "look", "held", "arm", "here", "van", "gst", "fx",
                                 "col", "cos", "stl", "bug", "tap", "chest", "arw", "vase", "chop", "pluck",
                                 "fcut", "fsmash", "hit", "plat", "drone", "pgive", "pfeed", "pback", "v", "smash",
                                 "gm", "gms", "drop", "dgone", "dclaim", "dwin", "lift", "lfree", "hold", "unhold"};

  // Gives 0 to n - 1. n must be at least 1, because the distribution needs its upper bound no
  // lower than its lower one; callers check for empty containers first.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  // Five of the eight cases are extremes. 1e300 is finite as a double but beyond a float's range,
  // so a finiteness check made before narrowing would let it pass.
  double real() {
    switch (pick(8)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return -std::numeric_limits<double>::infinity();
      case 3: return 1e300;
      case 4: return -1e-300;
      default: return std::uniform_real_distribution<double>(-200.0, 200.0)(rng);
    }
  }
  Json value(int depth = 0) {
    // Cases 7 to 9 are out of reach once depth passes 2, which bounds the recursion: containers
    // may sit at depths 0, 1 and 2, and whatever lies at depth 3 is a scalar, a string or binary.
    switch (pick(depth > 2 ? 7 : 10)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return int64_t(std::uniform_int_distribution<int64_t>(-5, 20)(rng));
      case 3: return std::numeric_limits<int64_t>::max();
      case 4: return real();
      case 5: return std::string(size_t(pick(3) == 0 ? 5000 : pick(12)), char('a' + pick(26)));
      case 6: {
        std::vector<uint8_t> b(size_t(pick(3) == 0 ? 38 : pick(80)));
        for (auto& x : b) x = uint8_t(pick(256));
        return Json::binary(b);
      }
      case 7: {
        Json a = Json::array();
        int n = pick(3) == 0 ? 29 : pick(6);
        for (int i = 0; i < n; ++i) a.push_back(pick(4) == 0 ? value(depth + 1) : Json(real()));
        return a;
      }
      case 8: {
        Json o = Json::object();
        // The bound is drawn afresh at each test, and pick(4) never exceeds 3, so at most three
        // keys are written; a repeated letter overwrites the earlier one.
        for (int i = 0; i < pick(4); ++i) o[std::string(1, char('a' + pick(26)))] = value(depth + 1);
        return o;
      }
      default: return types[size_t(pick(int(types.size())))];
    }
  }
  // Takes its message by value, so the sample in the caller's list stays intact for later rounds.
  Json mutate(Json m) {
    if (m.is_binary()) {
      auto b = m.get_binary();
      std::vector<uint8_t> v(b.begin(), b.end());
      switch (pick(3)) {
        case 0: if (!v.empty()) v[size_t(pick(int(v.size())))] = uint8_t(pick(256)); break;
        case 1: v.push_back(uint8_t(pick(256))); break;
        default: if (!v.empty()) v.pop_back();
      }
      return Json::binary(v);
    }
    if (!m.is_object()) return value();
    for (int n = pick(3) + 1; n > 0; --n) {
      // The keys are gathered again in each round, since the round before may have added or erased
      // one, even the last.
      std::vector<std::string> keys;
      for (auto& [k, v] : m.items()) keys.push_back(k);
      switch (pick(5)) {
        case 0: if (!keys.empty()) m[keys[size_t(pick(int(keys.size())))]] = value(); break;
        case 1: if (!keys.empty()) m.erase(keys[size_t(pick(int(keys.size())))]); break;
        case 2: m["t"] = types[size_t(pick(int(types.size())))]; break;
        case 3: m[std::string(1, char('a' + pick(26)))] = value(); break;
        // Damages one element inside an array and keeps the rest of the message. If the chosen
        // field is no array or is empty, this round changes nothing, which is one way a message
        // can come through still valid.
        default:
          if (!keys.empty()) {
            Json& v = m[keys[size_t(pick(int(keys.size())))]];
            if (v.is_array() && !v.empty()) v[size_t(pick(int(v.size())))] = value();
          }
      }
    }
    return m;
  }
};

}  // namespace

TEST_F(Hubs, HostileMessagesAreDroppedWithoutHarm) {
  join_both();
  a.place(Vec3(0, 2, 0));
  b.place(Vec3(0, 2, 0.6f));
  // Steps alice's hub until bob's puppet of her is in place and reports reach_trusted(), so the
  // fuzz starts from an established sender.
  ASSERT_TRUE(seen(b, a));
  // A third player whom the fuzzed messages never name as their sender.
  b.hub->_on_joined(903, Json{{"name", "C"}});
  RemoteMonke* carol = b.puppet_of(903);
  AvatarState cs{};
  cs[0] = 4, cs[1] = 2, cs[2] = 4, cs[6] = 1, cs[13] = 1, cs[20] = 1, cs[27] = -1, cs[28] = 2;
  cs[7] = 4, cs[8] = 1.6f, cs[14] = 4, cs[15] = 1.6f;
  carol->apply_state(std::vector<float>(cs.begin(), cs.end()));
  // Snapped here and again before the final comparison, so that the exact equality there compares
  // two settled heads.
  carol->_snap(1.0f);
  const Vec3 carol_head = carol->head;
  // The world objects the events name, so the checks run all the way.
  int touched = 0;
  // Hides the fixture's scene tree of the same name for the rest of this body; tick is a fixture
  // method and still steps the scene tree.
  NetTree tree;
  tree.at = Vec3(0, 0, 1);
  tree.hit = [&](const Vec3&, bool, int w) {
    EXPECT_TRUE(w >= 1 && w <= 20);
    ++touched;
  };
  tree.pluck = [&](int, bool) { ++touched; };
  tree.nuts = [] { return 3; };
  b.hub->trees = {tree};
  // The same tree is registered by index and by key, because the chop messages below name it both
  // ways.
  b.hub->keyed["k1"] = tree;
  NetVase vase;
  vase.at = Vec3(0, 1, 1);
  vase.shatter = [&] { ++touched; };
  b.hub->vases = {vase};
  NetFruit fruit;
  fruit.slice = [&](const Vec3& n) { EXPECT_NEAR(glm::length(n), 1.0f, 1e-3f); ++touched; };
  fruit.smash = [&] { ++touched; };
  b.hub->fruits = {fruit};
  b.hub->tap_sounds = nullptr;

  // Real messages from alice's senders.
  a.sent.clear();
  for (int i = 0; i < 5; ++i) {
    a.place(Vec3(0.01f * float(i), 2, 0));
    tick(a);
  }
  a.hub->send_tap(0, Vec3(0, 1, 0), 3.0f);
  a.hub->send_chest(Vec3(0, 1, 1), 7);
  a.hub->send_arrow(Vec3(0, 2, 0), Vec3(30, 2, 0), true);
  a.hub->send_vase(0);
  a.hub->send_chop(Vec3(3, 0, 1), 0);
  a.hub->send_chop_key(Vec3(3, 0, 1), "k1");
  a.hub->send_pluck(1, 0);
  a.hub->send_fruit_cut(Vec3(0, 1, 0), 0);
  a.hub->send_fruit_smash(0);
  a.hub->send_fx(2.5f, false);
  a.hub->send_fur(Json::array({1, 2, 3}));
  a.hub->send_stilts(true);
  a.hub->send_ghost(true);
  a.hub->send_vanish(false);
  a.hub->send_plat(0, std::optional<Transform3D>(Transform3D(Basis(), Vec3(0, 1, 0))));
  a.hub->send_drone(std::optional<Transform3D>(Transform3D(Basis(), Vec3(0, 3, 0))));
  a.hub->set_bug_hunter(true, 3);
  a.hub->feed(b.peer(), Potions::GIANT);
  a.hub->slam_push(b.player->global_position(), 3.0f, 2.0f);
  std::vector<Json> real;
  for (auto& [p, m, r] : a.sent) real.push_back(m);
  real.push_back(MonkeNet::held_packet({"x", Potions::GIANT, "", "", "banana"}));
  real.push_back(Json{{"t", "arm"}, {"w", {{"helmet", "iron_helmet"}}}});
  real.push_back(Json{{"t", "pgive"}, {"k", Potions::GIANT}, {"h", 0}});
  // Guards the sample list: if senders stopped emitting, the mutations would cover fewer kinds of
  // message without any other sign.
  ASSERT_GT(real.size(), 20u);

  Fuzz f;
  const size_t remotes = b.hub->remotes.size();
  size_t logs_before = lines.size();
  const int ROUNDS = 20000;
  for (int i = 0; i < ROUNDS; ++i) {
    // A quarter of the rounds use a value made from nothing, the rest a damaged real message.
    Json m = f.pick(4) == 0 ? f.value() : f.mutate(real[size_t(f.pick(int(real.size())))]);
    int sender = f.pick(10) == 0 ? 777 : a.peer();
    // Cleared before each message, so the limit below applies to a single knock and not to the sum
    // of many.
    b.player->velocity = Vec3(0.0f);
    // Handed straight to the dispatch, with no relay in between.
    b.hub->_on_packet(sender, m);
    ASSERT_TRUE(std::isfinite(glm::length(b.player->velocity))) << m.dump();
    ASSERT_LE(glm::length(b.player->velocity), MonkeNet::SUPER_KNOCK + MonkeNet::GROUND_LIFT + 1e-3f) << m.dump();
    // Lets game time pass for the hub: 20000 / 200 = 100 steps of 0.05 s make 5 s.
    if (i % 200 == 0) b.hub->physics_process(0.05);
  }
  carol->_snap(1.0f);
  EXPECT_EQ(carol->head, carol_head) << "another player's puppet moved";
  EXPECT_EQ(b.hub->remotes.size(), remotes);
  for (int h = 0; h < 2; ++h) EXPECT_EQ(b.hub->platform(903, h), nullptr);
  // One line a second per sender at most: 20000 messages over 5 simulated seconds, two senders.
  size_t dropped_lines = 0;
  for (size_t i = logs_before; i < lines.size(); ++i)
    if (lines[i].find("MonkeNet: dropped") != std::string::npos) ++dropped_lines;
  // Comes to 2 * (5 + 2) = 14 lines, the 2 added to the seconds being slack for each sender.
  EXPECT_LE(dropped_lines, 2u * (ROUNDS / 200 * 0.05 + 2));
  // This check and the next keep the test from passing emptily: some messages must have been
  // refused and some must have got through to a callback.
  EXPECT_GT(b.hub->stats.dropped, 0u);
  EXPECT_GT(touched, 0) << "some mutations stay valid and reach the world objects";
}
