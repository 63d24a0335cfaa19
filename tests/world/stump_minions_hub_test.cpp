// The stump's minions in the real main scene, offline and headless, with the real rig at the desk
// and the real physics: with their switch on the plots stand in the stump, switch on when the player
// walks in, the workers fill the minion chest, a hand at the chest empties it into the bag, and a
// mouse stroke of the whip at a producer piece collects it; with the switch off (as shipped) nothing
// of them exists. Every wait is counted in game steps.
#include <gtest/gtest.h>

#include <cmath>

#include "game/core/features.h"
#include "game/rules/inventory.h"
#include "game/rules/item_hooks.h"
#include "game/rules/stump.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "tests/program/hub_session.h"
#include "ui/menu/monke_ui.h"
#include "world/stump/stump_minion.h"
#include "world/stump/stump_site.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct MinionsHub : HubSession {
  StumpSite* site = nullptr;
  Inventory* bag = nullptr;
  void before_scene() override {
    ItemHooks::minions_on = [] { return true; };
  }
  void SetUp() override {
    HubSession::SetUp();
    if (HasFatalFailure()) return;
    site = dynamic_cast<StumpSite*>(main->stump_site);
    ASSERT_NE(site, nullptr);
    ASSERT_NE(main->interface_root(), nullptr);
    bag = main->interface_root()->inventory;
    ASSERT_NE(bag, nullptr);
  }
  void TearDown() override {
    HubSession::TearDown();
    ItemHooks::minions_on = nullptr;
  }
  Vec3 in_site(const Vec3& local) const { return site->global_transform().xform(local); }
  int64_t chest(const char* id) const { return jint(Stump::data()["minion_chest"], id); }
};

struct ShippedHub : HubSession {};

}  // namespace

TEST_F(MinionsHub, WalkInTheWorkersFillTheChestAHandEmptiesItAndTheWhipCollects) {
  ASSERT_NE(site->plot, nullptr);
  for (int i = 0; i < 600 && site->minions.size() < StumpMinion::ORDER.size(); ++i) steps(1);
  ASSERT_EQ(site->minions.size(), StumpMinion::ORDER.size()) << "the work train makes every worker";
  EXPECT_FALSE(site->minions_on()) << "off while the player is at the spawn";
  EXPECT_FALSE(site->plot->visible());

  // In through the hollow: the plot switches on within the once-a-second tick.
  const float floor = StumpSite::floor_height();
  p->teleport_inside(in_site(Vec3(1.2f, floor + 0.2f, -1.2f)));
  for (int i = 0; i < 180 && !site->minions_on(); ++i) steps(1);
  ASSERT_TRUE(site->minions_on()) << tail();
  EXPECT_TRUE(site->plot->visible());
  for (int i = 0; i < 60 * 25 && (chest("wood") == 0 || chest("slime_ball") == 0 || chest("banana") == 0); ++i) steps(1);
  EXPECT_GT(chest("wood"), 0);
  EXPECT_GT(chest("slime_ball"), 0);
  EXPECT_GT(chest("banana"), 0);

  // Standing at the chest, a hand reaches it and everything goes into the bag.
  const int64_t wood_before = bag->count("wood");
  const Vec3 box = site->minion_chest->global_position();
  const Vec3 centre = in_site(Vec3(0.0f, floor, 0.0f));
  stand_before(box, centre - box, 0.35f);
  look_at(box);
  int64_t took = 0;
  for (int i = 0; i < 120 && took == 0; ++i) {
    steps(1);
    took = bag->count("wood") - wood_before;
  }
  EXPECT_GT(took, 0) << "a hand at the chest took the wood";
  EXPECT_EQ(chest("wood"), 0);

  // A bush with a day's berries on a cell; the whip, drawn and swung at it, collects them.
  Stump::data()["pieces"].push_back(Json{{"kind", "bush_berry"}, {"x", 1}, {"z", -1}, {"rot", 0},
                                         {"born", Stump::now() - 86400.0}, {"last", Stump::now() - 86400.0},
                                         {"progress", 0.0}, {"stored", 0}, {"boost_until", 0.0}});
  ASSERT_EQ(bag->add("whip", 1), 1);
  auto* sword = dynamic_cast<MonkeSword*>(main->sword);
  ASSERT_NE(sword, nullptr);
  main->interface_root()->equip("whip");
  for (int i = 0; i < 120 && sword->holder != 1; ++i) steps(1);
  ASSERT_EQ(sword->holder, 1);
  EXPECT_EQ(sword->whip, "whip");
  // Where the tip passes halfway through a sweep, in the view's level frame.
  Vec3 mid(0.0f);
  int frame = 0;
  stroke([&] {
    if (++frame == 3) mid = yaw().inverse().xform(sword->tip() - p->global_position());
  });
  const Vec3 bush = in_site(Stump::cell_pos(1, -1) + Vec3(0.0f, floor + 0.25f, 0.0f));
  const int64_t oranges = bag->count("orange");
  int64_t berries = 0;
  for (int strokes = 0; strokes < 8 && berries == 0; ++strokes) {
    Vec3 at = bush - yaw().xform(mid);
    at.y = p->global_position().y;
    p->teleport(at);
    steps(2);
    stroke();
    berries = bag->count("orange") - oranges;
  }
  EXPECT_EQ(berries, 64) << "a day of berries, held up to the store's 64";
  EXPECT_GT(jnum(Stump::data()["pieces"].back(), "boost_until"), Stump::now()) << "the whip boosts the bush";

  // Out again: the plot switches off and notes the time.
  const double left_at = Stump::now();
  p->teleport_inside(main->spawn);
  for (int i = 0; i < 180 && site->minions_on(); ++i) steps(1);
  EXPECT_FALSE(site->minions_on());
  EXPECT_FALSE(site->plot->visible());
  EXPECT_GE(jnum(Stump::data(), "minion_seen"), left_at);
}

TEST_F(ShippedHub, WithTheSwitchOffTheStumpHasNoMinions) {
  auto* site = dynamic_cast<StumpSite*>(main->stump_site);
  ASSERT_NE(site, nullptr);
  EXPECT_FALSE(Features::MINIONS);
  EXPECT_EQ(site->plot, nullptr);
  EXPECT_EQ(site->find_child("MinionPlot", true), nullptr);
  EXPECT_EQ(site->minion_chest, nullptr);
  p->teleport_inside(site->global_transform().xform(Vec3(1.2f, StumpSite::floor_height() + 0.2f, -1.2f)));
  steps(120);
  EXPECT_EQ(site->plot, nullptr) << "walking in makes none";
  EXPECT_TRUE(site->minions.empty());
}
