// Holding hands and lifting between the local rig on the real physics world and real puppets: the
// message rules of "hold", "unhold", "lift" and "lfree", hostile messages, and the local body's moves.
#include <gtest/gtest.h>

#include <cmath>

#include "net/replication/monke_hold.h"
#include "net/replication/monke_lift.h"
#include "net/replication/remote_monke.h"
#include "tests/player/rig_world.h"
#include "puppet_states.h"

namespace vt {
namespace {

using test::DT;

using test::state_at;
// The head that puts hand i of a state at p.
Vec3 head_for_hand(int i, const Vec3& p) { return p - (i == 0 ? Vec3(-0.5f, -0.3f, 0.0f) : Vec3(0.5f, -0.3f, 0.0f)); }
float dist(const Vec3& a, const Vec3& b) { return glm::length(a - b); }
bool unpinned(const Vec3& v) { return std::isinf(v.x); }

struct Sent {
  int peer;
  Json m;
};

struct Touch : test::RigWorld {
  MonkeHold hold;
  MonkeLift lift;
  Remotes remotes;
  std::vector<Sent> sent;
  std::vector<bool> feedback;
  bool all_safe = false;

  void SetUp() override {
    RigWorld::SetUp();
    floor(-5.0f);
    add_rig(Vec3(0.0f, 1.0f, 0.0f), false);
    rig->gravity_scale = 0.0f;
    PeerHooks h;
    h.player = rig;
    h.send = [this](int peer, const Json& m, bool reliable) {
      EXPECT_TRUE(reliable);
      sent.push_back({peer, m});
    };
    h.hand_busy = [](int) { return false; };
    h.feedback = [this](bool on) { feedback.push_back(on); };
    h.in_safe_zone = [this](const Vec3&, const Vec3&) { return all_safe; };
    hold.hooks = h;
    lift.hooks = h;
    hold.safe_centre = lift.safe_centre = Vec3(0.0f, -100.0f, 0.0f);
  }
  RemoteMonke* puppet(int peer, const Vec3& head, float scale = 1.0f) {
    auto* r = tree.root()->add_child(std::make_unique<RemoteMonke>());
    r->peer = peer;
    r->set_fx(scale, false);
    // Seen standing there at that size for a while: trusted for reach, its size believed.
    for (int i = 0; i < 24; ++i) {
      r->apply_state(state_at(head));
      r->update(0.05);
    }
    remotes[peer] = r;
    return r;
  }
  void hand(int i, const Vec3& p) { rig->loco.hand_pos[size_t(i)] = p; }
  void press(int i, bool on) { rig->grip[size_t(i)] = on; }
  std::string last_type() const { return sent.empty() ? "" : jstr(sent.back().m, "t"); }
};

// ---- Holding ----

TEST_F(Touch, GrabbingAHandLinksPinsPullsAndLettingGoEnds) {
  RemoteMonke* r = puppet(7, head_for_hand(1, Vec3(1.0f, 0.7f, -0.5f)));
  hand(0, Vec3(1.05f, 0.7f, -0.5f));
  hand(1, Vec3(-2.0f, 0.7f, 0.0f));
  press(0, true);
  hold.tick(DT, remotes);
  ASSERT_TRUE(hold.links[0]);
  EXPECT_EQ(hold.links[0]->peer, 7);
  EXPECT_EQ(hold.links[0]->hand, 1);
  EXPECT_TRUE(hold.links[0]->mine);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].peer, 7);
  EXPECT_EQ(sent[0].m, (Json{{"t", "hold"}, {"h", 0}, {"o", 1}}));
  EXPECT_EQ(feedback, std::vector<bool>{true});

  // The other hand cannot grab the hand already held; the other player's hand shows in this one.
  hand(1, Vec3(1.05f, 0.7f, -0.5f));
  press(1, true);
  hold.tick(DT, remotes);
  EXPECT_FALSE(hold.links[1]);
  EXPECT_EQ(r->hand_pin[1], Vec3(1.05f, 0.7f, -0.5f));
  r->update(DT);
  EXPECT_EQ(r->hands[1], Vec3(1.05f, 0.7f, -0.5f));

