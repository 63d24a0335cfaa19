// The kingdom islands at start-up and at play, in the real main scene, headless and offline:
// - start-up to playable with all nineteen islands built whole (goal: at most 8 s), beside the same
//   start-up without the islands (today's hub alone), with the kingdoms' worst time slice (goal: none
//   over the slice's 6.4 ms budget) and the time slices that still run once the world is playable
//   (goal: none, the islands are built before it);
// - the hub frame with every far proxy in view beside the same frame with the islands hidden, in
//   the same run (goal: at most 1.15 times);
// - the resident memory with all islands built beside without them (goal: at most 400 MB above).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/render_backend.h"
#include "engine/render/rendering_server.h"
#include "game/core/settings.h"
#include "game/core/train.h"
#include "main_scene.h"
#include "net/backend.h"
#include "world/islands/island_build.h"

namespace fs = std::filesystem;

namespace vt {
namespace {

double resident_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One headless game in a fresh folder; with islands false, the far islands' step builds nothing.
struct Game {
  std::string dir;
  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<PhysicsServer> physics;
  MainScene* main = nullptr;
  double start_s = 0.0;
  double worst_kingdom_ms = 0.0;
  std::vector<std::string> lines;

  bool open(bool islands) {
    std::string t = (fs::temp_directory_path() / "vt-bench-islands-XXXXXX").string();
    if (!::mkdtemp(t.data())) return false;
    dir = t;
    ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    Paths::reset();
    Args::set({"--offline"});
    set_log_echo(false);
    set_log_sink([this](LogLevel, const std::string& s) { lines.push_back(s); });
    MainScene::install_defaults();
    if (!islands) MainInstall::fill("far islands", [](MainScene&) -> Node* { return nullptr; });
    tree = std::make_unique<SceneTree>();
    physics = std::make_unique<PhysicsServer>(tree.get());
    Train::install(*tree);
    Settings::install(*tree);
    Backend::install(*tree);
    auto m = std::make_unique<MainScene>();
    main = m.get();
    tree->set_current_scene(main);
    const auto t0 = std::chrono::steady_clock::now();
    tree->root()->add_child(std::move(m));
    for (int i = 0; i < 200000 && !main->world_done && !tree->quit_requested(); ++i) tree->step(1.0 / 60);
    start_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const std::string& l : lines)
      if (auto at = l.find("stream worst slice "); at != std::string::npos)
        worst_kingdom_ms = std::atof(l.c_str() + at + 19);
    return main->world_done;
  }
  ~Game() {
    main = nullptr;
    tree.reset();
    physics.reset();
    MainInstall::clear("far islands");
    set_log_sink(nullptr);
    set_log_echo(true);
    Args::set({});
    ::unsetenv("VANTORRA_USER_DIR");
    Paths::reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // One frame looking from above the spawn along yaw (radians), and the renderer's culling of it.
  double frame_ms(Camera3D* cam, float yaw) {
    const Vec3 eye = main->spawn + Vec3(0, 30, 0);
    cam->set_position(eye);
    cam->look_at(eye + Vec3(std::sin(yaw), -0.04f, std::cos(yaw)) * 100.0f);
    const auto t0 = std::chrono::steady_clock::now();
    tree->step(1.0 / 60);
    FrameView v;
    v.rt = RenderingServer::get().render_target_get(RenderingServer::get().root_target());
    v.has_camera = true;
    v.camera.transform = cam->global_transform();
    v.camera.projection = cam->projection(16.0f / 9.0f);
    v.camera.far = cam->far;
    RenderingServer::get().build_view(v);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
};

void BM_StartUpToPlayableWithAllIslands(benchmark::State& state) {
  double with_s = 0, without_s = 0, worst = 0;
  int built = 0;
  for (auto _ : state) {
    {
      Game hub;
      if (!hub.open(false)) {
        state.SkipWithError("the hub alone did not become playable");
        return;
      }
      without_s = hub.start_s;
    }
    Game game;
    if (!game.open(true)) {
      state.SkipWithError("the world did not become playable");
      return;
    }
    with_s = game.start_s;
    worst = game.worst_kingdom_ms;
    built = 0;
    for (Node* n : game.main->kingdoms)
      if (auto* k = dynamic_cast<KingdomIsland*>(n); k && k->built) ++built;
    state.SetIterationTime(with_s);
  }
  state.counters["islands_built"] = built;
  state.counters["playable_s"] = with_s;
  state.counters["hub_alone_s"] = without_s;
  state.counters["worst_kingdom_slice_ms"] = worst;
  state.counters["goal_playable_s"] = 8.0;
  state.counters["goal_slice_ms"] = 6.4;
}
BENCHMARK(BM_StartUpToPlayableWithAllIslands)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HubFrameWithEveryFarProxyInView(benchmark::State& state) {
  Game game;
  if (!game.open(true)) {
    state.SkipWithError("the world did not become playable");
    return;
  }
  auto* cam = game.tree->root()->create_child<Camera3D>("BenchEye");
  cam->far = 4000.0f;
  cam->make_current();
  const int train_jobs_at_play = Train::main ? Train::main->total_queued() : 0;
  // While playable, the build lane's worst frame (the islands were built before; nothing of theirs
  // may come back as a slice over its budget).
  double lane_worst = 0.0;
  for (int i = 0; i < 60; ++i) {
    game.tree->step(1.0 / 60);
    if (Train::main) lane_worst = std::max(lane_worst, Train::main->lane_stats("build").ms);
  }
  // Round the horizon: every island's proxy comes into view; then the same with the islands hidden.
  auto round = [&](int frames) {
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) ms.push_back(game.frame_ms(cam, 2.0f * PI * float(i % 8) / 8.0f));
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  };
  double with = 0, without = 0;
  for (auto _ : state) {
    for (Node* n : game.main->kingdoms) static_cast<Node3D*>(n)->show();
    with = round(80);
    for (Node* n : game.main->kingdoms) static_cast<Node3D*>(n)->hide();
    without = round(80);
    state.SetIterationTime(with / 1000.0);
  }
  state.counters["frame_ms_with_proxies"] = with;
  state.counters["frame_ms_hub_alone"] = without;
  state.counters["ratio"] = without > 0 ? with / without : 0;
  state.counters["goal_ratio"] = 1.15;
  state.counters["train_jobs_queued_at_play"] = train_jobs_at_play;
  state.counters["build_lane_worst_ms_playing"] = lane_worst;
  state.counters["goal_slice_ms"] = 6.4;
}
BENCHMARK(BM_HubFrameWithEveryFarProxyInView)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ResidentMemoryWithAllIslands(benchmark::State& state) {
  double with = 0, without = 0;
  for (auto _ : state) {
    {
      Game hub;
      if (!hub.open(false)) {
        state.SkipWithError("the hub alone did not become playable");
        return;
      }
      without = resident_mb();
    }
    Game game;
    if (!game.open(true)) {
      state.SkipWithError("the world did not become playable");
      return;
    }
    with = resident_mb();
    state.SetIterationTime(0.001);
  }
  state.counters["resident_mb"] = with;
  state.counters["hub_alone_mb"] = without;
  state.counters["above_mb"] = with - without;
  state.counters["goal_above_mb"] = 400.0;
}
BENCHMARK(BM_ResidentMemoryWithAllIslands)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
