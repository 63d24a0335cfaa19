// The land-foe sync between two players on the real relay at 127.0.0.1: the foe host is the lower
// peer, the mirror follows its slimes, a hit by either lands once on the host's copy, a kill is
// paid once to the hitter, a respawn shows for both; and a lying third peer whose foe messages are
// refused, one line a second, moving, killing and paying nothing. Everything waits in game frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "../replication/hub_env.h"
#include "enemies/hit_fx.h"
#include "enemies/slime.h"
#include "net/foes/enemy_net.h"
#include "net/replication/remote_monke.h"
#include "tests/support/liar.h"

using namespace vt;
using vt::test::Hubs;
using vt::test::WithLiar;
using vt::test::Side;

namespace {

constexpr double FRAME = 1.0 / 60.0;
constexpr double BACK_AFTER = 3.0;

// A small field of its own: three slimes at fixed spots in a fixed order, respawning while it does
// not mirror. Every peer builds the same list.
class TestField : public FoeSpawner {
 public:
  TestField() : FoeSpawner("TestField") {}
  std::string class_name() const override { return "TestField"; }
  std::vector<HitTarget*> targets() override { return {slimes.begin(), slimes.end()}; }
  // Like the hub field, its slimes run as mirrors (looks and contact only) while it mirrors.
  void set_net_mirror(bool on) override {
    FoeSpawner::set_net_mirror(on);
    for (Slime* s : slimes) s->net_mirror = on;
  }
  void build() {
    for (int i = 0; i < 3; ++i) {
      auto s = std::make_unique<Slime>("Slime" + std::to_string(i));
      s->player = rig;
      s->ground_at = [](const Vec3& p) { return 2.0f; };
      Slime* raw = add_child(std::move(s));
      raw->setup(Vec3(2.0f * float(i), 2.0f, -3.0f), 3, 100 + i);
      raw->died.connect(this, [this](Slime* d) {
        death_burst(d->center(), DROPLETS, 1.0f);
        dead_t[d] = 0.0;
        // As the hub field: a mirror's own copy dying pays nothing until the host confirms it.
        if (!d->net_mirror && (pay_kill(*d, "slime", d->st.xp, d->level, false) > 0 || !quiet_kill)) ++paid;
      });
      slimes.push_back(raw);
    }
  }
  void confirmed_kill(HitTarget& t) override {
    if (pay_kill(t, "slime", static_cast<Slime&>(t).st.xp, static_cast<Slime&>(t).level, false) > 0) ++paid;
  }
  // Its slimes keep within 25 m of the field's middle and stay down BACK_AFTER seconds.
  bool holds_ground(const Vec3& p) const override { return glm::length(p - Vec3(2.0f, 2.0f, -3.0f)) <= 25.0f; }
  double least_down(const HitTarget&) const override { return BACK_AFTER; }
  std::optional<Comeback> comeback(const HitTarget& t) const override {
    return Comeback{static_cast<const Slime&>(t).home, BACK_AFTER};
  }
  void respawn_step(double dt) override {
    if (net_mirror()) return;
    for (Slime* s : slimes) {
      if (s->alive()) continue;
      if ((dead_t[s] += dt) >= BACK_AFTER) s->revive(s->home);
    }
  }
  std::vector<Slime*> slimes;
  std::map<Slime*, double> dead_t;
  int paid = 0;
};

struct Foes {
  Node* scope = nullptr;
  TestField* field = nullptr;
  EnemyNet* sync = nullptr;
};

class FoeSync : public Hubs {
 protected:
  Foes fa, fb;

  Foes foes_for(Side& s, const std::string& who) {
    Foes f;
    f.scope = tree->root()->add_child(std::make_unique<Node>("Foes_" + who));
    auto field = std::make_unique<TestField>();
    MonkePlayer* p = s.player;
    field->rig.body = [p] { return p->global_position(); };
    field->rig.hand = [p](int h) -> std::optional<Vec3> { return p->hand_transform(h).origin; };
    f.field = f.scope->add_child(std::move(field));
    f.field->build();
    auto sync = std::make_unique<EnemyNet>();
    sync->mnet = s.hub;
    sync->net = s.net;
    sync->scope = f.scope;
    sync->real_seconds = nullptr;  // the rate windows count game time here
    f.sync = f.scope->add_child(std::move(sync));
    return f;
  }

  void SetUp() override {
    Hubs::SetUp();
    fa = foes_for(a, "alice");
    fb = foes_for(b, "bob");
    join_both();
    a.place(Vec3(0, 3, 0));
    b.place(Vec3(1, 3, 0));
  }


  Foes& host() { return a.peer() < b.peer() ? fa : fb; }
  Foes& mirror() { return a.peer() < b.peer() ? fb : fa; }
  Side& mirror_side() { return a.peer() < b.peer() ? b : a; }