  // Within the slack there is no pull.
  Vec3 body0 = pos();
  hand(0, Vec3(1.25f, 0.7f, -0.5f));
  hold.tick(DT, remotes);
  EXPECT_EQ(pos(), body0);
  r->update(DT);
  // Moving the hand 0.4 m in one update pulls the body by what lies beyond the slack.
  body0 = pos();
  hand(0, Vec3(1.05f, 0.7f, -0.5f));
  hold.tick(DT, remotes);
  r->update(DT);
  body0 = pos();
  hand(0, Vec3(1.45f, 0.7f, -0.5f));
  hold.tick(DT, remotes);
  const float want = (0.4f - MonkeHold::SLACK) * (1.0f - std::exp(-MonkeHold::PULL * float(DT)));
  EXPECT_NEAR(body0.x - pos().x, want, 1e-4f);
  EXPECT_NEAR(pos().y, body0.y, 1e-5f);
  EXPECT_TRUE(hold.links[0]);

  // The other hand may take the same player's other hand.
  r->update(DT);
  hand(1, r->hands[0] + Vec3(0.0f, 0.03f, 0.0f));
  press(1, false);
  hold.tick(DT, remotes);
  press(1, true);
  hold.tick(DT, remotes);
  ASSERT_TRUE(hold.links[1]);
  EXPECT_EQ(hold.links[1]->hand, 0);
  press(1, false);
  hold.tick(DT, remotes);
  EXPECT_FALSE(hold.links[1]);

  // Letting go ends the link and tells the other side.
  sent.clear();
  press(0, false);
  hold.tick(DT, remotes);
  EXPECT_FALSE(hold.links[0]);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].m, (Json{{"t", "unhold"}, {"h", 0}, {"o", 1}}));
  EXPECT_TRUE(unpinned(r->hand_pin[1]));
  EXPECT_EQ(feedback.back(), false);
}

