/*
 * Checks which stage changes the quest store accepts, when it reports a change, and how it reads
 * back sound or damaged JSON. A reset drops only what is in memory, so the next read loads
 * quests.json again.
 */
#include "game/progress/quest_state.h"

#include "progress_fixture.h"

using namespace vt;
using vt::testing::ProgressTest;

using QuestStateTest = ProgressTest;

TEST_F(QuestStateTest, AdvanceRulesAndEvents) {
  std::vector<std::string> seen;
  QuestState::events().changed.connect([&](const std::string& id) { seen.push_back(id); });

  // An unknown quest already reads as stage 0, so this is refused and leaves no record.
  EXPECT_FALSE(QuestState::advance("x", 0));
  EXPECT_EQ(QuestState::records().count("x"), 0u);
  EXPECT_TRUE(QuestState::advance("x", 1));
  EXPECT_EQ(QuestState::records().at("x"), (QuestEntry{1, Json::object()}));
  EXPECT_EQ(get_json("quests.json"), json_parse(R"({"x": {"stage": 1, "flags": {}}})"));

  EXPECT_TRUE(QuestState::advance("x", 3));
  EXPECT_FALSE(QuestState::advance("x", 2));
  EXPECT_EQ(QuestState::stage("x"), 3);
  // The third argument permits a step back, here 3 to 2, which the same call without it was
  // refused.
  EXPECT_TRUE(QuestState::advance("x", 2, true));
  EXPECT_EQ(QuestState::stage("x"), 2);

  QuestState::set_flag("y", "n", 3);
  QuestState::set_flag("y", "n", 3);
  // The three accepted advances each report x, the refused ones nothing; both set_flag calls
  // report y although the second stores an equal value.
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "x", "x", "y", "y"}));
  EXPECT_EQ(QuestState::flag("y", "missing", "dflt"), Json("dflt"));
  EXPECT_EQ(QuestState::flag("nobody", "n", 7), Json(7));
  EXPECT_EQ(QuestState::records().count("nobody"), 0u);

  QuestState::events().disconnect_all();
  QuestState::set_flag("y", "n", 4);
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(QuestStateTest, LegacyFileRoundTripAndBadInput) {
  QuestState::set_flag("fishing", "caught", 3);
  QuestState::reset();
  EXPECT_EQ(jas_int(QuestState::flag("fishing", "caught")), 3);

  QuestState::reset();
  // Stage 2.9 is cut to 2, b is dropped for not being an object, and c stays with its bad fields
  // at defaults.
  put("quests.json", R"({"a": {"stage": 2.9, "flags": {"k": true}}, "b": 5, "c": {"stage": "x", "flags": []}})");
  EXPECT_EQ(QuestState::stage("a"), 2);
  EXPECT_EQ(QuestState::flag("a", "k"), Json(true));
  EXPECT_EQ(QuestState::records().count("b"), 0u);
  EXPECT_TRUE(warned_about("\"b\""));
  EXPECT_EQ(QuestState::stage("c"), 0);
  EXPECT_TRUE(QuestState::records().at("c").flags.is_object());

  for (const char* text : {"", "{\"a\":", "nonsense"}) {
    QuestState::reset();
    // Cleared each round so that the count of one below belongs to this text alone.
    warnings.clear();
    put("quests.json", text);
    EXPECT_EQ(QuestState::stage("a"), 0);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warned_about("quests.json"));
    EXPECT_EQ(get("quests.json"), text);  // reading never writes
  }
}

TEST_F(QuestStateTest, EveryHubCanBeCleared) {
  int calls = 0;
  QuestState::events().changed.connect([&](const std::string&) { ++calls; });
  PlayerXp::events().changed.connect([&] { ++calls; });
  EventHub::disconnect_every_hub();
  QuestState::set_flag("a", "b");
  PlayerXp::add(5);
  EXPECT_EQ(calls, 0);
}
