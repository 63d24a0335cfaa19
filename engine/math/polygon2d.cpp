/*
 * Polygon booleans, ear-clipping triangulation and splitting into convex parts. The booleans go
 * through run, which rounds points to the clipper's integer grid and back, so returned corners may
 * differ slightly from the input. convex_parts ties the rest together: it returns a convex input
 * directly, and otherwise triangulates it and merges the triangles again. Polygons close
 * implicitly from the last point to the first.
 */
#include "engine/math/polygon2d.h"

#include <algorithm>
#include <cmath>
#include <polyclipping/clipper.hpp>

namespace vt::poly2 {
namespace {

// Ten micrometres a unit: the clipper works on integers.
constexpr double SCALE = 1e5;

ClipperLib::Path to_path(const Polygon2& p) {
  ClipperLib::Path out;
  out.reserve(p.size());
  for (const Vec2& v : p) out.push_back({ClipperLib::cInt(std::llround(double(v.x) * SCALE)), ClipperLib::cInt(std::llround(double(v.y) * SCALE))});
  return out;
}

Polygon2 from_path(const ClipperLib::Path& p) {
  Polygon2 out;
  out.reserve(p.size());
  for (const auto& q : p) out.push_back(Vec2(float(double(q.X) / SCALE), float(double(q.Y) / SCALE)));
  return out;
}

// The non-zero fill rule accepts inputs of either winding. A hole in the result is a separate
// polygon wound clockwise, so subtracting a small square from the middle of a large one returns
// two.
std::vector<Polygon2> run(ClipperLib::ClipType type, const Polygon2& a, const Polygon2& b) {
  ClipperLib::Clipper c;
  c.AddPath(to_path(a), ClipperLib::ptSubject, true);
  c.AddPath(to_path(b), ClipperLib::ptClip, true);
  ClipperLib::Paths sol;
  c.Execute(type, sol, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  std::vector<Polygon2> out;
  for (const auto& p : sol)
    if (p.size() >= 3) out.push_back(from_path(p));
  return out;
}

// Twice the signed area of the triangle o, a, b: positive for a left turn, 0 when the points are
// in line.
double cross(const Vec2& o, const Vec2& a, const Vec2& b) {
  return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
}

// Needs a counter-clockwise triangle; points on its border count as inside.
bool in_triangle(const Vec2& p, const Vec2& a, const Vec2& b, const Vec2& c) {
  return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

}  // namespace

// Shoelace sum, positive for counter-clockwise order. An empty polygon gives 0.
double area(const Polygon2& p) {
  double s = 0;
  for (size_t i = 0, n = p.size(); i < n; ++i) {
    const Vec2 &a = p[i], &b = p[(i + 1) % n];
    s += double(a.x) * b.y - double(b.x) * a.y;
  }
  return s / 2;
}

bool is_ccw(const Polygon2& p) { return p.size() < 3 || area(p) > 0; }

Polygon2 ccw(Polygon2 p) {
  if (!is_ccw(p)) std::reverse(p.begin(), p.end());
  return p;
}

bool is_convex(const Polygon2& p) {
  int sign = 0;
  for (size_t i = 0, n = p.size(); i < n; ++i) {
    double c = cross(p[i], p[(i + 1) % n], p[(i + 2) % n]);
    // Nearly straight corners have no reliable sign and are passed over.
    if (std::fabs(c) < 1e-9) continue;
    int s = c > 0 ? 1 : -1;
    if (sign && s != sign) return false;
    sign = s;
  }
  return true;
}

std::vector<Polygon2> difference(const Polygon2& a, const Polygon2& b) { return run(ClipperLib::ctDifference, a, b); }
std::vector<Polygon2> intersection(const Polygon2& a, const Polygon2& b) { return run(ClipperLib::ctIntersection, a, b); }
std::vector<Polygon2> merge(const Polygon2& a, const Polygon2& b) { return run(ClipperLib::ctUnion, a, b); }

std::vector<int> triangulate(const Polygon2& poly) {
  std::vector<int> out;
  const int n = int(poly.size());
  if (n < 3) return out;
  std::vector<int> idx(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) idx[size_t(i)] = i;
  // Only the index list is reversed, so the triangles come out counter-clockwise while their
  // indices still refer to the caller's order.
  if (!is_ccw(poly)) std::reverse(idx.begin(), idx.end());
  int guard = 0;
  while (idx.size() > 3 && guard++ < n * n) {
    bool clipped = false;
    const size_t m = idx.size();
    for (size_t k = 0; k < m; ++k) {
      int a = idx[(k + m - 1) % m], b = idx[k], c = idx[(k + 1) % m];
      double turn = cross(poly[size_t(a)], poly[size_t(b)], poly[size_t(c)]);
      // A right turn is a reflex corner, which cannot be an ear.
      if (turn < 0) continue;
      if (turn == 0) {  // a straight or doubled point: drop it without a triangle
        idx.erase(idx.begin() + long(k));
        clipped = true;
        // The list has just shrunk, so m and k are stale and the scan starts afresh.
        break;
      }
      bool ear = true;
      for (size_t q = 0; q < m && ear; ++q) {
        int v = idx[q];
        if (v == a || v == b || v == c) continue;
        const Vec2& pv = poly[size_t(v)];
        // A point visited twice, as where a bridge joins a hole to the outline, sits exactly on a
        // corner and would otherwise block the ear, since in_triangle includes the border.
        if (pv == poly[size_t(a)] || pv == poly[size_t(b)] || pv == poly[size_t(c)]) continue;
        if (in_triangle(pv, poly[size_t(a)], poly[size_t(b)], poly[size_t(c)])) ear = false;
      }
      if (!ear) continue;
      out.insert(out.end(), {a, b, c});
      idx.erase(idx.begin() + long(k));
      clipped = true;
      break;
    }
    // No ear is left, so the triangles found so far are discarded: callers get an empty list, not
    // a partial cover.
    if (!clipped) return {};
  }
  // The last three points may be in line, and then they add no triangle.
  if (idx.size() == 3 && cross(poly[size_t(idx[0])], poly[size_t(idx[1])], poly[size_t(idx[2])]) > 0)
    out.insert(out.end(), {idx[0], idx[1], idx[2]});
  return out;
}

std::vector<Polygon2> convex_parts(const Polygon2& p) {
  if (is_convex(p)) return {ccw(p)};
  std::vector<int> tris = triangulate(p);
  std::vector<Polygon2> parts;
  for (size_t i = 0; i + 2 < tris.size(); i += 3)
    parts.push_back({p[size_t(tris[i])], p[size_t(tris[i + 1])], p[size_t(tris[i + 2])]});
  // Merge neighbours while the union stays one convex polygon.
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < parts.size() && !again; ++i)
      for (size_t j = i + 1; j < parts.size() && !again; ++j) {
        auto u = merge(parts[i], parts[j]);
        // Equal areas show that the union neither gained nor lost surface: two halves of a unit
        // square, 0.5 each, merge into 1.
        if (u.size() == 1 && is_convex(u[0]) && std::fabs(area(u[0]) - area(parts[i]) - area(parts[j])) < 1e-6) {
          parts[i] = u[0];
          // Erasing shifts the later parts, so both loops stop and the search restarts.
          parts.erase(parts.begin() + long(j));
          again = true;
        }
      }
  }
  return parts;
}

bool contains(const Polygon2& p, const Vec2& pt) {
  if (p.size() < 3) return false;
  // The library returns 0 only for points outside and -1 for points on the edge, so the edge
  // counts as contained.
  return ClipperLib::PointInPolygon({ClipperLib::cInt(std::llround(double(pt.x) * SCALE)), ClipperLib::cInt(std::llround(double(pt.y) * SCALE))},
                                    to_path(p)) != 0;
}

}  // namespace vt::poly2
