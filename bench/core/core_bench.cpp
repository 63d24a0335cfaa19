// Costs of the core runtime: the work train's frame, signals, coroutine resumption, the ticker.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/core/camera3d.h"
#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "game/core/ticker.h"
#include "game/core/train.h"

using namespace vt;

namespace {

constexpr double DT = 1.0 / 90.0;

// A frame with nothing queued: the look-ahead update and the emptiness test.
void BM_TrainEmptyFrame(benchmark::State& state) {
  SceneTree tree;
  Train* train = Train::install(tree);
  train->loading = false;
  Node3D* rig = tree.root()->create_child<Node3D>("rig");
  train->target = rig;
  float x = 0.0f;
  for (auto _ : state) {
    rig->set_position(Vec3(x += 0.01f, 0, 0));
    train->process(DT);
  }
}
BENCHMARK(BM_TrainEmptyFrame);

// Queuing 1,000 small jobs and running them all in one loading frame (8 ms budget).
void BM_TrainFrame1000Jobs(benchmark::State& state) {
  SceneTree tree;
  Train* train = Train::install(tree);
  train->loading = true;
  const bool placed = state.range(0) != 0;
  Node3D* rig = tree.root()->create_child<Node3D>("rig");
  if (placed) train->target = rig;
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      std::optional<Vec3> at;
      if (placed) at = Vec3(static_cast<float>((i * 37) % 500), 0.0f, static_cast<float>((i * 91) % 500));
      train->add([&sum, i]() { sum += i; }, at, 0.0, "bench");
    }
    train->process(DT);
    if (train->busy()) state.SkipWithError("jobs left over");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TrainFrame1000Jobs)->Arg(0)->Arg(1)->ArgName("placed");

// A playing frame while 1,000 placed jobs wait in the capped "net" lane and the target walks, so
// the whole queue is re-sorted every frame; the 64 jobs that ran are queued again.
void BM_TrainFrame1000Waiting(benchmark::State& state) {
  SceneTree tree;
  Train* train = Train::install(tree);
  train->loading = false;
  Node3D* rig = tree.root()->create_child<Node3D>("rig");
  train->target = rig;
  int64_t sum = 0;
  int next = 0;
  auto queue_one = [&]() {
    int i = next++;
    Vec3 at(static_cast<float>((i * 37) % 500), 0.0f, static_cast<float>((i * 91) % 500));
    train->add([&sum, i]() { sum += i; }, at, 0.0, "bench", "net");
  };
  for (int i = 0; i < 1000; ++i) queue_one();
  float x = 0.0f;
  for (auto _ : state) {
    rig->set_position(Vec3(x += 0.05f, 0, 0));
    train->process(DT);
    state.PauseTiming();
    for (int k = train->total_queued(); k < 1000; ++k) queue_one();  // the count is taken each frame
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TrainFrame1000Waiting);

void BM_SignalEmit10Listeners(benchmark::State& state) {
  Signal<int> sig;
  Object owner;
  int64_t sum = 0;
  for (int i = 0; i < 10; ++i) sig.connect(&owner, [&sum](int v) { sum += v; });
  for (auto _ : state) sig.emit(1);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SignalEmit10Listeners);

void BM_CoroutineResume(benchmark::State& state) {
  TaskHandle waiting;
  int64_t steps = 0;
  auto loop = [&]() -> Task {
    for (;;) {
      co_await suspend_with([&](TaskHandle h) { waiting = h; });
      ++steps;
    }
  };
  Task t = loop();
  for (auto _ : state) waiting.resume();
  benchmark::DoNotOptimize(steps);
}
BENCHMARK(BM_CoroutineResume);

struct Quiet : Node3D {
  int64_t calls = 0;
  explicit Quiet(Vec3 p) : Node3D("quiet") {
    set_position(p);
    set_process(true);
  }
  void process(double) override { ++calls; }
};

// One per-frame run of the ticker over n scattered objects with a walking camera.
void BM_TickerRun(benchmark::State& state) {
  SceneTree tree;
  Camera3D* cam = tree.root()->create_child<Camera3D>();
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    auto* q = tree.root()->create_child<Quiet>(Vec3(static_cast<float>((i * 53) % 400) - 200.0f, 0.0f,
                                                    static_cast<float>((i * 29) % 400) - 200.0f));
    Ticker::adopt(q, 20.0f);
  }
  tree.step(DT);  // the service joins the tree
  float x = 0.0f;
  for (auto _ : state) {
    cam->set_position(Vec3(x += 0.02f, 1.6f, 0.0f));
    Ticker::main->process(DT);
  }
}
BENCHMARK(BM_TickerRun)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