TEST_F(Touch, ReceivedHoldIsCheckedRefusedOrAccepted) {
  RemoteMonke* r = puppet(7, head_for_hand(1, Vec3(0.5f, 0.7f, -0.5f)));
  hand(0, Vec3(0.2f, 0.7f, -0.5f));
  struct Case {
    const char* name;
    Json m;
    bool from;
    bool refused;  // answered with "unhold"
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"text hand", {{"t", "hold"}, {"h", "1"}, {"o", 0}}, true, false},
      {"half hand", {{"t", "hold"}, {"h", 1.5}, {"o", 0}}, true, false},
      {"hand 2", {{"t", "hold"}, {"h", 2}, {"o", 0}}, true, false},
      {"local hand 2", {{"t", "hold"}, {"h", 1}, {"o", 2}}, true, false},
      {"bool hand", {{"t", "hold"}, {"h", true}, {"o", 0}}, true, false},
      {"nan hand", {{"t", "hold"}, {"h", nan}, {"o", 0}}, true, false},
      {"missing", {{"t", "hold"}}, true, false},
      {"any hand", {{"t", "hold"}, {"h", 1}, {"o", -1}}, true, true},
      {"no puppet", {{"t", "hold"}, {"h", 1}, {"o", 0}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    EXPECT_TRUE(hold.on_packet(7, c.m, c.from ? r : nullptr, remotes));
    EXPECT_FALSE(hold.links[0]);
    EXPECT_FALSE(hold.links[1]);
    EXPECT_TRUE(unpinned(r->hand_pin[0]) && unpinned(r->hand_pin[1]) && unpinned(r->pin));
    if (c.refused) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(jstr(sent[0].m, "t"), "unhold");
      EXPECT_EQ(sent[0].m["h"], c.m["o"]);
      EXPECT_EQ(sent[0].m["o"], c.m["h"]);
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
  EXPECT_FALSE(hold.on_packet(7, Json{{"t", "hit"}}, r, remotes));

  // Too far: refused.
  sent.clear();
  hand(1, Vec3(5.0f, 0.7f, -0.5f));
  EXPECT_TRUE(hold.on_packet(7, Json{{"t", "hold"}, {"h", 1}, {"o", 1}}, r, remotes));
  EXPECT_FALSE(hold.links[1]);
  EXPECT_EQ(last_type(), "unhold");

  // Within reach: accepted; releasing the local grip does not end a link started over there.
  sent.clear();
  EXPECT_TRUE(hold.on_packet(7, Json{{"t", "hold"}, {"h", 1}, {"o", 0}}, r, remotes));
  ASSERT_TRUE(hold.links[0]);
  EXPECT_FALSE(hold.links[0]->mine);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(feedback, std::vector<bool>{true});
  hold.tick(DT, remotes);
  EXPECT_TRUE(hold.links[0]);
  // A second "hold" on the same local hand is refused.
  EXPECT_TRUE(hold.on_packet(7, Json{{"t", "hold"}, {"h", 0}, {"o", 0}}, r, remotes));
  EXPECT_EQ(last_type(), "unhold");
  EXPECT_EQ(hold.links[0]->hand, 1);
  // A malformed "unhold" changes nothing; "unhold" for any hand ends it without an answer.
  sent.clear();
  EXPECT_TRUE(hold.on_packet(7, Json{{"t", "unhold"}, {"h", "1"}, {"o", -1}}, r, remotes));
  EXPECT_TRUE(hold.links[0]);
  EXPECT_TRUE(hold.on_packet(8, Json{{"t", "unhold"}, {"h", 1}, {"o", -1}}, r, remotes));
  EXPECT_TRUE(hold.links[0]);
  EXPECT_TRUE(hold.on_packet(7, Json{{"t", "unhold"}, {"h", 1}, {"o", -1}}, r, remotes));
  EXPECT_FALSE(hold.links[0]);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(unpinned(r->hand_pin[1]));
}

TEST_F(Touch, LinksEndOnKnockSafeZoneBreakAndDeparture) {
  struct Case {
    const char* name;
    std::function<void(Touch&, RemoteMonke*)> act;
    bool told;
  };
  const std::vector<Case> cases = {
      {"knock", [](Touch& t, RemoteMonke*) { t.rig->knock(Vec3(0.0f, 1.0f, 0.0f)); }, true},
      {"safe zone", [](Touch& t, RemoteMonke*) { t.all_safe = true; }, true},
      {"beyond the break", [](Touch& t, RemoteMonke*) { t.hand(0, Vec3(3.0f, 0.7f, -0.5f)); }, true},
      {"departure", [](Touch& t, RemoteMonke*) {
         t.remotes.erase(7);
         t.hold.peer_left(7, t.remotes);
       }, false},
      {"puppet gone", [](Touch& t, RemoteMonke*) { t.remotes.erase(7); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hold.clear();
    all_safe = false;
    rig->knock_time_left = 0.0f;
    RemoteMonke* r = puppet(7, head_for_hand(1, Vec3(1.0f, 0.7f, -0.5f)));
    hand(0, Vec3(1.02f, 0.7f, -0.5f));
    press(0, false);
    hold.tick(DT, remotes);
    press(0, true);
    hold.tick(DT, remotes);
    ASSERT_TRUE(hold.links[0]);
    sent.clear();
    c.act(*this, r);
    hold.tick(DT, remotes);
    EXPECT_FALSE(hold.links[0]);
    EXPECT_EQ(!sent.empty() && last_type() == "unhold", c.told);
    // No new grab while knocked or in the safe zone, even on a fresh press.
    hand(0, Vec3(1.02f, 0.7f, -0.5f));
    press(0, false);
    hold.tick(DT, remotes);
    press(0, true);
    hold.tick(DT, remotes);
    bool may_grab = c.told == false || std::string(c.name) == "beyond the break";
    if (remotes.count(7) == 0) may_grab = false;
    EXPECT_EQ(bool(hold.links[0]), may_grab);
  }
}

// ---- Lifting ----

TEST_F(Touch, SizeRuleHasATolerance) {
  struct Case {
    float big, small;
    bool ok;
  };
  const std::vector<Case> cases = {{1, 1, false}, {2, 1, true}, {1.9995f, 1, true}, {1.99f, 1, false},
                                   {8, 4, true}, {1, 0.5f, true}, {0.125f, 0.125f, false}};
  for (const Case& c : cases) EXPECT_EQ(MonkeLift::size_ok(c.big, c.small), c.ok) << c.big << " " << c.small;
}

TEST_F(Touch, ALifterPinsAtOnceThrowsWithTheHandAndDropsAtTheLimits) {
  rig->set_body_scale(2.0f);
  const Vec3 at(0.3f, 0.8f, -0.4f);
  hand(0, at);
  hand(1, Vec3(-3.0f, 0.8f, 0.0f));
  RemoteMonke* same = puppet(6, at + Vec3(0.0f, 0.1f, 0.0f), 1.5f);  // too big to lift
  press(0, true);
  lift.tick(DT, remotes);
  EXPECT_EQ(lift.holding[0], 0);
  remotes.erase(6);
  same->hide();

  RemoteMonke* r = puppet(8, at + Vec3(0.0f, 0.1f, 0.0f), 1.0f);
  auto grab = [&] {
    press(0, false);
    lift.tick(DT, remotes);
    sent.clear();
    press(0, true);
    lift.tick(DT, remotes);
  };
  grab();
  ASSERT_EQ(lift.holding[0], 8);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].m, (Json{{"t", "lift"}, {"h", 0}, {"on", true}}));
  // Pinned from the first step: it hangs under the hand in a sixth of a second.
  EXPECT_LT(dist(r->pin, at - Vec3(0.0f, MonkeLift::HANG, 0.0f)), 1e-5f);
  for (int i = 0; i < 10; ++i) r->update(1.0 / 60.0);
  EXPECT_LT(dist(r->body_point(), r->pin), 1e-3f);

  // The other side refuses: the pin goes and the hand is free.
  EXPECT_TRUE(lift.on_packet(8, Json{{"t", "lfree"}}, r, remotes));
  EXPECT_EQ(lift.holding[0], 0);
  EXPECT_TRUE(unpinned(r->pin));

  // A throw takes the hand's smoothed speed, at most 9 m/s.
  grab();
  for (int i = 1; i <= 6; ++i) {
    hand(0, at + Vec3(0.2f * float(i), 0.0f, 0.0f));  // 18 m/s
    lift.tick(DT, remotes);
  }
  sent.clear();
  hand(0, at + Vec3(1.4f, 0.0f, 0.0f));
  press(0, false);
  lift.tick(DT, remotes);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].m["on"], false);
  auto v = jto_vec3(sent[0].m["v"]);
  ASSERT_TRUE(v);
  EXPECT_NEAR(glm::length(*v), MonkeLift::THROW_MAX, 1e-3f);
  EXPECT_GT(v->x, 8.9f);
  EXPECT_TRUE(unpinned(r->pin));

  // Held to the 10 s limit, or after a size change, the player is dropped with no throw.
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"ten seconds", [&] {
         for (int i = 0; i < int(MonkeLift::MAX_TIME / DT) + 2 && lift.holding[0]; ++i) lift.tick(DT, remotes);
       }},
      {"size change", [&] {
         r->set_fx(1.5f, false);
         lift.tick(DT, remotes);
         r->set_fx(1.0f, false);
       }},
      {"safe zone", [&] {
         all_safe = true;
         lift.tick(DT, remotes);
         all_safe = false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hand(0, at);
    grab();
    ASSERT_EQ(lift.holding[0], 8);
    sent.clear();
    c.act();
    EXPECT_EQ(lift.holding[0], 0);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().m["on"], false);
    EXPECT_EQ(jto_vec3(sent.back().m["v"]), Vec3(0.0f));
  }
  // Within the safe zone nobody is picked up.
  all_safe = true;
  grab();
  EXPECT_EQ(lift.holding[0], 0);
}

