/*
 * Drives WebProfile's static state from outside and checks its two products: the play-time file
 * played.json and the JSON record that profile() builds. The tests put values straight into the
 * statics of the save, stats, collections and XP classes, call profile(), and compare single keys.
 * Calling reset() and then profile() stands for a restart, because the next call has to read the
 * file again. Those statics outlive each test, so the fixture resets them on both sides of it,
 * between the base's SetUp and TearDown.
 */
#include "game/save/web_profile.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/scene_tree.h"
#include "game/rules/collections.h"
#include "game/rules/inventory.h"
#include "game/progress/player_xp.h"
#include "game/save/save_game.h"
#include "game/core/settings.h"
#include "game/progress/stats.h"
#include "tests/game/user_dir_fixture.h"

using namespace vt;

namespace {

class WebProfileTest : public vt::testing::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    WebProfile::reset();
    Stats::reset();
    Collections::reset();
    PlayerXp::reset();
    SaveGame::reset();
  }
  void TearDown() override {
    WebProfile::reset();
    Stats::reset();
    Collections::reset();
    PlayerXp::reset();
    SaveGame::reset();
    UserDirTest::TearDown();
  }
};

// Stand-ins with the fields the profile reads of the sword and the bow.
struct Sword {
  bool owned = true;
  std::string held_id = "steel_sword";
  // -1 means in no hand; 0 and 1 are the two hands.
  int holder = -1;
};
struct Bow {
  std::string skin = "old_mans_longbow";
  int holder = -1;
};

TEST_F(WebProfileTest, PlayTimeIsSavedEveryThirtySecondsOfPlay) {
  for (int i = 0; i < 29; ++i) WebProfile::tick(1.0);
  // A negative step must not count: if it were subtracted, the next tick would reach 25 instead of
  // 30 and write no file.
  WebProfile::tick(-5.0);
  EXPECT_EQ(get("played.json"), "<missing>");
  WebProfile::tick(1.0);
  EXPECT_EQ(json_parse(get("played.json")), Json::parse(R"({"played":30.0,"held":""})"));
  for (int i = 0; i < 10; ++i) WebProfile::tick(1.0);
  EXPECT_DOUBLE_EQ(WebProfile::played, 40.0);
  EXPECT_DOUBLE_EQ(jnum(json_parse(get("played.json")), "played"), 30.0) << "written once in forty seconds";

  // Called for its side effect: the held id passed in is remembered, and save() writes it beside
  // the 40 seconds. After reset() both can only come from the file.
  WebProfile::profile(nullptr, "axe");
  WebProfile::save();
  WebProfile::reset();
  Json rec = WebProfile::profile();
  EXPECT_EQ(rec["played"], 40);
  EXPECT_EQ(rec["held"], "axe") << "the last held item survives a restart";
}

TEST_F(WebProfileTest, GearOfSwordAndBow) {
  struct Case {
    bool has_sword, owned;
    int sword_hand, bow_hand;
    // The pair is what is held, then what hangs on the hip. Which hand holds an item makes no
    // difference, a held sword goes before a held bow, and an owned sword in no hand is on the
    // hip. A bow in no hand shows nowhere.
    std::array<std::string, 2> gear;
  };
  const Case cases[] = {
      {true, true, -1, -1, {"", "steel_sword"}},
      {true, true, 1, -1, {"steel_sword", ""}},
      {true, true, -1, 0, {"old_mans_longbow", "steel_sword"}},
      {true, true, 0, 1, {"steel_sword", ""}},
      {true, false, 0, -1, {"", ""}},
      {false, false, -1, 1, {"old_mans_longbow", ""}},
  };
  for (const Case& c : cases) {
    Sword s;
    s.owned = c.owned;
    s.holder = c.sword_hand;
    Bow b;
    b.holder = c.bow_hand;
    // The conditional gives a typed Sword pointer even when it is null, which a bare nullptr would
    // not.
    EXPECT_EQ(WebProfile::gear_of(WebProfile::sword_gear(c.has_sword ? &s : nullptr), WebProfile::bow_gear(&b)),
              c.gear);
  }
  EXPECT_EQ(WebProfile::gear_of(std::nullopt, std::nullopt), (std::array<std::string, 2>{"", ""}));
}

