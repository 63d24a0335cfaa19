/*
 * Gives each test its own temporary folder, points the path lookup at it and collects what is
 * logged above Info level. Files pass through put and get, which first flush AtomicFile so that
 * pending writes are on disk.
 */
#pragma once
// A fresh user folder per test, with warnings captured instead of printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/atomic_file.h"

namespace vt::testing {

class UserDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Finishes writes still pending from before, while the old folder is in force.
    AtomicFile::flush();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name keep tests running at the same time apart.
    dir = std::filesystem::temp_directory_path() / ("vt_user_" + std::to_string(::getpid()) + "_" +
                                                    info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    // Follows the variable's change, so paths are worked out anew.
    Paths::reset();
    warnings.clear();
    set_log_sink([this](LogLevel l, const std::string& m) {
      if (l != LogLevel::Info) warnings.push_back(m);
    });
    set_log_echo(false);
  }
  void TearDown() override {
    // Must precede the removal, or a late write could meet a missing folder.
    AtomicFile::flush();
    set_log_sink(nullptr);
    set_log_echo(true);
    std::filesystem::remove_all(dir);
  }
  std::string user(const std::string& name) const { return (dir / name).string(); }
  void put(const std::string& name, const std::string& text) {
    AtomicFile::flush();
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  std::string get(const std::string& name) {
    AtomicFile::flush();
    return Paths::read_text(user(name)).value_or("<missing>");
  }
  bool warned_about(const std::string& needle) const {
    for (auto& w : warnings)
      if (w.find(needle) != std::string::npos) return true;
    return false;
  }

  std::filesystem::path dir;
  std::vector<std::string> warnings;
};

}  // namespace vt::testing
