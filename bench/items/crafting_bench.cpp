// The crafting table asks for every matching recipe whenever the grid changes; this measures that
// match over the whole shipped recipe list, for an empty grid, a shaped fit and a shapeless fit.
#include <benchmark/benchmark.h>

#include "game/rules/crafting.h"
#include "game/rules/inventory.h"

using namespace vt;

namespace {

void fill_grid(Inventory& bag, int which) {
  for (auto& c : bag.grid) c.clear();
  if (which == 1) {  // the timber sword's column
    bag.grid[1] = {"wood", 8};
    bag.grid[4] = {"wood", 8};
    bag.grid[7] = {"wood", 1};
  } else if (which == 2) {  // a shapeless compaction
    bag.grid[0] = {"wood", 64};
    bag.grid[5] = {"coal", 30};
  }
}

void BM_CraftingMatches(benchmark::State& state) {
  Inventory bag;
  fill_grid(bag, static_cast<int>(state.range(0)));
  size_t n = Crafting::recipes().size();
  size_t found = 0;
  for (auto _ : state) {
    auto m = Crafting::matches(bag);
    found = m.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["recipes"] = static_cast<double>(n);
  state.counters["matched"] = static_cast<double>(found);
}
BENCHMARK(BM_CraftingMatches)->Arg(0)->Arg(1)->Arg(2);

void BM_PagerSort(benchmark::State& state) {
  std::vector<const RecipeRow*> rows;
  for (const auto& r : Crafting::recipes()) rows.push_back(&r);
  ItemCounts have{{"wood", 200}, {"iron", 20}, {"coal", 64}};
  for (auto _ : state) benchmark::DoNotOptimize(Crafting::sort_for_pager(rows, have));
}
BENCHMARK(BM_PagerSort);

}  // namespace

BENCHMARK_MAIN();
