// Building a 4 x 3 cell, two-storey house with a roof and a platform from the loaded kit.
#include <benchmark/benchmark.h>

#include "world/kit/kit_builder.h"

using namespace vt;

static void BM_BuildHouse4x3(benchmark::State& state) {
  HouseSpec h;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) h.cells.push_back(Vec2i(i, j));
  h.floors = 2;
  h.doors = {{Vec2i(1, 0), "-y"}};
  h.roofs = {{0, 0, 3, 2, "x"}};
  if (KitBuilder::pieces().empty()) {
    state.SkipWithError("no kit model");
    return;
  }
  for (auto _ : state) {
    auto b = KitBuilder::build(h, 2.0f);
    benchmark::DoNotOptimize(b.get());
  }
}
BENCHMARK(BM_BuildHouse4x3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
