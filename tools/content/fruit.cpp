// Half a round fruit ("assets/models/fruit.glb"): a hemisphere 1.61 units across whose flat cut
// faces -x, so a second copy turned half a turn about up closes the ball. Surface 0 is the peel,
// surface 1 the flesh; the game gives each its own material per kind of fruit. The peel maps onto
// the upper half of the fruit texture ("assets/textures/fruit.png": pores), the cut face onto the
// lower half (segments, pith and rind, drawn in grey for the kind's flesh colour to tint). The
// burst and cut sounds ("assets/sfx/fruit_cut.wav", "assets/sfx/fruit_slice.wav") are synthesised
// here too, from fixed seeds.
#include <algorithm>
#include <cmath>

#include "engine/assets/wav_writer.h"
#include "engine/math/rng.h"

#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

constexpr float R = 0.805f;
constexpr int AROUND = 14, DOWN = 6;

MeshData fruit_half() {
  MeshArrays peel;
  // Rings from the pole on +x to the cut at x = 0.
  auto at = [](int i, int j) {
    float t = (PI * 0.5f) * float(i) / float(DOWN), p = TAU * float(j) / float(AROUND);
    return Vec3(std::cos(t), std::sin(t) * std::cos(p), std::sin(t) * std::sin(p));
  };
  for (int i = 0; i <= DOWN; ++i)
    for (int j = 0; j <= AROUND; ++j) {
      Vec3 n = at(i, j);
      peel.positions.push_back(n * R);
      peel.normals.push_back(n);
      peel.colors.push_back(i == 0 ? FRUIT_FLESH : ORANGE_PEEL);
      peel.uvs.push_back(Vec2(float(j) / float(AROUND), 0.02f + 0.46f * float(i) / float(DOWN)));
    }
  for (int i = 0; i < DOWN; ++i)
    for (int j = 0; j < AROUND; ++j) {
      uint32_t a = uint32_t(i * (AROUND + 1) + j), b = a + 1, c = a + uint32_t(AROUND + 1), d = c + 1;
      // Counter-clockwise seen from outside.
      for (uint32_t v : {a, c, b, b, c, d}) peel.indices.push_back(v);
    }
  MeshArrays flesh;
  flesh.positions.push_back(Vec3(0));
  flesh.normals.push_back(Vec3(-1, 0, 0));
  flesh.colors.push_back(FRUIT_FLESH);
  flesh.uvs.push_back(Vec2(0.5f, 0.75f));
  for (int j = 0; j <= AROUND; ++j) {
    float p = TAU * float(j) / float(AROUND);
    flesh.positions.push_back(Vec3(0, std::cos(p), std::sin(p)) * R);
    flesh.normals.push_back(Vec3(-1, 0, 0));
    flesh.colors.push_back(j % 2 ? FRUIT_FLESH : WHITE);
    flesh.uvs.push_back(Vec2(0.5f + 0.49f * std::cos(p), 0.75f + 0.245f * std::sin(p)));
  }
  for (int j = 0; j < AROUND; ++j)
    for (uint32_t v : {0u, uint32_t(j + 2), uint32_t(j + 1)}) flesh.indices.push_back(v);
  MeshData m = vertex_coloured(std::move(peel), "FruitHalf", "Peel");
  MaterialDesc fm;
  fm.name = "Flesh";
  fm.vertex_color_as_albedo = true;
  flesh.name = "Flesh";
  m.add_surface(std::move(flesh), &fm);
  return m;
}

