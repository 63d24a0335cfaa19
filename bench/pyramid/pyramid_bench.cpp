// One dungeon layout per seed: the path search, loops and wings, every room's shape, tiers and
// foe slots, and every hallway's route and grid. A run makes one behind the loading screen; the
// goal is well under a frame of 90 Hz (counter "per_layout_us").
#include <benchmark/benchmark.h>

#include "world/pyramid/pyramid_layout.h"

using namespace vt::pyramid;

static void BM_LayoutPerSeed(benchmark::State& state) {
  int64_t seed = 1;
  for (auto _ : state) {
    PyramidLayout L = PyramidLayout::generate(seed++);
    benchmark::DoNotOptimize(L.chunks.data());
  }
  state.counters["per_layout_us"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LayoutPerSeed)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
