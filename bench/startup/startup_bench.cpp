// Every run here is a returning player's (past the first run), so each starts at the hub's spawn.
// The start-up: the built program, headless and offline, from launch to the playable world with
// --load-time (goal: under 5 s), with its "[load]" lines printed once; the same in a window (on the
// display in DISPLAY, e.g. a virtual one), from launch to the first picture of the world once the
// loading card has gone, beside its own PLAYABLE time (goal: in view within 1 s of playable); and
// the cost of one frame while the player stands at the spawn, headless (goal: under 3 ms median);
// and the whole headless game at the hub as the program runs it (the rendering server on its null
// backend, physics, the headset and audio servers, the connection node, the main scene): the cost
// of a frame, the renderer's part of it, and the share of a core the process takes paced at 60
// frames a second as the program runs it (goal: under 5 %), and its resident memory there (goal:
// under 200 MB). Paced, the threads that work by the clock (audio, the connection) count their real
// share; stepped flat out they would not. In the same run, blocks of frames with the renderer's
// views listed as for drawing ("ab_listed_*"), in turn with blocks as the program runs
// ("ab_counted_*"), where the null renderer only counts what its views hold.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <thread>
#include <vector>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/process_stats.h"
#include "engine/core/scene_tree.h"
#include "engine/audio/audio_server.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "engine/window/display_server.h"
#include "engine/xr/headset_presenter.h"
#include "engine/xr/xr_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "main_scene.h"
#include "net/backend.h"
#include "net/net.h"
#include "tests/support/returning_player.h"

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
    testing::returning_player_in(dir);  // starts at the hub's spawn, not on the sky island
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

// The "[load] <ms> ms" figure of a log line.
double load_ms(const std::string& line) { return std::atof(line.c_str() + 6); }

