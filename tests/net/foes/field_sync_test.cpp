// The hub's slime field shared by two players on the real relay at 127.0.0.1, each with a field of
// its own on the real generated hub in the real physics world: every kill a guest's forwarded hit
// makes feeds the one giant count, the host's, which wakes the giant for both; a guest's own count
// never moves nor wakes a giant of its own; and minis split before a guest came show on it at
// their real size, bar and reach. Everything waits in game frames.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "../replication/hub_env.h"
#include "engine/core/paths.h"
#include "enemies/slime.h"
#include "enemies/slime_spawner.h"
#include "game/progress/player_xp.h"
#include "game/save/save_game.h"
#include "net/foes/enemy_net.h"
#include "net/replication/remote_monke.h"
#include "world/hub/hub_map.h"

using namespace vt;
using vt::test::Hubs;
using vt::test::Side;

namespace {

constexpr double FRAME = 1.0 / 60.0;

struct Field {
  SlimeSpawner* field = nullptr;
  EnemyNet* sync = nullptr;
  int paid = 0;  // kills paid to this player
};

class FieldSync : public Hubs {
 protected:
  MapView* hub = nullptr;
  Field fa, fb;

  void SetUp() override {
    Hubs::SetUp();
    std::filesystem::remove(Paths::user(SlimeSpawner::COUNT_FILE));
    SaveGame::reset();
    PlayerXp::reset();
    auto view = MapView::load();
    ASSERT_TRUE(view);
    hub = tree->root()->add_child(std::move(view));
    tree->step(FRAME);
    ASSERT_TRUE(hub->map);
    hub->map->place(physics.get());
    tree->step(FRAME);
    fa = field_for(a, "alice");
    fb = field_for(b, "bob");
  }

  Field field_for(Side& s, const std::string& who) {
    Field f;
    Node* scope = tree->root()->add_child(std::make_unique<Node>("Field_" + who));
    auto field = std::make_unique<SlimeSpawner>();
    field->map = hub->map;
    field->space = physics.get();
    MonkePlayer* p = s.player;
    field->rig.body = [p] { return p->global_position(); };
    field->rig.hand = [p](int h) -> std::optional<Vec3> { return p->hand_transform(h).origin; };
    f.field = scope->add_child(std::move(field));
    f.field->build();
    auto sync = std::make_unique<EnemyNet>();
    sync->mnet = s.hub;
    sync->net = s.net;
    sync->scope = scope;
    sync->real_seconds = nullptr;  // the rate windows count game time here
    f.sync = scope->add_child(std::move(sync));
    return f;
  }


  Field& host() { return fa.sync->is_host() ? fa : fb; }
  Field& guest() { return fa.sync->is_host() ? fb : fa; }
  Side& guest_side() { return fa.sync->is_host() ? b : a; }
  Side& host_side() { return fa.sync->is_host() ? a : b; }

  // The foe host agreed on, the guest mirroring and each seeing the other's puppet, trusted for reach.
  void settle() {
    ASSERT_TRUE(play_until([&] { return fa.sync->capable.count(b.peer()) && fb.sync->capable.count(a.peer()); }));
    ASSERT_TRUE(play_until([&] { return guest().sync->mirroring() && host().sync->stats.states_sent > 3; }));
    ASSERT_EQ(fa.sync->host(), fb.sync->host());
    ASSERT_TRUE(seen(a, b) && seen(b, a));
  }

  // The first field slime strong enough to count toward the giant.
  size_t strong_of(SlimeSpawner& f) {
    for (size_t i = 0; i < f.slimes.size(); ++i)
      if (f.level_of[i] >= SlimeSpawner::GIANT_FROM) return i;
    return f.slimes.size();
  }
  Vec3 head_by(const Vec3& spot) { return spot + Vec3(0.0f, 1.2f, 0.8f); }

  // The host's field brings a felled slime back in its own time: sooner would be a state the guest
  // refuses as impossible.
  void back_in_its_time(Slime* hs) {
    ASSERT_TRUE(play_until([&] { return hs->alive(); }, FoeSpawner::RESPAWN * 3)) << "the host's slime comes back";
  }

