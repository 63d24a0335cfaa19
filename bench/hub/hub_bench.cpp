// The hub island: loading and dressing the generated hub scene (collision and the blend bake
// included), and the ground queries the world asks every frame near the arrival point.
#include <benchmark/benchmark.h>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "world/hub/hub_map.h"

using namespace vt;

static void BM_LoadAndDressHub(benchmark::State& state) {
  for (auto _ : state) {
    SceneTree tree;
    PhysicsServer physics(&tree);
    auto view = MapView::load();
    if (!view) {
      state.SkipWithError("no hub scene");
      return;
    }
    tree.root()->add_child(std::move(view));
    benchmark::DoNotOptimize(tree.root());
  }
}
BENCHMARK(BM_LoadAndDressHub)->Unit(benchmark::kMillisecond);

static void BM_GroundQueriesNearSpawn(benchmark::State& state) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto view = MapView::load();
  if (!view) {
    state.SkipWithError("no hub scene");
    return;
  }
  MapView* hub = tree.root()->add_child(std::move(view));
  tree.step(1.0 / 60.0);
  HubMap& map = *hub->map;
  int k = 0;
  for (auto _ : state) {
    Vec3 p = HubMap::SPAWN_AT + Vec3(float(k % 7) - 3.0f, 1.0f, float(k % 5) - 2.0f);
    ++k;
    benchmark::DoNotOptimize(map.ground_height(&physics, p));
    benchmark::DoNotOptimize(map.water_y(p));
    benchmark::DoNotOptimize(map.is_wet(p, 0.35f));
    benchmark::DoNotOptimize(map.surface_near(&physics, p - Vec3(0, 0.9f, 0)));
  }
}
BENCHMARK(BM_GroundQueriesNearSpawn)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
