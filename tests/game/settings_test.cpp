/*
 * Checks how the settings service reads, repairs and rewrites its config file by starting it
 * repeatedly over hand-written texts. A test typically puts text on disk, calls start() to load it
 * in a new scene tree, then compares the service's fields, the file as re-parsed by stored(), and
 * the collected warnings. Warnings pile up across the starts of one test, so a loop that counts
 * them per case clears the list before its start. Saves can still be queued when a start returns,
 * so pending writes are flushed before new text goes down and before teardown.
 */
#include "game/core/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/atomic_file.h"
#include "user_dir_fixture.h"

using namespace vt;

namespace {

class SettingsTest : public vt::testing::UserDirTest {
 protected:
  // The order matters: queued writes land first, then the trees and their services go, and only
  // then does the base fixture take down what they were using.
  void TearDown() override {
    AtomicFile::flush();
    trees.clear();
    UserDirTest::TearDown();
  }
  void put(const std::string& text) { UserDirTest::put("zembrit.cfg", text); }  // flushes an earlier start's save first
  std::string file() { return get("zembrit.cfg"); }
  // Parses the file afresh on each call, so an expectation on the result tests what was written,
  // not what a running service holds in memory.
  ConfigFile stored() {
    ConfigFile c;
    c.parse(file());
    return c;
  }
  // A fresh start of the process: a new tree with the service under its root.
  Settings* start() {
    // The tree goes into the vector before install, so it outlives this call. The returned pointer
    // is not owning and stays valid until TearDown clears the trees.
    trees.push_back(std::make_unique<SceneTree>());
    return Settings::install(*trees.back());
  }

