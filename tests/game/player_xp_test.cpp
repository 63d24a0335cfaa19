/*
 * Checks how experience turns into levels, rewards and bonuses, how it is saved to and read from
 * xp.json, and how weapon skills and boosts build on it. Progress is held in static state, so the
 * tests put it in a known state with set_values or reset before they measure. Writing is a
 * separate step from gaining: a test flushes, or lets the scene tree run, before it reads the
 * file.
 */
#include "game/progress/player_xp.h"

#include "engine/core/scene_tree.h"
#include "game/progress/boosts.h"
#include "game/rules/potions.h"
#include "game/rules/skills.h"
#include "progress_fixture.h"

using namespace vt;
using vt::testing::ProgressTest;

using PlayerXpTest = ProgressTest;

TEST_F(PlayerXpTest, CurveRewardsAndBonus) {
  struct Need {
    int l;
    int64_t need;
  } needs[] = {{1, 40}, {2, 113}, {3, 208}, {4, 320}, {5, 447}, {10, 1265}, {50, 14142}, {98, 38806}};
  // The table fits 40 * l^1.5 rounded to the nearest whole number: level 3 gives 207.8, so 208.
  for (auto n : needs) EXPECT_EQ(PlayerXp::need(n.l), n.need) << n.l;

  EXPECT_TRUE(PlayerXp::reward(1).empty());
  EXPECT_EQ(PlayerXp::reward(3), json_parse(R"({"dmg": 1, "unlock": "Raft Supercharger"})"));
  EXPECT_EQ(PlayerXp::reward_text(10), "+2 Max HP\n+1 Mining\nUnlocked: Lunge Sword");
  EXPECT_EQ(PlayerXp::reward_text(11), "+1 Mining");
  EXPECT_EQ(PlayerXp::reward_text(12), "+1 Max HP");
  EXPECT_EQ(PlayerXp::reward_text(13), "+1 Damage");

  struct Bonus {
    int level, hp, dmg, mine;
  } bonuses[] = {{1, 0, 0, 0}, {10, 7, 3, 3}, {11, 7, 3, 4}, {12, 8, 3, 4}, {99, 37, 32, 33}};
  // A bonus is the sum of the rewards up to that level. From 11 to 99 they fit a rotation of
  // mining, health and damage, with 30, 30 and 29 turns, which takes 3, 7 and 3 at level 10 to 33,
  // 37 and 32.
  for (auto b : bonuses) {
    PlayerXp::set_values(b.level, 0, 0);
    EXPECT_EQ(PlayerXp::bonus("hp"), b.hp) << b.level;
    EXPECT_EQ(PlayerXp::bonus("dmg"), b.dmg) << b.level;
    EXPECT_EQ(PlayerXp::bonus("mine"), b.mine) << b.level;
  }
}

TEST_F(PlayerXpTest, GainsLevelsEventsAndLegacyFile) {
  std::vector<int> ups;
  int changes = 0;
  PlayerXp::events().leveled_up.connect([&](int l) { ups.push_back(l); });
  PlayerXp::events().changed.connect([&] { ++changes; });
  EXPECT_EQ(PlayerXp::add(0), 0);
  EXPECT_EQ(PlayerXp::add(-5), 0);
  EXPECT_EQ(changes, 0);

  // 200 - 40 - 113 leaves 47, less than the 208 that level 3 needs. Two levels are gained, but
  // each signal fires once, with the final level.
  EXPECT_EQ(PlayerXp::add(200), 2);
  EXPECT_EQ(PlayerXp::level, 3);
  EXPECT_EQ(PlayerXp::xp, 47);
  EXPECT_EQ(ups, std::vector<int>{3});
  EXPECT_EQ(changes, 1);
  PlayerXp::flush();
  EXPECT_EQ(get_json("xp.json"), json_parse(R"({"level": 3, "xp": 47, "total": 200})"));

  // Clears the values in memory but not the file, so the load below has to bring them back.
  PlayerXp::reset();
  EXPECT_EQ(PlayerXp::level, 1);
  PlayerXp::load_saved();
  EXPECT_EQ(PlayerXp::level, 3);
  EXPECT_EQ(PlayerXp::total, 200);

  PlayerXp::set_values(99, 5, 5);
  // At level 99 no further level is gained, yet the experience keeps adding up.
  EXPECT_EQ(PlayerXp::add(1000000), 0);
  EXPECT_EQ(PlayerXp::level, 99);
  EXPECT_EQ(PlayerXp::xp, 1000005);
}

