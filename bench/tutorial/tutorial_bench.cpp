// The sky island's build, as a first run's loading does it in its "tutorial build" stage: the model
// read and turned into the terrain, wall and water meshes with their triangle shapes, the stone,
// the arrows, the guide orb with its path (a dozen ground probes over every terrain triangle), the
// tutorial sea and both waterfalls. It runs once behind the loading screen; the budget is 50 ms (a
// stage's share of a loading screen that moves on at least every few frames), reported as
// within_budget. The ground probe on its own is measured too: the big slime calls it once a hop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "game/progress/quest_state.h"
#include "world/tutorial/tutorial_island.h"

using namespace vt;

namespace {
constexpr double BUDGET_US = 50000.0;
}

static void BM_TutorialIslandBuild(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  SceneTree tree;
  PhysicsServer physics(&tree);
  QuestState::reset();
  QuestState::set_flag(TutorialIsland::ID, TutorialIsland::FLAG, false);
  Node3D* pc = tree.root()->add_child(std::make_unique<Node3D>("Computer"));
  double worst = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto made = std::make_unique<TutorialIsland>();
    TutorialIsland* t = tree.root()->add_child(std::move(made));
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(t->build(nullptr, &physics, pc));
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    worst = std::max(worst, us);
    state.PauseTiming();
    if (t->state != "stone") state.SkipWithError("no island was built");
    tree.root()->remove_child(t);
    state.ResumeTiming();
  }
  state.counters["worst_us"] = worst;
  state.counters["within_budget"] = worst <= BUDGET_US ? 1.0 : 0.0;
}
BENCHMARK(BM_TutorialIslandBuild)->Unit(benchmark::kMillisecond)->Iterations(20);

static void BM_TutorialGroundProbe(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  TutorialIsland t;
  TutorialIsland::Model m;
  if (!TutorialIsland::read_model(TutorialIsland::MODEL, m).empty()) {
    state.SkipWithError("the island model cannot be read");
    return;
  }
  t._tris = m.terrain;
  float x = 5.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t._ground_y(x, 0.3f));
    x = x < -13.0f ? 5.0f : x - 0.37f;
  }
  state.counters["triangles"] = double(t._tris.size() / 3);
}
BENCHMARK(BM_TutorialGroundProbe);

BENCHMARK_MAIN();
