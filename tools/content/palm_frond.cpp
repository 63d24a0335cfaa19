// Half a palm frond ("assets/textures/palm/frond.png"): u runs from the midrib (0) to the edge (1),
// v from the tip (0, the top row) to the base (1). Leaflets leave the midrib slanting towards the
// tip and end in rounded points; the gaps between them are transparent (cut at alpha 0.5). Light
// colours: the palm's own green tints it when drawn.
#include <algorithm>
#include <cmath>

#include "engine/math/noise.h"
#include "tools/content/content.h"
#include "tools/content/palette.h"

namespace vt::content {
namespace {
using namespace palette;

Image frond() {
  const int W = 128, H = 512;
  Image img(W, H, Image::Format::RGBA8);
  GradientNoise grain(77, 1.0f, 2);
  const float pitch = 0.034f;  // leaflets along the frond, as a share of its length
  const float slant = 0.42f;   // how far towards the tip a leaflet runs across the half width
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float u = (float(x) + 0.5f) / float(W);
      float t = 1.0f - (float(y) + 0.5f) / float(H);  // 0 at the base, 1 at the tip
      Color c(0, 0, 0, 0);
      if (u < 0.045f) {
        c = FROND_RIB;  // the midrib runs the whole length
      } else if (t > 0.06f) {
        // The nearest leaflet's centre line t = t0 + slant * u.
        float s = (t - slant * u) / pitch;
        float k = std::round(s);
        float off = std::fabs(s - k) * pitch;
        float reach = 0.97f - 0.1f * std::pow(t, 3.0f);
        float along = u / reach;  // 0 at the rib, 1 at the leaflet's point
        float half = pitch * 0.43f * (1.0f - 0.4f * along) * std::sqrt(std::max(0.0f, 1.0f - std::pow(along, 6.0f)));
        if (along < 1.0f && off < half) {
          float shade = 0.5f + 0.5f * grain.get_2d(float(k) * 3.1f, u * 4.0f);
          c = FROND_LEAFLET.lerp(FROND_LEAFLET_TIP, std::clamp(along * 0.7f + 0.3f * shade, 0.0f, 1.0f));
          // A fold line down each leaflet reads as its own midrib.
          if (off < half * 0.18f) c = c.lerp(FROND_RIB, 0.35f);
          c.a = 1.0f;
        }
      }
      img.set_pixel(x, y, c);
    }
  return img;
}

void make(ContentOut& out) { out.png("assets/textures/palm/frond.png", frond()); }

const Register reg("palm_frond", make);

}  // namespace
}  // namespace vt::content
