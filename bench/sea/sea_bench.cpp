// The sea's dressing: the outboard's synth per audio block (the 0.1 s the raft's voice holds at
// 22,050 frames a second), running under load and stopped (the silence shortcut).
#include <benchmark/benchmark.h>

#include <vector>

#include "world/raft/engine_synth.h"

using namespace vt;

static void BM_EngineSynthBlock(benchmark::State& state) {
  EngineSynth e;
  const bool running = state.range(0) != 0;
  if (running) {
    e.start();
    e.target_rpm = EngineSynth::GO_RPM;
    e.strain = 0.5f;
  }
  const int block = int(0.1 * e.mix_rate);
  std::vector<Vec2> out;
  int k = 0;
  for (auto _ : state) {
    if (running && ++k % 20 == 0) e.pull();
    e.render(block, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
  state.SetLabel(running ? "running, half strain" : "stopped");
}
BENCHMARK(BM_EngineSynthBlock)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
