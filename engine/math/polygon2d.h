#pragma once
// Plane polygon geometry on (x, y) point lists: boolean operations, ear-clipping triangulation,
// convex parts and point tests. A polygon is counter-clockwise (an outer boundary) when its
// shoelace area is positive and clockwise (a hole) when negative; results follow that rule.
#include <vector>

#include "engine/math/vec.h"

namespace vt {

using Polygon2 = std::vector<Vec2>;

namespace poly2 {

// Half the sum of x_i y_(i+1) - x_(i+1) y_i.
double area(const Polygon2& p);
// Fewer than three points count as counter-clockwise.
bool is_ccw(const Polygon2& p);
Polygon2 ccw(Polygon2 p);
bool is_convex(const Polygon2& p);
// Outer boundaries (counter-clockwise) and holes (clockwise) of a minus b, a and b, a or b.
std::vector<Polygon2> difference(const Polygon2& a, const Polygon2& b);
std::vector<Polygon2> intersection(const Polygon2& a, const Polygon2& b);
std::vector<Polygon2> merge(const Polygon2& a, const Polygon2& b);
// Ear clipping: index triples into p (any orientation; triangles come out counter-clockwise);
// empty when the polygon cannot be clipped (fewer than three points, self-crossing).
std::vector<int> triangulate(const Polygon2& p);
// Convex parts of a simple polygon (triangles merged while they stay convex).
std::vector<Polygon2> convex_parts(const Polygon2& p);
// Inside or on the boundary.
bool contains(const Polygon2& p, const Vec2& pt);

}  // namespace poly2
}  // namespace vt
