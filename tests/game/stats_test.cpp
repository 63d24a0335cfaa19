#include "game/progress/stats.h"

#include "progress_fixture.h"

using namespace vt;
using vt::testing::ProgressTest;

using StatsTest = ProgressTest;

TEST_F(StatsTest, CurveAndLevels) {
  EXPECT_DOUBLE_EQ(Stats::steps(1), 0.0);
  EXPECT_DOUBLE_EQ(Stats::steps(5), 10.0);
  EXPECT_NEAR(Stats::steps(6), 14.128033, 1e-6);
  EXPECT_NEAR(Stats::steps(10), 32.004452, 1e-6);
  EXPECT_NEAR(Stats::steps(98), 2296.586219, 1e-5);
  EXPECT_NEAR(Stats::steps(99), 2373.903943, 1e-5);
  EXPECT_EQ(Stats::steps(0), Stats::steps(1));
  EXPECT_EQ(Stats::steps(500), Stats::steps(99));

  struct Case {
    const char* id;
    double xp;
    int level;
    double progress;
  } cases[] = {
      {"strength", 15.99, 1, -1}, {"strength", 16, 2, -1},       {"strength", 100, 4, 0.0625},
      {"woodcutting", 256.036, 10, -1}, {"woodcutting", 18991.232, 99, 1.0}, {"woodcutting", 1e9, 99, 1.0},
      {"fishing", 0, 1, 0.0},
  };
  for (const auto& c : cases) {
    AtomicFile::flush();
    Stats::reset();
    std::filesystem::remove(user("stats.json"));
    if (c.xp > 0) Stats::add(c.id, c.xp);
    EXPECT_EQ(Stats::level(c.id), c.level) << c.id << " " << c.xp;
    if (c.progress >= 0) {
      EXPECT_NEAR(Stats::progress(c.id), c.progress, 1e-9) << c.id << " " << c.xp;
    }
  }
  EXPECT_DOUBLE_EQ(Stats::unit("strength"), 16.0);
  EXPECT_DOUBLE_EQ(Stats::unit("juggling"), 2.0);
}

TEST_F(StatsTest, WritesAtMostEveryFiveSecondsAndKeepsUnknownIds) {
  Time::set_fake_usec(1000000000ull);
  EXPECT_FALSE(Paths::exists(user("stats.json")));
  Stats::add("strength", 5);  // the first gain is written at once
  AtomicFile::flush();
  EXPECT_DOUBLE_EQ(jnum(get_json("stats.json"), "strength"), 5.0);
  EXPECT_EQ(jint(get_json("stats.json"), "_version"), 1);

  Time::advance_fake_usec(1000000);
  Stats::add("strength", 5);
  AtomicFile::flush();
  EXPECT_DOUBLE_EQ(jnum(get_json("stats.json"), "strength"), 5.0);  // within the gap

  Time::advance_fake_usec(6000000);
  Stats::add("juggling", 3);
  AtomicFile::flush();
  Json j = get_json("stats.json");
  EXPECT_DOUBLE_EQ(jnum(j, "strength"), 10.0);
  EXPECT_DOUBLE_EQ(jnum(j, "juggling"), 3.0);
  EXPECT_EQ(Stats::level("juggling"), 2);
}

TEST_F(StatsTest, ReadsNumbersSkipsTheRest) {
  put("stats.json", R"({"strength": 40, "_version": 1, "archery": "lots", "fishing": 2.5})");
  EXPECT_DOUBLE_EQ(Stats::value("strength"), 40.0);
  EXPECT_DOUBLE_EQ(Stats::value("archery"), 0.0);
  EXPECT_DOUBLE_EQ(Stats::value("fishing"), 2.5);
  EXPECT_DOUBLE_EQ(Stats::value("_version"), 0.0);
  EXPECT_TRUE(warnings.empty());
}

// A quit right after a gain inside the write gap must not lose it.
TEST_F(StatsTest, FinalSaveKeepsRecentGains) {
  Time::set_fake_usec(5000000000ull);
  Stats::add("archery", 1);
  Stats::add("archery", 2);  // within the gap: not written yet
  ASSERT_TRUE(Stats::save_now());
  Stats::reset();
  EXPECT_DOUBLE_EQ(Stats::value("archery"), 3.0);
}

TEST_F(StatsTest, BadFileGivesZerosOnceAndIsNotOverwrittenUntilAGain) {
  for (const char* text : {"", "{\"strength\": 4", "[1,2,3]", "\x01\x02garbage"}) {
    Stats::reset();
    warnings.clear();
    put("stats.json", text);
    EXPECT_EQ(Stats::level("strength"), 1);
    EXPECT_DOUBLE_EQ(Stats::value("strength"), 0.0);
    ASSERT_EQ(warnings.size(), 1u) << text;
    EXPECT_NE(warnings[0].find("stats.json"), std::string::npos);
    Stats::save_async();
    EXPECT_TRUE(Stats::save_now());
    AtomicFile::flush();
    EXPECT_EQ(get("stats.json"), text);
  }
  Stats::add("strength", 16);
  AtomicFile::flush();
  EXPECT_DOUBLE_EQ(jnum(get_json("stats.json"), "strength"), 16.0);
}

// A background write that could not land (its temporary sibling was blocked) is made good by the
// final save, once the disk takes writes again.
TEST_F(StatsTest, FinalSaveRedoesABackgroundWriteThatFailed) {
  // A folder where the sibling goes, with every name it could be moved aside to taken.
  std::filesystem::create_directories(dir / "stats.json.tmp" / "blocker");
  for (int n = 1; n <= 9; ++n) std::ofstream(dir / ("stats.json.tmp.bad" + (n == 1 ? std::string() : "." + std::to_string(n)))) << "x";
  Stats::add("sailing", 5);  // the first gain is written at once, and fails
  AtomicFile::flush();
  EXPECT_FALSE(Paths::exists(user("stats.json")));
  EXPECT_FALSE(Stats::save_now()) << "still blocked";
  std::filesystem::remove_all(dir / "stats.json.tmp");
  EXPECT_TRUE(Stats::save_now());
  EXPECT_DOUBLE_EQ(jnum(get_json("stats.json"), "sailing"), 5.0);
  // Once it is on disk, a further final save has nothing to do.
  std::filesystem::remove(user("stats.json"));
  EXPECT_TRUE(Stats::save_now());
  EXPECT_FALSE(Paths::exists(user("stats.json")));
}
