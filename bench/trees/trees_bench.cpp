// Palm batching: rebuilding one 14 m cell's merged mesh (what a palm costs when it starts being
// worked or stands whole again), for cells of a few and of many palms; and generating a palm.
#include <benchmark/benchmark.h>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "world/trees/palm_gen.h"

namespace vt {
namespace {

void BM_PalmCellRebuild(benchmark::State& state) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto* map = tree.root()->create_child<Node3D>("Map");
  std::vector<PalmTree*> palms;
  const int n = int(state.range(0));
  for (int i = 0; i < n; ++i) {
    Vec3 at(1.0f + float(i % 4) * 3.5f, 0, 1.0f + float(i / 4) * 3.5f);
    palms.push_back(map->add_child(std::make_unique<PalmTree>(Transform3D(at), 1.0f + 0.1f * float(i % 3), i)));
  }
  auto* batch = map->add_child(std::make_unique<PalmBatch>());
  batch->add_trees(palms);
  const Vec2i key = palms[0]->batch_key;
  bool out = false;
  for (auto _ : state) {
    // A palm leaves the merged drawing and comes back, as a worked palm does.
    out = !out;
    palms[0]->cut_in = out;
    batch->rebuild(key);
  }
  state.SetLabel(std::to_string(n) + " palms in the cell");
}
BENCHMARK(BM_PalmCellRebuild)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_PalmGenerate(benchmark::State& state) {
  Json style = TreeGen::style_of("palm", 1);
  uint64_t seed = 0;
  for (auto _ : state) {
    Rng rng(seed++);
    benchmark::DoNotOptimize(PalmGen::build(style, rng, 1.0f));
  }
}
BENCHMARK(BM_PalmGenerate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