  // The guest's player kills its copy of the host's slime i (the host's copy down to its last point
  // first) and the host confirms it.
  void guest_kills(Slime* hs, Slime* gs, int paid_before) {
    hs->hp = 1;
    ASSERT_TRUE(play_until([&] { return gs->alive() && gs->hp == 1; })) << "the guest takes the host's hit points";
    gs->hit_cd = 0.0;
    guest().field->strike(*gs, 2, Vec3(7, 0, 0), 1, false);
    ASSERT_TRUE(play_until([&] { return !hs->alive() && guest().paid == paid_before + 1; }))
        << "hits applied " << host().sync->stats.hits_applied;
  }
};

}  // namespace

TEST_F(FieldSync, AGuestsKillsFeedTheHostsGiantWhichBothThenFight) {
  for (Field* f : {&fa, &fb}) {
    Field* me = f;
    f->field->killed.connect([me](Vec3, int, int) { ++me->paid; });
  }
  join_both();
  const size_t i = strong_of(*fa.field);
  ASSERT_LT(i, fa.field->slimes.size());
  const Vec3 spot = fa.field->spots[i];
  // The guest stands by the strong slime; the host's player stands off, so the slime keeps near the
  // guest it chases.
  a.place(head_by(spot));
  b.place(head_by(spot));
  settle();
  if (HasFatalFailure()) return;
  host_side().place(spot + Vec3(0, 3, 18));
  guest_side().place(head_by(spot));
  ASSERT_TRUE(seen(host_side(), guest_side()));
  SlimeSpawner& hf = *host().field;
  SlimeSpawner& gf = *guest().field;
  Slime* hs = hf.slimes[i];
  Slime* gs = gf.slimes[i];
  int guest_giant_deaths = 0;
  gf.giant->died.connect([&](Slime*) { ++guest_giant_deaths; });

  for (int k = 0; k < SlimeSpawner::GIANT_AFTER; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(hf.giant->alive());
    if (!hs->alive()) back_in_its_time(hs);
    if (HasFatalFailure()) return;
    guest_kills(hs, gs, k);
    if (HasFatalFailure()) return;
    EXPECT_EQ(hf.high_kills, k + 1) << "the guest's kill counts toward the host's giant";
    EXPECT_EQ(gf.high_kills, 0) << "the guest keeps no count of its own while it mirrors";
  }
  EXPECT_EQ(host().paid, 0) << "the guest's kills are paid to the guest alone";
  EXPECT_TRUE(hf.giant->alive()) << "the tenth strong kill wakes the host's giant";
  ASSERT_TRUE(play_until([&] { return gf.giant->alive(); })) << "and the guest sees it";
  EXPECT_EQ(guest_giant_deaths, 0);

  // The guest fells the giant: the host's count starts again and the giant is down for both, once.
  guest_kills(hf.giant, gf.giant, SlimeSpawner::GIANT_AFTER);
  if (HasFatalFailure()) return;
  EXPECT_EQ(hf.high_kills, 0);
  for (int f = 0; f < 60; ++f) frame();
  EXPECT_FALSE(gf.giant->alive());
  EXPECT_EQ(guest_giant_deaths, 1);

  // Strong kills after it make no giant on the guest that the host's word then kills again.
  back_in_its_time(hs);
  if (HasFatalFailure()) return;
  guest_kills(hs, gs, SlimeSpawner::GIANT_AFTER + 1);
  if (HasFatalFailure()) return;
  for (int f = 0; f < 60; ++f) frame();
  EXPECT_EQ(hf.high_kills, 1);
  EXPECT_EQ(gf.high_kills, 0);
  EXPECT_FALSE(gf.giant->alive());
  EXPECT_EQ(guest_giant_deaths, 1);
  EXPECT_EQ(fa.sync->host(), fb.sync->host()) << "an honest fight never passes its host over";
}

