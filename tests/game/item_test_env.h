/*
 * Gives each test a private folder tree and points the program at it through environment
 * variables, then resets the static stores that the item rules share. The folders and variables
 * come first, Paths is reset next so that it picks them up, and the stores follow. TearDown resets
 * the stores again before the tree is deleted.
 */
#pragma once
// A fresh world for the item-rule tests: own user and data folders, every store emptied.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/paths.h"
#include "engine/core/time.h"
#include "game/progress/boosts.h"
#include "game/rules/collections.h"
#include "game/rules/crafting.h"
#include "game/rules/gear_stats.h"
#include "game/rules/item_hooks.h"
#include "game/progress/quest_state.h"
#include "game/rules/recipe_unlocks.h"
#include "game/rules/special_drops.h"
#include "game/rules/stump.h"

namespace vt::test {

class ItemEnv : public ::testing::Test {
 protected:
  std::filesystem::path root;

  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // folders.
    root = std::filesystem::temp_directory_path() /
           ("vt_items_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "user");
    std::filesystem::create_directories(root / "res" / "data");
    ::setenv("VANTORRA_USER_DIR", (root / "user").c_str(), 1);
    ::setenv("VANTORRA_RES_DIR", (root / "res").c_str(), 1);
    Paths::reset();
    reset_all();
  }

  void TearDown() override {
    reset_all();
    Time::set_fake_unix(std::nullopt);
    ::unsetenv("VANTORRA_RES_DIR");
    Paths::reset();
    std::filesystem::remove_all(root);
  }

  static void reset_all() {
    ItemHooks::clear();
    RecipeUnlocks::reset();
    Collections::reset();
    GearStats::reset();
    Boosts::reset();
    Crafting::reset();
    SpecialDrops::reset();
    Stump::reset();
    Stump::reload_minion_cfg();
    QuestState::reset();
    // Marks the quest state as loaded, because no save is read here.
    QuestState::set_loaded(true);
  }

  // Writes a data file under the test's own data root.
  void write_res(const std::string& rel, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(root / "res" / rel) << text;
  }
};

}  // namespace vt::test
