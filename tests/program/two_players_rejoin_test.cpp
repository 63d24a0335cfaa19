// Entering a room again while standing on another player, end to end: two processes (this test and
// a copy of this program as the other player), each with the real main scene headless on the
// generated hub, in one room on the real relay at 127.0.0.1 with the real local backend. The first
// player leaves the room; the other walks onto the spot where he stands; the first enters the room
// again there and steps aside to a free spot round where he stood, as both games see it. The two
// talk through marker files; every wait is bounded in game time.
#include <gtest/gtest.h>

#include <cstdio>

#include "main_scene.h"
#include "player/join_drop.h"
#include "two_players.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* REJOIN_ROLE = "VT_TWO_REJOIN_ROLE";
// The puppet eases toward its states and the wire rounds them: seen from the other game the step
// aside may look this much shorter.
constexpr float SEEN_SLACK = 0.1f;

std::string point_text(const Vec3& v) { return strf("%.3f %.3f %.3f", v.x, v.y, v.z); }

Vec3 point_of(const std::string& text) {
  Vec3 v(0.0f);
  std::sscanf(text.c_str(), "%f %f %f", &v.x, &v.y, &v.z);
  return v;
}

}  // namespace

using TwoPlayersRejoinHelper = WatchingGame;
using TwoPlayersRejoin = WatchedGame;

// The one who was there first: run by the first player as a child process.
TEST_F(TwoPlayersRejoinHelper, SecondPlayer) {
  if (!stand_watching(REJOIN_ROLE)) GTEST_SKIP() << "run by TwoPlayersRejoin.EnteringAgainOnTheOtherStepsAsideAsBothSeeIt";
  if (HasFatalFailure()) return;
  Player& p = *game;
  // The first player is away: this one takes his place, head where his head was.
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "a_away"); }, 120.0));
  const Vec3 spot = point_of(marker_text(dir, "a_away"));
  p.hold_at(spot);
  p.play_until([] { return false; }, 1.0);
  mark(dir, "b_there", point_text(p.main->player->head_transform().origin));
  // Back in the room, the first player stands apart from this one as this game shows him.
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "a_back"); }, 120.0));
  const Vec3 me = p.main->player->head_transform().origin;
  float apart = 0.0f;
  p.play_until([&] {
    RemoteMonke* r = p.other();
    apart = r && r->head != Vec3(0.0f) ? distance_xz(r->head, me) : 0.0f;
    return apart >= JoinDrop::SPACING - SEEN_SLACK;
  }, 20.0);
  mark(dir, "b_seen", strf("%.3f", apart));
  leave_when_done(p, dir);
}

TEST_F(TwoPlayersRejoin, EnteringAgainOnTheOtherStepsAsideAsBothSeeIt) {
  open_watched("two-rejoin", "TwoPlayersRejoinHelper.SecondPlayer", REJOIN_ROLE);
  if (HasFatalFailure()) return;
  Player& a = *pair->a;
  const fs::path dir = pair->shared.path;
  MonkePlayer* me = a.main->player;
  ASSERT_NE(a.main->join_drop, nullptr);
  ASSERT_EQ(a.main->join_drop->state, JoinDrop::State::DONE);
  // Standing still beside the spawn, this player leaves the room (as the idle rule takes him out).
  a.play_until([] { return false; }, 1.0);
  const Vec3 stood = me->global_position();
  Net::main->leave_world();
  ASSERT_TRUE(a.play_until([] { return !Net::main->in_world(); }, 20.0));
  mark(dir, "a_away", point_text(me->head_transform().origin));
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_there"); }, 60.0)) << pair->child.out();
  const Vec3 other = point_of(marker_text(dir, "b_there"));
  ASSERT_LT(distance_xz(other, me->head_transform().origin), JoinDrop::TOO_CLOSE) << "the other stands on this player";
  // Back in the room where he stands: he steps aside once the other's first state is here.
  Net::main->join_public();
  const bool aside = a.play_until(
      [&] { return Net::main->in_world() && distance_xz(me->global_position(), other) >= JoinDrop::SPACING - 0.05f; },
      30.0);
  EXPECT_TRUE(aside) << "stood " << distance_xz(me->global_position(), other) << " m across from the other";
  EXPECT_LT(distance_xz(me->global_position(), stood), 2.0f * JoinDrop::SPACING) << "round where he stood";
  // He stays there: nothing puts him back on the other.
  a.play_until([] { return false; }, double(JoinDrop::AGAIN_WATCH) + 1.0);
  EXPECT_GE(distance_xz(me->global_position(), other), JoinDrop::SPACING - 0.05f);
  mark(dir, "a_back");
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_seen"); }, 60.0)) << pair->child.out();
  float seen = 0.0f;
  ASSERT_EQ(std::sscanf(marker_text(dir, "b_seen").c_str(), "%f", &seen), 1);
  EXPECT_GE(seen, JoinDrop::SPACING - SEEN_SLACK) << "as the other game sees him";
  EXPECT_EQ(pair->finish(), 0) << pair->child.out();
}
