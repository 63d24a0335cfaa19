// The kingdom islands' layout stage:
// - all nineteen islands' heights and layouts on the worker threads, as the start-up runs them
//   (goal: within the islands' start-up budget of the islands benchmark);
// - one island's layout alone, and the merged kit groups of its town: the "draws" counter is the
//   number of merged meshes the town costs (goal: a few dozen, never one a piece).
#include <benchmark/benchmark.h>

#include "engine/core/worker_pool.h"
#include "world/islands/heightfield.h"
#include "world/islands/layout.h"
#include "world/kit/custom_kit.h"
#include "world/kit/custom_paths.h"
#include "world/kit/hex_kit.h"
#include "world/kit/tree_pack.h"

namespace vt {
namespace {

void warm() {
  static const bool once = [] {
    HexKit::warm();
    CustomKit::material();
    CustomPaths::warm();
    TreePack::warm();
    IslandLayout::fit_docks_in_specs();
    return true;
  }();
  (void)once;
}

std::unique_ptr<IslandLayout> lay_out(IslandSpec& spec, IslandGround& g) {
  IslandHeightfield::add_pads(spec);
  g = IslandGround::from(spec);
  IslandHeightfield hf = IslandHeightfield::layout(spec);
  hf.fill(g);
  auto lay = std::make_unique<IslandLayout>(spec, g, std::move(hf));
  lay->after_heights();
  lay->run();
  return lay;
}

void BM_AllNineteenOnTheWorkers(benchmark::State& state) {
  warm();
  WorkerPool& pool = WorkerPool::get();
  size_t placed = 0;
  for (auto _ : state) {
    std::vector<IslandSpec> specs = Kingdoms::specs();
    std::vector<IslandGround> grounds(specs.size());
    std::vector<size_t> counts(specs.size());
    const auto id = pool.add_group_task(
        [&](int i) {
          auto lay = lay_out(specs[size_t(i)], grounds[size_t(i)]);
          lay->merge(0.0f);
          counts[size_t(i)] = lay->pl.placed.size();
        },
        int(specs.size()), "kingdom layouts");
    pool.wait(id);
    placed = 0;
    for (size_t c : counts) placed += c;
  }
  state.counters["pieces"] = double(placed);
}
BENCHMARK(BM_AllNineteenOnTheWorkers)->Unit(benchmark::kMillisecond);

void BM_OneTownAndItsDraws(benchmark::State& state) {
  warm();
  size_t draws = 0, pieces = 0;
  for (auto _ : state) {
    IslandSpec spec = Kingdoms::specs()[0];
    IslandGround g;
    auto lay = lay_out(spec, g);
    lay->merge(0.0f);
    draws = lay->merged.size();
    pieces = lay->pl.placed.size();
  }
  state.counters["draws"] = double(draws);
  state.counters["pieces"] = double(pieces);
}
BENCHMARK(BM_OneTownAndItsDraws)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
