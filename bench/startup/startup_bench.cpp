// The start-up: the built program, headless and offline, from launch to the playable world with
// --load-time (goal: under 5 s), with its "[load]" lines printed once; and the cost of one frame
// while the player stands at the spawn, headless (goal: under 3 ms median).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "main_scene.h"
#include "net/backend.h"

namespace fs = std::filesystem;

namespace vt {
namespace {

std::string temp_folder(const char* tag) {
  std::string t = (fs::temp_directory_path() / (std::string("vt-bench-") + tag + "-XXXXXX")).string();
  return ::mkdtemp(t.data()) ? t : std::string();
}

void BM_StartUpToPlayable(benchmark::State& state) {
  if (!fs::exists(VT_PROGRAM)) {
    state.SkipWithError("the program is not built");
    return;
  }
  bool shown = false;
  double playable_ms = 0.0;
  for (auto _ : state) {
    std::string dir = temp_folder("startup");
    std::string log = dir + "/out.txt";
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl(VT_PROGRAM, VT_PROGRAM, "--headless", "--offline", "--load-time", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(wall);
    std::ifstream in(log);
    std::string line;
    bool ok = false;
    while (std::getline(in, line)) {
      if (line.rfind("[load]", 0) != 0) continue;
      if (!shown) std::fprintf(stderr, "%s\n", line.c_str());
      if (line.find("PLAYABLE") != std::string::npos) {
        ok = true;
        playable_ms = std::atof(line.c_str() + 6);
      }
    }
    shown = true;
    fs::remove_all(dir);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the program did not reach the playable world");
      return;
    }
  }
  state.counters["playable_ms"] = playable_ms;
}
BENCHMARK(BM_StartUpToPlayable)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FrameStandingAtSpawn(benchmark::State& state) {
  std::string dir = temp_folder("frame");
  ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
  Paths::reset();
  Args::set({"--offline"});
  set_log_echo(false);
  std::vector<double> frames;
  {
    SceneTree tree;
    PhysicsServer physics(&tree);
    Train::install(tree);
    Settings::install(tree);
    Backend::install(tree);
    auto m = std::make_unique<MainScene>();
    MainScene* main = m.get();
    tree.set_current_scene(main);
    tree.root()->add_child(std::move(m));
    for (int i = 0; i < 100000 && !main->world_done && !tree.quit_requested(); ++i) tree.step(1.0 / 60);
    if (!main->world_done) {
      state.SkipWithError("the world did not become playable");
    } else {
      for (int i = 0; i < 120; ++i) tree.step(1.0 / 60);  // settle at the spawn
      for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        tree.step(1.0 / 60);
        frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    }
  }
  set_log_echo(true);
  Args::set({});
  fs::remove_all(dir);
  if (!frames.empty()) {
    std::sort(frames.begin(), frames.end());
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["p99_ms"] = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
  }
}
BENCHMARK(BM_FrameStandingAtSpawn)->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
