// Transforms, bases, boxes, colours and the seeded generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "engine/math/transform3d.h"

using namespace vt;

namespace {

// Compares the axes themselves, so a difference in scale or skew counts as well as one in
// rotation. The tolerance absorbs the rounding of composed rotations.
bool near_basis(const Basis& a, const Basis& b, float eps = 1e-4f) {
  return approx_equal(a.x(), b.x(), eps) && approx_equal(a.y(), b.y(), eps) && approx_equal(a.z(), b.z(), eps);
}

}  // namespace

TEST(Transform3D, ComposesInvertsAndMapsPoints) {
  // Scale acts first, then the turn, then the offset: (1,0,0) becomes (2,0,0), then (0,0,-2), then
  // (1,2,1).
  Transform3D t(Basis::from_axis_angle(Vec3(0, 1, 0), PI / 2) * Basis::from_scale(Vec3(2, 2, 2)), Vec3(1, 2, 3));
  // A quarter turn about +y takes +x to -z.
  EXPECT_TRUE(approx_equal(t.basis.orthonormalized().xform(Vec3(1, 0, 0)), Vec3(0, 0, -1), 1e-5f));
  Vec3 p(0.5f, -1.0f, 4.0f);
  // Both ways back must undo the scale of 2. Using the transposed basis as the inverse, which is
  // right for pure rotations only, would return p four times too long.
  EXPECT_TRUE(approx_equal(t.xform_inv(t.xform(p)), p, 1e-4f));
  EXPECT_TRUE(approx_equal(t.affine_inverse().xform(t.xform(p)), p, 1e-4f));
  Transform3D id = t * t.affine_inverse();
  EXPECT_TRUE(near_basis(id.basis, Basis()));
  EXPECT_TRUE(approx_equal(id.origin, Vec3(0), 1e-4f));

  Transform3D u(Basis::from_axis_angle(Vec3(1, 0, 0), 0.3f), Vec3(-4, 0, 1));
  // In a product the right-hand transform is applied first; swapping the two gives another result.
  EXPECT_TRUE(approx_equal((t * u).xform(p), t.xform(u.xform(p)), 1e-4f));
  EXPECT_EQ(Transform3D::from_mat4(t.to_mat4()), t);
  EXPECT_TRUE(t.is_finite());
  EXPECT_FALSE(Transform3D(Vec3(std::numeric_limits<float>::quiet_NaN(), 0, 0)).is_finite());
}

TEST(Transform3D, InterpolatesRotationScaleAndPlace) {
  Transform3D a(Basis(), Vec3(0, 0, 0));
  Transform3D b(Basis::from_axis_angle(Vec3(0, 1, 0), PI / 2) * Basis::from_scale(Vec3(3, 3, 3)), Vec3(10, 0, 0));
  // Rotation and scale are blended separately: 45 degrees and a scale of 2. Averaging the matrices
  // instead would give an x axis of (0.5,0,-1.5), about 1.58 long.
  Transform3D mid = a.interpolate_with(b, 0.5f);
  EXPECT_TRUE(approx_equal(mid.origin, Vec3(5, 0, 0), 1e-4f));
  EXPECT_TRUE(approx_equal(mid.basis.get_scale(), Vec3(2, 2, 2), 1e-4f));
  EXPECT_TRUE(near_basis(mid.basis.orthonormalized(), Basis::from_axis_angle(Vec3(0, 1, 0), PI / 4)));
  Transform3D end = a.interpolate_with(b, 1.0f);
  EXPECT_TRUE(near_basis(end.basis, b.basis));
}

