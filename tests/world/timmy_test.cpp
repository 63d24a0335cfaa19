// Timmy's quest on the real main scene (offline, headless, flat mode): the steps from meeting Timmy
// to the reunion as a table, Mom's move to the cove once the player is far from both her places,
// the reward paid once with gold, experience and the flag in one save, a save at stage 3 starting
// with Mom beside Timmy, and Mom on the cove's beach when there is no sandbar at all.
#include <gtest/gtest.h>

#include <cmath>

#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/rules/inventory.h"
#include "tests/program/hub_session.h"
#include "ui/menu/monke_ui.h"
#include "world/islands/near/cove_terrain.h"
#include "world/islands/near/timmy.h"
#include "world/town/npc.h"

using namespace vt;
using namespace vt::testing;

namespace {

struct TimmyHub : HubSession {
  TimmyQuest* q() const { return dynamic_cast<TimmyQuest*>(main->find_child("CovePeople", false)); }
  int stage() const { return QuestState::stage(TimmyQuest::QUEST); }
  int64_t gold() const {
    MonkeUi* ui = main->interface_root();
    return ui && ui->inventory ? ui->inventory->count(Inventory::COIN) : -1;
  }
  // Waits until a speaker has said its lines.
  void hush(QuestNpc* n) {
    for (int i = 0; i < 60 * 60 && n->talking(); ++i) steps(1);
  }
};

}  // namespace

TEST_F(TimmyHub, FromMeetingTimmyToTheReunion) {
  TimmyQuest* t = q();
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->timmy, nullptr);
  ASSERT_NE(t->mom, nullptr);
  ASSERT_TRUE(t->mom_bar) << "Mom floats on a sandbar";
  EXPECT_LE(glm::length(t->mom->ground - t->mom_spot), 0.5f);
  EXPECT_LE(std::hypot(t->timmy->ground.x - TimmyIsland::POS.x, t->timmy->ground.z - TimmyIsland::POS.z), TimmyIsland::RADIUS)
      << "Timmy stands on the cove";
  const int64_t gold0 = gold();
  const int64_t xp0 = PlayerXp::total;
  // The player stays at the hub, far from both of Mom's places, so she moves once she has been told.
  const struct {
    const char* what;
    std::function<void()> act;
    int stage;
    bool timmy_mark, mom_mark;
  } steps_of_quest[] = {
      {"at the start", [] {}, 0, true, false},
      {"poking Mom before meeting Timmy", [&] { t->mom->poked.emit(); }, 0, true, false},
      {"meeting Timmy", [&] { t->timmy->approached.emit(); }, 1, false, true},
      {"Timmy again while he speaks", [&] { t->timmy->approached.emit(); }, 1, false, true},
      {"poking Mom", [&] { hush(t->mom); t->mom->poked.emit(); }, 3, true, false},
      {"the reunion", [&] { t->timmy->approached.emit(); }, 4, false, false},
      {"Timmy after it", [&] { hush(t->timmy); t->timmy->poked.emit(); }, 4, false, false},
  };
  for (const auto& s : steps_of_quest) {
    SCOPED_TRACE(s.what);
    s.act();
    steps(2);
    EXPECT_EQ(stage(), s.stage);
    EXPECT_EQ(t->timmy->marker, s.timmy_mark);
    EXPECT_EQ(t->mom->marker, s.mom_mark);
    EXPECT_FALSE(t->timmy->marker && t->mom->marker);
  }
  EXPECT_LE(glm::length(t->mom->ground - t->mom_final()), 0.5f) << "Mom stands beside Timmy";
  EXPECT_EQ(gold(), gold0 + TimmyQuest::REWARD_GOLD) << "paid once";
  EXPECT_EQ(PlayerXp::total, xp0 + TimmyQuest::REWARD_XP);
  EXPECT_TRUE(json_truthy(QuestState::flag(TimmyQuest::QUEST, "paid")));
}

TEST_F(TimmyHub, TheRewardsGoldAndItsFlagLandInOneSave) {
  TimmyQuest* t = q();
  ASSERT_NE(t, nullptr);
  QuestState::advance(TimmyQuest::QUEST, 3);
  steps(2);
  const int64_t gold0 = gold();
  SaveGame::save_now();
  t->reward();
  // The snapshot the pending save writes holds the gold with the flag.
  ASSERT_TRUE(SaveGame::dirty()) << "the payment asks for its save";
  const Json snap = SaveGame::snapshot();
  const std::string text = snap.dump();
  EXPECT_TRUE(json_truthy(QuestState::flag(TimmyQuest::QUEST, "paid")));
  EXPECT_NE(text.find("\"paid\":true"), std::string::npos) << "the flag is in the save";
  EXPECT_EQ(snap["xp"], PlayerXp::to_json()) << "and the experience with it";
  EXPECT_EQ(gold(), gold0 + TimmyQuest::REWARD_GOLD);
  t->reward();
  EXPECT_EQ(gold(), gold0 + TimmyQuest::REWARD_GOLD) << "a second reunion pays nothing";
}

namespace {
struct TimmyHubAtStage3 : TimmyHub {
  void before_scene() override { QuestState::advance(TimmyQuest::QUEST, 3, true); }
};
}  // namespace

TEST_F(TimmyHubAtStage3, ASaveAtTheReunionStartsWithMomBesideTimmy) {
  TimmyQuest* t = q();
  ASSERT_NE(t, nullptr);
  EXPECT_LE(glm::length(t->mom->ground - t->mom_final()), 0.5f);
  EXPECT_LT(glm::length(t->mom->ground - t->timmy->ground), 5.0f);
  EXPECT_GT(glm::length(t->mom->ground - t->timmy->ground), 0.5f) << "not on top of him";
}

TEST(TimmyAlone, WithNoSandbarMomWaitsOnTheCovesBeach) {
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, const std::string& s) { lines.push_back(s); });
  set_log_echo(false);
  TimmyQuest t;
  t.choose_bar({});
  set_log_sink(nullptr);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_TRUE(t.mom_on_beach);
  EXPECT_FALSE(t.mom_bar);
  const Vec3 c = TimmyIsland::to_cove(t.mom_spot);
  EXPECT_LE(std::hypot(c.x, c.z), TimmyIsland::RADIUS) << "on the cove";
  EXPECT_GT(TimmyIsland::ground_y(c.x, c.z), 0.0f) << "above the sea";
  EXPECT_LT(TimmyIsland::ground_y(c.x, c.z), TimmyIsland::BEACH + 0.01f) << "on the beach";
  EXPECT_NEAR(t.mom_spot.y, TimmyIsland::ground_y(c.x, c.z), 1e-4f);
  // Far from her beach spot and from the final one, she still moves to the cove: the quest ends.
  EXPECT_GT(glm::length(t.mom_spot - TimmyIsland::to_world(TimmyQuest::SPOT_MOM)), 1.0f);
}
