// The crafting table's cards redrawn. A frame lays out at most one card, and only one whose
// signature changed, so the slowest card's layout is the frame's cost: the budget for one card's
// layout is 2 ms (an eighth of a 72 Hz frame), reported per card as within_budget. A frame at the
// open table where nothing changed must do no layout at all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "game/rules/inventory.h"
#include "game/rules/stump.h"
#include "world/town/armour_smith.h"

using namespace vt;

namespace {

constexpr double BUDGET_US = 2000.0;
constexpr double DT = 1.0 / 72.0;

struct Table {
  SceneTree tree;
  PhysicsServer physics{&tree};
  Inventory bag;
  ArmourSmith* smith = nullptr;
  Table() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    Stump::reset();
    // A well-filled bag: every slot holds something, a few grid cells too.
    const char* ids[] = {"wood", "iron_ore", "banana", "orange", "gold_ore", "coal", "iron", "emerald"};
    for (int i = 0; i < Inventory::SLOTS; ++i) bag.slots[size_t(i)] = {ids[i % 8], 1 + i % 60};
    bag.grid[0] = {"wood", 12};
    bag.grid[4] = {"iron", 3};
    bag.recount();
    auto s = std::make_unique<ArmourSmith>();
    s->inventory = &bag;
    s->clock = [] { return 1.0e9; };
    s->head = []() -> std::optional<Transform3D> { return Transform3D(Basis(), Vec3(0, 0.6f, 2.4f)); };
    smith = tree.root()->add_child(std::move(s));
    smith->setup(Vec3(0), Vec3(0, 0, 1));
    for (int i = 0; i < 8; ++i) tree.step(DT);
  }
};

}  // namespace

// One card laid out after a change of its content (a slot's count for the bag, a cell for the
// grid, the cursor for the recipes).
static void BM_CraftCardLayout(benchmark::State& state) {
  Table t;
  const int card = int(state.range(0));
  int round = 0;
  for (auto _ : state) {
    ++round;
    if (card == 0) t.bag.slots[7].count = 1 + round % 60;
    if (card == 1) t.bag.grid[8] = {"wood", 1 + round % 60};
    if (card == 2) t.smith->cursor = round % 3;
    t.bag.recount();
    t.smith->mark_dirty();
    const int before = t.smith->layouts();
    t.tree.step(DT);
    if (t.smith->layouts() == before) t.tree.step(DT);
  }
  state.counters["layouts"] = double(t.smith->layouts());
  state.SetLabel(card == 0 ? "bag" : card == 1 ? "crafting" : "recipes");
}
BENCHMARK(BM_CraftCardLayout)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The worst single frame: the slowest card's layout, timed one at a time and held to the budget.
static void BM_CraftSlowestCard(benchmark::State& state) {
  Table t;
  double worst = 0.0;
  for (auto _ : state) {
    for (int c = 0; c < 3; ++c) {
      t.bag.slots[7].count = 1 + (t.bag.slots[7].count % 60);
      t.bag.grid[8] = {"wood", 1 + (t.bag.grid[8].count % 60)};
      t.smith->cursor = (t.smith->cursor + 1) % 3;
      t.bag.recount();
      t.smith->mark_dirty();
      const auto a = std::chrono::steady_clock::now();
      t.tree.step(DT);
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
      worst = std::max(worst, us);
    }
  }
  state.counters["worst_frame_us"] = worst;
  state.counters["within_budget"] = worst <= BUDGET_US ? 1 : 0;
  state.SetLabel(worst <= BUDGET_US ? "within the 2 ms budget" : "OVER the 2 ms budget");
}
BENCHMARK(BM_CraftSlowestCard)->Unit(benchmark::kMicrosecond);

// A frame at the open table with nothing changed: no layout, only the countdown and the spinning
// bench icons.
static void BM_CraftIdleFrame(benchmark::State& state) {
  Table t;
  for (int i = 0; i < 30; ++i) t.tree.step(DT);
  const int before = t.smith->layouts();
  for (auto _ : state) t.tree.step(DT);
  state.counters["layouts_while_idle"] = double(t.smith->layouts() - before);
}
BENCHMARK(BM_CraftIdleFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
