// Avatar state codec: packing and unpacking one pose, and the wire value forms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <initializer_list>

#include "net/state_codec.h"

using namespace vt;

namespace {

AvatarState sample(int i) {
  AvatarState s{};
  float t = static_cast<float>(i) * 0.01f;
  auto put = [&s](size_t at, std::initializer_list<float> values) {
    for (float v : values) s[at++] = v;
  };
  put(0, {12.3f + t, 1.6f, -40.2f, std::sin(t) * 0.3f});
  s[6] = std::cos(t);
  // The second and third positions are offsets from s[0] and s[2], so the first put must already
  // have run.
  put(7, {s[0] - 0.3f, 1.1f, s[2] + 0.2f});
  s[13] = 1.0f;
  put(14, {s[0] + 0.3f, 1.2f, s[2] - 0.1f});
  // Equal second and fourth parts of 0.7071 give a unit quaternion, a quarter turn about y.
  s[18] = 0.7071f;
  s[20] = 0.7071f;
  for (int k = 21; k < 27; ++k) s[k] = 0.1f * static_cast<float>(k - 20);
  put(27, {1.0f, 0.0f});
  return s;
}

void BM_Pack(benchmark::State& st) {
  AvatarState s = sample(1);
  int i = 0;
  for (auto _ : st) {
    // The mask cycles the first value between 12.3 and 14.85 in steps of 0.01, so consecutive
    // passes pack different input and it never drifts out of that range.
    s[0] = 12.3f + static_cast<float>(++i & 255) * 0.01f;
    auto p = StateCodec::pack(s);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_Pack);

void BM_Unpack(benchmark::State& st) {
  PackedAvatarState p = *StateCodec::pack(sample(3));
  AvatarState out;
  for (auto _ : st) {
    benchmark::DoNotOptimize(StateCodec::unpack(p.data(), p.size(), out));
    // Makes the compiler assume memory is read here, so the writes to out cannot be dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Unpack);

void BM_EncodeWireValue(benchmark::State& st) {
  AvatarState s = sample(5);
  for (auto _ : st) {
    Json v = StateCodec::encode(s);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_EncodeWireValue);

void BM_DecodeWireValue(benchmark::State& st) {
  // Encoded once before the loop, so only decoding is timed.
  Json v = StateCodec::encode(sample(7));
  for (auto _ : st) {
    auto out = StateCodec::decode(v);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DecodeWireValue);

}  // namespace

BENCHMARK_MAIN();
