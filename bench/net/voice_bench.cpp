// Voice: the cost of one 20 ms frame on each side: the sender's capture step (downsampling a batch
// of stereo at the mix rate, the gate and the µ-law encoding) and the receiver's decoding and
// queueing into a voice player.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/audio/audio_generator.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_server.h"
#include "net/voice.h"

using namespace vt;

namespace {

std::vector<float> speech(size_t n, double step) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = 0.3f * float(std::sin(double(i) * step)) + 0.05f * float(std::sin(double(i) * 7.1 * step));
  return s;
}

void BM_VoiceEncodeFrame(benchmark::State& st) {
  std::vector<float> frame = speech(Voice::FRAME, 0.28);
  for (auto _ : st) {
    Bytes b = Voice::encode(frame);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_VoiceEncodeFrame);

void BM_VoiceDecodeFrame(benchmark::State& st) {
  Bytes b = Voice::encode(speech(Voice::FRAME, 0.28));
  for (auto _ : st) {
    std::vector<float> s = Voice::decode(b);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_VoiceDecodeFrame);

// 20 ms of stereo at 48 kHz down to one 10 kHz frame, gated and encoded.
void BM_VoiceCaptureFrame(benchmark::State& st) {
  const int rate = 48000;
  std::vector<float> mono = speech(size_t(rate / 50), 0.06);
  std::vector<float> stereo;
  for (float x : mono) {
    stereo.push_back(x);
    stereo.push_back(x);
  }
  double pos = 0.0, hang = 0.0;
  std::vector<float> pending;
  for (auto _ : st) {
    pending.clear();
    Voice::downsample(stereo.data(), mono.size(), rate, pos, pending);
    if (pending.size() >= size_t(Voice::FRAME) && Voice::gate(pending.data(), Voice::FRAME, hang)) {
      Bytes b = Voice::encode(std::vector<float>(pending.begin(), pending.begin() + Voice::FRAME));
      benchmark::DoNotOptimize(b);
    }
  }
}
BENCHMARK(BM_VoiceCaptureFrame);

// One received frame decoded and queued into a voice player whose buffer a mixer keeps draining.
void BM_VoicePlayFrame(benchmark::State& st) {
  AudioServer server(AudioServer::Output::NONE);
  std::unique_ptr<AudioPlayer3D> p = Voice::make_player();
  auto gen = std::dynamic_pointer_cast<AudioGenerator>(p->stream());
  Bytes b = Voice::encode(speech(Voice::FRAME, 0.28));
  std::vector<Vec2> sink(size_t(gen->capacity()));
  for (auto _ : st) {
    if (gen->frames_available() < Voice::FRAME) gen->pop(sink.data(), gen->capacity() / 2);
    benchmark::DoNotOptimize(Voice::push(p.get(), b));
  }
}
BENCHMARK(BM_VoicePlayFrame);

}  // namespace
BENCHMARK_MAIN();
