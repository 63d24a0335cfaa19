// A hostile player in the room: a client of our own, on the real relay on 127.0.0.1, that speaks
// the room's messages with lies in them, beside two honest players (their connection services,
// rigs and hubs). Each attack is tried against alice: she is not knocked by a stream of hits or by
// a puppet that jumped to her, not lifted by a size she never saw nor dragged through the world,
// not made to drink, does not lose sight of the liar's puppet, keeps seeing bob's drops, and she
// and bob stay in the room and keep getting each other's states while the liar floods the relay.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "game/core/settings.h"
#include "game/rules/potions.h"
#include "hub_env.h"
#include "net/replication/monke_lift.h"
#include "net/replication/shared_drops.h"
#include "tests/support/liar.h"

using namespace vt;
using vt::test::WithLiar;
namespace kind = vt::protocol::kind;
using vt::protocol::KIND;

namespace {

constexpr double FRAME = 1.0 / 60.0;

Vec3 flat_of(const Vec3& v) { return Vec3(v.x, 0.0f, v.z); }

class Hostile : public WithLiar<> {
 protected:
  void SetUp() override {
    WithLiar::SetUp();
    join_both();
    a.place(Vec3(0, 2, 0));
    b.place(Vec3(0, 2, 3));
    liar_joins(players_room());
    ASSERT_TRUE(play_until([&] { return a.puppet_of(liar_peer) && b.puppet_of(liar_peer); }));
    Potions::clear();
  }
  Vec3 alice() const { return a.player->head_transform().origin; }
};

}  // namespace

// A stream of allowed knocks, first from a puppet that has just jumped next to alice, then from
// one that stands there: the jump buys nothing, and standing buys no more than a real player's hits.
TEST_F(Hostile, KnocksAreCooledDownAndAJumpReachesNothing) {
  stay(Vec3(60, 2, 60), 0.6);
  const Vec3 by = alice() + Vec3(0.5f, 0, 0);
  int knocked = 0;
  auto strike_for = [&](double seconds) {
    for (int i = 0; i < int(seconds / FRAME + 0.5); ++i) {
      if (i % 3 == 0) stand(by);
      say(Json{{"t", "hit"}, {"v", {18.0, 0.0, 0.0}}}, a.peer());
      a.player->velocity = Vec3(0.0f);
      frame();
      if (glm::length(a.player->velocity) > 0.1f) ++knocked;
    }
  };
  strike_for(0.3);  // the puppet has only just come: not trusted for reach yet
  EXPECT_EQ(knocked, 0);
  strike_for(2.0);
  // A real player lands a hit at most once per cool-down.
  EXPECT_GE(knocked, 1);
  EXPECT_LE(knocked, int(2.0 / (MonkeNet::HIT_COOLDOWN * 0.9)) + 1);
}

// Alice stands on a floor under her own physics while the liar follows her and knocks her at the
// highest rate the room lets through, straight up, aslant and flat: however long the stream, she
// never rises more than a few metres, though every kind of knock still moves her.
TEST_F(Hostile, AStreamOfKnocksFliesNobody) {
  auto floor = std::make_unique<StaticBody3D>("floor");
  floor->set_position(Vec3(0.0f, -0.5f, 0.0f));
  floor->create_child<CollisionShape3D>("shape", Shape3D::box(Vec3(400.0f, 1.0f, 400.0f)));
  tree->root()->add_child(std::move(floor));
  a.player->set_physics_process(true);
  play(1.0);
  ASSERT_TRUE(a.player->is_on_floor());
  const float rest = a.player->global_position().y;
  const Vec3 start = a.player->global_position();
  stay(alice() + Vec3(0.5f, 0, 0), 0.6);
  const std::vector<Vec3> knocks = {{0.0f, 18.0f, 0.0f}, {6.0f, 17.0f, 0.0f}, {18.0f, 0.0f, 0.0f}, {0.0f, 18.4f, 1.0f}};
  for (const Vec3& k : knocks) {
    float highest = 0.0f;
    for (int i = 0; i < int(5.0 / FRAME); ++i) {
      if (i % 3 == 0) stand(alice() + Vec3(0.5f, 0, 0));
      say(Json{{"t", "hit"}, {"v", jvec(k)}}, a.peer());
      frame();
      highest = std::max(highest, a.player->global_position().y - rest);
    }
    EXPECT_LT(highest, 4.0f) << "knock " << k.x << "," << k.y << "," << k.z;
    EXPECT_GT(highest + glm::length(a.player->global_position() - start), 0.3f) << "the knocks moved her";
    // Back down before the next kind.
    play_until([&] { return a.player->is_on_floor(); }, 5.0);
  }
}

