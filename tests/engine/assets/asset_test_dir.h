/*
 * Gives asset tests a base fixture that points the user folder at a private temporary directory
 * and collects log lines above Info level, so that a test can check them through warned(). SetUp
 * installs both and TearDown undoes both, so a derived fixture that overrides either has to call
 * the base one too.
 */
#pragma once
// A fresh user folder per test, removed afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "engine/core/log.h"
#include "engine/core/paths.h"

namespace vt {

class AssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The process id separates test processes running side by side, the counter the tests within
    // one.
    dir = std::filesystem::temp_directory_path() /
          ("vt_assets_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    Paths::reset();
    set_log_sink([this](LogLevel level, const std::string& line) {
      if (level != LogLevel::Info) warnings.push_back(line);
    });
    set_log_echo(false);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    set_log_echo(true);
    std::filesystem::remove_all(dir);
    unsetenv("VANTORRA_USER_DIR");
    Paths::reset();
  }
  std::string file(const std::string& name) const { return (dir / name).string(); }
  bool warned(const std::string& part) const {
    for (const auto& w : warnings)
      if (w.find(part) != std::string::npos) return true;
    return false;
  }
  std::filesystem::path dir;
  std::vector<std::string> warnings;
};

}  // namespace vt