  // Both see each other capable and the mirror holds the host's slimes where the host has them.
  void settle() {
    ASSERT_TRUE(play_until([&] { return fa.sync->capable.count(b.peer()) && fb.sync->capable.count(a.peer()); }));
    ASSERT_TRUE(play_until([&] { return mirror().sync->mirroring() && host().sync->stats.states_sent > 3; }));
    ASSERT_TRUE(play_until([&] { return seen(a, b) && seen(b, a); }));
  }
};

// The greeting as two players meet (the log's lines kept by the fixture): both foe syncs up before the join,
// or the second one coming up just after it (the first's word to it then went unheard).
class FoeGreeting : public FoeSync, public ::testing::WithParamInterface<double> {
 protected:
  void SetUp() override {
    Hubs::SetUp();
    fa = foes_for(a, "alice");
  }
  int dropped_words() const {
    int n = 0;
    for (const auto& l : lines) n += l.find("too soon after the last \"pv\"") != std::string::npos;
    return n;
  }
  void meet(double second_after) {
    if (second_after < 0.0) fb = foes_for(b, "bob");
    join_both();
    a.place(Vec3(0, 3, 0));
    b.place(Vec3(1, 3, 0));
    if (second_after >= 0.0) {
      play(second_after);
      fb = foes_for(b, "bob");
    }
  }
};

}  // namespace

TEST_P(FoeGreeting, MeetingPlayersLearnEachOthersFoeSyncAndDropNoWord) {
  meet(GetParam());
  ASSERT_TRUE(play_until([&] { return fa.sync->capable.count(b.peer()) && fb.sync->capable.count(a.peer()); }));
  play(2.0);
  EXPECT_EQ(dropped_words(), 0) << "a greeting repeated within the gap is dropped and logged";
}

// The second foe sync: up before the join (-1), a moment after it, well after it.
INSTANTIATE_TEST_SUITE_P(SecondSyncAfter, FoeGreeting, ::testing::Values(-1.0, 0.1, 2.0));

namespace {

}  // namespace

TEST_F(FoeSync, BothSeeTheSameSlimesAndAHitByEitherLandsOnceOnTheHost) {
  settle();
  EXPECT_TRUE(host().sync->is_host());
  EXPECT_FALSE(mirror().sync->is_host());
  EXPECT_EQ(host().sync->host(), mirror().sync->host());
  // The host's slimes hop about; the mirror's copies follow within a pull.
  ASSERT_TRUE(play_until([&] {
    for (int i = 0; i < 3; ++i)
      if (glm::length(host().field->slimes[size_t(i)]->global_position() - mirror().field->slimes[size_t(i)]->global_position()) > 0.3f)
        return false;
    return true;
  }));
  for (Slime* s : mirror().field->slimes) EXPECT_TRUE(s->net_mirror);

  // The mirror's player strikes slime 1: its own copy shows it, the host applies it once.
  Slime* hs = host().field->slimes[1];
  Slime* ms = mirror().field->slimes[1];
  const int before = hs->hp;
  ms->hit_cd = 0.0;
  mirror().field->strike(*ms, 2, Vec3(7, 0, 0), 1, false);
  const int dealt = before - ms->hp;
  ASSERT_GT(dealt, 0);
  ASSERT_TRUE(play_until([&] { return host().sync->stats.hits_applied == 1; }));
  EXPECT_EQ(hs->hp, before - dealt);
  play(0.5);
  EXPECT_EQ(host().sync->stats.hits_applied, 1u);
  EXPECT_EQ(hs->hp, before - dealt);

  // The host strikes slime 2: the mirror takes the host's hit points.
  Slime* h2 = host().field->slimes[2];
  h2->hit_cd = 0.0;
  host().field->strike(*h2, 2, Vec3(7, 0, 0), 1, false);
  ASSERT_TRUE(play_until([&] { return mirror().field->slimes[2]->hp == h2->hp; }));
  EXPECT_EQ(mirror().sync->stats.hits_sent, 1u);
}

TEST_F(FoeSync, AKillIsPaidOnceToTheHitterAndTheRespawnShowsForBoth) {
  settle();
  Slime* hs = host().field->slimes[0];
  Slime* ms = mirror().field->slimes[0];
  int mirror_kills = 0, host_kills = 0;
  mirror().field->killed.connect([&](Vec3, int, int) { ++mirror_kills; });
  host().field->killed.connect([&](Vec3, int, int) { ++host_kills; });
  // The host's slime is down to its last point; the mirror learns it from the host's state.
  hs->hp = 1;
  ASSERT_TRUE(play_until([&] { return ms->hp == 1; }));
  ms->hit_cd = 0.0;
  EXPECT_TRUE(mirror().field->strike(*ms, 2, Vec3(7, 0, 0), 1, false));
  EXPECT_EQ(mirror_kills, 0) << "the mirror's own copy dying is only a guess: the host confirms";
  ASSERT_TRUE(play_until([&] { return !hs->alive() && mirror_kills == 1; }));
  EXPECT_EQ(host_kills, 0);
  // The host's death was quiet, and the host's report of it kills nothing twice on the mirror.
  play(1.0);
  EXPECT_EQ(mirror_kills, 1);
  EXPECT_EQ(host_kills, 0);
  EXPECT_FALSE(ms->alive());
  // Only the host respawns; the mirror follows.
  ASSERT_TRUE(play_until([&] { return hs->alive(); }, BACK_AFTER + 5.0));
  ASSERT_TRUE(play_until([&] { return ms->alive(); }));
  EXPECT_LT(glm::length(ms->global_position() - hs->global_position()), EnemyNet::SNAP);
  EXPECT_EQ(ms->hp, hs->hp);

  // The copies disagree, as they do between two states: a hit that kills the host's slime while the
  // mirror's copy still stands is paid; one that fells only the mirror's copy is not.
  Slime* hs2 = host().field->slimes[1];
  Slime* ms2 = mirror().field->slimes[1];
  ASSERT_TRUE(play_until([&] { return ms2->alive() && ms2->hp == hs2->hp; }));
  hs2->hp = 1;
  ms2->hp = 500;
  ms2->hit_cd = 0.0;
  EXPECT_FALSE(mirror().field->strike(*ms2, 2, Vec3(7, 0, 0), 1, false));
  ASSERT_TRUE(play_until([&] { return !hs2->alive() && mirror_kills == 2; }));
  Slime* hs3 = host().field->slimes[2];
  Slime* ms3 = mirror().field->slimes[2];
  ASSERT_TRUE(play_until([&] { return ms3->alive() && ms3->hp == hs3->hp; }));
  hs3->hp = 500;
  ms3->hp = 1;
  ms3->hit_cd = 0.0;
  EXPECT_TRUE(mirror().field->strike(*ms3, 2, Vec3(7, 0, 0), 1, false));
  play(1.5);
  EXPECT_TRUE(hs3->alive());
  EXPECT_EQ(mirror_kills, 2);
  EXPECT_EQ(host_kills, 0);
}