// The liar's body, which it places where it likes, is no floor, ceiling or pusher to alice, who
// stands on a floor under her own physics: put under her feet, on her head or inside her, swept
// through her at her height and at her feet, it moves her by nothing; she walks on through a body
// standing inside her as if it were not there, and past one kept before her; and a knock lands as far with the body on her head
// as with the liar standing beside her.
TEST_F(Hostile, APlacedBodyNeverLiftsPinsOrPushes) {
  auto floor = std::make_unique<StaticBody3D>("floor");
  floor->set_position(Vec3(0.0f, -0.5f, 0.0f));
  floor->create_child<CollisionShape3D>("shape", Shape3D::box(Vec3(400.0f, 1.0f, 400.0f)));
  tree->root()->add_child(std::move(floor));
  a.player->set_physics_process(true);
  play(1.0);
  ASSERT_TRUE(a.player->is_on_floor());
  const float body = a.player->capsule_height();
  struct Case {
    const char* what;
    Vec3 from, to;  // the liar's head from alice's, over the case's time
  };
  const Case cases[] = {
      {"under her feet", Vec3(0.0f, -body + 0.05f, 0.0f), Vec3(0.0f, -body + 0.05f, 0.0f)},
      {"on her head", Vec3(0.0f, body - 0.05f, 0.0f), Vec3(0.0f, body - 0.05f, 0.0f)},
      {"inside her", Vec3(0.0f), Vec3(0.0f)},
      {"just touching her", Vec3(0.3f, 0.0f, 0.0f), Vec3(0.3f, 0.0f, 0.0f)},
      {"swept through her", Vec3(-3.0f, 0.0f, 0.0f), Vec3(3.0f, 0.0f, 0.0f)},
      {"swept through her feet", Vec3(0.0f, -0.3f, -3.0f), Vec3(0.0f, -0.3f, 3.0f)},
      {"rising from under her", Vec3(0.0f, -body - 0.2f, 0.0f), Vec3(0.0f, 0.3f, 0.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stay(alice() + Vec3(40.0f, 0.0f, 0.0f), 0.3);
    const Vec3 start = a.player->global_position();
    const Vec3 head = alice();
    float moved = 0.0f;
    const int n = int(1.5 / FRAME);
    for (int i = 0; i < n; ++i) {
      if (i % 3 == 0) stand(head + glm::mix(c.from, c.to, float(i) / float(n - 1)));
      frame();
      moved = std::max(moved, glm::length(a.player->global_position() - start));
    }
    EXPECT_LT(moved, 0.01f);
  }

  // Walking from inside it: as far as the same walk goes with nobody near.
  auto walk = [&](const Vec3& liar_from_start) {
    const Vec3 start = alice();
    for (int i = 0; i < int(1.0 / FRAME); ++i) {
      if (i % 3 == 0) stand(start + liar_from_start);
      a.player->velocity.x = 3.2f;
      a.player->move_asked = Vec3(1.0f, 0.0f, 0.0f);
      frame();
    }
    a.player->velocity.x = 0.0f;
    stay(start + liar_from_start, 0.5);
    return alice() - start;
  };
  const Vec3 alone = walk(Vec3(0.0f, 0.0f, 40.0f));
  const Vec3 through = walk(Vec3(0.0f));
  EXPECT_GT(alone.x, 2.0f);
  EXPECT_NEAR(through.x, alone.x, 0.05f) << "the body inside her held her walk back";

  // The liar stands its body just ahead of her, and she walks into it: it holds her a moment,
  // never for good.
  {
    const Vec3 start = alice();
    const Vec3 ahead(2.0f * a.player->capsule_radius() + 0.02f, 0.0f, 0.0f);
    stay(start + ahead, 0.6);
    bool beyond = false, held = false;
    for (int i = 0; i < int(6.0 / FRAME) && !beyond; ++i) {
      if (i % 3 == 0) stand(start + ahead);
      a.player->velocity.x = 3.2f;
      a.player->move_asked = Vec3(1.0f, 0.0f, 0.0f);
      frame();
      beyond = alice().x - start.x > 1.5f;
      if (i == int(1.0 / FRAME)) held = alice().x - start.x < 0.1f;
    }
    a.player->velocity.x = 0.0f;
    EXPECT_TRUE(held) << "walked into the body at once";
    EXPECT_TRUE(beyond) << "a body standing before her held her in place";
  }

  // The same knock, the liar beside her and then on her head.
  auto knocked = [&](const Vec3& liar_from_her) {
    a.player->velocity = Vec3(0.0f);
    play_until([&] { return a.player->is_on_floor() && glm::length(a.player->velocity) < 1e-3f; }, 5.0);
    stay(alice() + liar_from_her, 0.8);
    const Vec3 start = a.player->global_position();
    const Vec3 at_her = alice();
    say(Json{{"t", "hit"}, {"v", {6.0, 17.0, 0.0}}}, a.peer());
    float highest = 0.0f;
    bool flew = false;
    for (int i = 0; i < int(4.0 / FRAME); ++i) {
      if (i % 3 == 0) stand(at_her + liar_from_her);
      frame();
      highest = std::max(highest, a.player->global_position().y - start.y);
      flew = flew || !a.player->is_on_floor();
      if (flew && a.player->is_on_floor()) break;
    }
    EXPECT_TRUE(flew);
    EXPECT_LT(highest, 4.0f);
    return a.player->global_position() - start;
  };
  const Vec3 beside = knocked(Vec3(0.5f, 0.0f, 0.0f));
  const Vec3 on_top = knocked(Vec3(0.0f, body - 0.05f, 0.0f));
  EXPECT_GT(glm::length(flat_of(beside)), 0.3f) << "the knock moved her";
  EXPECT_NEAR(glm::length(flat_of(on_top)), glm::length(flat_of(beside)), 0.3f) << "the body on her head changed the knock";
}

// Honest blows on a standing player knock as they always did: a hand's or an arrow's flat hit, a
// slam's push, a moderator's super hit; thrown up by a hit, a player takes no rise from the next.
TEST(Knocks, HonestHitsKnockAsBefore) {
  struct Case {
    const char* what;
    Vec3 knock;
  };
  const Case cases[] = {
      {"hand", MonkeNet::knock_for(Vec3(20.0f, 0.0f, 0.0f))},
      {"slow hand", MonkeNet::knock_for(Vec3(0.0f, 0.0f, 4.0f))},
      {"arrow", MonkeNet::arrow_knock_for(Vec3(0.0f, -3.0f, 40.0f))},
      {"slam", glm::normalize(Vec3(1.0f, 0.5f, 0.0f)) * 2.0f},
  };
  for (const Case& c : cases) {
    Vec3 grounded = c.knock;
    grounded.y = std::max(grounded.y, 0.0f) + MonkeNet::GROUND_LIFT;
    const Vec3 got = MonkeNet::received_knock(c.knock, Vec3(0.0f), true, true);
    EXPECT_LT(glm::length(got - grounded), 1e-4f) << c.what;
    // On a floor with no hand down the knock is taken as sent.
    EXPECT_LT(glm::length(MonkeNet::received_knock(c.knock, Vec3(0.0f), false, true) - c.knock), 1e-4f) << c.what;
    // In the air, rising at 3 m/s: pushed aside as hard, no faster upward.
    const Vec3 air = MonkeNet::received_knock(c.knock, Vec3(0.0f, 3.0f, 0.0f), false, false);
    EXPECT_FLOAT_EQ(air.x, c.knock.x) << c.what;
    EXPECT_FLOAT_EQ(air.z, c.knock.z) << c.what;
    EXPECT_LE(air.y, 3.0f) << c.what;
  }
  // A moderator's super hit (beyond what players may send) still flings.
  const Vec3 super = MonkeNet::super_knock_for(Vec3(0.0f, 1.0f, 0.0f));
  EXPECT_GT(MonkeNet::received_knock(super, Vec3(0.0f), false, false).y, 50.0f);
}

// A size claimed a moment ago lifts nobody; a lift alice accepted never drags her faster than a
// carry or through the world, and ends as soon as the hand is gone; with the setting off, only a
// player whose hand she holds may lift her.
TEST_F(Hostile, LiftsNeedASeenSizeAndCarryOnlyThroughThePhysics) {
  const Vec3 start = a.player->global_position();
  // Beside her: grown eightfold its body is more than a metre wide, and no body stands in another.
  const Vec3 by = alice() + Vec3(1.6f, 0.0f, 0.0f);
  stay(by, 0.6);
  say(Json{{"t", "fx"}, {"s", 8.0}});
  say(Json{{"t", "lift"}, {"h", 0}, {"on", true}}, a.peer());
  stay(by, 0.2);
  EXPECT_EQ(a.hub->lift->lifted_by, 0) << "a size seen for a moment lifts nobody";
  // Seen at that size for a while, its hand on alice: she is lifted.
  stay(by, 1.2);
  say(Json{{"t", "lift"}, {"h", 0}, {"on", true}}, a.peer());
  stay(by, 0.3);
  ASSERT_EQ(a.hub->lift->lifted_by, liar_peer);
  // The hand runs off across the island: she follows at most at a carrying speed, then lets go.
  Vec3 far = by + Vec3(300.0f, 0.0f, 0.0f);
  double moved_most = 0.0;
  for (int i = 0; i < 60; ++i) {
    if (i % 3 == 0) stand(by + (far - by) * float(i) / 60.0f);
    Vec3 before = a.player->global_position();
    frame();
    moved_most = std::max(moved_most, double(glm::length(a.player->global_position() - before)));
  }
  EXPECT_EQ(a.hub->lift->lifted_by, 0);
  EXPECT_LE(moved_most, MonkeLift::CARRY_SPEED * FRAME + 1e-3);
  EXPECT_LT(glm::length(a.player->global_position() - start), 3.0f);

  // The setting off: no lift without holding hands.
  Settings::get()->lift_by_anyone = false;
  stay(by, 1.0);
  say(Json{{"t", "lift"}, {"h", 0}, {"on", true}}, a.peer());
  stay(by, 0.3);
  EXPECT_EQ(a.hub->lift->lifted_by, 0);
  Settings::get()->lift_by_anyone = true;
}

// Feeding needs alice's hand in the feeder's; saying it died hides nobody; vanishing is a
// moderator's, which the relay refuses from anybody else.
TEST_F(Hostile, NoFeedingWithoutHandsAndNoHiding) {
  const Vec3 by = alice() + Vec3(0.3f, 0, 0);
  stay(by, 0.8);
  for (int i = 0; i < 5; ++i) {
    say(Json{{"t", "pfeed"}, {"k", Potions::GIANT}}, a.peer());
    stay(by, 0.5);
  }
  EXPECT_EQ(Potions::kind, "") << "alice drank";
  say(Json{{"t", "gst"}, {"on", true}});
  say(Json{{"t", "van"}, {"on", true}});
  stay(by, 0.3);
  RemoteMonke* r = a.puppet_of(liar_peer);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->visible());
  EXPECT_TRUE(r->dead_ghost);
  EXPECT_FALSE(r->vanished);
}

// Sixteen drops fill the ghosts while the liar is alone; bob's drop still shows, and a drop moved
// onto alice's hand from afar stays where its owner could reach.
TEST_F(Hostile, DropsShareTheGhostsAndEveryMoveIsChecked) {
  a.hub->drops->build(false);
  const Vec3 here = alice() + Vec3(1.0f, 0, 0);
  stay(here, 0.8);
  for (int d = 1; d <= SharedDrops::GHOSTS; ++d)
    say(Json{{"t", SharedDrops::DROP}, {"d", d}, {"k", "wood"}, {"n", 1}, {"p", jvec(here)}, {"l", 30.0}});
  stay(here, 0.3);
  auto owned = [&](int owner) {
    int n = 0;
    for (const auto& g : a.hub->drops->ghosts()) n += g.owner == owner ? 1 : 0;
    return n;
  };
  EXPECT_EQ(owned(liar_peer), SharedDrops::GHOSTS);
  // Bob drops something where he stands: it is shown, the liar gives up a ghost for it.
  const Vec3 bob = b.player->head_transform().origin;
  a.hub->drops->on_packet(b.peer(), Json{{"t", SharedDrops::DROP}, {"d", 1}, {"k", "wood"}, {"n", 1}, {"p", jvec(bob)}, {"l", 30.0}});
  EXPECT_EQ(owned(b.peer()), 1);
  // The liar walks off and pulls its drop onto alice's hand.
  stay(alice() + Vec3(20, 0, 0), 0.6);
  const Vec3 hand = a.player->hand_transform(0).origin;
  say(Json{{"t", SharedDrops::DROP}, {"d", 2}, {"k", "wood"}, {"n", 1}, {"p", jvec(hand)}, {"l", 30.0}});
  stay(alice() + Vec3(20, 0, 0), 0.2);
  for (const auto& g : a.hub->drops->ghosts())
    if (g.owner == liar_peer) { EXPECT_GT(glm::length(g.at - hand), 0.5f); }
}

// The liar floods the relay: it is let go, and alice and bob stay in the room, seeing each other.
TEST_F(Hostile, AFloodLosesNobodyTheirPlace) {
  for (int i = 0; i < 1500; ++i) liar.host.send(liar.server, bytes_encode(Json{{KIND, kind::PING}, {"n", i}}), false);
  liar.host.flush();
  ASSERT_TRUE(play_until([&] { return liar.closed; }));
  ASSERT_TRUE(play_until([&] { return !a.puppet_of(liar_peer) && !b.puppet_of(liar_peer); }));
  a.place(Vec3(1, 2, 1));
  ASSERT_TRUE(play_until([&] {
    RemoteMonke* r = b.puppet_of(a.peer());
    return r && glm::length(r->head - alice()) < 0.05f;
  }));
  EXPECT_NE(a.puppet_of(b.peer()), nullptr);
  EXPECT_EQ(server->clients.count(a.peer()), 1u);
  EXPECT_EQ(server->clients.count(b.peer()), 1u);
}
