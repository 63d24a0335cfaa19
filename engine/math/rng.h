#pragma once
// A seeded random generator and stable hashes that agree on every peer and platform.
#include <cstdint>
#include <string_view>
#include <initializer_list>

namespace vt {

// PCG32: small, fast, and the same sequence everywhere for the same seed.
class Rng {
 public:
  explicit Rng(uint64_t seed = 0) { set_seed(seed); }
  void set_seed(uint64_t seed);
  uint64_t state() const { return _state; }
  void set_state(uint64_t s) { _state = s; }
  uint32_t randi();
  // Uniform in [0, 1).
  float randf();
  float randf_range(float lo, float hi) { return lo + (hi - lo) * randf(); }
  // Uniform integer in [lo, hi], inclusive.
  int64_t randi_range(int64_t lo, int64_t hi);
  // Normal distribution (Box-Muller).
  float randfn(float mean = 0.0f, float deviation = 1.0f);

 private:
  uint64_t _state = 0;
  uint64_t _inc = 1442695040888963407ull;
};

// FNV-1a 32-bit over the bytes of a text.
uint32_t hash_text(std::string_view s);
uint32_t hash_ints(int64_t a, int64_t b);
uint32_t hash_mix(uint32_t h, uint32_t v);

}  // namespace vt
