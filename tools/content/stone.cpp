// The item stone ("assets/textures/stone_128.png"): 128 x 128, tiling, mottled grey with a few
// darker cracks, laid over the matte rock of ores, gems and the climbing rock.
#include <algorithm>
#include <cmath>

#include "engine/math/noise.h"
#include "tools/content/content.h"
#include "tools/content/palette.h"

namespace vt::content {
namespace {
using namespace palette;

Image stone() {
  const int N = 128;
  Image img(N, N, Image::Format::RGB8);
  GradientNoise mottle(7, 1.0f, 4), cracks(13, 1.0f, 2);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // Sampling on a torus makes both directions wrap.
      float u = TAU * float(x) / float(N), v = TAU * float(y) / float(N);
      float m = mottle.get_3d(std::cos(u) * 2.0f + std::cos(v) * 0.7f, std::sin(u) * 2.0f, std::sin(v) * 2.0f);
      float k = std::fabs(cracks.get_3d(std::cos(v) * 1.5f, std::sin(v) * 1.5f + std::cos(u), std::sin(u) * 1.5f));
      float t = std::clamp(0.6f + 0.4f * m - (k < 0.04f ? 0.35f : 0.0f), 0.0f, 1.0f);
      img.set_pixel(x, y, Color(STONE_DARK.r + (STONE_LIGHT.r - STONE_DARK.r) * t, STONE_DARK.g + (STONE_LIGHT.g - STONE_DARK.g) * t,
                                STONE_DARK.b + (STONE_LIGHT.b - STONE_DARK.b) * t, 1.0f));
    }
  return img;
}

void make(ContentOut& out) { out.png("assets/textures/stone_128.png", stone()); }

const Register reg("stone", make);

}  // namespace
}  // namespace vt::content
