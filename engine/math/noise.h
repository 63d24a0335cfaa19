#pragma once
// Seeded gradient noise in one, two and three dimensions: smooth, repeatable values that agree on
// every platform for one seed. Coordinates are multiplied by the frequency; octaves after the first
// each double the frequency and halve the amplitude (lacunarity and gain can be changed).
#include <array>
#include <cstdint>

#include "engine/math/vec.h"

namespace vt {

class GradientNoise {
 public:
  explicit GradientNoise(uint64_t seed = 0, float frequency = 1.0f, int octaves = 1);

  float frequency = 1.0f;
  int octaves = 1;  // 1 to 16
  float lacunarity = 2.0f;
  float gain = 0.5f;

  // Each in [-1, 1] and 0 at lattice points of the first octave.
  float get_1d(float x) const;
  float get_2d(float x, float y) const;
  float get_3d(float x, float y, float z) const;

 private:
  float _one(float x) const;
  float _two(float x, float y) const;
  float _three(float x, float y, float z) const;
  template <class F>
  float _fractal(F&& f) const;
  int _cell(float f) const;
  std::array<uint8_t, 512> _perm{};
};

}  // namespace vt
