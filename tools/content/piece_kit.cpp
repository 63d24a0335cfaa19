/*
 * Builds one mesh out of transformed primitives, with a material layer packed into the texture
 * coordinates of each vertex. The shape methods make a primitive or an outline mesh and pass it to
 * add, which appends it to m and then tags only the vertices it has just appended. Collision boxes
 * go into a separate JSON list and leave m alone, so a shape and its collision need separate
 * calls.
 */
#include "tools/content/piece_kit.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "tools/content/shape_kit.h"

namespace vt::content {

Vec2 atlas_tile(int layer) { return Vec2(float(layer % 4), float(layer / 4)) * 0.25f; }

void LayeredPiece::add(const MeshArrays& prim, const Transform3D& xf, const Color& c, int layer, bool feet) {
  size_t first = m.positions.size();
  append(m, prim, xf, c);
  float low = 1e9f;
  // The lowest height is taken after the transform and over this primitive alone, so earlier
  // shapes that reach lower don't affect which vertices count as feet.
  for (size_t i = first; i < m.positions.size(); ++i) low = std::min(low, m.positions[i].y);
  m.uvs.resize(m.positions.size());
  m.uv2s.resize(m.positions.size());
  const Vec2 tile = atlas_tile(layer);
  for (size_t i = first; i < m.positions.size(); ++i) {
    // The normal's dominant axis picks the plane to project on; ties go to x first, then y.
    const Vec3 p = m.positions[i], n = m.normals[i];
    // Half a tile per metre; the shader wraps the coordinate inside the layer's tile.
    Vec2 q = std::fabs(n.x) >= std::fabs(n.y) && std::fabs(n.x) >= std::fabs(n.z) ? Vec2(p.z, p.y)
             : std::fabs(n.y) >= std::fabs(n.z)                                     ? Vec2(p.x, p.z)
                                                                                    : Vec2(p.x, p.y);
    // On layer 6 the tile's corner is (0.5, 0.25), so q = (1, 1) lands at (0.625, 0.375), the
    // tile's middle.
    m.uvs[i] = tile + q * 0.125f;
    m.uv2s[i] = Vec2(float(layer), feet && p.y <= low + 1e-4f ? 1.0f : 0.0f);
  }
}

void LayeredPiece::block(const Vec3& lo, const Vec3& hi, const Color& c, int layer) {
  add(PrimitiveMeshes::box(hi - lo), Transform3D((lo + hi) * 0.5f), c, layer);
}

void LayeredPiece::post(const Vec3& base, float height, float r, const Color& c, int layer, bool feet, int sides) {
  add(tube(0.5f, 0.5f, sides), along(base, base + Vec3(0, height, 0), 2 * r, 2 * r), c, layer, feet);
}

void LayeredPiece::beam(const Vec3& a, const Vec3& b, float w, const Color& c, int layer) {
  add(PrimitiveMeshes::box(Vec3(1)), along(a, b, w, w), c, layer);
}

void LayeredPiece::slab(const std::vector<Vec2>& outline, float y0, float y1, const Color& c, int layer) {
  MeshArrays s;
  auto vert = [&](const Vec3& p, const Vec3& n) {
    s.positions.push_back(p);
    s.normals.push_back(n);
    return uint32_t(s.positions.size() - 1);
  };
  // The sign of the shoelace area gives the winding; a negative one is reversed, so callers may
  // pass either direction. The caps are fans from the first point, which is why the outline must
  // be convex.
  std::vector<Vec2> o = outline;
  float area = 0;
  for (size_t i = 0; i < o.size(); ++i) area += o[i].x * o[(i + 1) % o.size()].y - o[(i + 1) % o.size()].x * o[i].y;
  if (area < 0) std::reverse(o.begin(), o.end());
  const size_t n = o.size();
  // Outline (x, z) counter-clockwise in the x-z plane turns clockwise seen from above (+y).
  uint32_t top0 = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = vert(Vec3(o[i].x, y1, o[i].y), Vec3(0, 1, 0));
    if (i == 0) top0 = v;
  }
  for (size_t i = 1; i + 1 < n; ++i) s.indices.insert(s.indices.end(), {top0, top0 + uint32_t(i + 1), top0 + uint32_t(i)});
  uint32_t bot0 = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = vert(Vec3(o[i].x, y0, o[i].y), Vec3(0, -1, 0));
    if (i == 0) bot0 = v;
  }
  for (size_t i = 1; i + 1 < n; ++i) s.indices.insert(s.indices.end(), {bot0, bot0 + uint32_t(i), bot0 + uint32_t(i + 1)});
  // Each wall gets four vertices of its own, so its flat normal isn't shared with the caps or its
  // neighbours.
  for (size_t i = 0; i < n; ++i) {
    Vec2 a = o[i], b = o[(i + 1) % n];
    Vec3 nn = safe_normalize(Vec3(b.y - a.y, 0, -(b.x - a.x)));
    uint32_t q0 = vert(Vec3(a.x, y0, a.y), nn), q1 = vert(Vec3(b.x, y0, b.y), nn), q2 = vert(Vec3(b.x, y1, b.y), nn),
             q3 = vert(Vec3(a.x, y1, a.y), nn);
    s.indices.insert(s.indices.end(), {q0, q2, q1, q0, q3, q2});
  }
  add(s, Transform3D(), c, layer);
}

void LayeredPiece::box(const Vec3& centre, const Vec3& size, const std::string& kind, float yaw_deg) {
  Basis b = Basis::from_axis_angle(Vec3(0, 1, 0), yaw_deg * 3.14159265f / 180.0f);
  // Transform as the basis columns x, y, z and the origin, twelve numbers.
  Json xf = Json::array();
  // Rounding to five decimals clears the tiny residue that a quarter turn leaves in the cosine.
  for (const Vec3& v : {b.x(), b.y(), b.z(), centre})
    for (int k = 0; k < 3; ++k) xf.push_back(std::round(double(v[k]) * 1e5) / 1e5);
  boxes.push_back(Json::array({xf, jvec(size), kind}));
}

}  // namespace vt::content
