// The weapons' own share of a frame, headless: the local pool's twelve arrows in flight over the
// generated hub (their rays on the real physics, homing toward the nearest foe, the archery target
// watching them) stepped as the combat frame steps them, and the swing synth filling one block of
// the held weapon's sound stream (0.04 s). Goals: the arrows well inside the combat frame's 0.5 ms
// (under 0.1 ms a step), a block of whoosh under 0.1 ms.
#include <benchmark/benchmark.h>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "sword/archery_target.h"
#include "sword/arrow_pool.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "sword/swing_synth.h"
#include "world/hub/hub_map.h"

using namespace vt;

static void BM_TwelveArrowsInFlight(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto view = MapView::load();
  if (!view) {
    state.SkipWithError("no hub scene");
    return;
  }
  MapView* hub = tree.root()->add_child(std::move(view));
  tree.step(1.0 / 60.0);
  hub->map->place(&physics);
  auto* bow = tree.root()->add_child(std::make_unique<MonkeBow>());
  ArrowPool& pool = *bow->pool;
  auto* target = tree.root()->add_child(std::make_unique<ArcheryTarget>());
  const Vec3 from = hub->map->spawn + Vec3(0, 1.5f, 0);
  target->setup(from + Vec3(0, -1.5f, -20), Vec3(0, 0, 1));
  target->bow = bow;
  // A foe to home on, far off to one side.
  pool.nearest_foe = [from](const Vec3& at, float range) -> std::optional<Vec3> {
    const Vec3 foe = from + Vec3(25, 0, -10);
    return glm::length(foe - at) < range ? std::optional<Vec3>(foe) : std::nullopt;
  };
  int k = 0;
  auto launch = [&](int i) {
    const float a = float(k++ % 12) * 0.05f - 0.3f;
    pool.place(i, from, Vec3(std::sin(a), 0.15f, -std::cos(a)));
    pool.fire(i, Vec3(std::sin(a), 0.15f, -std::cos(a)) * 30.0f);
    pool.homing[size_t(i)] = (k % 3) == 0;
  };
  for (int i = 0; i < ArrowPool::POOL_SIZE; ++i) launch(pool.take());
  for (auto _ : state) {
    pool.physics_process(1.0 / 60.0);
    target->physics_process(1.0 / 60.0);
    // Keep all twelve in the air: whatever landed or was caught is shot again.
    for (int i = 0; i < ArrowPool::POOL_SIZE; ++i)
      if (pool.state[size_t(i)] != ArrowPool::State::FLYING) {
        pool.drop(i);
        launch(pool.take());
      }
  }
}
BENCHMARK(BM_TwelveArrowsInFlight)->Unit(benchmark::kMicrosecond);

static void BM_SwingSynthBlock(benchmark::State& state) {
  SwingSynth synth;
  synth.wobble = state.range(0) != 0;
  std::vector<Vec2> block(size_t(SwingSynth::MIX_RATE * MonkeSword::SOUND_BUFFER));
  float t = 0.0f;
  for (auto _ : state) {
    t += 0.04f;
    synth.set_target(8.0f + 6.0f * std::sin(t), 0.5f + 0.5f * std::cos(t * 0.7f));
    synth.render_into(block.data(), int(block.size()));
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_SwingSynthBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
