#pragma once
// Linear-or-sRGB colour with alpha, as four floats from 0 to 1.
#include <cmath>
#include <cstdint>
#include <string>

namespace vt {

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
  bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  Color srgb_to_linear() const;
  Color linear_to_srgb() const;
  // "#rrggbb", lower-case, each channel x 255 rounded.
  std::string to_html_rgb() const;
  static Color from_hsv(float h, float s, float v, float a = 1.0f);
  Color lerp(const Color& o, float t) const {
    return Color(r + (o.r - r) * t, g + (o.g - g) * t, b + (o.b - b) * t, a + (o.a - a) * t);
  }
};

// Each channel moved the fraction x toward white, or toward black; alpha stays.
inline Color lightened(const Color& c, float x) { return Color(c.r + (1 - c.r) * x, c.g + (1 - c.g) * x, c.b + (1 - c.b) * x, c.a); }
inline Color darkened(const Color& c, float x) { return Color(c.r * (1 - x), c.g * (1 - x), c.b * (1 - x), c.a); }

}  // namespace vt
