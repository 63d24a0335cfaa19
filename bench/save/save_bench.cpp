// Loading and writing a full save: a bag of 50 full slots and every section filled.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/atomic_file.h"
#include "game/rules/inventory.h"
#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/save/save_game.h"

using namespace vt;

namespace {

// Times taking a snapshot of a well-filled save, queueing it, writing it and loading it back. The
// constructor points the save code at a temporary folder, fills the bag and the global progress
// state, registers two extra sections and writes the lot once. fixture() keeps one such object for
// all the benchmarks, which then work on the same SaveGame state and the same bag.
struct FullSave {
  std::filesystem::path dir;
  Inventory inv;
  FullSave() {
    set_log_echo(false);
    // The process id keeps two runs at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("vt_save_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    // The folder variable is set before the resets and the load, so they come after the switch to
    // the temporary folder.
    Paths::reset();
    SaveGame::reset();
    SaveGame::load_all();
    // Restored before the bag is filled, so the load can't replace the items set below.
    SaveGame::restore_bag(&inv);
    const char* ids[] = {"wood", "iron", "orange", "coconut", "bone_fragment"};
    for (int i = 0; i < Inventory::SLOTS; ++i) inv.slots[i] = ItemStack{ids[i % 5], 64};
    for (int i = 0; i < Inventory::GRID_CELLS; ++i) inv.grid[i] = ItemStack{"wood", 999};
    inv.armour["helmet"] = "iron_helmet";
    inv.armour["belt"] = "iron_belt";
    inv.purse = 123456;
    // The stacks above were written straight into the arrays, so the recount has to come after the
    // last of them.
    inv.recount();
    PlayerXp::set_values(40, 1000, 500000);
    for (int i = 0; i < 60; ++i) {
      // The running number keeps all 60 ids distinct: 13 gives "island5_quest13", with 13 % 4 = 1
      // as its entry's first value.
      std::string id = "island" + std::to_string(i % 8) + "_quest" + std::to_string(i);
      QuestState::records()[id] = QuestEntry{i % 4, Json{{"n", i}, {"split", {{"a", 1}, {"b", 2}}}}};
    }
    SaveSection cosmetics;
    cosmetics.save = [] { return Json{{"owned", {"tophat", "monocle", "scarf"}}, {"worn", {"tophat"}}}; };
    SaveGame::register_section("cosmetics", cosmetics);
    SaveSection bazaar;
    bazaar.save = [] {
      Json pending = Json::array();
      for (int i = 0; i < 20; ++i)
        pending.push_back(Json{{"ref", "18c-" + std::to_string(i)}, {"side", "sell"}, {"item", "wood"}, {"price", 5}, {"qty", 3}});
      return Json{{"v", 2}, {"pending", pending}, {"mail_gold", 40}, {"mail_items", {{"iron", 3}}}};
    };
    SaveGame::register_section("bazaar", bazaar);
    SaveGame::giant_kills = 12;
    // Puts a full save on disk, so the load benchmark has one to read even when it is run alone.
    SaveGame::save_now();
  }
  ~FullSave() {
    // Waits for queued writes first, so none is still pending when the folder is removed.
    AtomicFile::flush();
    SaveGame::unregister_section("cosmetics");
    SaveGame::unregister_section("bazaar");
    std::filesystem::remove_all(dir);
  }
};

// Built on the first call and destroyed at program exit. The benchmarks call it ahead of their
// loops, which keeps the set-up out of the timing.
FullSave& fixture() {
  static FullSave f;
  return f;
}

void BM_SaveSnapshot(benchmark::State& state) {
  fixture();
  for (auto _ : state) benchmark::DoNotOptimize(SaveGame::snapshot());
}
BENCHMARK(BM_SaveSnapshot);

// What the main thread pays for a background save: one snapshot and queueing its write.
void BM_SaveAsyncMainThread(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    SaveGame::request_save();
    SaveGame::save_dirty();
  }
  // Outside the loop, so the disk work still queued is not timed here and does not run on into the
  // next benchmark.
  AtomicFile::flush();
}
BENCHMARK(BM_SaveAsyncMainThread);

void BM_SaveNow(benchmark::State& state) {
  fixture();
  for (auto _ : state) benchmark::DoNotOptimize(SaveGame::save_now());
}
BENCHMARK(BM_SaveNow)->Unit(benchmark::kMillisecond);

void BM_LoadAll(benchmark::State& state) {
  FullSave& f = fixture();
  for (auto _ : state) {
    SaveGame::load_all();
    SaveGame::restore_bag(&f.inv);
  }
}
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
