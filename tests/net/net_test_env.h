#pragma once
// Shared set-up of the connection-service tests: a fresh user folder per test, quiet logs that the
// test can read, and a bounded frame pump that runs the tree on real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "game/core/friends.h"

namespace vt::test {

class NetEnv : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::vector<std::string> lines;

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          strf("vt_client_%d_%llu", static_cast<int>(::getpid()), static_cast<unsigned long long>(Time::ticks_usec()));
    std::filesystem::create_directories(dir);
    setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    setenv("VT_BIND", "127.0.0.1", 1);
    Paths::reset();
    Friends::reset();
    Args::set({});
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
    set_log_echo(false);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    set_log_echo(true);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  bool logged(const std::string& part) const {
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all_lines() const {
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
  }
};

// Steps the tree with the real time that passed (at most 50 ms a frame) until pred holds, bounded in
// frames and seconds. The default bound only ends a wait that hangs: generous enough for a machine
// running twice as many tests as it has cores beside a CPU burner.
inline bool run_until(SceneTree& tree, const std::function<bool()>& pred, double max_seconds = 60.0,
                      int max_frames = 200000) {
  auto start = std::chrono::steady_clock::now();
  auto last = start;
  for (int i = 0; i < max_frames; ++i) {
    if (pred()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now - start > std::chrono::duration<double>(max_seconds)) break;
    double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    tree.step(std::min(std::max(dt, 0.001), 0.05));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

inline void run_for(SceneTree& tree, double seconds) {
  run_until(tree, [] { return false; }, seconds);
}

}  // namespace vt::test