// 64 x 64 grey: the peel's pores above, the cut face's ten segments below.
Image fruit_texture() {
  constexpr int N = 64;
  Image img(N, N, Image::Format::RGBA8);
  Rng r(611);
  for (int y = 0; y < N / 2; ++y)
    for (int x = 0; x < N; ++x) img.set_pixel(x, y, Color(0.92f, 0.92f, 0.92f, 1.0f));
  for (int k = 0; k < 170; ++k) {
    const int x = int(r.randi_range(0, N - 1)), y = int(r.randi_range(0, N / 2 - 1));
    const float g = r.randf_range(0.55f, 0.75f);
    img.set_pixel(x, y, Color(g, g, g, 1.0f));
  }
  for (int y = N / 2; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const float u = (float(x) + 0.5f) / N, v = (float(y) + 0.5f) / N;
      const float dx = (u - 0.5f) / 0.49f, dy = (v - 0.75f) / 0.245f;
      const float rad = std::sqrt(dx * dx + dy * dy);
      const float ang = std::atan2(dy, dx);
      const float seg = std::fabs(std::remainder(ang, TAU / 10.0f)) * rad;
      float g = 0.9f - 0.15f * rad;                 // juicier towards the rind
      if (seg < 0.035f) g = 1.0f;                   // the thin pale skins between segments
      if (rad < 0.12f) g = 1.0f;                    // the pith in the middle
      if (rad > 0.86f) g = rad > 0.95f ? 0.75f : 1.0f;  // white pith, then the rind's edge
      img.set_pixel(x, y, Color(g, g, g, 1.0f));
    }
  return img;
}

constexpr int RATE = 22050;

std::vector<uint8_t> wav(const std::vector<float>& v) {
  std::vector<int16_t> pcm(v.size());
  for (size_t i = 0; i < v.size(); ++i) pcm[i] = int16_t(std::clamp(v[i], -1.0f, 1.0f) * 32000.0f);
  return WavWriter::bytes_16(pcm, 1, RATE);
}

// A wet burst: a low squelch under crackling noise that dies fast.
std::vector<float> burst_sound() {
  Rng r(4401);
  const int n = int(RATE * 0.34);
  std::vector<float> v(static_cast<size_t>(n));
  float lp = 0.0f, phase = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / RATE;
    lp += (r.randf_range(-1.0f, 1.0f) - lp) * 0.35f;
    const float f = 180.0f - 110.0f * std::min(t / 0.12f, 1.0f);
    phase += TAU * f / RATE;
    const float crackle = r.randf() < 0.04f * std::exp(-8.0f * t) ? r.randf_range(-0.8f, 0.8f) : 0.0f;
    v[size_t(i)] = (lp * 0.9f * std::exp(-14.0f * t) + std::sin(phase) * 0.55f * std::exp(-18.0f * t) + crackle) *
                   std::min(t / 0.003f, 1.0f);
  }
  return v;
}

// A cut: a quick bright swish through the peel, then a short juicy squish.
std::vector<float> slice_sound() {
  Rng r(4402);
  const int n = int(RATE * 0.22);
  std::vector<float> v(static_cast<size_t>(n));
  float prev = 0.0f, lp = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / RATE;
    const float w = r.randf_range(-1.0f, 1.0f);
    const float hp = w - prev;  // bright: the difference of white noise
    prev = w;
    lp += (w - lp) * 0.2f;
    const float swish = hp * 0.45f * std::exp(-std::pow((t - 0.03f) / 0.025f, 2.0f));
    const float squish = lp * 0.7f * (t > 0.05f ? std::exp(-22.0f * (t - 0.05f)) : 0.0f);
    v[size_t(i)] = swish + squish;
  }
  return v;
}

void make(ContentOut& out) {
  out.png("assets/textures/fruit.png", fruit_texture());
  out.bytes("assets/sfx/fruit_cut.wav", wav(burst_sound()));
  out.bytes("assets/sfx/fruit_slice.wav", wav(slice_sound()));
  SceneDesc sc;
  sc.name = "fruit";
  int n = sc.add_node("FruitHalf");
  sc.roots = {n};
  sc.nodes[size_t(n)].mesh = 0;
  sc.meshes.push_back(fruit_half());
  out.scene("assets/models/fruit.glb", sc);
}

const Register reg("fruit", make);

}  // namespace
}  // namespace vt::content
