// Two players fight the hub's slimes together, end to end: two processes (this test and a copy of
// this program as the second player), each with the real main scene headless and its slime field,
// in one room on the real relay at 127.0.0.1 with the real local backend. Both see the same slimes
// in the same places; the mirror's hits land once on the foe host's copy, the host's own hits show
// on the mirror; a kill by the mirror's player is paid once, to it; the slime comes back for both.
// Then the giant: the mirror's strong kill is the host's tenth and wakes the host's giant, which
// both see and the mirror fells, paid once, while the count is the host's alone.
// The two talk through marker files; every wait is bounded in game time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "engine/core/paths.h"
#include "enemies/combat.h"
#include "enemies/slime_spawner.h"
#include "game/rules/player_health.h"
#include "game/save/save_game.h"
#include "net/foes/enemy_net.h"
#include "net/game_server.h"
#include "two_players.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* FOES_ROLE = "VT_TWO_FOES_ROLE";

SlimeSpawner* field_of(Player& p) {
  Combat* c = Combat::of(p.main);
  return c ? c->spawner : nullptr;
}
EnemyNet* sync_of(Player& p) { return dynamic_cast<EnemyNet*>(p.main->get_node("EnemyNet")); }

// The field as one line: per field slime its spot and level (fixed at build).
std::string layout(SlimeSpawner& f) {
  std::ostringstream o;
  for (size_t i = 0; i < f.spots.size(); ++i) o << strf("%.3f %.3f %.3f %d;", f.spots[i].x, f.spots[i].y, f.spots[i].z, f.level_of[i]);
  return o.str();
}

// The target: the first field slime of the low zone, and where each role stands by it: the mirror
// within reach of it, the host far enough off that the field respawns it.
size_t target_of(SlimeSpawner& f) {
  for (size_t i = 0; i < f.slimes.size(); ++i)
    if (f.zone_of[i] == 0) return i;
  return 0;
}
Vec3 mirror_stand(SlimeSpawner& f) { return f.spots[target_of(f)] + Vec3(0.0f, 0.9f, 1.2f); }
Vec3 host_stand(SlimeSpawner& f) { return f.spots[target_of(f)] + Vec3(7.0f, 3.0f, 0.0f); }

// Brings a player to play: world up, field built, the other present and both agreeing on the host.
void settle(Player& p, const std::string& me, const fs::path& dir) {
  ASSERT_TRUE(p.until([&] { return p.main->world_done && p.hub() && field_of(p) && sync_of(p); }, 120.0));
  p.main->player->set_physics_process(false);
  PlayerHealth::god = true;  // slimes touch the players here; nobody is to die of it
  p.hold_at(field_of(p)->spots[target_of(*field_of(p))] + Vec3(3.0f, 3.0f, 3.0f));
  mark(dir, me + "_field", layout(*field_of(p)));
  ASSERT_TRUE(p.play_until([&] { return p.other() != nullptr; }, 120.0));
  EnemyNet* s = sync_of(p);
  // The harness steps each game as fast as it can, several times real time and each at its own
  // pace, so an honest host's states come faster than a real second's budget holds (and the
  // refused ones go uncounted as its time): the sync's rate windows count this game's time here,
  // as in the tests that run both sides in one tree.
  s->real_seconds = nullptr;
  ASSERT_TRUE(p.play_until([&] { return !s->capable.empty() && (s->is_host() || s->mirroring()); }, 60.0));
  mark(dir, me + (s->is_host() ? "_host" : "_mirror"));
}

// The giant's fight. The first slime of the high zone counts toward the giant, and the giant wakes
// at that zone's first spot, where it stands.
size_t strong_of(SlimeSpawner& f) {
  for (size_t i = 0; i < f.slimes.size(); ++i)
    if (f.zone_of[i] == SlimeSpawner::GIANT_ZONE) return i;
  return 0;
}
Vec3 strong_stand(SlimeSpawner& f) { return f.spots[strong_of(f)] + Vec3(0.0f, 0.9f, 1.2f); }

// The mirror stands by a foe and sways until the host says it trusts the reach; then, once its copy
// shows the host's last hit point, strikes it down and waits for the host's word that it killed.
void mirror_fells(Player& p, const fs::path& dir, Slime* s, const Vec3& stand, const std::string& trusted, int& kills) {
  const int before = kills;
  double t = 0.0;
  ASSERT_TRUE(p.play_until([&] { return marked(dir, trusted) && s->alive() && s->hp == 1; }, 120.0, [&] {
    t += 1.0 / 60.0;
    p.hold_at(stand + Vec3(0.1f * float(std::sin(t * 3.0)), 0.0f, 0.0f));
  })) << trusted << " " << s->alive() << " " << s->hp;
  SlimeSpawner& f = *field_of(p);
  ASSERT_TRUE(p.play_until([&] { return kills > before; }, 30.0, [&] {
    if (s->alive() && s->hit_cd <= 0.0) f.strike(*s, 2, Vec3(9.0f, 0, 0), 1, false);
  }));
}