TEST_F(Touch, ACarriedPlayerHangsIsThrownAndFreesItself) {
  const Vec3 p0 = pos();
  RemoteMonke* big = puppet(9, head_for_hand(0, p0 + Vec3(0.0f, 0.2f, -0.1f)), 2.0f);
  RemoteMonke* equal = puppet(10, head_for_hand(0, p0 + Vec3(0.0f, 0.2f, -0.1f)), 1.0f);

  // Refusals and hostile messages: "lfree" back for a refused lift, nothing for malformed ones.
  struct Case {
    const char* name;
    int from;
    Json m;
    bool lfree;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"equal size", 10, {{"t", "lift"}, {"h", 0}, {"on", true}}, true},
      {"no puppet", 11, {{"t", "lift"}, {"h", 0}, {"on", true}}, true},
      {"text hand", 9, {{"t", "lift"}, {"h", "0"}, {"on", true}}, false},
      {"hand 3", 9, {{"t", "lift"}, {"h", 3}, {"on", true}}, false},
      {"half hand", 9, {{"t", "lift"}, {"h", 0.5}, {"on", true}}, false},
      {"nan hand", 9, {{"t", "lift"}, {"h", nan}, {"on", true}}, false},
      {"text flag", 9, {{"t", "lift"}, {"h", 0}, {"on", "yes"}}, false},
      {"off from nobody", 9, {{"t", "lift"}, {"h", 0}, {"on", false}, {"v", {1, 2, 3}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    RemoteMonke* from = c.from == 9 ? big : c.from == 10 ? equal : nullptr;
    EXPECT_TRUE(lift.on_packet(c.from, c.m, from, remotes));
    EXPECT_EQ(lift.lifted_by, 0);
    EXPECT_EQ(rig->knock_time_left, 0.0f);
    EXPECT_EQ(!sent.empty() && last_type() == "lfree", c.lfree);
  }
  EXPECT_FALSE(lift.on_packet(9, Json{{"t", "hold"}}, big, remotes));

  // Picked up: the body follows the carrier's hand and settles to hang under it.
  sent.clear();
  ASSERT_TRUE(lift.on_packet(9, Json{{"t", "lift"}, {"h", 0}, {"on", true}}, big, remotes));
  ASSERT_EQ(lift.lifted_by, 9);
  EXPECT_TRUE(sent.empty());
  const Vec3 carrier_hand = big->hands[0] + Vec3(1.0f, 0.5f, 0.0f);
  big->apply_state(state_at(head_for_hand(0, carrier_hand)));
  for (int i = 0; i < 90; ++i) {
    big->update(DT);
    rig->velocity = Vec3(0.0f, -3.0f, 0.0f);
    lift.tick(DT, remotes);
    EXPECT_EQ(rig->velocity, Vec3(0.0f));
  }
  EXPECT_LT(dist(pos(), big->hands[0] - Vec3(0.0f, MonkeLift::HANG, 0.0f)), 0.01f);
  // Another player's "off", or the carrier's with the other hand, changes nothing.
  EXPECT_TRUE(lift.on_packet(10, Json{{"t", "lift"}, {"h", 0}, {"on", false}, {"v", {1, 0, 0}}}, equal, remotes));
  EXPECT_TRUE(lift.on_packet(9, Json{{"t", "lift"}, {"h", 1}, {"on", false}, {"v", {1, 0, 0}}}, big, remotes));
  EXPECT_EQ(lift.lifted_by, 9);
  // A second "lift" from the carrier is not refused.
  sent.clear();
  EXPECT_TRUE(lift.on_packet(9, Json{{"t", "lift"}, {"h", 0}, {"on", true}}, big, remotes));
  EXPECT_TRUE(sent.empty());

  // Thrown: the carrier's velocity shortened to 9 m/s; a knock.
  EXPECT_TRUE(lift.on_packet(9, Json{{"t", "lift"}, {"h", 0}, {"on", false}, {"v", {20, 0, 0}}}, big, remotes));
  EXPECT_EQ(lift.lifted_by, 0);
  EXPECT_NEAR(glm::length(rig->velocity), MonkeLift::THROW_MAX, 1e-4f);
  EXPECT_GT(rig->knock_time_left, 0.0f);

  // A throw whose velocity is not a finite vector lets go with none.
  rig->knock_time_left = 0.0f;
  ASSERT_TRUE(lift.on_packet(9, Json{{"t", "lift"}, {"h", 0}, {"on", true}}, big, remotes));
  ASSERT_EQ(lift.lifted_by, 9);
  EXPECT_TRUE(lift.on_packet(9, Json{{"t", "lift"}, {"h", 0}, {"on", false}, {"v", {"a", nan, 1}}}, big, remotes));
  EXPECT_EQ(lift.lifted_by, 0);
  EXPECT_EQ(rig->velocity, Vec3(0.0f));

  // Both grips held for 0.35 s free the carried player, who tells the carrier.
  rig->knock_time_left = 0.0f;
  ASSERT_TRUE(lift.on_packet(9, Json{{"t", "lift"}, {"h", 0}, {"on", true}}, big, remotes));
  press(0, true);
  press(1, true);
  sent.clear();
  int steps = 0;
  while (lift.lifted_by != 0 && steps < 200) {
    lift.tick(DT, remotes);
    ++steps;
  }
  EXPECT_EQ(lift.lifted_by, 0);
  EXPECT_NEAR(steps * DT, MonkeLift::FREE_HOLD, 1.5 * DT);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().peer, 9);
  EXPECT_EQ(last_type(), "lfree");
  press(0, false);
  press(1, false);

  // The carrier leaving drops the player with no throw.
  ASSERT_TRUE(lift.on_packet(9, Json{{"t", "lift"}, {"h", 0}, {"on", true}}, big, remotes));
  remotes.erase(9);
  lift.peer_left(9, remotes);
  EXPECT_EQ(lift.lifted_by, 0);
  EXPECT_EQ(rig->velocity, Vec3(0.0f));
}

TEST_F(Touch, BeingPickedUpReleasesWhatTheHandsCarry) {
  rig->set_body_scale(2.0f);
  const Vec3 at(0.4f, 0.8f, -0.4f);
  hand(0, at);
  RemoteMonke* small = puppet(12, at + Vec3(0.0f, 0.1f, 0.0f), 1.0f);
  press(0, true);
  lift.tick(DT, remotes);
  ASSERT_EQ(lift.holding[0], 12);
  RemoteMonke* huge = puppet(13, head_for_hand(1, pos() + Vec3(0.0f, 0.3f, 0.0f)), 4.0f);
  sent.clear();
  ASSERT_TRUE(lift.on_packet(13, Json{{"t", "lift"}, {"h", 1}, {"on", true}}, huge, remotes));
  EXPECT_EQ(lift.lifted_by, 13);
  EXPECT_EQ(lift.holding[0], 0);
  EXPECT_TRUE(unpinned(small->pin));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].peer, 12);
  EXPECT_EQ(sent[0].m["on"], false);
  // While carried no grab starts; clear forgets everything without a message.
  press(0, false);
  lift.tick(DT, remotes);
  press(0, true);
  sent.clear();
  lift.tick(DT, remotes);
  EXPECT_EQ(lift.holding[0], 0);
  lift.clear();
  EXPECT_EQ(lift.lifted_by, 0);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace vt
