/*
 * Produces a repeatable stream of 32-bit PCG numbers from one 64-bit state, plus stateless integer
 * and text hashes. The float, range and normal draws all go through randi, so the order of calls
 * decides what each one returns.
 */
#include "engine/math/rng.h"

#include <cmath>

namespace vt {

void Rng::set_seed(uint64_t seed) {
  _state = 0;
  randi();
  _state += seed;
  randi();
}

uint32_t Rng::randi() {
  uint64_t old = _state;
  _state = old * 6364136223846793005ull + _inc;
  uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
  uint32_t rot = static_cast<uint32_t>(old >> 59u);
  // The final mask turns a rotation of 0 into a left shift of 0 rather than 32, which C++ leaves
  // undefined.
  return (xorshifted >> rot) | (xorshifted << ((-rot) & 31));
}

// 24 bits fit a float exactly, so the largest result is 16777215/16777216 and rounding never gives
// 1.
float Rng::randf() { return static_cast<float>(randi() >> 8) * (1.0f / 16777216.0f); }

int64_t Rng::randi_range(int64_t lo, int64_t hi) {
  if (hi < lo) std::swap(lo, hi);
  // Unsigned arithmetic throughout: the span of a wide range does not fit a signed number.
  uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
  uint64_t r = (static_cast<uint64_t>(randi()) << 32) | randi();
  if (span != 0) r %= span;  // a span of 0 is the whole 64-bit range
  return static_cast<int64_t>(static_cast<uint64_t>(lo) + r);
}

float Rng::randfn(float mean, float deviation) {
  float u1 = randf();
  // A zero draw would make the logarithm infinite.
  if (u1 < 1e-7f) u1 = 1e-7f;
  float u2 = randf();
  return mean + deviation * std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831853f * u2);
}

uint32_t hash_text(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

uint32_t hash_mix(uint32_t h, uint32_t v) {
  h ^= v + 0x9e3779b9u + (h << 6) + (h >> 2);
  return h;
}

uint32_t hash_ints(int64_t a, int64_t b) {
  uint32_t h = 2166136261u;
  h = hash_mix(h, static_cast<uint32_t>(a));
  h = hash_mix(h, static_cast<uint32_t>(static_cast<uint64_t>(a) >> 32));
  h = hash_mix(h, static_cast<uint32_t>(b));
  h = hash_mix(h, static_cast<uint32_t>(static_cast<uint64_t>(b) >> 32));
  return h;
}

}  // namespace vt