  // Earlier trees are kept on purpose: a second start in one test must not pull the first service
  // from under a pointer the test still holds.
  std::vector<std::unique_ptr<SceneTree>> trees;
};

TEST_F(SettingsTest, FirstStartGivesTheDefaultsAndKeepsTheGeneratedName) {
  Settings* s = start();
  EXPECT_EQ(s->name(), "Settings");
  EXPECT_EQ(Settings::get(), s);
  // regex_match must cover the whole string, so the name is the prefix plus a number from 1000 to
  // 9999, with no leading zero.
  EXPECT_TRUE(std::regex_match(s->player_name, std::regex("MONKE[1-9][0-9]{3}"))) << s->player_name;
  EXPECT_EQ(s->turn_mode, "SNAP");
  EXPECT_EQ(s->turn_speed, 5);
  // Speed 5 lies four steps of 9.375 above the 15 degrees of speed 1: 15 + 4 * 9.375 = 52.5.
  EXPECT_DOUBLE_EQ(s->snap_degrees(), 52.5);
  EXPECT_EQ(s->mic_mode, "ALL CHAT");
  EXPECT_EQ(s->game_mode, "CASUAL");
  EXPECT_FALSE(s->competitive);
  EXPECT_DOUBLE_EQ(s->arm_length, 1.0);
  // The default preset grows the grass on a first start.
  EXPECT_EQ(s->graphics_sig(), Json::parse(R"(["NORMAL","NORMAL",false,"NORMAL",true,2,false])"));
  EXPECT_EQ(s->fur, (Settings::Fur{9, 9, 9}));
  EXPECT_TRUE(warnings.empty()) << "a missing file is a normal first start";

  // The generated name is on disk at once, so the next start keeps it.
  EXPECT_EQ(stored().get_value("settings", "name"), s->player_name);
  EXPECT_EQ(stored().get_value("meta", "version"), 2);
  std::string name = s->player_name;
  // If the name were not saved during the first start, this one would generate another and the
  // comparison would almost surely fail.
  Settings* again = start();
  EXPECT_EQ(again->player_name, name);
}

TEST_F(SettingsTest, OlderFilesAndStoredValuesAreReadByTheRules) {
  struct Case {
    const char* text;
    const char* sig;  // [gfx_preset, grass, shadows, view, outlines, outline_px, art_off]
  };
  // high_graphics counts only when gfx_preset is absent. Grass depends on the version: without
  // version=2 even a stored DENSE is read as OFF, while a version 2 file with no grass key takes
  // the preset's value, DENSE for HIGH. A bad value falls back by its own rule: an unknown preset
  // becomes NORMAL, shadows=1 is no boolean and takes the preset's value, outlines="yes" becomes
  // false although a missing key means true, and widths 7 and 0 are clamped to 3 and 1.
  const Case cases[] = {
      {"[settings]\nhigh_graphics=true\n", R"(["HIGH","OFF",true,"FAR",true,2,false])"},
      {"[settings]\nhigh_graphics=true\ngfx_preset=\"LOW\"\n", R"(["LOW","OFF",false,"NEAR",true,2,false])"},
      {"[settings]\ngrass=\"DENSE\"\n[meta]\nversion=2\n", R"(["NORMAL","DENSE",false,"NORMAL",true,2,false])"},
      {"[settings]\ngrass=\"DENSE\"\n", R"(["NORMAL","OFF",false,"NORMAL",true,2,false])"},
      {"[settings]\ngfx_preset=\"ULTRA\"\nview=\"FAR\"\nshadows=1\noutlines=\"yes\"\noutline_width=7\n",
       R"(["NORMAL","OFF",false,"FAR",false,3,false])"},
      {"[settings]\ngfx_preset=\"HIGH\"\nshadows=false\noutline_width=0\n[meta]\nversion=2\n",
       R"(["HIGH","DENSE",false,"FAR",true,1,false])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    put(c.text);
    // None of these texts holds a name, so each start also generates one and saves. The next put()
    // has to flush that save, or it could land on top of the new case.
    EXPECT_EQ(start()->graphics_sig(), Json::parse(c.sig));
  }
  // The generated-name save already rewrote the old file in the current form.
  put("[settings]\nhigh_graphics=true\n");
  start();
  ConfigFile now = stored();
  EXPECT_EQ(now.get_value("settings", "gfx_preset"), "HIGH");
  EXPECT_FALSE(now.has_section_key("settings", "high_graphics"));
  // The values outside their tables were each named once with the file; the older forms not at all.
  std::vector<std::string> named;
  // The list was never cleared here, so it spans all the starts above. outline_width is expected
  // twice, once for the 7 and once for the 0. The closing quote in the searched text keeps one key
  // from matching a longer key that begins the same way.
  for (const auto& w : warnings)
    for (const char* key : {"gfx_preset", "shadows", "outlines", "outline_width"})
      if (w.find(Settings::file_path() + ": \"" + key + "\"") != std::string::npos) named.push_back(key);
  EXPECT_EQ(named, (std::vector<std::string>{"gfx_preset", "shadows", "outlines", "outline_width", "outline_width"}))
      << ::testing::PrintToString(warnings);
  // Equal sizes mean that no warning was about anything else, such as high_graphics or a missing
  // version.
  EXPECT_EQ(warnings.size(), named.size());
}

// A value of the wrong kind or outside its range takes its fallback, said in one line naming the
// file and the key; a value in range says nothing.
TEST_F(SettingsTest, NumbersAreClampedAndNonNumbersTakeTheDefaults) {
  struct Case {
    const char* key;
    const char* value;
    int turn_speed;
    int outline_px;
    double arm;
    bool said;
  };
  // Numbers out of range are clamped with a warning: 14 gives 10 and -10 gives 1. A fraction
  // inside the range is cut without one, so 7.9 gives 7. null behaves like a missing key and stays
  // silent. The shadows and fur rows expect the plain defaults in the compared fields, so there
  // only the warning is tested.
  const Case cases[] = {
      {"turn_speed", "14", 10, 2, 1.0, true},          {"turn_speed", "0", 1, 2, 1.0, true},
      {"turn_speed", "7.9", 7, 2, 1.0, false},         {"turn_speed", "\"fast\"", 5, 2, 1.0, true},
      {"turn_speed", "fast", 5, 2, 1.0, true},         {"turn_speed", "1e300", 10, 2, 1.0, true},
      {"turn_speed", "-10", 1, 2, 1.0, true},          {"outline_width", "7", 5, 3, 1.0, true},
      {"outline_width", "[2]", 5, 2, 1.0, true},       {"arm_length", "2.0", 5, 2, 1.5, true},
      {"arm_length", "0.2", 5, 2, 1.0, true},          {"arm_length", "1.25", 5, 2, 1.25, false},
      {"arm_length", "null", 5, 2, 1.0, false},        {"arm_length", "-1e308", 5, 2, 1.0, true},
      {"shadows", "\"yes\"", 5, 2, 1.0, true},         {"fur", "\"white\"", 5, 2, 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    warnings.clear();
    // The value is pasted in unquoted, which lets a row hold text that is no valid value, such as
    // a bare word. The fixed name shows that one bad key leaves its neighbours intact.
    put(std::string("[settings]\nname=\"KIKI\"\n") + c.key + "=" + c.value + "\n");
    Settings* s = start();
    EXPECT_EQ(s->turn_speed, c.turn_speed);
    EXPECT_EQ(s->outline_px, c.outline_px);
    EXPECT_DOUBLE_EQ(s->arm_length, c.arm);
    EXPECT_EQ(s->player_name, "KIKI");
    if (!c.said) {
      EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find(Settings::file_path() + ": \"" + c.key + "\""), std::string::npos) << warnings[0];
  }
}

TEST_F(SettingsTest, TurnSpeedsAndFurDigits) {
  // Both tables are straight lines over speeds 1 to 10: snap is 15 + (ts - 1) * 9.375 and smooth
  // is 30 + (ts - 1) * 46.875, so speed 10 gives 99.375 and 451.875.
  const double snap[] = {15.0, 24.375, 33.75, 43.125, 52.5, 61.875, 71.25, 80.625, 90.0, 99.375};
  const double smooth[] = {30.0, 76.875, 123.75, 170.625, 217.5, 264.375, 311.25, 358.125, 405.0, 451.875};
  Settings* s = start();
  for (int ts = 1; ts <= 10; ++ts) {
    s->turn_speed = ts;
    EXPECT_DOUBLE_EQ(s->snap_degrees(), snap[ts - 1]) << ts;
    EXPECT_DOUBLE_EQ(s->smooth_speed(), smooth[ts - 1]) << ts;
  }
  struct FurCase {
    const char* json;
    Settings::Fur fur;
  };
  // A fur value is accepted or refused as a whole: exactly three whole numbers from 0 to 9. 4.0
  // counts as whole and 4.5 does not, and a single bad entry turns all three digits into 9 instead
  // of being clamped.
  const FurCase furs[] = {
      {"[3, 4.0, 9]", {3, 4, 9}}, {"[0, 0, 0]", {0, 0, 0}},  {"[3, 4]", {9, 9, 9}},
      {"[3, 4.5, 9]", {9, 9, 9}}, {"[3, 4, 10]", {9, 9, 9}}, {"[3, -1, 2]", {9, 9, 9}},
      {"[3, true, 2]", {9, 9, 9}}, {"\"red\"", {9, 9, 9}},   {"[1, 2, 3, 4]", {9, 9, 9}},
  };
  for (const FurCase& f : furs) EXPECT_EQ(Settings::valid_fur(Json::parse(f.json)), f.fur) << f.json;
  EXPECT_EQ(Settings::fur_color({9, 9, 9}), Color(1, 1, 1, 1));
  EXPECT_EQ(Settings::fur_color({0, 9, 0}), Color(0, 1, 0, 1));
  put("[settings]\nfur=[3, 4.0, 9]\n");
  EXPECT_EQ(start()->fur, (Settings::Fur{3, 4, 9}));
}

TEST_F(SettingsTest, ArmLengthCyclesAndPresetsSetTheirValues) {
  Settings* s = start();
  int changes = 0;
  s->changed.connect([&]() { ++changes; });
  struct Case {
    double from, to;
  };
  // A step adds 0.1 and wraps from 1.5 to 1.0. 1.25 is not on the 0.1 grid, so it restarts at 1.0,
  // while 1.2000001 is close enough to count as 1.2 and moves on to 1.3.
  for (Case c : {Case{1.0, 1.1}, Case{1.4, 1.5}, Case{1.5, 1.0}, Case{1.25, 1.0}, Case{1.2000001, 1.3}}) {
    s->arm_length = c.from;
    EXPECT_NEAR(s->cycle_arm_length(), c.to, 1e-9) << c.from;
  }
  // Five calls give five signals, so writing the field directly emits nothing. Code that sets a
  // field itself gets no changed signal from that.
  EXPECT_EQ(changes, 5);
  EXPECT_DOUBLE_EQ(stored().get_value("settings", "arm_length").get<double>(), 1.3);

  s->set_gfx_preset("HIGH");
  EXPECT_EQ(s->graphics_sig(), Json::parse(R"(["HIGH","DENSE",true,"FAR",true,2,false])"));
  // An unknown preset is applied as NORMAL, not ignored: it resets the values HIGH had set and
  // emits changed as well, which makes seven.
  s->set_gfx_preset("ULTRA");
  EXPECT_EQ(s->graphics_sig(), Json::parse(R"(["NORMAL","NORMAL",false,"NORMAL",true,2,false])"));
  EXPECT_EQ(changes, 7);
}

TEST_F(SettingsTest, QuickSavesLandTheNewestAndKeepUnknownKeys) {
  put("[settings]\nname=\"BOBO\"\nmuted=[\"abc\"]\ntutorial_done=true\nfavourite=\"mango\"\n"
      "[extra]\nx=1\n[meta]\nversion=2\n");
  Settings* s = start();
  // The saves follow each other without a flush, so a later one may meet an earlier one still
  // pending. The last name must win.
  for (const char* n : {"ONE", "TWO", "THREE"}) {
    s->player_name = n;
    s->save();
  }
  ConfigFile c = stored();
  EXPECT_EQ(c.get_value("settings", "name"), "THREE");
  EXPECT_EQ(c.get_value("settings", "muted"), Json::parse(R"(["abc"])"));
  EXPECT_EQ(c.get_value("settings", "tutorial_done"), true);
  EXPECT_EQ(c.get_value("settings", "favourite"), "mango");
  EXPECT_EQ(c.get_value("extra", "x"), 1);
  // The text above stored only a few of these keys, so a save has to write the full set and not
  // just what it read.
  for (const char* key : {"name", "turn_mode", "turn_speed", "mic_mode", "game_mode", "competitive", "arm_length",
                          "gfx_preset", "grass", "shadows", "view", "outlines", "outline_width", "fur"})
    EXPECT_TRUE(c.has_section_key("settings", key)) << key;
  EXPECT_FALSE(std::filesystem::exists(dir / "zembrit.cfg.tmp"));
}

TEST_F(SettingsTest, BrokenFileGivesDefaultsWithOneWarningNamingIt) {
  struct Case {
    std::string text;
    const char* why;
    const char* kept_name;  // a value that survived, or null
  };
  // The garbled bytes include a zero, so their length is passed explicitly; otherwise the string
  // would end there. In the truncated rows only the cut last line is lost: the lines before it
  // still count.
  const Case cases[] = {
      {"", "empty", nullptr},
      {"  \n\n", "empty", nullptr},
      {std::string("\x01\x9f\xff\x00garbage\x02", 12), "garbled", nullptr},
      {"{\"settings\": [1, 2", "garbled", nullptr},
      {"[settings]\nname=\"ZAZA\"\nturn_speed=8\nturn_mo", "truncated", "ZAZA"},
      {"[settings]\nname=\"ZAZA\"\nturn_speed=8\nturn_mode=\"SMO", "truncated", "ZAZA"},
      {"[settings]\nturn_speed=8\nname=\"ZA", "truncated", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    warnings.clear();
    put(c.text);
    Settings* s = start();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Settings: "), std::string::npos);
    EXPECT_NE(warnings[0].find((dir / "zembrit.cfg").string()), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(c.why), std::string::npos) << warnings[0];
    EXPECT_EQ(s->turn_mode, "SNAP");
    if (c.kept_name) {
      EXPECT_EQ(s->player_name, c.kept_name);
      EXPECT_EQ(s->turn_speed, 8);
      // Nothing was written: the surviving values are still the player's file.
      EXPECT_EQ(file(), c.text);
    } else {
      // why is a char pointer, so the std::string makes this compare the text and not the
      // addresses. The last row keeps turn_speed=8 but loses its name, which is why a new name is
      // generated and saved.
      EXPECT_EQ(s->turn_speed, c.why == std::string("truncated") ? 8 : 5);
      EXPECT_TRUE(s->player_name.rfind("MONKE", 0) == 0) << s->player_name;
      // The fresh name is a whole good set of values: it replaces the broken file.
      EXPECT_EQ(stored().get_value("settings", "name"), s->player_name);
    }
  }
}

// A file that cannot be read at all may still hold the player's values: it is not replaced.
TEST_F(SettingsTest, UnreadableFileIsLeftAlone) {
  // A directory at the file's path makes reading fail for any user, even one whom permission bits
  // would not stop.
  std::filesystem::create_directories(dir / "zembrit.cfg" / "inside");
  Settings* s = start();
  // Forces out a queued write, if there is one, so that its failure would show up in the count
  // below.
  AtomicFile::flush();
  ASSERT_EQ(warnings.size(), 1u) << "one line for the file, none for a write";
  EXPECT_NE(warnings[0].find("can't read"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find((dir / "zembrit.cfg").string()), std::string::npos) << warnings[0];
  EXPECT_EQ(s->turn_speed, 5);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "zembrit.cfg" / "inside"));
}

}  // namespace
