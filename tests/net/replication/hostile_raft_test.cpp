// A hostile player's raft: a client of our own on the real relay on 127.0.0.1 sends alice "raft"
// states with lies in them, and alice's hub keeps a real pooled raft copy for it. States of the wrong
// length or kind, non-finite or out of bounds, and hull states that are no whole number are dropped
// whole; a raft moved faster than a raft sails is held back; every drop costs at most one log line a
// second; the packed hull is masked to its 18 bits; and alice, who never boarded, is never moved by
// the liar's raft sailing through where she stands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "hub_env.h"
#include "tests/support/liar.h"
#include "world/raft/hull.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"

using namespace vt;
using vt::test::WithLiar;

namespace {

const Vec3 PARKED(0.0f, -500.0f, 0.0f);
const Vec3 OUT_AT_SEA(-400.0f, 0.1f, -380.0f);

class HostileRaft : public WithLiar<> {
 protected:
  Raft* own = nullptr;
  std::vector<std::string> lines;

  NetRaft of(Raft* r) {
    NetRaft n;
    n.node = r;
    n.visible = [r] { return r->shown(); };
    n.aboard = [r] { return r->aboard; };
    n.net_state = [r] { return r->net_state(); };
    n.apply_net = [r](const std::vector<float>& d) { return r->apply_net(d); };
    n.hull_pack = [r] { return r->hull->pack(); };
    n.apply_hull = [r](int64_t v) { r->hull->net_apply(v); };
    n.put_back = [r] {
      r->_show(false);
      r->set_global_transform(Transform3D(Basis(), PARKED));
    };
    return n;
  }

  void SetUp() override {
    WithLiar::SetUp();
    Sea::reset();
    own = tree->root()->add_child(std::make_unique<Raft>("AliceRaft"));
    own->setup(Vec3(-200, 0, -200), 0.0f);
    a.hub->raft = of(own);
    MonkePlayer* rig = a.player;
    a.hub->make_raft = [this, rig]() -> std::optional<NetRaft> {
      auto* r = tree->root()->add_child(std::make_unique<Raft>("Copy"));
      r->remote = true;
      r->player_at = [rig]() -> std::optional<Vec3> { return rig->global_position(); };
      r->rider.hand_points = [rig] { return rig->loco.hand_pos; };
      r->rider.touching = [rig] { return rig->loco.touching; };
      r->rider.carry = [rig](const Transform3D& d) { rig->carry(d); };
      r->setup(PARKED, 0.0f);
      r->_show(false);
      return of(r);
    };
    join_both();
    a.place(Vec3(0, 2, 0));
    liar_joins(players_room());
    ASSERT_TRUE(play_until([&] { return a.puppet_of(liar_peer) && a.hub->_rafts.count(liar_peer); }));
    set_log_sink([this](LogLevel, const std::string& l) {
      if (l.find("dropped a message from peer " + std::to_string(liar_peer)) != std::string::npos) lines.push_back(l);
    });
  }
  void TearDown() override {
    set_log_sink(nullptr);
    Sea::reset();
    WithLiar::TearDown();
  }
  static Json state(const Vec3& p, float yaw = 0.0f, float speed = 0.0f) {
    return Json::array({p.x, p.y, p.z, yaw, 0.0f, 0.0f, speed, 0.0f});
  }
  Raft* copy() const {
    auto it = a.hub->_rafts.find(liar_peer);
    return it == a.hub->_rafts.end() ? nullptr : dynamic_cast<Raft*>(it->second.node);
  }
};

}  // namespace

