// The fruit batch's redraw after a stir: the hub's three baskets' worth of resting fruit (38
// oranges and limes, 20 bananas and three loose ones) plus a held fruit that moves every frame, so
// every frame stirs and the batch walks every fruit, writing only the one instance that moved.
// And a frame without a stir, which must cost next to nothing. Goal: under 20 us a redraw.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "world/fruit/fruit.h"
#include "world/fruit/fruit_basket.h"

using namespace vt;

namespace {

struct Hub {
  SceneTree tree;
  PhysicsServer physics{&tree};
  FruitBatch* batch = nullptr;
  std::vector<Fruit*> fruit;

  Hub() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    const char* fills[] = {"full", "bananas", "near_empty"};
    for (int i = 0; i < 3; ++i) {
      auto b = std::make_unique<FruitBasket>();
      b->fill = fills[i];
      b->set_position(Vec3(float(i) * 3.0f, 0, 0));
      FruitBasket* raw = tree.root()->add_child(std::move(b));
      for (Fruit* f : raw->spawn(nullptr, nullptr, nullptr)) fruit.push_back(f);
    }
    batch = tree.root()->add_child(std::make_unique<FruitBatch>());
    tree.step(1.0 / 60.0);
  }
};

void BM_FruitBatchRedrawAfterAStir(benchmark::State& state) {
  Hub hub;
  Fruit* moving = hub.fruit.front();
  float t = 0.0f;
  for (auto _ : state) {
    t += 0.01f;
    // One resting fruit nudged: a stir, and one instance to rewrite.
    moving->_body->set_global_position(Vec3(0.0f, 0.2f + 0.01f * std::sin(t), 0.0f));
    ++Fruit::stirred;
    hub.batch->redraw();
  }
  state.counters["fruit"] = double(hub.fruit.size());
  state.counters["drawn"] = double(hub.batch->drawn("orange") + hub.batch->drawn("green") + hub.batch->drawn("banana"));
}
BENCHMARK(BM_FruitBatchRedrawAfterAStir);

void BM_FruitBatchFrameWithoutAStir(benchmark::State& state) {
  Hub hub;
  hub.batch->redraw();
  for (auto _ : state) hub.batch->redraw();
}
BENCHMARK(BM_FruitBatchFrameWithoutAStir);

}  // namespace

BENCHMARK_MAIN();