TEST_F(FoeSync, TheStateHoldsTheNearestLivingFoesFirst) {
  settle();
  // From far away nothing is within reach.
  EXPECT_TRUE(host().sync->pack_near(Vec3(500, 0, 0)).empty());
  Json s = host().sync->pack_near(Vec3(4, 2, -3));
  ASSERT_EQ(s.size(), 1u);
  const auto& bytes = s.begin().value().get_binary();
  ASSERT_EQ(bytes.size(), size_t(3 * EnemyNet::RECORD * 4));
  // The nearest first: slime 2 stands at (4, 2, -3).
  float first;
  std::memcpy(&first, bytes.data(), 4);
  EXPECT_EQ(first, 2.0f);
  // A dead foe comes after the living ones however near it is.
  host().field->slimes[2]->hit_cd = 0.0;
  FoeSpawner::quiet_kill = true;
  host().field->slimes[2]->take_hit(1000, Vec3(0));
  FoeSpawner::quiet_kill = false;
  s = host().sync->pack_near(Vec3(4, 2, -3));
  std::memcpy(&first, s.begin().value().get_binary().data(), 4);
  EXPECT_EQ(first, 1.0f);
}

// Records a host could send wrong: each refused, and nothing of the mirror's copies moves or dies.
TEST_F(FoeSync, BadStateRecordsAreRefusedAndNothingMoves) {
  settle();
  Foes& m = mirror();
  const std::string key = std::to_string(m.sync->keys().at(0));
  auto records = [](std::vector<std::array<float, 7>> rs) {
    std::vector<uint8_t> b;
    for (auto& r : rs) {
      const size_t at = b.size();
      b.resize(at + 28);
      std::memcpy(b.data() + at, r.data(), 28);
    }
    return Json::binary(std::move(b));
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Json s;
  };
  const Case cases[] = {
      {"not a dictionary", Json::array({1, 2})},
      {"an unknown key", Json{{"12345", records({{0, 0, 2, 0, 0, 5, 1}})}}},
      {"a key that is no number", Json{{"abc", records({{0, 0, 2, 0, 0, 5, 1}})}}},
      {"floats as a list", Json{{key, Json::array({0, 0, 2, 0, 0, 5, 1})}}},
      {"a cut record", Json{{key, Json::binary(std::vector<uint8_t>(27, 0))}}},
      {"an index past the list", Json{{key, records({{7, 0, 2, 0, 0, 5, 1}})}}},
      {"a fractional index", Json{{key, records({{0.5f, 0, 2, 0, 0, 5, 1}})}}},
      {"a position not finite", Json{{key, records({{0, nan, 2, 0, 0, 5, 1}})}}},
      {"y far off", Json{{key, records({{0, 0, 2e6f, 0, 0, 5, 1}})}}},
      {"z far off", Json{{key, records({{0, 0, 2, -2e6f, 0, 5, 1}})}}},
      {"a yaw not finite", Json{{key, records({{0, 0, 2, 0, inf, 5, 1}})}}},
      {"alive neither 0 nor 1", Json{{key, records({{0, 0, 2, 0, 0, 5, 0.5f}})}}},
  };
  // The host's own states stop while the lies are tried: its side is not stepped.
  for (const Case& c : cases) {
    std::vector<Vec3> at;
    for (Slime* sl : m.field->slimes) at.push_back(sl->global_position());
    EXPECT_NE(m.sync->apply_state(c.s), nullptr) << c.what;
    for (size_t i = 0; i < at.size(); ++i) {
      EXPECT_EQ(m.field->slimes[i]->global_position(), at[i]) << c.what;
      EXPECT_TRUE(m.field->slimes[i]->alive()) << c.what;
    }
  }
  // A sound record of 0 hit points for a live foe leaves it alive with 1.
  EXPECT_EQ(m.sync->apply_state(Json{{key, records({{0, 0, 2, -3, 0, 0, 1}})}}), nullptr);
  EXPECT_EQ(m.field->slimes[0]->hp, 1);
}

