// Two players and the hub's fruit, end to end: two processes (this test and a copy of this program
// as the second player), each with the real main scene headless and its baskets, in one room on the
// real relay at 127.0.0.1 with the real local backend. Both number the same basket fruit at the same
// places; a fruit one cuts or bursts goes for the other too; a fruit one lets lie is offered to the
// other, and once the other picks it, it is gone for the first and in the picker's bag. The two
// talk through marker files; every wait is bounded in game time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "engine/core/paths.h"
#include "game/rules/inventory.h"
#include "game/save/save_game.h"
#include "startup/steps.h"
#include "net/game_server.h"
#include "two_players.h"
#include "world/fruit/fruit.h"

using namespace vt;
using namespace vt::two_players;

namespace {

constexpr const char* FRUIT_ROLE = "VT_TWO_FRUIT_ROLE";

std::string layout(MainScene& m) {
  std::ostringstream o;
  for (Fruit* f : basket_fruit(m)) {
    const Vec3 p = f->body_position();
    o << strf("%s %.3f %.3f %.3f;", f->kind.c_str(), p.x, p.y, p.z);
  }
  return o.str();
}

// Where a player stands by the first basket: near enough that its cuts are within reach.
Vec3 by_basket(MainScene& m, float side) {
  auto fruits = basket_fruit(m);
  return fruits.front()->body_position() + Vec3(side, 1.2f, 0.8f);
}

void settle(Player& p, const std::string& me, const fs::path& dir) {
  ASSERT_TRUE(p.until([&] { return p.main->world_done && p.hub() && !basket_fruit(*p.main).empty(); }, 120.0));
  p.main->player->set_physics_process(false);
  p.hold_at(by_basket(*p.main, me == "a" ? 0.6f : -0.6f));
  mark(dir, me + "_fruit", layout(*p.main));
  ASSERT_TRUE(p.play_until([&] { return p.other() != nullptr; }, 120.0));
  // Sways a little, so the other's puppet of this player has moved plausibly and is trusted for reach.
  double t = 0.0;
  const Vec3 at = by_basket(*p.main, me == "a" ? 0.6f : -0.6f);
  p.play_until([] { return false; }, 2.5, [&] {
    t += 1.0 / 60.0;
    p.hold_at(at + Vec3(0.1f * float(std::sin(t * 3.0)), 0.0f, 0.0f));
  });
  mark(dir, me + "_ready");
}

// The second player: watches the first's cut and burst arrive, then picks the fruit it let lie.
void picker(Player& p, const fs::path& dir) {
  auto fruits = basket_fruit(*p.main);
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "a_cut"); }, 90.0));
  ASSERT_TRUE(p.play_until([&] { return fruits[0]->gone && fruits[1]->gone; }, 30.0));
  EXPECT_FALSE(fruits[2]->gone);
  mark(dir, "b_saw_cut");
  // The first player's fruit shows here as a ghost; a hand closing on it claims it.
  SharedDrops* drops = p.hub()->drops;
  const SharedDrops::Ghost* ghost = nullptr;
  ASSERT_TRUE(p.play_until([&] {
    for (const auto& g : drops->ghosts())
      if (!g.free() && g.k == "orange") ghost = &g;
    return ghost != nullptr;
  }, 60.0));
  Inventory* bag = Fruit::bag.get();
  ASSERT_NE(bag, nullptr);
  const int64_t before = bag->count("orange");
  MonkePlayer* rig = p.main->player;
  const Vec3 offset = rig->hand_transform(1).origin - rig->global_position();
  // Lets the fruit come to rest there, then walks over at a plausible pace, so the owner trusts
  // this player's reach, and closes the hand on it.
  p.play_until([] { return false; }, 1.5);
  const Vec3 from = rig->global_position();
  int k = 0;
  p.play_until([] { return false; }, 2.0, [&] {
    const float f = std::min(1.0f, float(++k) / 90.0f);
    p.hold_at(from + (ghost->at - offset - from) * f);
  });
  p.hold_at(ghost->at - offset);
  rig->grip[1] = true;
  ASSERT_TRUE(p.play_until([&] { return bag->count("orange") == before + 1; }, 30.0));
  rig->grip[1] = false;
  mark(dir, "b_picked");
}

// The first player: cuts one basket fruit, bursts another, then lets a fruit from its bag lie.
void dropper(Player& p, const fs::path& dir) {
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "b_ready"); }, 90.0));
  auto fruits = basket_fruit(*p.main);
  fruits[0]->slice(Vec3(1, 0, 0));
  fruits[1]->smash();
  mark(dir, "a_cut");
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "b_saw_cut"); }, 60.0));
  // What it lets lie came out of its bag.
  Inventory* bag = Fruit::bag.get();
  ASSERT_NE(bag, nullptr);
  bag->add("orange", 1);
  p.play_until([] { return false; }, 0.2);
  ASSERT_TRUE(bag->take("orange", 1));
  auto made = std::make_unique<Fruit>();
  made->kind = "orange";
  made->one_shot = true;
  made->player = p.main->player;
  made->set_position(p.main->player->hand_transform(1).origin);
  Fruit* f = p.main->add_child(std::move(made));
  p.play_until([] { return false; }, 0.1);
  // Held, then let go: it falls free and is offered to the room.
  ASSERT_TRUE(f->hold(1));
  ObjectRef<Fruit> ref(f);
  ASSERT_TRUE(p.play_until([&] { return f->_held < 0; }, 2.0));
  ASSERT_TRUE(p.play_until([&] { return marked(dir, "b_picked"); }, 90.0));
  ASSERT_TRUE(p.play_until([&] { return !ref.valid() || ref->gone; }, 30.0)) << "the picked fruit is gone here";
  mark(dir, "a_done");
}

}  // namespace

using TwoPlayersFruitHelper = SecondGame;
using TwoPlayersFruit = FirstGame;

TEST_F(TwoPlayersFruitHelper, SecondPlayer) {
  if (!open(FRUIT_ROLE)) GTEST_SKIP() << "run by TwoPlayersFruit.CutBurstAndPicked";
  Player& p = *game;
  settle(p, "b", dir);
  if (HasFatalFailure()) return;
  picker(p, dir);
  EXPECT_TRUE(leave_when_done(p, dir));
}

TEST_F(TwoPlayersFruit, CutBurstAndPicked) {
  ASSERT_TRUE(open("two-fruit", "TwoPlayersFruitHelper.SecondPlayer", FRUIT_ROLE));
  Player& a = *pair->a;
  const vt::testing::TempDir& shared = pair->shared;
  vt::testing::Child& child = pair->child;
  settle(a, "a", shared.path);
  ASSERT_FALSE(HasFatalFailure()) << child.out();
  // The same basket fruit, in the same order, at the same places.
  ASSERT_TRUE(a.play_until([&] { return marked(shared.path, "b_fruit"); }, 120.0)) << child.out();
  EXPECT_FALSE(marker_text(shared.path, "a_fruit").empty());
  EXPECT_EQ(marker_text(shared.path, "a_fruit"), marker_text(shared.path, "b_fruit"));
  dropper(a, shared.path);
  ASSERT_FALSE(HasFatalFailure()) << child.out();
  EXPECT_EQ(pair->finish(), 0) << child.out();
}