TEST(Basis, EulerAnglesRoundTripAndLookingAt) {
  // Angles are radians as (pitch, yaw, roll). Pitch stays within a quarter turn either way,
  // because beyond it the same rotation has another triple and the round trip would not return
  // these numbers. Yaw and roll may go further, as 2.5 and -2.9 do.
  const Vec3 angles[] = {Vec3(0.3f, -1.2f, 0.7f), Vec3(-0.5f, 2.5f, -0.1f), Vec3(0, 0, 0), Vec3(1.2f, 0.1f, -2.9f)};
  for (const Vec3& e : angles) {
    Basis b = Basis::from_euler_yxz(e);
    EXPECT_TRUE(approx_equal(b.get_euler_yxz(), e, 1e-4f)) << e.x << " " << e.y << " " << e.z;
    // A determinant of 1 rules out both scaling and mirroring.
    EXPECT_NEAR(b.determinant(), 1.0f, 1e-5f);
  }
  // Yaw alone turns the view about +y; pitch then tilts it.
  Vec3 fwd = Basis::from_euler_yxz(Vec3(0, PI / 2, 0)).xform(Vec3(0, 0, -1));
  EXPECT_TRUE(approx_equal(fwd, Vec3(-1, 0, 0), 1e-5f));

  // Forward is -z. The vertical directions are the hard cases: their cross product with a +y up
  // vector is zero, so another side axis has to be found.
  for (Vec3 dir : {Vec3(1, 0, 0), Vec3(0, -1, 0), Vec3(0, 1, 0), Vec3(0.3f, 0.2f, -1.0f)}) {
    Basis l = Basis::looking_at(dir);
    EXPECT_TRUE(approx_equal(-l.z(), glm::normalize(dir), 1e-5f));
    EXPECT_NEAR(l.determinant(), 1.0f, 1e-4f);  // straight up or down still gives a proper basis
  }

  // These axes are neither unit length nor perpendicular: x and y have a dot product of 0.7, y and
  // z one of 0.9.
  Basis skew(Vec3(2, 0.1f, 0), Vec3(0.2f, 3, 0), Vec3(0, 0.3f, 0.5f));
  Basis o = skew.orthonormalized();
  EXPECT_NEAR(glm::dot(o.x(), o.y()), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::dot(o.y(), o.z()), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::length(o.z()), 1.0f, 1e-5f);
  EXPECT_TRUE(approx_equal(Basis::from_scale(Vec3(1, 2, 3)).get_scale(), Vec3(1, 2, 3)));

  Quat q = shortest_arc(Vec3(1, 0, 0), Vec3(0, 0, -1));
  EXPECT_TRUE(approx_equal(q * Vec3(1, 0, 0), Vec3(0, 0, -1), 1e-5f));
  // The cross product of opposite vectors is zero, and a half turn about any perpendicular axis
  // will do. So only the turned vector is checked, not the quaternion.
  Quat back = shortest_arc(Vec3(0, 1, 0), Vec3(0, -1, 0));  // opposite directions
  EXPECT_TRUE(approx_equal(back * Vec3(0, 1, 0), Vec3(0, -1, 0), 1e-5f));
}

TEST(AABB, PointsOverlapMergeAndTransform) {
  AABB box(Vec3(0, 0, 0), Vec3(2, 1, 4));
  EXPECT_TRUE(box.has_point(Vec3(2, 1, 4)));  // the far corner is inside
  EXPECT_FALSE(box.has_point(Vec3(2.01f, 0.5f, 1)));
  EXPECT_TRUE(approx_equal(box.center(), Vec3(1, 0.5f, 2)));
  EXPECT_FLOAT_EQ(box.longest_axis_size(), 4.0f);
  EXPECT_TRUE(box.intersects(AABB(Vec3(1.5f, 0.5f, 3), Vec3(3, 3, 3))));
  // Overlap is strict although has_point includes the far faces: a point at x = 2 is inside this
  // box, yet a box starting there does not intersect it.
  EXPECT_FALSE(box.intersects(AABB(Vec3(2, 0, 0), Vec3(1, 1, 1)))) << "touching faces do not overlap";
  AABB m = box.merge(AABB(Vec3(-1, 2, 1), Vec3(1, 1, 1)));
  EXPECT_TRUE(approx_equal(m.position, Vec3(-1, 0, 0)));
  EXPECT_TRUE(approx_equal(m.end(), Vec3(2, 3, 4)));
  // A box of zero size serves as a single point to grow from. It stays flat in z, where both
  // points are 1, and so has no volume.
  AABB e = AABB(Vec3(1), Vec3(0)).expand(Vec3(-1, 3, 1));
  EXPECT_TRUE(approx_equal(e.position, Vec3(-1, 1, 1)));
  EXPECT_TRUE(approx_equal(e.size, Vec3(2, 2, 0)));
  EXPECT_FALSE(e.has_volume());
  // Every face moves out by 0.5, so each size gains 1.
  AABB g = box.grow(0.5f);
  EXPECT_TRUE(approx_equal(g.size, Vec3(3, 2, 5)));

  Transform3D turn(Basis::from_axis_angle(Vec3(0, 1, 0), PI / 2), Vec3(10, 0, 0));
  // The turn maps (x, y, z) to (z, y, -x): x now spans 0 to 4 and z spans -2 to 0, then x shifts
  // by 10. The position has to be the new minimum corner, not the old one turned.
  AABB t = box.transformed(turn);
  EXPECT_TRUE(approx_equal(t.size, Vec3(4, 1, 2), 1e-4f));
  EXPECT_TRUE(approx_equal(t.position, Vec3(10, 0, -2), 1e-4f));
}

