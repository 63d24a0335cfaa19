/*
 * Walks the tutorial's steps through the static TutorialQuests calls and checks what each pays. An
 * accepted report needs a TutorialQuests node with a bag, adds gold to that bag and moves the step
 * on; the step is kept as a QuestState flag, which tests also set directly to start elsewhere.
 */
#include "game/rules/tutorial_quests.h"

#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "game/rules/fish_counter.h"
#include "game/rules/inventory.h"
#include "progress_fixture.h"

using namespace vt;
using vt::testing::ProgressTest;

namespace {

// Stands in for the real counter. The test hands over no pointer, only a node named Fishing in the
// tree.
class Fishing : public Node3D, public FishCounter {
 public:
  int64_t caught = 0;
  int64_t fish_caught() const override { return caught; }
};

}  // namespace

using TutorialQuestsTest = ProgressTest;

TEST_F(TutorialQuestsTest, StepsPayInOrder) {
  Inventory bag;
  SceneTree tree;
  auto* tq = tree.root()->create_child<TutorialQuests>();
  tq->inventory = &bag;
  EXPECT_EQ(TutorialQuests::line(), "Pick up a fruit and eat it.");
  // The chest comes later in the order, so reporting it now is refused and pays nothing.
  EXPECT_FALSE(TutorialQuests::report("chest"));
  EXPECT_EQ(bag.purse, 0);
  EXPECT_TRUE(TutorialQuests::report("eat"));
  EXPECT_EQ(bag.purse, 15);
  EXPECT_EQ(PlayerXp::total, 5);
  EXPECT_EQ(TutorialQuests::step(), 1);
  EXPECT_EQ(QuestState::stage("tutorial"), 1);
  for (const char* e : {"slime", "bow", "chest", "fish"}) EXPECT_TRUE(TutorialQuests::report(e)) << e;
  EXPECT_TRUE(TutorialQuests::finished());
  EXPECT_EQ(TutorialQuests::line(), "");
  EXPECT_FALSE(TutorialQuests::report("eat"));
  EXPECT_EQ(bag.purse, 15 + 20 + 20 + 30 + 40);
}

// Without a payout (no node) or without a bag the step is not used up and nothing is lost.
TEST_F(TutorialQuestsTest, NoPayoutKeepsTheStep) {
  EXPECT_FALSE(TutorialQuests::report("eat"));
  EXPECT_EQ(TutorialQuests::step(), 0);
  {
    // The inner scope destroys the tree and its node; on_done must be empty afterwards.
    SceneTree tree;
    auto* tq = tree.root()->create_child<TutorialQuests>();
    (void)tq;
    EXPECT_FALSE(TutorialQuests::report("eat"));  // no bag yet
    EXPECT_EQ(TutorialQuests::step(), 0);
    EXPECT_EQ(PlayerXp::total, 0);
  }
  EXPECT_FALSE(static_cast<bool>(TutorialQuests::on_done));
  QuestState::set_flag("tutorial", "step", 999);  // a corrupt flag reads as finished, never out of range
  EXPECT_TRUE(TutorialQuests::finished());
  EXPECT_EQ(TutorialQuests::line(), "");
}

TEST_F(TutorialQuestsTest, OnlyFishCaughtDuringTheStepCount) {
  Inventory bag;
  SceneTree tree;
  auto* player = tree.root()->create_child<Node3D>();
  auto* fishing = tree.root()->create_child<Fishing>();
  fishing->set_name("Fishing");
  fishing->caught = 4;
  auto* tq = tree.root()->create_child<TutorialQuests>();
  tq->inventory = &bag;
  tq->player.reset(player);
  // Steps count from 0, so 4 is the fish step.
  QuestState::set_flag("tutorial", "step", 4);
  // These frames take the 4 earlier fish as the starting count; only the fifth finishes the step.
  tree.step(0.016);
  tree.step(0.016);
  EXPECT_FALSE(TutorialQuests::finished());
  fishing->caught = 5;
  tree.step(0.016);
  EXPECT_TRUE(TutorialQuests::finished());
  EXPECT_EQ(bag.purse, 40);
}
