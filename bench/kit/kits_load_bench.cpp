// Loading each building kit from its generated file: the hex kit (with its warm-up of arrays and
// per-kind triangles), the dungeon kit, and the tree pack's analysis of all six models.
#include <benchmark/benchmark.h>

#include "world/kit/dungeon_kit.h"
#include "world/kit/hex_kit.h"
#include "world/kit/tree_pack.h"

using namespace vt;

static void BM_LoadHexKit(benchmark::State& state) {
  for (auto _ : state) {
    HexKit::use_kit(HexKit::PATH);
    HexKit::warm();
    if (!HexKit::has("building_castle_blue")) {
      state.SkipWithError("no hex kit");
      return;
    }
  }
}
BENCHMARK(BM_LoadHexKit)->Unit(benchmark::kMillisecond);

static void BM_LoadDungeonKit(benchmark::State& state) {
  for (auto _ : state) {
    DungeonKit::use_kit(DungeonKit::PATH);
    if (!DungeonKit::mesh("pillar")) {
      state.SkipWithError("no dungeon kit");
      return;
    }
  }
}
BENCHMARK(BM_LoadDungeonKit)->Unit(benchmark::kMillisecond);

// The pack's models are analysed once per process; the first run is the load, later ones read the
// cache, so this measures one cold analysis of the six models.
static void BM_LoadTreePack(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& s : TreePack::STYLES)
      for (const char* m : s.models) benchmark::DoNotOptimize(TreePack::_load(m).height);
  }
}
BENCHMARK(BM_LoadTreePack)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_BuildForest(benchmark::State& state) {
  std::vector<TreePack::Row> rows;
  for (int i = 0; i < 200; ++i)
    rows.push_back({TreePack::pick("temperate", Vec3(float(i) * 0.37f, 0, float(i % 13))), Transform3D(Vec3(float(i), 0, 0)), i});
  for (auto _ : state) benchmark::DoNotOptimize(TreePack::build_now(rows, "temperate").size());
}
BENCHMARK(BM_BuildForest)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