TEST_F(WebProfileTest, ProfileRecordFromTheBagSkillsAndSettings) {
  SceneTree tree;
  Settings* settings = Settings::install(tree);
  // Each fur channel runs from 0 to 9 and is scaled to 0 to 255, so 9 gives ff and 3 gives 3 * 255
  // / 9 = 85, which is 55 in hex.
  settings->fur = {9, 9, 9};
  Inventory bag;
  bag.purse = 1234;
  bag.armour["helmet"] = "iron_helmet";
  // The empty slot here and the zero count of coal below must both be left out of the record.
  bag.armour["chest"] = "";
  Collections::counts["wood"] = 300;
  Collections::counts["coal"] = 0;
  Stats::add("woodcutting", 500.0);
  PlayerXp::set_values(7, 10, 400);
  WebProfile::played = 95.8;

  Json rec = WebProfile::profile(&bag, "", "steel_sword");
  std::vector<std::string> keys;
  for (auto& [k, v] : rec.items()) keys.push_back(k);
  // The order of the keys is compared too, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "played", "level", "skills", "total", "collections", "gold",
                                            "armour", "held", "hip", "colour"}));
  EXPECT_EQ(rec["v"], 1);
  // 95.8 is cut to whole seconds, not rounded to 96.
  EXPECT_EQ(rec["played"], 95);
  EXPECT_EQ(rec["level"], 7);
  ASSERT_EQ(rec["skills"].size(), 8u);
  int total = 0;
  for (auto& [id, pair] : rec["skills"].items()) {
    total += pair[0].get<int>();
    double p = pair[1].get<double>();
    // The second number has at most three decimals; the tolerance absorbs the binary error of
    // multiplying by 1000.
    EXPECT_NEAR(p * 1000.0, std::round(p * 1000.0), 1e-6) << id;
  }
  EXPECT_GT(rec["skills"]["woodcutting"][0].get<int>(), 1);
  EXPECT_EQ(rec["total"], total);
  EXPECT_EQ(rec["collections"], Json::parse(R"({"wood":[1,300]})"));
  EXPECT_EQ(rec["gold"], 1234);
  EXPECT_EQ(rec["armour"], Json::parse(R"({"helmet":"iron_helmet"})"));
  EXPECT_TRUE(rec["held"].is_null());
  EXPECT_EQ(rec["hip"], "steel_sword");
  EXPECT_EQ(rec["colour"], "#ffffff");
  EXPECT_LE(json_text(rec).size(), 4096u);

  settings->fur = {9, 0, 3};
  EXPECT_EQ(WebProfile::profile(&bag)["colour"], "#ff0055");
}

TEST_F(WebProfileTest, WithoutABagTheSaveGamesValuesAreUsed) {
  // With no bag passed, purse and armour come from this JSON instead.
  SaveGame::held_bag = Json{{"purse", 77}, {"armour", {{"gloves", "rope_gloves"}}}};
  Json rec = WebProfile::profile();
  EXPECT_EQ(rec["gold"], 77);
  EXPECT_EQ(rec["armour"], Json::parse(R"({"gloves":"rope_gloves"})"));
  // The key is absent here, unlike "held", which stays in the record as null.
  EXPECT_FALSE(rec.contains("colour")) << "no settings service in this process";
}

TEST_F(WebProfileTest, BrokenPlayTimeFileStartsAtZeroAndIsKeptUntilThereIsPlay) {
  // In turn: nothing, JSON cut short, valid JSON that is no object, and bytes that are not UTF-8.
  for (std::string text : {std::string(""), std::string("{\"played\": 12"), std::string("[1,2]"), std::string("\xff\xfe", 2)}) {
    SCOPED_TRACE(text);
    warnings.clear();
    WebProfile::reset();
    put("played.json", text);
    Json rec = WebProfile::profile();
    EXPECT_EQ(rec["played"], 0);
    EXPECT_TRUE(rec["held"].is_null());
    WebProfile::save();
    // One warning covers both profile() and save(), and save() leaves the unreadable text alone
    // while no time has been played.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(user("played.json")), std::string::npos) << warnings[0];
    EXPECT_EQ(get("played.json"), text);
  }
  put("played.json", R"({"played": -50, "held": 3})");
  WebProfile::reset();
  EXPECT_EQ(WebProfile::profile()["played"], 0);
  // Thirty ticks give exactly 30.0, so the -50 was dropped at loading; had it been kept, the sum
  // would be -20.
  for (int i = 0; i < 30; ++i) WebProfile::tick(1.0);
  EXPECT_DOUBLE_EQ(jnum(json_parse(get("played.json")), "played"), 30.0);
}

}  // namespace
