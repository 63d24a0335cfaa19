// Building at the stump and its minion hooks, with their switches on (they are off in this build,
// and then every hook refuses): buying at the stall card, the cursor held on the floor's cells,
// placing the last piece of a kind moving the card's choice on, a placed chest opening the chest
// view by touch, and the minion chest and whip hooks moving goods into the bag. The real site, bag
// and physics world.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "game/rules/inventory.h"
#include "game/rules/item_hooks.h"
#include "game/rules/stump.h"
#include "../game/progress_fixture.h"
#include "player/monke_player.h"
#include "ui/cards/furnace_card.h"
#include "ui/cards/stall_card.h"
#include "ui/cards/ui_button.h"
#include "world/stump/stump_site.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class StumpBuild : public vt::testing::ProgressTest {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
  void SetUp() override {
    ProgressTest::SetUp();
    Stump::reset();
  }
  void TearDown() override {
    if (site) site->queue_free();
    if (rig) rig->queue_free();
    tree.step(DT);
    ItemHooks::stump_build_on = nullptr;
    ItemHooks::minions_on = nullptr;
    ProgressTest::TearDown();
  }
  void make_site() {
    rig = tree.root()->add_child(std::make_unique<MonkePlayer>());
    rig->set_physics_process(false);
    rig->set_process(false);
    rig->loco.hand_pos = {Vec3(1000.0f), Vec3(1000.0f)};
    site = StumpSite::add_to(tree.root(), Vec3(0.0f), rig, nullptr, &bag);
    site->clock = [] { return 2.0e9; };
    frames(2);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  SceneTree tree;
  PhysicsServer physics{&tree};
  Inventory bag;
  MonkePlayer* rig = nullptr;
  StumpSite* site = nullptr;
};

TEST_F(StumpBuild, SwitchedOffEveryHookRefusesAndNoStallIsMade) {
  make_site();
  EXPECT_EQ(site->stall_card, nullptr);
  Stump::data()["pending"]["chest"] = 1;
  site->set_build_mode(true, "chest");
  EXPECT_FALSE(site->build_mode);
  EXPECT_FALSE(site->build_place());
  EXPECT_TRUE(Stump::data()["pieces"].empty());
  bag.add("wood", 3);
  Stump::data()["minion_chest"]["banana"] = 4;
  EXPECT_EQ(site->open_minion_chest(), 0);
}

TEST_F(StumpBuild, BuyingAtTheStallAndPlacingTheLastPieceMovesTheChoiceOn) {
  ItemHooks::stump_build_on = [] { return true; };
  make_site();
  StallCard* card = site->stall_card;
  ASSERT_NE(card, nullptr);
  bag.purse = 100;
  frames(1);
  ASSERT_NE(card->button_labelled("Chest 20g"), nullptr);
  EXPECT_NE(card->button_labelled("Minion Slime 50g"), nullptr);
  card->button_labelled("Chest 20g")->click();
  EXPECT_EQ(bag.purse, 80);
  ASSERT_NE(card->button_labelled("Chest 20g  (1)"), nullptr) << "the bought piece is counted";
  EXPECT_TRUE(card->buy("bench"));
  EXPECT_FALSE(card->buy("minion_slime")) << "minion kinds stay locked";
  bag.purse = 5;
  EXPECT_FALSE(card->buy("chest")) << "a short purse buys nothing";
  EXPECT_EQ(bag.purse, 5);
  // Building on picks the first kind with pieces waiting.
  card->toggle_build();
  EXPECT_TRUE(site->build_mode);
  EXPECT_EQ(site->build_kind, "chest");
  EXPECT_EQ(card->page, "build");
  for (int i = 0; i < 4; ++i) site->move_cursor(1, 0);
  EXPECT_EQ(site->cursor_x, 2) << "the cursor stays on the last cell";
  card->button_labelled("Place")->click();
  ASSERT_EQ(Stump::data()["pieces"].size(), 1u);
  EXPECT_NE(site->piece_node(2, 0), nullptr);
  EXPECT_EQ(site->build_kind, "bench") << "the last chest placed, the choice moves on";
  // A hand at the placed chest opens the chest view.
  rig->set_global_position(site->piece_node(2, 0)->global_position() + Vec3(0, 0, 1.0f));
  rig->loco.hand_pos[1] = site->piece_node(2, 0)->global_position() + Vec3(0, 0.2f, 0.3f);
  frames(2);
  ASSERT_TRUE(site->furnace_card->is_visible_in_tree());
  EXPECT_NE(site->furnace_card->chest, nullptr);
  // Removing gives the piece back to the waiting ones.
  site->build_kind = "chest";
  EXPECT_TRUE(site->build_remove());
  EXPECT_TRUE(Stump::data()["pieces"].empty());
  EXPECT_EQ(jint(Stump::data()["pending"], "chest"), 1);
}

TEST_F(StumpBuild, TheStallHidesFromAHeadThreeMetresAwayAndRedrawsOnlyOnAChange) {
  ItemHooks::stump_build_on = [] { return true; };
  make_site();
  StallCard* card = site->stall_card;
  ASSERT_NE(card, nullptr);
  // Shared with the slot, which the card still calls after this body ends.
  auto head = std::make_shared<Vec3>(card->global_position() + Vec3(0, 0, 3.0f));
  card->site.head = [head]() -> std::optional<Vec3> { return *head; };
  frames(2);
  EXPECT_FALSE(card->is_visible_in_tree());
  *head = card->global_position() + Vec3(0, 0, 1.0f);
  frames(2);
  EXPECT_TRUE(card->is_visible_in_tree());
  const int drawn = card->refreshes();
  frames(30);
  EXPECT_EQ(card->refreshes(), drawn) << "nothing changed, nothing redrawn";
  bag.purse += 7;
  frames(1);
  EXPECT_EQ(card->refreshes(), drawn + 1);
}

TEST_F(StumpBuild, WithMinionsOnTheChestAndTheWhipFillTheBag) {
  ItemHooks::stump_build_on = [] { return true; };
  ItemHooks::minions_on = [] { return true; };
  make_site();
  Stump::data()["minion_chest"]["banana"] = 4;
  EXPECT_EQ(site->open_minion_chest(), 4);
  EXPECT_EQ(bag.count("banana"), 4);
  // A producer that has stood a day holds its goods until whipped.
  Stump::data()["pieces"].push_back(Json{{"kind", "bush_berry"}, {"x", 0}, {"z", 0}, {"rot", 0}, {"born", 2.0e9 - 86400.0},
                                          {"last", 2.0e9 - 86400.0}, {"progress", 0.0}, {"stored", 5}, {"boost_until", 0.0}});
  site->rebuild();
  bag.add("whip", 1);
  const Vec3 at = site->global_transform().xform(Stump::cell_pos(0, 0) + Vec3(0, site->floor_y() + 0.3f, 0));
  EXPECT_GT(site->whip_at(at), 0);
  EXPECT_GT(bag.count("orange"), 0);
}

}  // namespace
}  // namespace vt
