// The chopping effects' frame: twelve logs flying to the player and all eighteen chips in the air,
// as a felling beside a busy chopping looks. Budget: 0.3 ms a frame.
#include <benchmark/benchmark.h>

#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "world/trees/chop_fx.h"
#include "world/trees/chop_tree.h"

namespace vt {
namespace {

void BM_ChopFxFrame(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
  SceneTree tree;
  ChopTree::seams = ChopSeams{};
  ChopTree::seams.player = []() -> std::optional<Vec3> { return Vec3(-3.0f, 0.0f, 0.0f); };
  auto* fx = tree.root()->add_child(std::make_unique<ChopFx>());
  fx->build();
  std::vector<std::string> ids(ChopFx::DROPS, "wood");
  std::vector<Vec3> spots, lands;
  for (int i = 0; i < ChopFx::DROPS; ++i) {
    spots.emplace_back(float(i) * 0.5f, 1.0f, 0.0f);
    lands.emplace_back(float(i) * 0.5f, 0.1f, 0.3f);
  }
  fx->pop_drops(ids, spots, lands, Vec3(1, 0, 0), true, Color(0.4f, 0.75f, 0.25f, 1.0f));
  fx->chunk(Vec3(0, 1, 0), Vec3(1, 0, 0), 0.0f, 0.5f, true, Vec3(0, 8, 0), Color(0.4f, 0.75f, 0.25f, 1.0f));
  constexpr double DT = 1.0 / 90.0;
  for (auto _ : state) {
    // Kept in the air: every chip mid-flight, every log on its way to the bag.
    for (auto& c : fx->chips)
      if (c.age < 0.0 || c.age > 0.6) {
        c.age = 0.05;
        c.node->set_visible(true);
      }
    for (auto& d : fx->drops) {
      d.busy = true;
      if (d.age < 0.0 || d.age > 1.2) d.age = 0.9;
    }
    fx->_process_for_bench(DT);
  }
  state.SetLabel("12 logs, 18 chips; budget 300 us");
  ChopTree::seams = ChopSeams{};
}
BENCHMARK(BM_ChopFxFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