void BM_StartUpToWorldInViewInAWindow(benchmark::State& state) {
  if (!fs::exists(VT_PROGRAM)) {
    state.SkipWithError("the program is not built");
    return;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no DISPLAY to open a window on (run under Xvfb)");
    return;
  }
  double playable_ms = 0.0, in_view_ms = 0.0;
  for (auto _ : state) {
    std::string dir = temp_folder("window");
    testing::returning_player_in(dir);
    int out[2];
    if (::pipe(out) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::execl(VT_PROGRAM, VT_PROGRAM, "--offline", "--resolution=1280x720", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Read the log until the world is in view; a start-up that never gets there is given up on.
    std::string pending, line;
    bool playable = false, in_view = false;
    char buf[4096];
    while (!in_view && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(300)) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      ssize_t n = ::read(out[0], buf, sizeof(buf));
      if (n <= 0) break;
      pending.append(buf, size_t(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line.rfind("[load]", 0) != 0) continue;
        if (line.find("PLAYABLE") != std::string::npos) {
          playable = true;
          playable_ms = load_ms(line);
        }
        if (line.find("world in view") != std::string::npos) {
          in_view = true;
          in_view_ms = load_ms(line);
        }
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    fs::remove_all(dir);
    if (!playable || !in_view) {
      state.SkipWithError("the window never showed the playable world");
      return;
    }
  }
  state.counters["playable_ms"] = playable_ms;
  state.counters["world_in_view_ms"] = in_view_ms;
  state.counters["card_after_playable_ms"] = in_view_ms - playable_ms;
}
BENCHMARK(BM_StartUpToWorldInViewInAWindow)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_FrameStandingAtSpawn(benchmark::State& state) {
  std::string dir = temp_folder("frame");
  ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
  Paths::reset();
  testing::returning_player();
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

// CPU seconds of the whole process (every thread: the workers' share counts too).
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void BM_HeadlessGameAtTheHub(benchmark::State& state) {
  std::string dir = temp_folder("hub");
  ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  Paths::reset();
  testing::returning_player();
  Args::set({"--headless", "--offline"});
  set_log_echo(false);
  constexpr double DT = 1.0 / 60;
  std::vector<double> frames, render_ms;
  double cpu = 0.0, game_seconds = 0.0;
  // The same frames with the renderer's undrawn views listed as for drawing, in blocks taken in
  // turn with blocks as the program runs, so a busy machine weighs on both alike.
  double ab_cpu[2] = {0, 0}, ab_seconds[2] = {0, 0};
  std::vector<double> ab_render[2];
  int draw_calls = 0, objects = 0;
  double resident_mb = 0.0, heap_mb = 0.0;
  {
    // In the program's order: the renderer, then the engine servers, then the services and the scene.
    SceneTree tree;
    tree.set_has_display(false);
    RenderingServer& rs = RenderingServer::get();
    rs.boot(tree, "Vantorra", {1280, 720}, false);
    PhysicsServer physics(&tree);
    XRServer xr(&tree);
    xr.initialize();
    HeadsetPresenter headset(&xr);
    AudioServer audio(AudioServer::Output::DEVICE);
    audio.attach(tree);
    Train::install(tree);
    Settings::install(tree);
    Backend::install(tree);
    Net::install(tree);
    auto m = std::make_unique<MainScene>();
    MainScene* main = m.get();
    tree.set_current_scene(main);
    tree.root()->add_child(std::move(m));
    for (int i = 0; i < 100000 && !main->world_done && !tree.quit_requested(); ++i) tree.step(DT);
    if (!main->world_done) {
      state.SkipWithError("the world did not become playable");
    } else {
      // Settle at the spawn: the warm-ups and the first fades finish.
      for (int i = 0; i < 600; ++i) tree.step(DT);
      double cpu0 = process_cpu_seconds();
      auto start = std::chrono::steady_clock::now();
      auto next = start;
      for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        tree.step(DT);
        frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        render_ms.push_back(rs.frame_stats().cpu_ms);
        game_seconds += DT;
        // Paced as the program paces itself; a late frame does not make the next ones hurry.
        next += std::chrono::microseconds(int64_t(DT * 1e6));
        auto now = std::chrono::steady_clock::now();
        if (next > now) std::this_thread::sleep_until(next);
        else next = now;
      }
      cpu = process_cpu_seconds() - cpu0;
      resident_mb = double(resident_bytes()) / (1024.0 * 1024.0);
      heap_mb = double(heap_in_use_bytes()) / (1024.0 * 1024.0);
      game_seconds = std::max(game_seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      for (int block = 0; block < 8; ++block) {
        const int on = block % 2;
        rs.set_count_undrawn_views(on != 0);
        const double c0 = process_cpu_seconds();
        const auto b0 = std::chrono::steady_clock::now();
        auto due = b0;
        for (int i = 0; i < 120; ++i) {
          tree.step(DT);
          ab_render[on].push_back(rs.frame_stats().cpu_ms);
          due += std::chrono::microseconds(int64_t(DT * 1e6));
          if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
          else due = std::chrono::steady_clock::now();
        }
        ab_cpu[on] += process_cpu_seconds() - c0;
        ab_seconds[on] += std::chrono::duration<double>(std::chrono::steady_clock::now() - b0).count();
      }
      rs.set_count_undrawn_views(true);
      draw_calls = rs.frame_stats().draw_calls;
      objects = rs.frame_stats().objects;
    }
    audio.detach();
    rs.shutdown();
    DisplayServer::get().shutdown();
  }
  set_log_echo(true);
  Args::set({});
  fs::remove_all(dir);
  if (!frames.empty()) {
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    state.counters["load_avg"] = load[0];
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    state.counters["median_ms"] = median(frames);
    std::sort(frames.begin(), frames.end());
    state.counters["p99_ms"] = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
    state.counters["render_median_ms"] = median(render_ms);
    if (!ab_render[0].empty() && !ab_render[1].empty()) {
      state.counters["ab_listed_core_share"] = ab_cpu[0] / std::max(ab_seconds[0], 1e-9);
      state.counters["ab_counted_core_share"] = ab_cpu[1] / std::max(ab_seconds[1], 1e-9);
      state.counters["ab_listed_render_ms"] = median(ab_render[0]);
      state.counters["ab_counted_render_ms"] = median(ab_render[1]);
    }
    state.counters["core_share"] = game_seconds > 0 ? cpu / game_seconds : 0.0;
    state.counters["draw_calls"] = draw_calls;
    state.counters["objects"] = objects;
    state.counters["resident_mb"] = resident_mb;  // the whole process at the hub (goal: under 200)
    state.counters["heap_mb"] = heap_mb;          // of which the heap in use
    state.SetLabel(cpu / std::max(game_seconds, 1e-9) < 0.05 ? "within 5 % of a core" : "OVER 5 % of a core");
  }
}
BENCHMARK(BM_HeadlessGameAtTheHub)->Iterations(1200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