TEST_F(HostileRaft, MalformedStatesAreDroppedWholeWithOneLineASecond) {
  Raft* c = copy();
  ASSERT_NE(c, nullptr);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<const char*, Json>> bad = {
      {"no state", Json{{"t", "raft"}}},
      {"a text", Json{{"t", "raft"}, {"d", "fast"}}},
      {"seven reals", Json{{"t", "raft"}, {"d", {1, 2, 3, 4, 5, 6, 7}}}},
      {"nine reals", Json{{"t", "raft"}, {"d", {1, 2, 3, 4, 5, 6, 7, 8, 9}}}},
      {"a word among them", Json{{"t", "raft"}, {"d", {1, 2, 3, 4, "x", 6, 7, 8}}}},
      {"a NaN", Json{{"t", "raft"}, {"d", {1, nan, 3, 4, 5, 6, 7, 8}}}},
      {"200000", Json{{"t", "raft"}, {"d", {200000, 0, 3, 0, 0, 0, 0, 0}}}},
      {"a hull of text", Json{{"t", "raft"}, {"d", state(OUT_AT_SEA)}, {"hd", "holed"}}},
      {"a hull of a half", Json{{"t", "raft"}, {"d", state(OUT_AT_SEA)}, {"hd", 1.5}}},
  };
  const uint64_t before = a.hub->stats.dropped;
  for (const auto& [what, m] : bad) say(m);
  ASSERT_TRUE(play_until([&] { return a.hub->stats.dropped >= before + bad.size(); }, 10.0))
      << a.hub->stats.dropped - before << " of " << bad.size() << " dropped";
  play(0.2);
  EXPECT_EQ(a.hub->stats.dropped, before + bad.size()) << "each dropped once";
  EXPECT_FALSE(c->shown()) << "nothing of them was taken";
  EXPECT_EQ(c->hull->pack(), 0);
  EXPECT_EQ(lines.size(), 1u) << "one line a second, however many";
}

TEST_F(HostileRaft, TheHullIsMaskedAndARaftFasterThanItSailsIsHeldBack) {
  Raft* c = copy();
  ASSERT_NE(c, nullptr);
  // An honest state with a hull whose spot 1 is a hole and spot 3 a crack, beyond 18 bits.
  say(Json{{"t", "raft"}, {"d", state(OUT_AT_SEA)}, {"hd", (int64_t(1) << 40) | 72}});
  ASSERT_TRUE(play_until([&] { return c->shown() && c->hull->pack() == 72; }, 10.0));
  EXPECT_EQ(c->hull->depth[1], 2);
  EXPECT_EQ(c->hull->depth[3], 1);
  EXPECT_TRUE(lines.empty());

  // Then 6 m a state at fifteen states a second, 90 m/s: held to what a raft sails.
  const Vec3 from = c->global_position();
  const int states = 45;
  for (int i = 1; i <= states; ++i) {
    say(Json{{"t", "raft"}, {"d", state(OUT_AT_SEA + Vec3(5.9f * float(i), 0, 0))}});
    play(1.0 / 15.0);
  }
  play(0.5);
  const float went = std::hypot(c->global_position().x - from.x, c->global_position().z - from.z);
  EXPECT_LT(went, Raft::NET_TOP * (float(states) / 15.0f + 0.5f + Raft::NET_BURST + Raft::NET_LEAD));
  EXPECT_GE(lines.size(), 1u);
  EXPECT_LE(lines.size(), size_t(states / 15 + 2)) << "one line a second";
}

TEST_F(HostileRaft, ARaftSailingThroughAliceNeverMovesHer) {
  Raft* c = copy();
  ASSERT_NE(c, nullptr);
  const Vec3 stand = OUT_AT_SEA + Vec3(0.0f, 1.4f, 0.0f);
  a.place(stand);
  const Vec3 at = a.player->global_position();
  // The liar's raft comes from 12 m off at a raft's pace, passes under her and sails on.
  for (int i = 0; i < 15 * 5; ++i) {
    const float x = -12.0f + 5.0f * float(i) / 15.0f;
    say(Json{{"t", "raft"}, {"d", Json::array({OUT_AT_SEA.x + x, 0.05f, OUT_AT_SEA.z, 0.0f, 1.2f, 0.0f, 5.0f, 1.0f})}});
    play(1.0 / 15.0);
  }
  EXPECT_TRUE(c->shown());
  EXPECT_GT(c->global_position().x, OUT_AT_SEA.x + 8.0f) << "it sailed past";
  EXPECT_FALSE(c->aboard);
  EXPECT_LT(glm::distance(a.player->global_position(), at), 1e-3f) << "alice stands where she stood";
}