TEST_F(PlayerXpTest, BadLegacyFileGivesLevelOne) {
  for (const char* text : {"", "{\"level\": 5", "\"five\"", "{\"level\": \"high\", \"xp\": -4, \"total\": 1e300}"}) {
    PlayerXp::reset();
    warnings.clear();
    put("xp.json", text);
    PlayerXp::load_saved();
    EXPECT_EQ(PlayerXp::level, 1) << text;
    EXPECT_EQ(PlayerXp::xp, 0) << text;
    EXPECT_GE(PlayerXp::total, 0) << text;
  }
  PlayerXp::reset();
  warnings.clear();
  put("xp.json", "{\"level\": 5");
  PlayerXp::load_saved();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warned_about("xp.json"));
  // The flush must leave the unreadable file as it was, not replace it with level 1 defaults.
  PlayerXp::flush();
  EXPECT_EQ(get("xp.json"), "{\"level\": 5");
}

TEST_F(PlayerXpTest, SoonSavesAfterTheDelay) {
  SceneTree tree;
  PlayerXp::add(10, true);
  // Finishes any write already handed over, so a missing file proves that none was started yet.
  AtomicFile::flush();
  EXPECT_FALSE(Paths::exists(user("xp.json")));
  // 40 steps of 0.1 s give the delayed save 4 s of tree time.
  for (int i = 0; i < 40; ++i) tree.step(0.1);
  AtomicFile::flush();
  EXPECT_EQ(jint(get_json("xp.json"), "total"), 10);
}

TEST_F(PlayerXpTest, SkillsScaleDamageAndGainExperience) {
  Potions::clear();
  Stats::add("strength", Stats::xp_for("strength", 5));
  PlayerXp::set_values(3, 0, 0);
  EXPECT_EQ(Skills::level("sword"), 5);
  EXPECT_EQ(Skills::level("axe"), 1);
  EXPECT_NEAR(Skills::mult("sword"), 1.06, 1e-12);
  // 10 x 1.06 is 10.6, rounded up to 11.
  EXPECT_EQ(Skills::scaled(10, "sword"), 11);
  EXPECT_EQ(Skills::scaled(1, "archer"), 1);
  Potions::drink(Potions::GIANT);
  EXPECT_EQ(Skills::scaled(10, "sword"), 16);  // 10 x 1.06 x 1.5
  Potions::clear();

  std::vector<std::pair<std::string, int>> ups;
  Skills::events().leveled_up.connect([&](const std::string& s, int l) { ups.push_back({s, l}); });
  EXPECT_EQ(Skills::hit("axe", true), 0);
  EXPECT_DOUBLE_EQ(Stats::value("archery"), 0.0);
  EXPECT_EQ(Skills::hit("archer", false), 0);
  EXPECT_EQ(Skills::hit("archer", true), 0);
  EXPECT_DOUBLE_EQ(Stats::value("archery"), 3.0);
  // The counts fit 1 for a hit with false and 2 with true: 1 + 2 = 3 so far, then 11 after four
  // more and 13 after the fifth.
  for (int i = 0; i < 5; ++i) Skills::hit("archer", true);  // 13 >= 12: level 2
  EXPECT_EQ(ups, (std::vector<std::pair<std::string, int>>{{"archer", 2}}));
  EXPECT_FALSE(Skills::tracer());
  // The connected lambda refers to the local ups, which ends with this test.
  Skills::events().disconnect_all();
}

TEST_F(PlayerXpTest, ExperienceBoost) {
  struct Case {
    double mult;
    int64_t amount, added;
  } cases[] = {{1.5, 10, 15}, {1.04, 10, 10}, {1.04, 1, 1}, {1.0, 7, 7}};
  // Each apply replaces the boost before it, and the gain is a whole number: 10 at 1.04 is 10.4
  // and adds 10.
  for (auto c : cases) {
    Boosts::apply(Json::array({Json{{"kind", "skill_xp"}, {"mult", c.mult}, {"left", 600}}}));
    int64_t before = PlayerXp::total;
    PlayerXp::add(c.amount);
    EXPECT_EQ(PlayerXp::total - before, c.added) << c.mult << " x " << c.amount;
  }
  Boosts::apply(Json::array({Json{{"kind", "skill_xp"}, {"mult", 2.0}, {"left", 600}}}));
  // The boost reaches the weapon's stat too: 2 for the hit, doubled to 4.
  Skills::hit("sword", true);
  EXPECT_DOUBLE_EQ(Stats::value("strength"), 4.0);
  Boosts::reset();
}
