// The reward presenter's cost per frame on the null renderer: a reveal showing while all 24
// flying copies are in the air and six gain texts rise (goal: under 0.3 ms a frame).
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "game/rules/inventory.h"
#include "ui/rewards/reward_fx.h"

namespace vt {
namespace {

void BM_RevealOf24InFlight(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  SceneTree tree;
  Inventory bag;
  float turn = 0.0f;
  RewardFx* fx = tree.root()->create_child<RewardFx>("RewardFx");
  fx->bag = &bag;
  RewardRig rig;
  rig.head = [&turn] { return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), turn), Vec3(0, 1.6f, 0)); };
  rig.body = [] { return Vec3(0, 1.0f, 0); };
  fx->setup(rig);
  const char* ids[] = {"gold", "wood", "iron", "fish_sardine"};
  // Warm the item meshes so the loop measures presenting, not building.
  for (const char* id : ids) fx->fly(id, 6, Vec3(0.0f));
  for (int i = 0; i < 120; ++i) fx->step(1.0 / 72);
  double t = 0.0;
  for (auto _ : state) {
    if (fx->flight_id().empty()) {
      state.PauseTiming();
      for (const char* id : ids) fx->fly(id, 6, Vec3(1.5f, 1.0f, -2.0f));
      if (fx->index() < 0) fx->unlock({"wood", "axe", "black_pearl"}, RewardFx::RARE_TITLE, RewardFx::RARE_SUBTITLE);
      state.ResumeTiming();
    }
    t += 1.0 / 72;
    turn = 0.3f * float(std::sin(t));
    fx->step(1.0 / 72);
  }
}
BENCHMARK(BM_RevealOf24InFlight)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