// The mirror's part of the giant's fight: the tenth strong kill, its own, wakes the host's giant,
// which it sees and fells; its own count never moves.
void mirror_giant(Player& p, const fs::path& dir) {
  SlimeSpawner& f = *field_of(p);
  const int own_count = f.high_kills;
  int kills = 0;
  f.killed.connect([&](Vec3, int, int) { ++kills; });
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "host_giant_ready"); }, 60.0));
  mirror_fells(p, dir, f.slimes[strong_of(f)], strong_stand(f), "host_trusts_strong", kills);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(p.play_until([&] { return f.giant->alive(); }, 30.0)) << "the host's giant shows here";
  EXPECT_EQ(f.high_kills, own_count);
  mark(dir, "mirror_sees_giant");
  mirror_fells(p, dir, f.giant, f.giant_spot + Vec3(0.0f, 0.9f, 1.2f), "host_giant_weak", kills);
  if (::testing::Test::HasFatalFailure()) return;
  p.play_until([] { return false; }, 1.0);
  EXPECT_FALSE(f.giant->alive());
  mark(dir, "mirror_giant", strf("%d %d", kills, f.high_kills - own_count));
}

// The host's part: its count stands one short of the giant; the mirror's strong kill wakes it, the
// mirror's hits fell it, and the count starts again; nothing is paid here.
void host_giant(Player& p, const fs::path& dir) {
  SlimeSpawner& f = *field_of(p);
  Slime* s = f.slimes[strong_of(f)];
  int kills = 0;
  f.killed.connect([&](Vec3, int, int) { ++kills; });
  f.high_kills = SlimeSpawner::GIANT_AFTER - 1;  // as a save that had nine strong kills holds it
  ASSERT_TRUE(s->alive());
  s->hp = 1;
  mark(dir, "host_giant_ready");
  auto trust = [&](Slime* at) {
    return p.play_until([&] {
      if (at->alive()) at->hp = 1;  // down to its last point, where the mirror strikes
      const RemoteMonke* m = p.other();
      return m && m->could_reach(at->foe_position(), EnemyNet::HIT_TRUST);
    }, 120.0);
  };
  ASSERT_TRUE(trust(s));
  mark(dir, "host_trusts_strong");
  ASSERT_TRUE(p.play_until([&] { return f.giant->alive(); }, 60.0)) << "count " << f.high_kills;
  EXPECT_EQ(f.high_kills, SlimeSpawner::GIANT_AFTER);
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "mirror_sees_giant"); }, 60.0));
  ASSERT_TRUE(trust(f.giant));
  mark(dir, "host_giant_weak");
  ASSERT_TRUE(p.play_until([&] { return !f.giant->alive(); }, 60.0));
  EXPECT_EQ(f.high_kills, 0) << "the giant's death starts the count again";
  EXPECT_EQ(kills, 0) << "the mirror's kills are paid to the mirror";
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "mirror_giant"); }, 60.0));
  mark(dir, "host_giant_done");
}

// The mirror's part: strikes the target once, then kills it, and says what it dealt and was paid.
void fight(Player& p, const fs::path& dir) {
  SlimeSpawner& f = *field_of(p);
  Slime* s = f.slimes[target_of(f)];
  int kills = 0;
  f.killed.connect([&](Vec3, int, int) { ++kills; });
  p.hold_at(mirror_stand(f));
  // The host's hit points arrive with its state; the target stands by (it was not hit yet).
  ASSERT_TRUE(p.play_until([&] { return s->alive() && s->hp == s->st.hp && marked(dir, "host_ready"); }, 60.0));
  // Sways a little, so the host's puppet of this player moves plausibly, until the host says it
  // trusts that puppet's reach to the target (a loaded machine may take a while to tell it).
  double t = 0.0;
  ASSERT_TRUE(p.play_until([&] { return t >= 2.0 && marked(dir, "host_trusts"); }, 90.0, [&] {
    t += 1.0 / 60.0;
    p.hold_at(mirror_stand(f) + Vec3(0.1f * float(std::sin(t * 3.0)), 0.0f, 0.0f));
  }));
  s->hit_cd = 0.0;
  const int before = s->hp;
  f.strike(*s, 2, Vec3(7.0f, 0, 0), 1, false);
  mark(dir, "mirror_hit", strf("%d %d", before, before - s->hp));
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "host_saw_hit"); }, 30.0));
  // Strike until it dies here, one strike per hit pause.
  ASSERT_TRUE(p.play_until([&] { return !s->alive(); }, 30.0, [&] {
    if (s->alive() && s->hit_cd <= 0.0) f.strike(*s, 2, Vec3(9.0f, 0, 0), 1, false);
  }));
  p.play_until([] { return false; }, 1.0);
  mark(dir, "mirror_killed", strf("%d", kills));
  // The host respawns it (25 s with its player away); the mirror shows it again.
  ASSERT_TRUE(p.play_until([&] { return s->alive(); }, 60.0));
  mark(dir, "mirror_back", strf("%d", kills));
  mirror_giant(p, dir);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "host_giant_done") && marked(dir, "done"); }, 120.0));
}

