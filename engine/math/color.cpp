/*
 * Converts colours between sRGB and linear light, to HTML text and from hue, saturation and value.
 * The transfer curves act on red, green and blue; alpha passes through unchanged.
 */
#include "engine/math/color.h"

#include <cstdio>

namespace vt {

static float s2l(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
static float l2s(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

Color Color::srgb_to_linear() const { return Color(s2l(r), s2l(g), s2l(b), a); }
Color Color::linear_to_srgb() const { return Color(l2s(r), l2s(g), l2s(b), a); }

std::string Color::to_html_rgb() const {
  auto ch = [](float v) {
    int i = static_cast<int>(std::lround(v * 255.0f));
    // Limits the channel to two hex digits, so the text fits buf: 2.0 gives 510, then ff.
    return i < 0 ? 0 : (i > 255 ? 255 : i);
  };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", ch(r), ch(g), ch(b));
  return buf;
}

Color Color::from_hsv(float h, float s, float v, float a) {
  // Hue wraps: 1.25 and -0.75 both become 0.25.
  h = h - std::floor(h);
  float hh = h * 6.0f;
  // A tiny negative hue can round up to 1.0 above; the modulo turns sector 6 into 0.
  int i = static_cast<int>(hh) % 6;
  float f = hh - std::floor(hh);
  float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0: return Color(v, t, p, a);
    case 1: return Color(q, v, p, a);
    case 2: return Color(p, v, t, a);
    case 3: return Color(p, q, v, a);
    case 4: return Color(t, p, v, a);
    default: return Color(v, p, q, a);
  }
}

}  // namespace vt
