// The hub's near neighbours:
// - the rope bridge's step alone, with a player walking on it and asleep with nobody, and one
//   sandbar's full mound and collision triangles as a worker computes them;
// - the bridge's physics step in the real main scene with the real player standing on its middle
//   (fifteen kinematic planks posed in the physics world each step);
// - every sandbar's worker build as the streamer runs it, all bars in one worker group, and the
//   streamer's whole build in a bare scene (proxies, data and nodes);
// - the hub frame looking out from the hub's shore at the cove and the bars, beside the same frame
//   with both hidden, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_game.h"
#include "engine/core/worker_pool.h"
#include "player/monke_player.h"
#include "world/islands/near/cove_terrain.h"
#include "world/islands/near/rope_bridge.h"
#include "world/islands/near/sandbars.h"

namespace vt {
namespace {

void BM_BridgeStep(benchmark::State& state) {
  RopeBridge b;
  b.setup(Vec3(-15.5f, 15.0f, -8.0f), Vec3(-15.5f, 13.0f, 2.5f));
  const bool loaded = state.range(0) != 0;
  float s = 0.1f;
  for (auto _ : state) {
    std::optional<RopeBridge::Reading> r;
    if (loaded) {
      s = s > 0.9f ? 0.1f : s + 0.002f;
      r = RopeBridge::Reading{b.deck(s) + Vec3(0, 0.05f, 0), Vec3(0, 0, 1.2f)};
    }
    benchmark::DoNotOptimize(b.step(1.0 / 60.0, r));
  }
  state.SetLabel(loaded ? "a player walking across" : "nobody on it");
}
BENCHMARK(BM_BridgeStep)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_SandbarMound(benchmark::State& state) {
  SandbarSpot bar;
  bar.radius = 18.0f, bar.top = 1.3f, bar.seed = 123456u;
  for (auto _ : state) {
    MeshArrays a = IslandStreamer::mound_arrays(bar, IslandStreamer::FULL_RINGS, IslandStreamer::FULL_SEGS);
    std::vector<Vec3> f = IslandStreamer::faces_of(a);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetLabel("14 x 40 mound and its collision triangles");
}
BENCHMARK(BM_SandbarMound)->Unit(benchmark::kMicrosecond);

// A returning player's game at the hub, with the work train idle.
struct Game : bench::BenchGame {
  bool open() { return BenchGame::open("near", {.train_idle = true}); }
  TimmyIsland* cove() const { return dynamic_cast<TimmyIsland*>(main->find_child("CliffCove", false)); }
};

void BM_BridgePhysicsStepWithThePlayerOnIt(benchmark::State& state) {
  Game game;
  if (!game.open()) {
    state.SkipWithError("the hub did not become playable");
    return;
  }
  TimmyIsland* cove = game.cove();
  if (!cove || !cove->bridge) {
    state.SkipWithError("no cove or no bridge");
    return;
  }
  MonkePlayer* p = game.main->player;
  p->teleport(TimmyIsland::to_world(TimmyIsland::BRIDGE_A + Vec3(0.0f, 1.0f, -2.0f)));
  for (int i = 0; i < 30; ++i) game.tree->step(1.0 / 60);
  p->teleport(TimmyIsland::to_world(cove->bridge->deck(0.5f) + Vec3(0.0f, 1.2f, 0.0f)));
  for (int i = 0; i < 240; ++i) game.tree->step(1.0 / 60);
  if (!cove->bridge->on_bridge) {
    state.SkipWithError("the player did not come to stand on the bridge");
    return;
  }
  double total = 0.0;
  int64_t n = 0;
  for (auto _ : state) {
    game.tree->step(1.0 / 60);  // the world moves on as it plays; only the bridge's own step is timed
    const auto t0 = std::chrono::steady_clock::now();
    cove->bridge->physics_process(1.0 / 60);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s, ++n;
  }
  state.counters["bridge_step_us"] = n ? total / double(n) * 1e6 : 0.0;
  state.counters["on_bridge"] = cove->bridge->on_bridge ? 1 : 0;
}
BENCHMARK(BM_BridgePhysicsStepWithThePlayerOnIt)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

void BM_SandbarsWorkerBuild(benchmark::State& state) {
  const std::vector<SandbarSpot> spots = IslandStreamer::sandbar_spots();
  if (spots.empty()) {
    state.SkipWithError("the sea files placed no sandbars");
    return;
  }
  for (auto _ : state) {
    // As the streamer's group runs it: each bar's full mound and its collision triangles.
    std::vector<SandbarEntry::Data> out(spots.size());
    const auto t0 = std::chrono::steady_clock::now();
    WorkerPool::TaskId g = WorkerPool::get().add_group_task(
        [&](int i) {
          out[size_t(i)].arrays = IslandStreamer::mound_arrays(spots[size_t(i)], IslandStreamer::FULL_RINGS, IslandStreamer::FULL_SEGS);
          out[size_t(i)].faces = IslandStreamer::faces_of(out[size_t(i)].arrays);
        },
        int(spots.size()), "sandbars bench");
    WorkerPool::get().wait(g);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bars"] = double(spots.size());
}
BENCHMARK(BM_SandbarsWorkerBuild)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SandbarsWholeBuildInABareScene(benchmark::State& state) {
  for (auto _ : state) {
    SceneTree tree;
    PhysicsServer physics(&tree);
    auto s = std::make_unique<IslandStreamer>();
    s->setup(nullptr, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    IslandStreamer* made = tree.root()->add_child(std::move(s));  // no work train: built within the call
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!made->built()) {
      state.SkipWithError("the bars were not built within the call");
      return;
    }
    state.counters["bars"] = double(made->sandbars().size());
  }
}
BENCHMARK(BM_SandbarsWholeBuildInABareScene)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_HubFrameWithTheCoveAndBarsInView(benchmark::State& state) {
  Game game;
  if (!game.open()) {
    state.SkipWithError("the hub did not become playable");
    return;
  }
  TimmyIsland* cove = game.cove();
  auto* bars = dynamic_cast<IslandStreamer*>(game.main->islands);
  if (!cove || !bars) {
    state.SkipWithError("no cove or no sandbars");
    return;
  }
  auto* cam = game.tree->root()->create_child<Camera3D>("BenchEye");
  cam->far = 4000.0f;
  cam->make_current();
  // From the hub's shore toward the cove, sweeping a quarter turn either side so the bars come in.
  const Vec3 to = safe_normalize(Vec3(TimmyIsland::POS.x, 0, TimmyIsland::POS.z), Vec3(1, 0, 0));
  Vec3 shore(0.0f);
  for (float r = 0.0f; r < TimmyIsland::POS.x; r += 2.0f) {
    const std::optional<float> y = game.main->ground_at(to * r + Vec3(0, 50, 0));
    if (!y || *y < 0.3f) break;
    shore = to * r + Vec3(0, *y, 0);
  }
  const Vec3 eye = shore + Vec3(0, 1.7f, 0);
  auto round = [&](int frames) {
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
      const float a = std::atan2(to.x, to.z) + (float(i % 5) - 2.0f) * 0.4f;
      ms.push_back(game.frame_ms(cam, eye, eye + Vec3(std::sin(a), -0.03f, std::cos(a)) * 100.0f));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  };
  double with = 0, without = 0;
  for (auto _ : state) {
    cove->show();
    bars->show();
    if (game.main->get_node("CovePeople")) static_cast<Node3D*>(game.main->get_node("CovePeople"))->show();
    with = round(80);
    cove->hide();
    bars->hide();
    if (game.main->get_node("CovePeople")) static_cast<Node3D*>(game.main->get_node("CovePeople"))->hide();
    without = round(80);
    state.SetIterationTime(with / 1000.0);
  }
  cove->show();
  bars->show();
  state.counters["frame_ms_with_cove_and_bars"] = with;
  state.counters["frame_ms_without"] = without;
  state.counters["ratio"] = without > 0 ? with / without : 0;
}
BENCHMARK(BM_HubFrameWithTheCoveAndBarsInView)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
