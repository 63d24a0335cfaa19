// An NPC speaking: the speech engine stepping one frame and the mumble rendering the frames the
// voice stream takes (one block of 0.08 s at 22,050 Hz, the size of the voice's buffer) while a
// line is being said. Goal: a block under 0.25 ms, so a whole village talking at once stays a small
// share of a 90 Hz frame.
#include <benchmark/benchmark.h>

#include "world/town/mumble_synth.h"
#include "world/town/speech_engine.h"

using namespace vt;

static void BM_NpcSpeakingOneBlock(benchmark::State& state) {
  MumbleSynth mumble(11);
  SpeechEngine speech(&mumble);
  const std::vector<std::string> lines{"Ahoy there, who comes to sit with an old monke by the water today?"};
  const int block = int(mumble.mix_rate * 0.08);
  for (auto _ : state) {
    if (!speech.talking()) speech.say(lines);
    speech.step(0.08);
    std::vector<Vec2> out = mumble.render(block);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["budget_us"] = 250.0;
}
BENCHMARK(BM_NpcSpeakingOneBlock)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
