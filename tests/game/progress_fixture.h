/*
 * The stores are static, so state and listeners left by one test would reach the next; both are
 * cleared before and after each test body.
 */
#pragma once
// A fresh user folder per test and the progress stores back at their defaults.
#include <optional>
#include <string>

#include "engine/core/json.h"
#include "engine/core/time.h"
#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/save/save_game.h"
#include "game/progress/stats.h"
#include "user_dir_fixture.h"

namespace vt::testing {

class ProgressTest : public UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    reset_stores();
  }
  void TearDown() override {
    // Lets queued writes finish while the test's folder is still in use, before the stores and the
    // base fixture are torn down.
    AtomicFile::flush();
    reset_stores();
    Time::set_fake_usec(std::nullopt);
    UserDirTest::TearDown();
  }
  static void reset_stores() {
    Stats::reset();
    QuestState::reset();
    PlayerXp::reset();
    SaveGame::reset();
    QuestState::events().disconnect_all();
    PlayerXp::events().disconnect_all();
  }
  Json get_json(const std::string& name) { return json_parse(get(name)); }
};

}  // namespace vt::testing
