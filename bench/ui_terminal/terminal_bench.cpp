// The desk's costs on the null renderer: one redraw of the screen after a key press (texts split
// and re-laid, then one frame), and setting the desk up (keys pulled together and spaced, the frame
// rebuilt with its wells, the keys batched into one mesh and their letters laid), and building the
// letter atlas on the offscreen renderer.
#include <benchmark/benchmark.h>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "game/core/settings.h"
#include "tools/shot/shot.h"
#include "ui/terminal/computer.h"

namespace vt {
namespace {

void BM_TerminalRedraw(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  SceneTree tree;
  PhysicsServer physics(&tree);
  Computer* desk = install_computer(tree.root(), Transform3D());
  if (!desk) {
    state.SkipWithError("no desk scene");
    return;
  }
  tree.step(1.0 / 72);
  desk->tabs.tab = TerminalTabs::GRAPHICS;
  int i = 0;
  for (auto _ : state) {
    desk->tabs.typed = (i++ & 1) ? "AB" : "ABC";
    desk->redraw();
    tree.step(1.0 / 72);
  }
}
BENCHMARK(BM_TerminalRedraw)->Unit(benchmark::kMicrosecond);

void BM_TerminalSetUp(benchmark::State& state) {
  RenderingServer::get().init(BackendKind::NULL_BACKEND);
  SceneTree tree;
  PhysicsServer physics(&tree);
  for (auto _ : state) {
    Computer* desk = install_computer(tree.root(), Transform3D());
    if (!desk) {
      state.SkipWithError("no desk scene");
      return;
    }
    benchmark::DoNotOptimize(desk->key_batch());
    state.PauseTiming();
    desk->queue_free();
    tree.step(1.0 / 72);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TerminalSetUp)->Unit(benchmark::kMillisecond);

// The letter atlas on the offscreen renderer: the desk set up, then frames drawn until the atlas has
// been read back and the letter mesh built.
void BM_TerminalLetterAtlas(benchmark::State& state) {
  Shot shot;
  if (!shot.begin({320, 240})) {
    state.SkipWithError("no offscreen GL here");
    return;
  }
  auto holder = std::make_unique<Node3D>("Holder");
  Node3D* at = shot.add(std::move(holder));
  shot.look(Vec3(2, 1.6f, 0), Vec3(0.6f, 1.2f, 0));
  for (auto _ : state) {
    Computer* desk = install_computer(at, Transform3D());
    if (!desk) {
      state.SkipWithError("no desk scene");
      return;
    }
    for (int i = 0; i < 8 && desk->atlas_pending(); ++i) shot.tree()->step(1.0 / 72);
    if (!desk->letter_batch()) {
      state.SkipWithError("the atlas was not read back");
      return;
    }
    state.PauseTiming();
    desk->queue_free();
    shot.tree()->step(1.0 / 72);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TerminalLetterAtlas)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
