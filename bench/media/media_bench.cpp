#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>

#include "engine/assets/font.h"
#include "engine/assets/gltf_loader.h"
#include "engine/assets/gltf_writer.h"
#include "engine/assets/image.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_server.h"
#include "game/avatar/synth_sfx.h"

namespace vt {
namespace {

const char* const ONE_SHOTS[] = {"bloop", "bone_rattle", "splat", "chime", "crunch", "whip_crack", "clank",
                                 "rock_crunch", "clink", "wood_chunk", "wood_thunk", "creak", "thump", "rumble",
                                 "plop", "boing", "cork_pop", "gulp", "hull_crack", "splash", "fanfare",
                                 "dragon_roar", "dragon_whoosh", "water_crash"};

// The longest one-shot, rendered synchronously on first request.
void BM_RenderWaterCrash(benchmark::State& state) {
  for (auto _ : state) {
    SynthSfx::reset();
    benchmark::DoNotOptimize(SynthSfx::water_crash());
  }
}
BENCHMARK(BM_RenderWaterCrash)->Unit(benchmark::kMillisecond);

// All 24 one-shots, as start-up asks for them.
void BM_RenderAllOneShots(benchmark::State& state) {
  for (auto _ : state) {
    SynthSfx::reset();
    for (const char* n : ONE_SHOTS) benchmark::DoNotOptimize(SynthSfx::by_name(n));
  }
}
BENCHMARK(BM_RenderAllOneShots)->Unit(benchmark::kMillisecond);

// The whole bank: the 24 one-shots and the wind loop baked without a budget (its two phases).
void BM_RenderWholeBank(benchmark::State& state) {
  for (auto _ : state) {
    SynthSfx::reset();
    for (const char* n : ONE_SHOTS) benchmark::DoNotOptimize(SynthSfx::by_name(n));
    for (int i = 0; i < 4 && !SynthSfx::wind_step(1 << 30); ++i) {
    }
    benchmark::DoNotOptimize(SynthSfx::wind());
  }
}
BENCHMARK(BM_RenderWholeBank)->Unit(benchmark::kMillisecond);

// The five hand-tap samples the step-sound generator writes.
void BM_RenderStepTaps(benchmark::State& state) {
  for (auto _ : state)
    for (const char* k : {"grass", "sand", "wood", "metal", "cobble"}) benchmark::DoNotOptimize(SynthSfx::step_tap(k));
}
BENCHMARK(BM_RenderStepTaps)->Unit(benchmark::kMicrosecond);

// One wind-bake step with the default 900 us budget: the goal is that a step stays near the budget.
// Reports the longest step and the number of steps of a whole bake; the longest step in this
// thread's own CPU time beside it, which a busy machine's waits for a core do not lengthen.
double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

void BM_WindStep(benchmark::State& state) {
  double worst_us = 0, worst_cpu_us = 0, steps = 0, bakes = 0;
  for (auto _ : state) {
    SynthSfx::reset();
    for (int i = 0; i < 100000; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      double c0 = thread_cpu_us();
      bool done = SynthSfx::wind_step(900);
      worst_cpu_us = std::max(worst_cpu_us, thread_cpu_us() - c0);
      double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      worst_us = std::max(worst_us, us);
      ++steps;
      if (done) break;
    }
    ++bakes;
  }
  state.counters["worst_step_us"] = worst_us;
  state.counters["worst_step_cpu_us"] = worst_cpu_us;
  state.counters["steps_per_bake"] = steps / std::max(bakes, 1.0);
}
BENCHMARK(BM_WindStep)->Unit(benchmark::kMillisecond)->Iterations(5);

SceneDesc make_scene(int props) {
  SceneDesc s;
  s.meshes.push_back(MeshData());
  s.meshes[0].add_surface(PrimitiveMeshes::sphere(0.5f, 1.0f, 32, 16));
  for (int i = 0; i < props; ++i) {
    int n = s.add_node("prop_" + std::to_string(i), Transform3D(Vec3(float(i), 0, 0)));
    s.nodes[size_t(n)].mesh = 0;
  }
  return s;
}

void BM_GlbRead(benchmark::State& state) {
  std::vector<uint8_t> glb = GltfWriter::to_glb(make_scene(int(state.range(0))));
  for (auto _ : state) {
    SceneDesc out;
    benchmark::DoNotOptimize(GltfLoader::load_from_memory(glb.data(), glb.size(), "", out));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(glb.size()));
}
BENCHMARK(BM_GlbRead)->Arg(1)->Arg(200);

void BM_GlbWrite(benchmark::State& state) {
  SceneDesc s = make_scene(200);
  for (auto _ : state) benchmark::DoNotOptimize(GltfWriter::to_glb(s));
}
BENCHMARK(BM_GlbWrite);

void BM_Mipmaps512(benchmark::State& state) {
  Image img(512, 512, Image::Format::RGBA8);
  img.fill(Color(0.3f, 0.5f, 0.7f, 1.0f));
  for (auto _ : state) {
    img.generate_mipmaps();
    benchmark::DoNotOptimize(img.mipmap_count());
  }
}
BENCHMARK(BM_Mipmaps512);

void BM_FontTextWidth(benchmark::State& state) {
  Font f;
  f.load("", 32);
  std::string text = "The quick brown monke swings over the lazy slime";
  f.text_width(text);  // glyphs rasterised once
  for (auto _ : state) benchmark::DoNotOptimize(f.text_width(text));
}
BENCHMARK(BM_FontTextWidth);

// Mixing 16 voices through the loopback device: the audio thread's share per 10 ms block.
void BM_MixSixteenVoices(benchmark::State& state) {
  AudioServer server(AudioServer::Output::LOOPBACK, 44100);
  if (server.is_silent()) {
    state.SkipWithError("no loopback");
    return;
  }
  auto s = SynthSfx::water_crash();
  auto looped = std::make_shared<AudioSample>(*s);
  looped->set_loop(AudioSample::LoopMode::FORWARD);
  for (int i = 0; i < 16; ++i) {
    auto v = server.voice_create();
    server.voice_set_stream(v, looped);
    server.voice_set_positional(v, true);
    server.voice_set_position(v, Vec3(float(i), 0, -3));
    server.voice_play(v, 0.1 * i);
  }
  std::vector<int16_t> buf(441 * 2);
  for (auto _ : state) server.render(buf.data(), 441);
}
BENCHMARK(BM_MixSixteenVoices);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
