// The giant monke's fixed step while it stands risen in the real physics world: the sway, the look,
// the two arms solved, nine fur capsules moved to their bones and the foam checked; once calm, once
// mid-slam (a fist on its path, the body leaning). Goal: under 60 us a step, since it runs at the
// physics rate whenever the giant is up.
#include <benchmark/benchmark.h>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "world/giant/giant_monke.h"

using namespace vt;

namespace {

struct Sea {
  SceneTree tree;
  PhysicsServer physics{&tree};
  GiantMonke* g = nullptr;

  Sea() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    g = tree.root()->add_child(std::make_unique<GiantMonke>());
    g->build();
    g->set_shown(true, true);
    tree.step(1.0 / 60.0);
  }
};

void BM_GiantPoseStepCalm(benchmark::State& state) {
  Sea sea;
  for (auto _ : state) sea.g->step(1.0f / 90.0f);
}
BENCHMARK(BM_GiantPoseStepCalm);

void BM_GiantPoseStepMidSlam(benchmark::State& state) {
  Sea sea;
  const Vec3 at = GiantMonke::SPOT + Vec3(-6.0f, 0.0f, 0.0f);
  sea.g->start_slam({at, at}, {true, true});
  for (auto _ : state) {
    if (sea.g->slam_clock < 0.0f || sea.g->slam_clock > 2.2f) sea.g->start_slam({at, at}, {true, true});
    sea.g->step(1.0f / 90.0f);
  }
}
BENCHMARK(BM_GiantPoseStepMidSlam);

}  // namespace

BENCHMARK_MAIN();
