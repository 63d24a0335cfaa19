// Posing a room's worth of avatars (16) every frame, each with moving head, hands and fingers, so
// no pose is skipped. Reports the cost per avatar; the budget is 20 us.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "player/monke_avatar.h"

namespace vt {
namespace {

void BM_PoseSixteenAvatars(benchmark::State& state) {
  SceneTree tree;
  std::vector<MonkeAvatar*> avatars;
  for (int i = 0; i < 16; ++i) {
    auto a = MonkeAvatar::create();
    if (!a) {
      state.SkipWithError("the avatar scene is missing");
      return;
    }
    avatars.push_back(tree.root()->add_child(std::move(a)));
  }
  float t = 0.0f;
  for (auto _ : state) {
    t += 1.0f / 72.0f;
    for (size_t i = 0; i < avatars.size(); ++i) {
      float p = t + float(i) * 0.37f;
      Vec3 base(float(i % 4) * 2.0f, 0.0f, float(i / 4) * 2.0f);
      Transform3D head(Basis::from_axis_angle(Vec3(0, 1, 0), std::sin(p) * 1.2f), base + Vec3(0, 1.0f, 0));
      std::array<Transform3D, 2> hands = {
          Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), std::sin(p * 1.3f)), base + Vec3(-0.15f, 0.75f + 0.1f * std::sin(p), -0.3f)),
          Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), std::cos(p * 0.9f)), base + Vec3(0.15f, 0.75f + 0.1f * std::cos(p), -0.3f))};
      HandCurl c;
      c.v = {0.5f + 0.5f * std::sin(p), 0.5f + 0.5f * std::cos(p), 0.5f};
      avatars[i]->pose(head, hands, {c, c}, {i % 2 == 0, false});
      benchmark::DoNotOptimize(avatars[i]->grip_transform(1));
    }
  }
  // Seconds per avatar posing (shown with a unit prefix, e.g. "8u" for 8 us).
  state.counters["per_avatar"] =
      benchmark::Counter(double(state.iterations()) * 16.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PoseSixteenAvatars)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