namespace {

class HostileFoes : public WithLiar<FoeSync> {
 protected:
  void SetUp() override {
    FoeSync::SetUp();
    settle();
    liar_joins(players_room());
    ASSERT_TRUE(play_until([&] { return a.puppet_of(liar_peer) && b.puppet_of(liar_peer); }));
  }
  Side& host_side() { return a.peer() < b.peer() ? a : b; }
  std::vector<int> hps() {
    std::vector<int> out;
    for (Slime* s : host().field->slimes) out.push_back(s->alive() ? s->hp : -1);
    return out;
  }
};

}  // namespace

TEST_F(HostileFoes, LiesAboutFoesAreRefusedAndMoveKillAndPayNothing) {
  const int to = host_side().peer();
  const uint32_t key = host().sync->keys().at(0);
  const Vec3 near = host().field->slimes[0]->global_position() + Vec3(0, 1.2f, 0.5f);
  stay(near, 1.0);  // standing by, long enough to be trusted for reach
  say(Json{{"t", "pv"}, {"v", 3}}, to);
  play(0.2);
  const std::vector<int> start = hps();
  int host_kills = 0;
  host().field->killed.connect([&](Vec3, int, int) { ++host_kills; });
  const uint64_t dropped0 = host_side().hub->stats.dropped;

  // Wrong types, non-finite numbers, unknown spawners and foes, no damage: each refused.
  const Json lies[] = {
      Json{{"t", "eh"}, {"s", "x"}, {"i", 0}, {"d", 3}, {"k", {0, 0, 0}}},
      Json{{"t", "eh"}, {"s", key}, {"i", 0.5}, {"d", 3}, {"k", {0, 0, 0}}},
      Json{{"t", "eh"}, {"s", key}, {"i", 0}, {"d", "3"}, {"k", {0, 0, 0}}},
      Json{{"t", "eh"}, {"s", key}, {"i", 0}, {"d", 2.5}, {"k", {0, 0, 0}}},
      Json{{"t", "eh"}, {"s", key + 1}, {"i", 0}, {"d", 3}, {"k", {0, 0, 0}}},
      Json{{"t", "eh"}, {"s", key}, {"i", 99}, {"d", 3}, {"k", {0, 0, 0}}},
      Json{{"t", "eh"}, {"s", key}, {"i", -1}, {"d", 3}, {"k", {0, 0, 0}}},
      Json{{"t", "eh"}, {"s", key}, {"i", 0}, {"d", 0}, {"k", {0, 0, 0}}},
      Json{{"t", "eh"}, {"s", key}, {"i", 0}, {"d", -5}, {"k", {0, 0, 0}}},
      Json{{"t", "eh"}, {"s", key}, {"i", 0}, {"d", std::nan("")}, {"k", {0, 0, 0}}},
      Json{{"t", "eh"}, {"s", key}, {"i", Json::array()}, {"d", 3}, {"k", {0, 0, 0}}},
      Json{{"t", "pv"}, {"v", "three"}},
  };
  for (const Json& m : lies) {
    say(m, to);
    play(0.05);
  }
  // Knocks with no vector in them move nobody.
  for (const Json& v : {Json("far"), Json::array({1, 2}), Json::array({"a", 0, 0})}) {
    host_side().player->velocity = Vec3(0.0f);
    say(Json{{"t", "hit"}, {"v", v}}, to);
    play(0.4);
    EXPECT_EQ(host_side().player->velocity, Vec3(0.0f));
  }
  play(0.3);
  EXPECT_EQ(hps(), start);
  EXPECT_GT(host_side().hub->stats.dropped, dropped0);

  // A state from anybody but the host: refused, nothing moves.
  Foes& m = mirror();
  const Vec3 was = m.field->slimes[0]->global_position();
  say(Json{{"t", "en"}, {"s", {{std::to_string(key), Json::binary(std::vector<uint8_t>(28, 0))}}}}, mirror_side().peer());
  play(0.3);
  EXPECT_LT(glm::length(m.field->slimes[0]->global_position() - was), 0.5f);
  // A kill "confirmed" by anybody but the host, or of a foe nobody there hit: nothing is paid.
  int mirror_kills = 0;
  m.field->killed.connect([&](Vec3, int, int) { ++mirror_kills; });
  say(Json{{"t", "ek"}, {"s", key}, {"i", 0}}, mirror_side().peer());
  say(Json{{"t", "ek"}, {"s", "x"}, {"i", 0}}, mirror_side().peer());
  play(0.3);
  EXPECT_EQ(mirror_kills, 0);
  EXPECT_EQ(m.sync->stats.kills_confirmed, 0u);

  // Too big a hit is taken as the largest honest one; a huge knock-back as 20 m/s.
  Slime* target = host().field->slimes[0];
  target->hp = 200;
  say(Json{{"t", "eh"}, {"s", key}, {"i", 0}, {"d", 900}, {"k", {50.0, 0.0, 0.0}}}, to);
  ASSERT_TRUE(play_until([&] { return host().sync->stats.hits_applied == 1; }, 3.0));
  EXPECT_EQ(target->hp, std::max(0, 200 - EnemyNet::max_damage()));
  EXPECT_LT(EnemyNet::max_damage(), 500);
  EXPECT_GE(EnemyNet::max_damage(), 2 * 10);
  EXPECT_EQ(host_kills, 0) << "a forwarded hit never pays on the host";

  // A flood: at most 20 taken in one second.
  target->hp = 100000;
  const uint64_t applied = host().sync->stats.hits_applied;
  for (int i = 0; i < 40; ++i) say(Json{{"t", "eh"}, {"s", key}, {"i", 0}, {"d", 1}, {"k", {0, 0, 0}}}, to);
  play(0.5);
  EXPECT_LE(host().sync->stats.hits_applied - applied, uint64_t(EnemyNet::HITS_PER_SEC));

  // From out of reach: 5 m from every tracked point.
  stay(target->global_position() + Vec3(0, 0, 6.0f), 1.2);
  const uint64_t before = host().sync->stats.hits_applied;
  const int hp = target->hp;
  say(Json{{"t", "eh"}, {"s", key}, {"i", 0}, {"d", 1}, {"k", {0, 0, 0}}}, to);
  play(0.5);
  EXPECT_EQ(host().sync->stats.hits_applied, before);
  EXPECT_EQ(target->hp, hp);
}

