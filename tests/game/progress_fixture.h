#pragma once
// A fresh user folder per test and the progress stores back at their defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/time.h"
#include "game/atomic_file.h"
#include "game/player_xp.h"
#include "game/quest_state.h"
#include "game/save_game.h"
#include "game/stats.h"

namespace vt::testing {

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AtomicFile::flush();
    dir = std::filesystem::temp_directory_path() /
          ("vt_progress_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    Paths::reset();
    reset_stores();
    warnings.clear();
    set_log_sink([this](LogLevel l, const std::string& m) {
      if (l != LogLevel::Info) warnings.push_back(m);
    });
    set_log_echo(false);
  }
  void TearDown() override {
    AtomicFile::flush();
    reset_stores();
    set_log_sink(nullptr);
    set_log_echo(true);
    Time::set_fake_usec(std::nullopt);
    std::filesystem::remove_all(dir);
  }
  static void reset_stores() {
    Stats::reset();
    QuestState::reset();
    PlayerXp::reset();
    SaveGame::reset();
    QuestState::events().disconnect_all();
    PlayerXp::events().disconnect_all();
  }
  std::string user(const std::string& name) const { return (dir / name).string(); }
  void put(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
  std::string get(const std::string& name) const { return Paths::read_text(user(name)).value_or("<missing>"); }
  Json get_json(const std::string& name) const { return json_parse(get(name)); }
  bool warned_about(const std::string& needle) const {
    for (auto& w : warnings)
      if (w.find(needle) != std::string::npos) return true;
    return false;
  }

  std::filesystem::path dir;
  std::vector<std::string> warnings;
};

}  // namespace vt::testing
