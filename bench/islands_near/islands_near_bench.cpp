// The hub's near neighbours: the rope bridge's step with a player walking on it and asleep with
// nobody, and one sandbar's full mound and collision triangles as a worker computes them.
#include <benchmark/benchmark.h>

#include "world/islands/near/rope_bridge.h"
#include "world/islands/near/sandbars.h"

using namespace vt;

static void BM_BridgeStep(benchmark::State& state) {
  RopeBridge b;
  b.setup(Vec3(-15.5f, 15.0f, -8.0f), Vec3(-15.5f, 13.0f, 2.5f));
  const bool loaded = state.range(0) != 0;
  float s = 0.1f;
  for (auto _ : state) {
    std::optional<RopeBridge::Reading> r;
    if (loaded) {
      s = s > 0.9f ? 0.1f : s + 0.002f;
      r = RopeBridge::Reading{b.deck(s) + Vec3(0, 0.05f, 0), Vec3(0, 0, 1.2f)};
    }
    benchmark::DoNotOptimize(b.step(1.0 / 60.0, r));
  }
  state.SetLabel(loaded ? "a player walking across" : "nobody on it");
}
BENCHMARK(BM_BridgeStep)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

static void BM_SandbarMound(benchmark::State& state) {
  SandbarSpot bar;
  bar.radius = 18.0f, bar.top = 1.3f, bar.seed = 123456u;
  for (auto _ : state) {
    MeshArrays a = IslandStreamer::mound_arrays(bar, IslandStreamer::FULL_RINGS, IslandStreamer::FULL_SEGS);
    std::vector<Vec3> f = IslandStreamer::faces_of(a);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetLabel("14 x 40 mound and its collision triangles");
}
BENCHMARK(BM_SandbarMound)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
