// The palm bark ("assets/textures/palm/bark.png"): 64 x 128, tiling both ways, with fibres running
// up the trunk and darker rings where old fronds fell.
#include <algorithm>
#include <cmath>

#include "engine/math/noise.h"
#include "tools/content/content.h"
#include "tools/content/palette.h"

namespace vt::content {
namespace {
using namespace palette;

Image bark() {
  const int W = 64, H = 128;
  Image img(W, H, Image::Format::RGB8);
  GradientNoise grain(41, 1.0f, 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Fibres: noise stretched along y, sampled on a circle in x so the texture wraps.
      float a = TAU * float(x) / float(W);
      float fibre = grain.get_3d(std::cos(a) * 3.0f, std::sin(a) * 3.0f, float(y) * 0.05f);
      // Rings: four per tile, a little wavy.
      float ring = std::sin(TAU * (float(y) / float(H) * 4.0f + 0.05f * std::sin(a * 2.0f)));
      float t = std::clamp(0.55f + 0.45f * fibre - 0.35f * std::max(0.0f, ring - 0.6f) * 2.5f, 0.0f, 1.0f);
      Color c(BARK_DARK.r + (BARK_LIGHT.r - BARK_DARK.r) * t, BARK_DARK.g + (BARK_LIGHT.g - BARK_DARK.g) * t,
              BARK_DARK.b + (BARK_LIGHT.b - BARK_DARK.b) * t, 1.0f);
      img.set_pixel(x, y, c);
    }
  return img;
}

void make(ContentOut& out) { out.png("assets/textures/palm/bark.png", bark()); }

const Register reg("palm", make);

}  // namespace
}  // namespace vt::content