TEST_F(FieldSync, MinisSplitBeforeAGuestCameShowOnItAsTheyAre) {
  capture();
  ASSERT_TRUE(join(a));
  // Alone in the room, the first player fells a slime that splits.
  size_t i = fa.field->slimes.size();
  for (size_t k = 0; k < fa.field->slimes.size(); ++k)
    if (fa.field->level_of[k] >= SlimeSpawner::SPLIT_FROM) {
      i = k;
      break;
    }
  ASSERT_LT(i, fa.field->slimes.size());
  const Vec3 spot = fa.field->spots[i];
  a.place(spot + Vec3(0, 3, 10));
  for (int f = 0; f < 30; ++f) frame();
  ASSERT_FALSE(fa.sync->mirroring());
  ASSERT_TRUE(fa.field->slimes[i]->take_hit(100000, Vec3(0)));
  std::vector<Slime*> split;
  for (Slime* m : fa.field->minis)
    if (m->alive()) split.push_back(m);
  ASSERT_EQ(split.size(), 2u);

  // The second comes later, near them.
  ASSERT_TRUE(join(b));
  ASSERT_TRUE(vt::test::run_until(*tree, [&] { return a.puppet_of(b.peer()) && b.puppet_of(a.peer()); }));
  b.place(head_by(spot));
  settle();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(fa.sync->is_host()) << "the first in the room hosts its foes";
  for (size_t m = 0; m < fa.field->minis.size(); ++m) {
    Slime* hm = fa.field->minis[m];
    if (!hm->alive()) continue;
    SCOPED_TRACE(m);
    Slime* gm = fb.field->minis[m];
    ASSERT_TRUE(play_until([&] { return gm->alive() && gm->hp == hm->hp; }));
    EXPECT_EQ(gm->level, hm->level);
    EXPECT_FLOAT_EQ(gm->st.size, hm->st.size) << "its real size";
    EXPECT_FLOAT_EQ(gm->radius(), hm->radius()) << "its real reach";
    EXPECT_EQ(gm->st.hp, hm->st.hp) << "its real bar";
    EXPECT_LE(gm->hp, gm->st.hp);
  }
}

namespace {

Json records_of(uint32_t key, const std::vector<std::array<float, 7>>& rs) {
  std::vector<uint8_t> b;
  for (auto& r : rs) {
    const size_t at = b.size();
    b.resize(at + 28);
    std::memcpy(b.data() + at, r.data(), 28);
  }
  return Json{{std::to_string(key), Json::binary(std::move(b))}};
}

std::array<float, 7> rec(size_t i, const Vec3& p, float hp, bool alive) {
  return {float(i), p.x, p.y, p.z, 0.0f, hp, alive ? 1.0f : 0.0f};
}

}  // namespace

