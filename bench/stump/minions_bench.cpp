// A frame of the stump with its three working minions on the offscreen renderer: the site with its
// plots switched on, the workers going about their jobs, the view on the plots. The counter
// "jobs" says how many jobs the workers finished over the run. (The program's main is the mirror
// benchmark's.)
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "game/rules/item_hooks.h"
#include "game/rules/stump.h"
#include "player/monke_player.h"
#include "tools/shot/shot.h"
#include "world/stump/stump_minion.h"
#include "world/stump/stump_site.h"

namespace vt {
namespace {

void BM_StumpFrameThreeMinionsAtWork(benchmark::State& state) {
  Shot shot;
  if (!shot.begin({640, 360})) {
    state.SkipWithError("no offscreen GL here");
    return;
  }
  PhysicsServer physics(shot.tree());
  Stump::reset();
  ItemHooks::minions_on = [] { return true; };
  const float floor = StumpSite::floor_height();
  // The player stands inside, so the plots stay on.
  auto* who = static_cast<MonkePlayer*>(shot.add(std::make_unique<MonkePlayer>()));
  who->set_process(false);
  who->set_physics_process(false);
  who->set_global_position(Vec3(1.0f, floor + 0.1f, -2.2f));
  who->loco.hand_pos = {Vec3(1000.0f), Vec3(1000.0f)};
  auto made = std::make_unique<StumpSite>();
  made->player = who;
  auto* site = static_cast<StumpSite*>(shot.add(std::move(made)));
  site->set_minions_on(true);
  shot.look(Vec3(0.4f, floor + 2.1f, -1.3f), Vec3(-0.6f, floor + 0.1f, 0.6f), 70.0f);
  // Into their cycles before the timing starts.
  for (int i = 0; i < 120; ++i) shot.tree()->step(1.0 / 72);
  auto jobs = [] {
    int64_t n = 0;
    for (const auto& [kind, made] : Stump::data()["minion_made"].items()) n += made.get<int64_t>();
    return n;
  };
  const int64_t before = jobs();
  for (auto _ : state) {
    shot.tree()->step(1.0 / 72);
    benchmark::DoNotOptimize(shot.render());
  }
  state.counters["jobs"] = double(jobs() - before);
  state.counters["running"] = double(site->minions.size() >= 3 && site->minions[0]->running());
  ItemHooks::minions_on = nullptr;
}
BENCHMARK(BM_StumpFrameThreeMinionsAtWork)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
}  // namespace vt