TEST_F(HostileFoes, TheHitBudgetCountsRealMillisecondsNotGameTime) {
  const uint32_t key = host().sync->keys().at(0);
  Slime* target = host().field->slimes[0];
  target->hp = 100000;
  double real = 1000.0;
  host().sync->real_seconds = [&] { return real; };
  RemoteMonke* liar_there = host_side().puppet_of(liar_peer);
  ASSERT_NE(liar_there, nullptr);
  const Json hit{{"t", "eh"}, {"s", key}, {"i", 0}, {"d", 1}, {"k", {0, 0, 0}}};
  // Each burst stands the liar by the slime first, so only the budget can refuse it.
  auto burst = [&](int n) {
    stay(target->global_position() + Vec3(0, 1.2f, 0.5f), 1.0);  // long enough to be trusted for reach
    int taken = 0;
    for (int i = 0; i < n; ++i) {
      const char* why = host().sync->apply_hit(liar_peer, *liar_there, hit);
      if (!why) ++taken;
      else EXPECT_STREQ(why, "too many foe hits");
    }
    return taken;
  };
  struct Step {
    double real_later;  // real seconds that pass before the burst
    int sent, taken;
    const char* what;
  } steps[] = {
      {0.0, 21, 20, "a second's budget, the 21st refused"},
      {0.0, 1, 0, "two seconds of game time in a stalled game are no real second"},
      {1.0, 1, 0, "exactly 1000 ms later the window still holds"},
      {0.0015, 21, 20, "a millisecond more: a new window"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    real += st.real_later;
    if (st.real_later == 0.0 && st.sent == 1) play(2.0);  // game time runs on, real time stands
    EXPECT_EQ(burst(st.sent), st.taken);
  }
}

namespace {

// Records of one foe of the first spawner, as a state's "s" field.
Json records_of(uint32_t key, const std::vector<std::array<float, 7>>& rs) {
  std::vector<uint8_t> b;
  for (auto& r : rs) {
    const size_t at = b.size();
    b.resize(at + 28);
    std::memcpy(b.data() + at, r.data(), 28);
  }
  return Json{{std::to_string(key), Json::binary(std::move(b))}};
}

std::array<float, 7> rec(int i, const Vec3& p, float hp, bool alive) { return {float(i), p.x, p.y, p.z, 0.0f, hp, alive ? 1.0f : 0.0f}; }

}  // namespace

// What an honest host could never send, each tried on the mirror in turn: refused as impossible,
// and nothing of the mirror's copies moves, dies or comes back.
TEST_F(FoeSync, ImpossibleStatesAreRefusedAndChangeNothing) {
  settle();
  // Both players stand well away from the slimes, so nobody could strike one there.
  a.place(Vec3(0, 3, 22));
  b.place(Vec3(1, 3, 22));
  ASSERT_TRUE(play_until([&] { return seen(a, b) && seen(b, a); }));
  Foes& m = mirror();
  const uint32_t key = m.sync->keys().at(0);
  Slime* s0 = m.field->slimes[0];
  const Vec3 at = s0->global_position();
  const Vec3 head = mirror_side().player->head_transform().origin;
  auto refused = [&](const Json& st, const char* what) {
    m.sync->impossible = false;
    const char* why = m.sync->apply_state(st);
    EXPECT_NE(why, nullptr) << what;
    EXPECT_TRUE(m.sync->impossible) << what;
    EXPECT_TRUE(s0->alive()) << what;
    EXPECT_LT(glm::length(s0->global_position() - at), 0.01f) << what;
  };
  // Every foe dead at once, far from anybody who could have struck it.
  refused(records_of(key, {rec(0, at, 0, false), rec(1, at + Vec3(2, 0, 0), 0, false), rec(2, at + Vec3(4, 0, 0), 0, false)}),
          "every foe dead");
  // On the mirror player's head, off the field's ground.
  refused(records_of(key, {rec(0, head + Vec3(0, 0, 30), 5, true)}), "on a head off its ground");
  // Within its ground, but further in one state than its kind and a blow can carry it.
  refused(records_of(key, {rec(0, at + Vec3(0, 0, 20), 5, true), rec(0, at + Vec3(0, 0, -20), 5, true)}), "too fast");
  // A sound state still passes.
  m.sync->impossible = false;
  EXPECT_EQ(m.sync->apply_state(records_of(key, {rec(0, at + Vec3(0.5f, 0, 0), 5, true)})), nullptr);
  EXPECT_FALSE(m.sync->impossible);
}

// Killed by the mirror's own blow, a foe the host reports dead is dead; back a moment later it is
// not, and once its time down has passed it comes back.
TEST_F(FoeSync, AFoeComesBackOnlyAfterItsTime) {
  settle();
  Foes& m = mirror();
  const uint32_t key = m.sync->keys().at(0);
  Slime* s0 = m.field->slimes[0];
  const Vec3 at = s0->global_position();
  s0->hp = 1;
  s0->hit_cd = 0.0;
  m.field->strike(*s0, 2, Vec3(7, 0, 0), 1, false);
  ASSERT_FALSE(s0->alive());
  EXPECT_EQ(m.sync->apply_state(records_of(key, {rec(0, at, 0, false)})), nullptr);
  m.sync->impossible = false;
  EXPECT_NE(m.sync->apply_state(records_of(key, {rec(0, at, 30, true)})), nullptr);
  EXPECT_TRUE(m.sync->impossible);
  EXPECT_FALSE(s0->alive());
  // Its time down passes on the mirror's clock (the host side is not stepped meanwhile).
  for (int i = 0; i < int(BACK_AFTER / FRAME) + 2; ++i) {
    mirror_side().hub->physics_process(FRAME);
    m.sync->physics_process(FRAME);
  }
  m.sync->impossible = false;
  EXPECT_EQ(m.sync->apply_state(records_of(key, {rec(0, at, 30, true)})), nullptr);
  EXPECT_TRUE(s0->alive());
}

// The host leaves the room: the other player hosts on its next steps, and its foes respawn on
// their own again.
TEST_F(FoeSync, AHostThatLeavesHandsOver) {
  settle();
  Side& stays = mirror_side();
  Foes& heir = mirror();
  (&stays == &a ? b : a).net->leave_world();
  ASSERT_TRUE(play_until([&] { return heir.sync->is_host() && !heir.sync->mirroring(); }));
  EXPECT_EQ(heir.sync->host(), stays.peer());
  Slime* s = heir.field->slimes[0];
  for (Slime* sl : heir.field->slimes) EXPECT_FALSE(sl->net_mirror);
  s->hp = 1;
  s->hit_cd = 0.0;
  heir.field->strike(*s, 2, Vec3(7, 0, 0), 1, false);
  ASSERT_FALSE(s->alive());
  EXPECT_TRUE(play_until([&] { return s->alive(); }, BACK_AFTER + 5.0));
}

// While the mirror's player was away beyond the host's reach, whatever befell a foe is taken as the
// host says: it died with nobody near, or stands elsewhere on its ground.
TEST_F(FoeSync, WhatBefellAFoeOutOfSightIsTakenAsTheHostSays) {
  settle();
  Foes& m = mirror();
  const uint32_t key = m.sync->keys().at(0);
  Slime* s0 = m.field->slimes[0];
  Slime* s1 = m.field->slimes[1];
  const Vec3 at0 = s0->global_position(), at1 = s1->global_position();
  Side& away = mirror_side();
  away.place(Vec3(0, 3, 90));
  (&away == &a ? b : a).place(Vec3(1, 3, 90));
  play(1.0);  // states come without its foes
  m.sync->impossible = false;
  EXPECT_EQ(m.sync->apply_state(records_of(key, {rec(0, at0, 0, false), rec(1, at1 + Vec3(0, 0, 20), 5, true)})), nullptr);
  EXPECT_FALSE(m.sync->impossible);
  EXPECT_FALSE(s0->alive());
  EXPECT_LT(glm::length(s1->global_position() - (at1 + Vec3(0, 0, 20))), 0.01f);
}

namespace {

// A liar that came into the room before both players: the room's rule makes it the foe host first.
class LiarFirst : public WithLiar<FoeSync> {
 protected:
  void SetUp() override {
    Hubs::SetUp();
    fa = foes_for(a, "alice");
    fb = foes_for(b, "bob");
    // Before the players: the tree runs the relay, nobody's hub steps yet.
    ASSERT_TRUE(liar.join(server->local_port(), "P:HUBS", [&](const std::function<bool()>& p) {
      return vt::test::run_until(*tree, [&] { return liar.poll(), p(); });
    }));
    liar_peer = liar.peer;
    join_both();
    // Away from the slimes, so that nobody could strike one where they stand.
    a.place(Vec3(0, 3, 22));
    b.place(Vec3(1, 3, 22));
    ASSERT_TRUE(play_until([&] { return a.puppet_of(liar_peer) && b.puppet_of(liar_peer); }));
    ASSERT_TRUE(play_until([&] { return seen(a, b) && seen(b, a); }));
  }
  // The honest player the rule names once the liar is passed over.
  Foes& next() { return a.peer() < b.peer() ? fa : fb; }
  Foes& other() { return a.peer() < b.peer() ? fb : fa; }
  std::vector<bool> alive(Foes& f) {
    std::vector<bool> out;
    for (Slime* s : f.field->slimes) out.push_back(s->alive());
    return out;
  }
};

}  // namespace

// The liar came first and so hosts; its word to one player alone changes nobody's host, a lower
// protocol is refused, and after a while of sound states its forged one (every foe dead, with
// nobody near to strike them) is refused with one line by each,
// after which both follow the same next player, whose slimes the other sees.
TEST_F(LiarFirst, AHostThatSendsTheImpossibleHostsNoMore) {
  ASSERT_LT(liar_peer, std::min(a.peer(), b.peer()));
  EXPECT_EQ(fa.sync->host(), liar_peer);
  EXPECT_EQ(fb.sync->host(), liar_peer);
  say(Json{{"t", "pv"}, {"v", 3}}, a.peer());
  say(Json{{"t", "pv"}, {"v", 2}}, b.peer());
  play(0.3);
  EXPECT_EQ(fa.sync->host(), fb.sync->host()) << "a word to one player makes no host";
  EXPECT_EQ(fb.sync->capable.count(liar_peer), 0u);
  EXPECT_TRUE(logged("foe protocol older than the room's"));
  const uint32_t key = fa.sync->keys().at(0);
  // It plays host for a while, as an honest one would: the slimes where each player sees them.
  auto as_they_are = [&](Foes& f) {
    std::vector<std::array<float, 7>> rs;
    for (int i = 0; i < 3; ++i) rs.push_back(rec(i, f.field->slimes[size_t(i)]->global_position(), float(f.field->slimes[size_t(i)]->hp), true));
    return records_of(key, rs);
  };
  for (int i = 0; i < 5; ++i) {
    say(Json{{"t", "en"}, {"s", as_they_are(fa)}}, a.peer());
    say(Json{{"t", "en"}, {"s", as_they_are(fb)}}, b.peer());
    play(0.1);
  }
  EXPECT_EQ(fa.sync->host(), liar_peer);
  EXPECT_EQ(fb.sync->host(), liar_peer);
  const Vec3 at = fa.field->slimes[0]->global_position();
  const Json dead = records_of(key, {rec(0, at, 0, false), rec(1, at + Vec3(2, 0, 0), 0, false), rec(2, at + Vec3(4, 0, 0), 0, false)});
  for (int i = 0; i < 5; ++i) {
    say(Json{{"t", "en"}, {"s", dead}}, a.peer());
    say(Json{{"t", "en"}, {"s", dead}}, b.peer());
    play(0.1);
  }
  ASSERT_TRUE(play_until([&] { return fa.sync->host() != liar_peer && fb.sync->host() != liar_peer; }, 2.0));
  EXPECT_EQ(alive(fa), std::vector<bool>(3, true));
  EXPECT_EQ(alive(fb), std::vector<bool>(3, true));
  size_t said = 0;
  for (const auto& l : lines) said += l.find("sent an impossible foe state") != std::string::npos ? 1 : 0;
  EXPECT_EQ(said, 2u) << "one line from each player";
  EXPECT_EQ(fa.sync->host(), fb.sync->host());
  EXPECT_EQ(fa.sync->host(), std::min(a.peer(), b.peer()));
  ASSERT_TRUE(play_until([&] { return other().sync->mirroring() && next().sync->stats.states_sent > 3; }));
  EXPECT_FALSE(next().sync->mirroring());
  // The next host's slimes are what the other sees.
  ASSERT_TRUE(play_until([&] {
    for (int i = 0; i < 3; ++i)
      if (glm::length(next().field->slimes[size_t(i)]->global_position() - other().field->slimes[size_t(i)]->global_position()) > 0.3f)
        return false;
    return true;
  }));
}

// The liar came first and says nothing: after a while neither player waits for it and both follow
// the same next player; when it speaks again (soundly) both follow it again, the one that had taken
// over too; and when it leaves, the next one hosts again.
TEST_F(LiarFirst, ASilentHostIsPassedOverAndALeavingOneHandsOver) {
  EXPECT_EQ(fa.sync->host(), liar_peer);
  ASSERT_TRUE(play_until([&] { return fa.sync->host() != liar_peer && fb.sync->host() != liar_peer; }, RoomHost::SILENT + 5.0));
  EXPECT_EQ(fa.sync->host(), fb.sync->host());
  ASSERT_TRUE(play_until([&] { return other().sync->mirroring() && next().sync->stats.states_sent > 3; }));
  const int host = next().sync->host();
  const uint32_t key = fa.sync->keys().at(0);
  const Json here = records_of(key, {rec(0, fa.field->slimes[0]->global_position(), float(fa.field->slimes[0]->hp), true)});
  say(Json{{"t", "en"}, {"s", here}}, a.peer());
  say(Json{{"t", "en"}, {"s", here}}, b.peer());
  ASSERT_TRUE(play_until([&] { return fa.sync->host() == liar_peer && fb.sync->host() == liar_peer; }, 2.0));
  EXPECT_TRUE(play_until([&] { return fa.sync->mirroring() && fb.sync->mirroring(); }, 2.0));
  liar.host.disconnect(liar.server, false);
  ASSERT_TRUE(play_until([&] { return !a.puppet_of(liar_peer) && !b.puppet_of(liar_peer); }));
  play(0.5);
  EXPECT_EQ(fa.sync->host(), host);
  EXPECT_EQ(fb.sync->host(), host);
  EXPECT_TRUE(other().sync->mirroring());
}

namespace {

// The liar hosts first, and tells one player, new to the room, that a slime is dead: believed,
// as the host's first word on it. It says so again and again (or, once said, leaves the slime out
// of its word): while it stands by the slime's spot (the spot waits for its player to step away)
// and while the other player stands there (who could fell it the moment it came back), that holds;
// once nobody is near and its time down is past, the liar hosts no more for that player, with one
// line, and the slime comes back there by the next host's word.
class LiarHoldsDown : public LiarFirst, public ::testing::WithParamInterface<bool> {
 protected:
  // `seconds` of the liar's word, ten a second: to alice the slime held down and the others as she
  // has them, to bob all as he has them; its player standing at `at`. Stops early once `done`.
  bool host_for(double seconds, const Vec3& at, bool leave_out, const std::function<bool()>& done = [] { return false; }) {
    const uint32_t key = fa.sync->keys().at(0);
    for (int i = 0; i < int(seconds * 10.0 + 0.5); ++i) {
      std::vector<std::array<float, 7>> to_a, to_b;
      for (int k = 0; k < 3; ++k) {
        Slime* sa = fa.field->slimes[size_t(k)];
        Slime* sb = fb.field->slimes[size_t(k)];
        if (k != 0) to_a.push_back(rec(k, sa->global_position(), float(sa->hp), true));
        else if (!leave_out || i == 0) to_a.push_back(rec(k, sa->global_position(), 0.0f, false));
        to_b.push_back(rec(k, sb->global_position(), float(sb->hp), sb->alive()));
      }
      if (fa.sync->host() == liar_peer) say(Json{{"t", "en"}, {"s", records_of(key, to_a)}}, a.peer());
      say(Json{{"t", "en"}, {"s", records_of(key, to_b)}}, b.peer());
      for (int f = 0; f < 6; ++f) {
        if (f % 3 == 0) stand(at);
        frame();
      }
      if (done()) return true;
    }
    return done();
  }
  size_t said() const {
    size_t n = 0;
    for (const auto& l : lines) n += l.find("sent an impossible foe state (a foe kept down past its time)") != std::string::npos;
    return n;
  }
};

}  // namespace

TEST_P(LiarHoldsDown, AFoeHeldDownPastItsTimeEndsTheHosting) {
  const bool leave_out = GetParam();
  Slime* s0 = fa.field->slimes[0];
  const Vec3 spot = s0->home;
  const Vec3 far = spot + Vec3(0, 1, 40);  // from the spot: beyond any strike; from alice: within the word
  ASSERT_EQ(fa.sync->host(), liar_peer);
  ASSERT_TRUE(s0->alive());
  // Its player by the spot, well past the slime's time down.
  host_for(3.0 * BACK_AFTER, spot + Vec3(0, 1.2f, 2.0f), leave_out);
  EXPECT_FALSE(s0->alive()) << "the host's first word on a foe is taken";
  EXPECT_EQ(fa.sync->host(), liar_peer);
  // Bob by the spot, the liar away.
  b.place(spot + Vec3(1, 1.2f, 3));
  ASSERT_TRUE(play_until([&] { return seen(a, b); }));
  host_for(3.0 * BACK_AFTER, far, leave_out);
  EXPECT_EQ(fa.sync->host(), liar_peer) << "bob could have felled it as it came back";
  EXPECT_EQ(said(), 0u);
  // Nobody near: past its time (counted afresh once bob has gone), and the late words on top.
  b.place(Vec3(1, 3, 22));
  ASSERT_TRUE(play_until([&] { return seen(a, b); }));
  const double bound = BACK_AFTER + EnemyNet::DUE_SLACK + EnemyNet::LATE_STATES / EnemyNet::RATE;
  EXPECT_TRUE(host_for(2.0 * bound, far, leave_out, [&] { return fa.sync->host() != liar_peer; }));
  EXPECT_EQ(said(), 1u) << "one line";
  EXPECT_NE(fa.sync->host(), liar_peer);
  EXPECT_EQ(fb.sync->host(), liar_peer) << "bob heard nothing impossible";
  // Alice's slime comes back: by her own field once she hosts, or by the next host's word.
  EXPECT_TRUE(play_until([&] { return s0->alive(); }, RoomHost::SILENT + BACK_AFTER + 5.0));
}

// The liar says the slime is dead in every word, or says it once and leaves it out after.
INSTANTIATE_TEST_SUITE_P(SaysOrLeavesOut, LiarHoldsDown, ::testing::Values(false, true));