// The host's part: sees the mirror's hit land once on its copy, pays nothing for the kill, and
// respawns the slime.
void host_watch(Player& p, const fs::path& dir) {
  SlimeSpawner& f = *field_of(p);
  Slime* s = f.slimes[target_of(f)];
  int kills = 0;
  f.killed.connect([&](Vec3, int, int) { ++kills; });
  p.hold_at(host_stand(f));
  mark(dir, "host_ready");
  ASSERT_TRUE(p.play_until([&] {
    const RemoteMonke* m = p.other();
    return m && m->could_reach(s->foe_position(), EnemyNet::HIT_TRUST);
  }, 90.0));
  mark(dir, "host_trusts");
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "mirror_hit"); }, 90.0));
  int before = 0, dealt = 0;
  ASSERT_EQ(std::sscanf(marker_text(dir, "mirror_hit").c_str(), "%d %d", &before, &dealt), 2);
  ASSERT_GT(dealt, 0);
  ASSERT_TRUE(p.play_until([&] { return s->hp == before - dealt; }, 30.0)) << s->hp << " " << before << " " << dealt;
  p.play_until([] { return false; }, 1.0);
  EXPECT_EQ(s->hp, before - dealt) << "the hit landed once";
  EXPECT_EQ(sync_of(p)->stats.hits_applied, 1u);
  mark(dir, "host_saw_hit");
  ASSERT_TRUE(p.play_until([&] { return !s->alive(); }, 60.0));
  EXPECT_EQ(kills, 0) << "a forwarded kill is paid to the hitter, not here";
  ASSERT_TRUE(p.play_until([&] { return s->alive(); }, SlimeSpawner::RESPAWN + 20.0));
  EXPECT_EQ(kills, 0);
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "mirror_back"); }, 60.0));
  host_giant(p, dir);
  if (::testing::Test::HasFatalFailure()) return;
  mark(dir, "host_done");
}

}  // namespace

// The second player: run by the first as a child process.
using TwoPlayersFoesHelper = SecondGame;
using TwoPlayersFoes = FirstGame;

TEST_F(TwoPlayersFoesHelper, SecondPlayer) {
  if (!open(FOES_ROLE)) GTEST_SKIP() << "run by TwoPlayersFoes.OneFight";
  Player& p = *game;
  settle(p, "b", dir);
  if (HasFatalFailure()) return;
  if (sync_of(p)->is_host())
    host_watch(p, dir);
  else
    fight(p, dir);
  EXPECT_TRUE(leave_when_done(p, dir));
}

TEST_F(TwoPlayersFoes, OneFight) {
  ASSERT_TRUE(open("two-foes", "TwoPlayersFoesHelper.SecondPlayer", FOES_ROLE));
  // The relay runs in the first player's tree, beside its main scene.
  Player& a = *pair->a;
  const vt::testing::TempDir& shared = pair->shared;
  vt::testing::Child& child = pair->child;
  settle(a, "a", shared.path);
  ASSERT_FALSE(HasFatalFailure()) << child.out();

  // The same field on both: same spots, same levels, from the same seed.
  ASSERT_TRUE(a.play_until([&] { return marked(shared.path, "b_field"); }, 120.0)) << child.out();
  EXPECT_EQ(marker_text(shared.path, "a_field"), marker_text(shared.path, "b_field"));
  // One host, one mirror.
  ASSERT_TRUE(a.play_until([&] { return marked(shared.path, "b_host") || marked(shared.path, "b_mirror"); }, 60.0))
      << child.out();
  EXPECT_NE(marked(shared.path, "a_host"), marked(shared.path, "b_host"));
  // And the same slimes where they stand now: the mirror's copies follow the host's.
  SlimeSpawner& f = *field_of(a);
  EnemyNet* s = sync_of(a);
  if (s->mirroring()) {
    for (HitTarget* t : EnemyNet::foes_of(f)) EXPECT_TRUE(static_cast<Slime*>(t)->net_mirror);
  }

  if (s->is_host())
    host_watch(a, shared.path);
  else
    fight(a, shared.path);
  ASSERT_FALSE(HasFatalFailure()) << child.out();
  if (!s->is_host()) {
    ASSERT_TRUE(a.play_until([&] { return marked(shared.path, "host_done"); }, 90.0)) << child.out();
  } else {
    ASSERT_TRUE(a.play_until([&] { return marked(shared.path, "mirror_back"); }, 90.0)) << child.out();
  }
  // The kill was paid once, to the mirror's player.
  EXPECT_EQ(marker_text(shared.path, "mirror_killed"), "1");
  EXPECT_EQ(marker_text(shared.path, "mirror_back"), "1");
  // The giant's fight was one fight: the strong slime and the giant paid once each to the mirror,
  // whose own count never moved.
  ASSERT_TRUE(a.play_until([&] { return marked(shared.path, "mirror_giant"); }, 120.0)) << child.out();
  EXPECT_EQ(marker_text(shared.path, "mirror_giant"), "2 0");
  EXPECT_EQ(pair->finish(), 0) << child.out();
}