// The giant comes back by kills, not by time: a host that holds it down is caught once the guest
// has seen ten strong field slimes die (each back in its time between) and the giant is still down
// in the words after. A kill with somebody by the giant's spot, who could have felled it the
// moment that kill woke it, starts the count again. The word that wakes it passes. The host's own
// side is not stepped while its word is made here: its puppet on the guest is put by hand.
TEST_F(FieldSync, AGiantHeldDownPastTheTenthStrongKillIsTheImpossible) {
  join_both();
  const size_t i = strong_of(*fa.field);
  ASSERT_LT(i, fa.field->slimes.size());
  const Vec3 giant_spot = fa.field->giant_spot;
  ASSERT_LT(glm::length(fa.field->spots[i] - giant_spot), 30.0f) << "a strong slime the guest kills by the giant's spot";
  a.place(head_by(giant_spot));
  b.place(head_by(giant_spot));
  settle();
  if (HasFatalFailure()) return;
  host_side().place(giant_spot + Vec3(0, 3, 30));
  ASSERT_TRUE(seen(guest_side(), host_side()));
  SlimeSpawner& gf = *guest().field;
  EnemyNet& sync = *guest().sync;
  ASSERT_FALSE(gf.giant->alive());
  double real = 1000.0;
  sync.real_seconds = [&] { return real; };
  const uint32_t key = sync.keys().at(0);
  const size_t giant = gf.slimes.size();
  Slime* gs = gf.slimes[i];
  auto word = [&](bool strong, bool woken) {
    sync.impossible = false;
    const Vec3 at = strong ? gf.spots[i] : gs->global_position();
    const char* why = sync.apply_state(
        records_of(key, {rec(i, at, float(gs->st.hp), strong), rec(giant, giant_spot, 200.0f, woken)}));
    return why ? std::string(why) : std::string();
  };
  RemoteMonke* host_there = guest_side().puppet_of(host_side().peer());
  ASSERT_NE(host_there, nullptr);
  const Vec3 off = host_there->head;
  auto host_at = [&](const Vec3& head) {
    host_there->head = head;
    host_there->hands = {head + Vec3(-0.25f, -0.3f, -0.3f), head + Vec3(0.25f, -0.3f, -0.3f)};
  };
  auto strong_kill = [&] {
    if (!gs->alive()) {
      real += FoeSpawner::RESPAWN;
      ASSERT_EQ(word(true, false), "");
    }
    guest_side().place(head_by(gs->global_position()));  // the guest's blow
    ASSERT_EQ(word(false, false), "");
    ASSERT_FALSE(gs->alive());
  };
  // Nine kills, then one with the host by the giant's spot: the count starts again.
  for (int k = 0; k < SlimeSpawner::GIANT_AFTER; ++k) {
    SCOPED_TRACE(k);
    if (k == SlimeSpawner::GIANT_AFTER - 1) host_at(head_by(giant_spot));
    strong_kill();
    if (HasFatalFailure()) return;
  }
  host_at(off);
  for (int n = 0; n < 2 * EnemyNet::LATE_STATES; ++n) ASSERT_EQ(word(false, false), "") << n;
  for (int k = 0; k < SlimeSpawner::GIANT_AFTER; ++k) {
    SCOPED_TRACE(k);
    strong_kill();
    if (HasFatalFailure()) return;
  }
  // The tenth strong kill is seen: every word after that still has the giant down is late.
  for (int n = 2; n < EnemyNet::LATE_STATES; ++n) ASSERT_EQ(word(false, false), "") << n;
  EXPECT_EQ(word(false, false), "a foe kept down past its time");
  EXPECT_TRUE(sync.impossible);
  EXPECT_FALSE(gf.giant->alive());
  EXPECT_EQ(word(false, true), "") << "the word that wakes it";
  EXPECT_TRUE(gf.giant->alive());
}

// A field slime comes back at its spot: a host's word that brings it back on its ground but
// further from its spot than it could have gone since is the impossible; at its spot it passes.
TEST_F(FieldSync, AFoeComesBackAtItsSpot) {
  join_both();
  const size_t i = strong_of(*fa.field);
  ASSERT_LT(i, fa.field->slimes.size());
  const Vec3 spot = fa.field->spots[i];
  a.place(head_by(spot));
  b.place(head_by(spot));
  settle();
  if (HasFatalFailure()) return;
  host_side().place(spot + Vec3(0, 3, 30));
  ASSERT_TRUE(seen(guest_side(), host_side()));
  SlimeSpawner& gf = *guest().field;
  EnemyNet& sync = *guest().sync;
  double real = 1000.0;
  sync.real_seconds = [&] { return real; };
  const uint32_t key = sync.keys().at(0);
  Slime* gs = gf.slimes[i];
  // A place on the field's ground some 45 m from the spot.
  Vec3 elsewhere = spot;
  for (const Vec3& d : {Vec3(45, 0, 0), Vec3(-45, 0, 0), Vec3(0, 0, 45), Vec3(0, 0, -45)})
    if (gf.holds_ground(spot + d)) elsewhere = spot + d;
  ASSERT_NE(elsewhere, spot);
  auto word = [&](const Vec3& at, bool alive) {
    sync.impossible = false;
    const char* why = sync.apply_state(records_of(key, {rec(i, at, float(gs->st.hp), alive)}));
    return why ? std::string(why) : std::string();
  };
  guest_side().place(head_by(gs->global_position()));  // the guest's blow
  ASSERT_EQ(word(gs->global_position(), false), "");
  ASSERT_FALSE(gs->alive());
  real += FoeSpawner::RESPAWN;
  EXPECT_EQ(word(elsewhere, true), "a foe back away from its spot");
  EXPECT_TRUE(sync.impossible);
  EXPECT_FALSE(gs->alive());
  EXPECT_EQ(word(spot + Vec3(0.5f, 0, 0), true), "");
  EXPECT_TRUE(gs->alive());
}
