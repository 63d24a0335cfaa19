// The town's textures: the old man's plain white fur ("assets/textures/monke_white.png") and his
// woven rug ("assets/textures/carpet.png", whose weave has small holes where the ground shows through).
#include <algorithm>
#include <cmath>

#include "engine/math/rng.h"
#include "tools/content/content.h"

namespace vt::content {
namespace {

float grain(int x, int y, uint32_t salt) { return float(hash_mix(hash_ints(x, y), salt) & 0xffu) / 255.0f; }

// Off-white fur: soft strands running down, a little warm, never pure white so the outline reads.
Image white_fur() {
  constexpr int S = 64;
  Image img(S, S, Image::Format::RGB8);
  for (int y = 0; y < S; ++y)
    for (int x = 0; x < S; ++x) {
      const float strand = 0.5f + 0.5f * std::sin(float(x) * 1.7f + 2.0f * std::sin(float(y) * 0.35f + float(x / 8)));
      const float v = 0.86f + 0.08f * strand + 0.05f * grain(x, y, 17u);
      img.set_pixel(x, y, Color(v, v * 0.985f, v * 0.95f, 1.0f));
    }
  return img;
}

// A woven rug: berry field, gold border bands, a diamond in the middle, threads crossing over and
// under; every so often a thread gap lets the ground through (alpha 0).
Image woven_rug() {
  constexpr int S = 128;
  const Color berry(0.6f, 0.16f, 0.22f, 1.0f), gold(0.9f, 0.68f, 0.22f, 1.0f), cream(0.93f, 0.86f, 0.7f, 1.0f),
      dark(0.3f, 0.08f, 0.12f, 1.0f);
  Image img(S, S, Image::Format::RGBA8);
  for (int y = 0; y < S; ++y)
    for (int x = 0; x < S; ++x) {
      const int edge = std::min({x, y, S - 1 - x, S - 1 - y});
      const int dx = std::abs(x - S / 2), dy = std::abs(y - S / 2);
      Color c = berry;
      if (edge < 4) c = dark;
      else if (edge < 10) c = gold;
      else if (edge < 12) c = cream;
      else if (dx + dy < 26 && dx + dy > 18) c = gold;
      else if (dx + dy <= 10) c = cream;
      else if ((x / 8 + y / 8) % 2 == 0) c = Color(berry.r * 0.85f, berry.g * 0.85f, berry.b * 0.85f, 1.0f);
      // Over-under threads: alternate 2-px cells lighter and darker.
      const bool over = ((x / 2) + (y / 2)) % 2 == 0;
      const float k = (over ? 1.04f : 0.9f) * (0.95f + 0.1f * grain(x, y, 29u));
      c = Color(std::min(c.r * k, 1.0f), std::min(c.g * k, 1.0f), std::min(c.b * k, 1.0f), 1.0f);
      // A few gaps in the weave, away from the border.
      if (edge > 3 && x % 2 == 1 && y % 2 == 1 && (hash_ints(x, y) % 23u) == 0u) c.a = 0.0f;
      img.set_pixel(x, y, c);
    }
  return img;
}

void make(ContentOut& out) {
  out.png("assets/textures/monke_white.png", white_fur());
  out.png("assets/textures/carpet.png", woven_rug());
}

const Register reg("town", make);

}  // namespace
}  // namespace vt::content