TEST(Color, SrgbRoundTripHtmlAndHsv) {
  Color c(0.2f, 0.5f, 0.9f, 0.4f);
  Color back = c.srgb_to_linear().linear_to_srgb();
  EXPECT_NEAR(back.r, c.r, 1e-5f);
  EXPECT_NEAR(back.g, c.g, 1e-5f);
  EXPECT_NEAR(back.b, c.b, 1e-5f);
  // Alpha is not a light value and passes through both conversions unchanged.
  EXPECT_FLOAT_EQ(back.a, 0.4f);
  EXPECT_NEAR(Color(0.5f, 0.5f, 0.5f).srgb_to_linear().r, 0.21404f, 1e-4f);
  EXPECT_EQ(Color(1, 1, 1).to_html_rgb(), "#ffffff");
  // 0.5 * 255 = 127.5 rounds up to 128, which is 80 in hex; truncating would give 7f.
  EXPECT_EQ(Color(0, 0.5f, 1).to_html_rgb(), "#0080ff");
  EXPECT_EQ(Color(-1, 2, 0.2f).to_html_rgb(), "#00ff33");  // out of range is clamped
  // Hue is a fraction of the full circle, so 2/3 is 240 degrees, blue.
  Color red = Color::from_hsv(0.0f, 1.0f, 1.0f), blue = Color::from_hsv(2.0f / 3.0f, 1.0f, 1.0f);
  EXPECT_EQ(red, Color(1, 0, 0));
  EXPECT_NEAR(blue.b, 1.0f, 1e-5f);
  EXPECT_NEAR(blue.r, 0.0f, 1e-5f);
  EXPECT_EQ(Color::from_hsv(1.0f, 1.0f, 1.0f), red);  // the hue wraps
  Color half = Color(0, 0, 0, 0).lerp(Color(1, 1, 1, 1), 0.5f);
  EXPECT_EQ(half, Color(0.5f, 0.5f, 0.5f, 0.5f));
}

TEST(Rng, SameSeedSameSequenceAndRangesHold) {
  Rng a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    uint32_t x = a.randi();
    EXPECT_EQ(x, b.randi());
    // One differing draw is enough; two seeds may agree on single values by chance.
    differs |= x != c.randi();
  }
  EXPECT_TRUE(differs);
  // The state can be carried over (side rolls seeded from a caller's state).
  Rng d(7);
  // One draw first, so the copied state comes from within a sequence and not straight from a seed.
  d.randi();
  Rng e;
  e.set_state(d.state());
  // Only the state is copied: the stream increment is the same for every generator.
  EXPECT_EQ(d.randi(), e.randi());

  Rng r(1);
  // Collects the whole numbers drawn from -2 to 3. Both ends are inclusive, so all six must turn
  // up; the fixed seed makes the outcome the same on every run.
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    float f = r.randf();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
    float g = r.randf_range(-3.0f, 5.0f);
    ASSERT_GE(g, -3.0f);
    ASSERT_LT(g, 5.0f);
    int64_t k = r.randi_range(-2, 3);
    ASSERT_GE(k, -2);
    ASSERT_LE(k, 3);
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(r.randi_range(5, 5), 5);
  // Bounds given the wrong way round are taken as the range 4 to 9.
  int64_t swapped = r.randi_range(9, 4);
  EXPECT_GE(swapped, 4);
  EXPECT_LE(swapped, 9);
  // The widest ranges do not overflow.
  const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  // This span is 2^63 + 9, too wide for a signed 64-bit difference. The full range holds 2^64
  // values, a count that wraps to zero in 64 bits; any result is valid there, so the call only has
  // to return.
  for (int i = 0; i < 20; ++i) {
    int64_t w = r.randi_range(lo / 2 - 5, hi / 2 + 5);
    EXPECT_GE(w, lo / 2 - 5);
    EXPECT_LE(w, hi / 2 + 5);
    (void)r.randi_range(lo, hi);
  }

  double sum = 0, sq = 0;
  const int N = 20000;
  for (int i = 0; i < N; ++i) {
    double v = r.randfn(2.0f, 0.5f);
    ASSERT_TRUE(std::isfinite(v));
    sum += v;
    sq += v * v;
  }
  // Variance is the mean of the squares less the square of the mean, ideally 4.25 - 4 = 0.25. With
  // 20000 draws the mean's standard error is about 0.0035, well within the tolerance of 0.02.
  double mean = sum / N, sd = std::sqrt(sq / N - mean * mean);
  EXPECT_NEAR(mean, 2.0, 0.02);
  EXPECT_NEAR(sd, 0.5, 0.02);
}

TEST(Rng, HashesAreStable) {
  // FNV-1a: these values never change, or every peer's seeded layout would differ.
  EXPECT_EQ(hash_text(""), 2166136261u);
  EXPECT_EQ(hash_text("a"), 0xe40c292cu);
  EXPECT_EQ(hash_text("foobar"), 0xbf9cf968u);
  EXPECT_EQ(hash_ints(3, 4), hash_ints(3, 4));
  EXPECT_NE(hash_ints(3, 4), hash_ints(4, 3));
  // The two first arguments have their one set bit in opposite halves, so folding the halves
  // together with XOR would make them collide.
  EXPECT_NE(hash_ints(1, 0), hash_ints(1LL << 32, 0));  // the high halves count
  EXPECT_NE(hash_mix(1, 2), hash_mix(2, 1));
}
