#pragma once
// Vector types and small helpers shared by every module.
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <cmath>
#include <cstdint>

namespace vt {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Vec2i = glm::ivec2;
using Vec3i = glm::ivec3;
using Quat = glm::quat;

constexpr float PI = 3.14159265358979323846f;
constexpr float TAU = 2.0f * PI;

inline float deg_to_rad(float d) { return d * (PI / 180.0f); }
inline float rad_to_deg(float r) { return r * (180.0f / PI); }
inline float lerpf(float a, float b, float t) { return a + (b - a) * t; }
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline bool is_finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline float length_sq(const Vec3& v) { return glm::dot(v, v); }
// Horizontal (x-z plane) distance, used by schedulers that ignore height.
inline float distance_xz(const Vec3& a, const Vec3& b) {
  float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}
inline Vec3 safe_normalize(const Vec3& v, const Vec3& fallback = Vec3(0, 1, 0)) {
  float l = glm::length(v);
  return l > 1e-8f ? v / l : fallback;
}
inline bool approx_equal(float a, float b, float eps = 1e-5f) { return std::fabs(a - b) <= eps; }
inline bool approx_equal(const Vec3& a, const Vec3& b, float eps = 1e-5f) {
  return approx_equal(a.x, b.x, eps) && approx_equal(a.y, b.y, eps) && approx_equal(a.z, b.z, eps);
}
// Whole number nearest to x, halves away from zero; 0 for a value that is not finite.
inline int64_t round_half_away(double x) {
  if (!std::isfinite(x)) return 0;
  return static_cast<int64_t>(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5));
}

}  // namespace vt
