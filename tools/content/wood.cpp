// The town's wood ("assets/textures/wood_128.png"): 128 x 128, tiling, four boards with a wavy
// grain, dark gaps between them, a knot or two and a nail at each board's ends. The crafting table
// and the town's stalls wear it, projected from the world's axes.
#include <algorithm>
#include <cmath>

#include "engine/math/noise.h"
#include "tools/content/content.h"
#include "tools/content/palette.h"

namespace vt::content {
namespace {
using namespace palette;

Image wood() {
  const int N = 128, BOARD = 32;
  Image img(N, N, Image::Format::RGB8);
  GradientNoise grain(57, 1.0f, 3), wave(91, 1.0f, 2);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const float u = TAU * float(x) / float(N), v = TAU * float(y) / float(N);
      const int board = y / BOARD;
      // Grain runs along x: rings of a slowly wavering distance across the board.
      const float w = wave.get_3d(std::cos(u) * 1.2f, std::sin(u) * 1.2f, float(board) * 3.1f);
      const float ring = std::sin((float(y % BOARD) + 5.0f * w) * 0.9f + float(board) * 1.7f);
      const float g = grain.get_3d(std::cos(u) * 0.8f, std::sin(u) * 0.8f, std::cos(v) * 6.0f + std::sin(v) * 6.0f);
      float t = 0.58f + 0.16f * ring + 0.22f * g + (board % 2 ? 0.06f : -0.04f);
      // A knot on every other board, away from the gaps.
      const float kx = float((board * 53 + 17) % N), ky = float(board * BOARD + 16);
      float dx = std::fabs(float(x) - kx);
      dx = std::min(dx, float(N) - dx);
      const float kd = std::sqrt(dx * dx * 0.5f + (float(y) - ky) * (float(y) - ky));
      if (board % 2 == 0 && kd < 5.0f) t = 0.2f + 0.05f * kd;
      // Nails near each board's ends.
      for (int nx : {6, N / 2 + 6})
        if (std::abs(x - nx) <= 1 && std::abs(y % BOARD - BOARD / 2) <= 1) t = 0.05f;
      if (y % BOARD == 0) t = 0.1f;
      t = std::clamp(t, 0.0f, 1.0f);
      img.set_pixel(x, y, Color(WOOD_DARK.r + (WOOD_LIGHT.r - WOOD_DARK.r) * t, WOOD_DARK.g + (WOOD_LIGHT.g - WOOD_DARK.g) * t,
                                WOOD_DARK.b + (WOOD_LIGHT.b - WOOD_DARK.b) * t, 1.0f));
    }
  return img;
}

void make(ContentOut& out) { out.png("assets/textures/wood_128.png", wood()); }

const Register reg("wood", make);

}  // namespace
}  // namespace vt::content
