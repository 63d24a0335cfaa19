/*
 * Checks planes, 2D rectangles, triangle queries and gradient noise against values small enough to
 * work out by hand. Each test builds its own shapes and shares nothing with the others, so their
 * order doesn't matter. Queries that may have no answer are tested as a bool first, with ASSERT
 * wherever the value is read afterwards, since a failed EXPECT would carry on and dereference an
 * empty result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "engine/math/geometry.h"
#include "engine/math/noise.h"

using namespace vt;

TEST(Plane, SidesProjectionAndCrossings) {
  // The edges from the first point are (1,0,0) and (0,0,-1); their cross product is (0,1,0), so
  // the order of the points decides which side is up. The plane is y = 1.
  auto p = Plane::from_points(Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(0, 1, -1));
  ASSERT_TRUE(p);
  EXPECT_TRUE(approx_equal(p->normal, Vec3(0, 1, 0))) << "counter-clockwise seen from above faces up";
  EXPECT_FLOAT_EQ(p->distance_to(Vec3(5, 3, 2)), 2.0f);
  EXPECT_TRUE(p->is_point_over(Vec3(0, 1.5f, 0)));
  EXPECT_FALSE(p->is_point_over(Vec3(0, 0.5f, 0)));
  EXPECT_TRUE(approx_equal(p->project(Vec3(4, -7, 2)), Vec3(4, 1, 2)));
  EXPECT_FALSE(Plane::from_points(Vec3(0), Vec3(1, 1, 1), Vec3(2, 2, 2))) << "points on a line";
  // The constructor must divide d along with the normal: 2y = 4 becomes y = 2. Scaling the normal
  // alone would move the plane.
  EXPECT_TRUE(approx_equal(Plane(Vec3(0, 2, 0), 4).normal, Vec3(0, 1, 0)));
  EXPECT_FLOAT_EQ(Plane(Vec3(0, 2, 0), 4).d, 2.0f);

  // The direction need not be unit length: from y = 5 at -2 per unit, the ray meets y = 1 at t =
  // 2.
  auto hit = p->intersects_ray(Vec3(3, 5, 0), Vec3(0, -2, 0));
  ASSERT_TRUE(hit);
  EXPECT_TRUE(approx_equal(*hit, Vec3(3, 1, 0)));
  EXPECT_FALSE(p->intersects_ray(Vec3(3, 5, 0), Vec3(0, 1, 0))) << "pointing away";
  EXPECT_FALSE(p->intersects_ray(Vec3(3, 5, 0), Vec3(1, 0, 0))) << "parallel";
  EXPECT_TRUE(p->intersects_segment(Vec3(0, 0, 0), Vec3(0, 2, 0)));
  // Both ends lie above the plane; the infinite line would cross it, but only before the segment's
  // start.
  EXPECT_FALSE(p->intersects_segment(Vec3(0, 2, 0), Vec3(0, 3, 0)));
}

TEST(Rect2, PointsOverlapAndMerge) {
  Rect2 r(Vec2(0, 0), Vec2(4, 2));
  struct Case {
    Vec2 p;
    bool in;
  };
  // The rectangle is half-open: its low edges belong to it, its high edges (x = 4, y = 2) do not,
  // so tiles side by side never both claim a point.
  for (Case c : {Case{{0, 0}, true}, Case{{3.99f, 1.99f}, true}, Case{{4, 1}, false}, Case{{1, 2}, false},
                 Case{{-0.01f, 1}, false}})
    EXPECT_EQ(r.has_point(c.p), c.in) << c.p.x << "," << c.p.y;
  EXPECT_TRUE(r.intersects(Rect2(Vec2(3, 1), Vec2(5, 5))));
  EXPECT_FALSE(r.intersects(Rect2(Vec2(4, 0), Vec2(1, 1)))) << "touching edges do not overlap";
  auto o = r.intersection(Rect2(Vec2(3, 1), Vec2(5, 5)));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->position, Vec2(3, 1));
  EXPECT_EQ(o->size, Vec2(1, 1));
  EXPECT_FALSE(r.intersection(Rect2(Vec2(10, 10), Vec2(1, 1))));
  // x spans -1 to 4 and y spans 0 to 6, so the merged box also covers the gap between the two.
  Rect2 m = r.merge(Rect2(Vec2(-1, 5), Vec2(1, 1)));
  EXPECT_EQ(m.position, Vec2(-1, 0));
  EXPECT_EQ(m.size, Vec2(5, 6));
  EXPECT_FLOAT_EQ(r.area(), 8.0f);
}

TEST(Triangle, BarycentricWeightsAndRayHits) {
  const Vec3 a(0, 0, 0), b(1, 0, 0), c(0, 0, -1);  // counter-clockwise seen from above
  struct Weights {
    Vec3 p, w;
  };
  // The last point lies outside the triangle and still gets weights: -1 * a + 2 * b = (2,0,0). A
  // negative weight marks the outside; only a degenerate triangle gives no result.
  for (Weights k : {Weights{a, {1, 0, 0}}, Weights{b, {0, 1, 0}}, Weights{c, {0, 0, 1}},
                    Weights{(a + b + c) / 3.0f, {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}}, Weights{{2, 0, 0}, {-1, 2, 0}}}) {
    auto w = barycentric(k.p, a, b, c);
    ASSERT_TRUE(w);
    EXPECT_TRUE(approx_equal(*w, k.w, 1e-5f)) << k.p.x << "," << k.p.z;
  }
  EXPECT_FALSE(barycentric(Vec3(0), a, b, Vec3(2, 0, 0))) << "a flat triangle has no weights";
  EXPECT_FALSE(barycentric(Vec3(0), a, a, a));

  struct Ray {
    Vec3 from, dir;
    bool cull;
    std::optional<float> t;
  };
  // Above the triangle a point is inside when x - z is at most 1: 0.2 + 0.2 passes, 0.8 + 0.8
  // misses. An empty t means no hit is expected.
  const Ray rays[] = {
      {{0.2f, 3, -0.2f}, {0, -1, 0}, false, 3.0f},   // from above, front face
      {{0.2f, 3, -0.2f}, {0, -2, 0}, false, 1.5f},   // the distance is in units of dir
      {{0.2f, -2, -0.2f}, {0, 1, 0}, false, 2.0f},   // from below, back face
      {{0.2f, -2, -0.2f}, {0, 1, 0}, true, std::nullopt},
      {{0.2f, 3, -0.2f}, {0, 1, 0}, false, std::nullopt},  // pointing away
      {{0.8f, 3, -0.8f}, {0, -1, 0}, false, std::nullopt},  // beside the long edge
      {{0.2f, 0, 5}, {0, 0, -1}, false, std::nullopt},     // in the triangle's plane
  };
  for (const Ray& r : rays) {
    auto t = ray_triangle(r.from, r.dir, a, b, c, r.cull);
    ASSERT_EQ(t.has_value(), r.t.has_value()) << r.from.y << " cull " << r.cull;
    if (t) {
      EXPECT_NEAR(*t, *r.t, 1e-5f);
    }
  }
}

TEST(GradientNoise, SmoothBoundedAndTheSameForOneSeed) {
  GradientNoise n(77, 1.0f, 1), same(77, 1.0f, 1), other(78, 1.0f, 1);
  int differs = 0;
  // Each bound starts at the far end of the allowed range, so that samples pull them apart.
  float lo = 1, hi = -1;
  for (int i = 0; i < 400; ++i) {
    float x = i * 0.173f - 30.0f, y = i * 0.291f - 50.0f, z = i * 0.057f;
    for (float v : {n.get_1d(x), n.get_2d(x, y), n.get_3d(x, y, z)}) {
      ASSERT_TRUE(std::isfinite(v));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_EQ(n.get_2d(x, y), same.get_2d(x, y));
    EXPECT_EQ(n.get_3d(x, y, z), same.get_3d(x, y, z));
    differs += n.get_2d(x, y) != other.get_2d(x, y);
    // Smooth: a small step moves the value a little.
    EXPECT_LT(std::fabs(n.get_2d(x + 1e-3f, y) - n.get_2d(x, y)), 0.01f);
    EXPECT_LT(std::fabs(n.get_1d(x + 1e-3f) - n.get_1d(x)), 0.01f);
  }
  EXPECT_GE(lo, -1.0f);
  EXPECT_LE(hi, 1.0f);
  EXPECT_LT(lo, -0.2f) << "the values spread";
  EXPECT_GT(hi, 0.2f);
  EXPECT_GT(differs, 300) << "another seed gives another field";
  // Gradient noise is zero at lattice points, where the offset to the corner is zero. At frequency
  // 1 these are the whole coordinates.
  for (int k = -3; k <= 3; ++k) {
    EXPECT_EQ(n.get_1d(static_cast<float>(k)), 0.0f);
    EXPECT_EQ(n.get_2d(static_cast<float>(k), 2.0f), 0.0f);
    EXPECT_EQ(n.get_3d(static_cast<float>(k), 1.0f, -4.0f), 0.0f);
  }
  // Frequency scales the coordinates; octaves add detail but stay bounded.
  GradientNoise slow(77, 0.5f, 1), rough(77, 0.28f, 4);
  // Exact equality is fair here: halving a float loses no bits, so both calls sample the same
  // point.
  EXPECT_EQ(slow.get_2d(3.4f, 1.2f), n.get_2d(1.7f, 0.6f));
  for (int i = 0; i < 200; ++i) {
    float v = rough.get_2d(i * 1.37f, i * -0.71f);
    EXPECT_GE(v, -1.0f);
    EXPECT_LE(v, 1.0f);
  }
  EXPECT_EQ(n.get_2d(NAN, 1.0f), 0.0f);
  // Coordinates far beyond any integer type's range must not turn into infinity or NaN.
  EXPECT_TRUE(std::isfinite(n.get_3d(1e30f, -1e30f, 3e38f)));
}
