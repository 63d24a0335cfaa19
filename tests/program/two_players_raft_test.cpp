// Another player's raft between two real games: this test and a copy of this program as the second
// player, each with the real main scene headless on the generated hub, in one room on the real relay
// at 127.0.0.1 with the real local backend. The second moors its raft off the dock and stands on it;
// the first sees the raft there, steps aboard its copy and is carried while the second sails it out
// to sea and stops; the copy comes to rest where the second's raft stopped; and a hull spot the
// second's raft takes a crack on is cracked on the first's copy too. The two talk through marker
// files; every wait is bounded in game time.
#include <gtest/gtest.h>

#include <cmath>

#include "two_players.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/raft/hull.h"
#include "world/raft/raft.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* RAFT_ROLE = "VT_TWO_RAFT_ROLE";
constexpr float MOOR_OUT = 12.0f;  // off the dock along the bow
constexpr int SPOT = 2;

Raft* own_raft(Player& p) { return dynamic_cast<Raft*>(p.main->raft); }
Raft* copy_of_other(Player& p) {
  MonkeNet* h = p.hub();
  if (!h || h->_rafts.empty()) return nullptr;
  return dynamic_cast<Raft*>(h->_rafts.begin()->second.node);
}
float flat(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }
std::string where(const Vec3& p) { return strf("%.4f %.4f %.4f", p.x, p.y, p.z); }
Vec3 read_where(const std::string& s) {
  Vec3 v(0.0f);
  std::sscanf(s.c_str(), "%f %f %f", &v.x, &v.y, &v.z);
  return v;
}

// The sail out runs where the first sandbar's skirt would lie across the raft's way: these games'
// sea holds no sandbars, so both rafts meet only open water.
void no_sandbars() { MainInstall::fill("island streamer", [](MainScene&) -> Node* { return nullptr; }); }

}  // namespace

// The sailor: run by the first player as a child process.
TEST(TwoPlayersRaftHelper, SecondPlayer) {
  if (env(RAFT_ROLE) != "b") GTEST_SKIP() << "run by TwoPlayersRaft.ARiderOnAnotherPlayersRaftIsCarriedAndItsHullIsShared";
  fs::path dir = env(SHARED);
  no_sandbars();
  Player p(dir, std::atoi(env(BACKEND).c_str()), std::atoi(env(RELAY).c_str()));
  ASSERT_TRUE(p.until([&] { return p.main->world_done && p.hub() && own_raft(p); }, 120.0));
  Raft* raft = own_raft(p);
  p.main->player->set_physics_process(false);
  raft->_show(true);
  raft->put_at(raft->global_position() + raft->fwd_dir() * MOOR_OUT, raft->_yaw);
  p.hold_at(raft->global_position() + Vec3(0.0f, 1.5f, 0.0f));
  ASSERT_TRUE(p.play_until([&] { return p.other() != nullptr && raft->aboard; }, 120.0));
  mark(dir, "b_moored", where(raft->global_position()));
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "a_aboard"); }, 300.0));
  // Out to sea at full throttle for six seconds of game time, then held still.
  raft->pull_starter();
  raft->tilt = Raft::TILT_MAX;
  p.play_until([] { return false; }, 6.0);
  EXPECT_TRUE(raft->aboard);
  EXPECT_GT(std::fabs(raft->speed), 3.0f) << "it sailed";
  raft->tilt = 0.0f;
  raft->held = true;
  p.play_until([] { return false; }, 1.0);
  EXPECT_EQ(raft->hull->strike(SPOT), HullDamage::HIT);
  p.play_until([] { return false; }, 0.5);
  mark(dir, "b_stopped", where(raft->global_position()));
  leave_when_done(p, dir, 300.0);
}

TEST(TwoPlayersRaft, ARiderOnAnotherPlayersRaftIsCarriedAndItsHullIsShared) {
  no_sandbars();
  GamePair pair("two-raft");
  ASSERT_TRUE(pair.start("TwoPlayersRaftHelper.SecondPlayer", RAFT_ROLE));
  Player& a = *pair.a;
  const fs::path dir = pair.shared.path;
  ASSERT_TRUE(pair.open());
  a.main->player->set_physics_process(false);
  a.hold_at(a.main->spawn + Vec3(0.0f, 1.6f, 0.0f));
  ASSERT_TRUE(a.play_until([&] { return marked(dir, "b_moored"); }, 300.0)) << pair.child.out();
  const Vec3 moored = read_where(marker_text(dir, "b_moored"));
  // The second's raft is seen where it lies.
  Raft* copy = nullptr;
  ASSERT_TRUE(a.play_until([&] {
    copy = copy_of_other(a);
    return copy && copy->shown() && flat(copy->global_position(), moored) < 0.05f;
  }, 60.0)) << pair.child.out();
  EXPECT_NE(copy, own_raft(a));
  ASSERT_NE(copy->role_sign, nullptr);
  EXPECT_TRUE(copy->role_sign->visible()) << "the owner's sign over the copy";
  // Aboard by a step of its own.
  a.hold_at(copy->global_position() + Vec3(0.0f, 1.5f, 0.0f));
  ASSERT_TRUE(a.play_until([&] { return copy->aboard; }, 10.0));
  EXPECT_FALSE(copy->role_sign->visible()) << "riding another's raft, its sign is not over the rider's head";
  const Vec3 boarded = a.main->player->global_position();
  mark(dir, "a_aboard");
  // Carried while it sails: always on the copy's deck, never dropped.
  int off = 0;
  const bool stopped = a.play_until([&] { return marked(dir, "b_stopped"); }, 300.0, [&] {
    if (!copy->over_deck(copy->global_transform(), a.main->player->global_position())) ++off;
  });
  ASSERT_TRUE(stopped) << pair.child.out();
  const Vec3 rest = read_where(marker_text(dir, "b_stopped"));
  ASSERT_TRUE(a.play_until([&] { return flat(copy->global_position(), rest) < 0.1f; }, 30.0))
      << "the copy rests where the raft stopped: " << flat(copy->global_position(), rest) << " m off";
  EXPECT_EQ(off, 0) << "frames the rider was not on the deck";
  EXPECT_TRUE(copy->aboard);
  EXPECT_GT(flat(a.main->player->global_position(), boarded), 10.0f) << "carried out to sea";
  EXPECT_LT(flat(a.main->player->global_position(), copy->global_position()), 1.0f);
  // The crack the second's raft took is on the copy.
  ASSERT_TRUE(a.play_until([&] { return copy->hull->depth[SPOT] == 1; }, 10.0));
  EXPECT_EQ(copy->hull->hp(), HullDamage::MAX_HP - HullDamage::HIT);
  EXPECT_TRUE(copy->hull->spots()[SPOT].crack->visible());
  EXPECT_EQ(pair.finish(), 0) << pair.child.out();
}
