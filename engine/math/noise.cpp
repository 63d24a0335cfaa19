/*
 * Noise on an integer lattice. The constructor shuffles a table from the seed; each lookup hashes
 * the corners of a cell through that table, picks a gradient for each corner and blends the
 * results. The public getters turn away non-finite coordinates, then _fractal calls the lookup
 * once per octave and scales the sum. The table is filled only in the constructor, while the
 * public settings are read on each call, so changing them takes effect at once.
 */
#include "engine/math/noise.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/math/rng.h"

namespace vt {

namespace {

// Runs from 0 to 1 with zero first and second derivatives at both ends, so neighbouring cells join
// without a crease.
float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
float lerp(float a, float b, float t) { return a + t * (b - a); }

// The low three bits set the steepness and the next bit the sign: h = 12 gives a slope of -1.5.
float grad1(uint8_t h, float x) {
  float g = 1.0f + static_cast<float>(h & 7) / 8.0f;  // 1 .. 1.875
  return (h & 8) ? -g * x : g * x;
}

float grad2(uint8_t h, float x, float y) {
  switch (h & 7) {
    case 0: return x + y;
    case 1: return -x + y;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x;
    case 5: return -x;
    case 6: return y;
    default: return -y;
  }
}

// The twelve edge directions of a cube.
float grad3(uint8_t h, float x, float y, float z) {
  switch (h % 12) {
    case 0: return x + y;
    case 1: return -x + y;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x + z;
    case 5: return -x + z;
    case 6: return x - z;
    case 7: return -x - z;
    case 8: return y + z;
    case 9: return -y + z;
    case 10: return y - z;
    default: return -y - z;
  }
}

float clamp1(float v) { return std::clamp(v, -1.0f, 1.0f); }

}  // namespace

GradientNoise::GradientNoise(uint64_t seed, float freq, int oct) : frequency(freq), octaves(oct) {
  std::array<uint8_t, 256> p{};
  std::iota(p.begin(), p.end(), 0);
  // Fisher-Yates with our own generator, so the table is the same everywhere.
  Rng rng(seed);
  for (int i = 255; i > 0; --i) std::swap(p[i], p[static_cast<size_t>(rng.randi_range(0, i))]);
  // The table is stored twice so that a hash plus a cell index plus one, at most 255 + 255 + 1 =
  // 511, needs no wrapping.
  for (int i = 0; i < 512; ++i) _perm[i] = p[i & 255];
}

// Takes an already floored value. fmod keeps the sign and the mask folds negatives round: -1
// becomes 255, the cell just before 0.
int GradientNoise::_cell(float f) const {
  // The lattice repeats every 256 cells; the modulo keeps huge coordinates defined.
  return static_cast<int>(std::fmod(f, 256.0f)) & 255;
}

float GradientNoise::_one(float x) const {
  float fx = std::floor(x);
  int xi = _cell(fx);
  float dx = x - fx;
  // Each corner's gradient is measured from that corner, hence dx - 1 for the right one. At dx = 0
  // the left term is 0 and has full weight, which makes the noise 0 on lattice points.
  float n = lerp(grad1(_perm[xi], dx), grad1(_perm[xi + 1], dx - 1.0f), fade(dx));
  return clamp1(n);
}

float GradientNoise::_two(float x, float y) const {
  float fx = std::floor(x), fy = std::floor(y);
  int xi = _cell(fx), yi = _cell(fy);
  float dx = x - fx, dy = y - fy;
  float u = fade(dx), v = fade(dy);
  // The first letter is the x side and the second the y side: ab is left x, upper y.
  uint8_t aa = _perm[_perm[xi] + yi], ab = _perm[_perm[xi] + yi + 1];
  uint8_t ba = _perm[_perm[xi + 1] + yi], bb = _perm[_perm[xi + 1] + yi + 1];
  float x1 = lerp(grad2(aa, dx, dy), grad2(ba, dx - 1.0f, dy), u);
  float x2 = lerp(grad2(ab, dx, dy - 1.0f), grad2(bb, dx - 1.0f, dy - 1.0f), u);
  return clamp1(lerp(x1, x2, v));
}

float GradientNoise::_three(float x, float y, float z) const {
  float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  int xi = _cell(fx), yi = _cell(fy), zi = _cell(fz);
  float dx = x - fx, dy = y - fy, dz = z - fz;
  float u = fade(dx), v = fade(dy), w = fade(dz);
  int a = _perm[xi] + yi, b = _perm[xi + 1] + yi;
  // These still lack the last table lookup; adding 1 to the index there selects the far z side.
  int aa = _perm[a] + zi, ab = _perm[a + 1] + zi, ba = _perm[b] + zi, bb = _perm[b + 1] + zi;
  float n = lerp(lerp(lerp(grad3(_perm[aa], dx, dy, dz), grad3(_perm[ba], dx - 1, dy, dz), u),
                      lerp(grad3(_perm[ab], dx, dy - 1, dz), grad3(_perm[bb], dx - 1, dy - 1, dz), u), v),
                 lerp(lerp(grad3(_perm[aa + 1], dx, dy, dz - 1), grad3(_perm[ba + 1], dx - 1, dy, dz - 1), u),
                      lerp(grad3(_perm[ab + 1], dx, dy - 1, dz - 1), grad3(_perm[bb + 1], dx - 1, dy - 1, dz - 1), u),
                      v),
                 w);
  return clamp1(n);
}

template <class F>
float GradientNoise::_fractal(F&& f) const {
  float sum = 0.0f, amp = 1.0f, norm = 0.0f, freq = frequency;
  // Out-of-range counts are clamped, so 0 octaves still gives one.
  const int n = std::clamp(octaves, 1, 16);
  for (int o = 0; o < n; ++o) {
    sum += amp * f(freq);
    norm += amp;
    amp *= gain;
    freq *= lacunarity;
  }
  // Dividing by the summed amplitudes keeps the range the same for any octave count: three octaves
  // at gain 0.5 divide by 1.75. A gain of -1 with two octaves sums to 0, hence the test.
  float out = norm != 0.0f ? sum / norm : 0.0f;
  return std::isfinite(out) ? clamp1(out) : 0.0f;
}

float GradientNoise::get_1d(float x) const {
  if (!std::isfinite(x)) return 0.0f;
  return _fractal([&](float f) { return _one(x * f); });
}

float GradientNoise::get_2d(float x, float y) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return 0.0f;
  return _fractal([&](float f) { return _two(x * f, y * f); });
}

float GradientNoise::get_3d(float x, float y, float z) const {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return 0.0f;
  return _fractal([&](float f) { return _three(x * f, y * f, z * f); });
}

}  // namespace vt
