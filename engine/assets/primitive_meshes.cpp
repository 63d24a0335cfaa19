/*
 * Builds vertex and index arrays for simple solids; each generator fills its own Builder and hands
 * it on through done(). Curved shapes are grids of rows that repeat their first column at the end
 * with the texture coordinate at 1, so a seam vertex never needs two UVs. Corners may be listed in
 * either direction, because tri() settles the winding, but the normals must point outward.
 * Tangents come last, since they are derived from the finished positions, normals, UVs and
 * indices.
 */
#include "engine/assets/primitive_meshes.h"

#include <algorithm>

#include "engine/assets/surface_tool.h"

namespace vt {

namespace {

// Collects vertices and triangles; each triangle is wound so that its face agrees with its vertex normals.
struct Builder {
  MeshArrays a;
  uint32_t vert(const Vec3& p, const Vec3& n, const Vec2& uv) {
    a.positions.push_back(p);
    a.normals.push_back(safe_normalize(n));
    a.uvs.push_back(uv);
    return uint32_t(a.positions.size() - 1);
  }
  // The corners' normals must already be stored, as their sum decides the winding. Corners
  // (0,0,0), (0,1,0), (1,0,0) give the face vector (0,0,-1); with +Z normals the dot product is
  // -3, so the last two corners are swapped.
  void tri(uint32_t i0, uint32_t i1, uint32_t i2) {
    Vec3 face = glm::cross(a.positions[i1] - a.positions[i0], a.positions[i2] - a.positions[i0]);
    if (glm::length(face) < 1e-12f) return;  // degenerate (a pole's collapsed corner)
    Vec3 n = a.normals[i0] + a.normals[i1] + a.normals[i2];
    if (glm::dot(face, n) < 0.0f) std::swap(i1, i2);
    a.indices.push_back(i0);
    a.indices.push_back(i1);
    a.indices.push_back(i2);
  }
  void quad(uint32_t i00, uint32_t i10, uint32_t i11, uint32_t i01) {
    tri(i00, i10, i11);
    tri(i00, i11, i01);
  }
  MeshArrays done() {
    SurfaceTool st;
    st.arrays() = std::move(a);
    st.generate_tangents();
    return st.commit();
  }
};

// The cap has its own rim vertices instead of sharing the side's, because one vertex cannot hold
// both the flat and the sideways normal. A radius of zero, as at a cone's tip, adds nothing.
void add_cap(Builder& b, float y, float radius, int segments, bool up) {
  if (radius <= 0.0f) return;
  Vec3 n(0, up ? 1.0f : -1.0f, 0);
  uint32_t c = b.vert(Vec3(0, y, 0), n, Vec2(0.5f));
  uint32_t first = 0;
  for (int s = 0; s <= segments; ++s) {
    float ang = TAU * float(s) / float(segments);
    float x = std::sin(ang), z = std::cos(ang);
    uint32_t v = b.vert(Vec3(x * radius, y, z * radius), n, Vec2(0.5f + x * 0.5f, 0.5f + z * 0.5f));
    if (s > 0) b.tri(c, v - 1, v);
    else first = v;
  }
  (void)first;
}

}  // namespace

MeshArrays PrimitiveMeshes::box(const Vec3& size) {
  Builder b;
  Vec3 h = size * 0.5f;
  const Vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const Vec3& n : axes) {
    // Y cannot be crossed with itself, so the top and bottom faces take X as u. For n = (1,0,0), u
    // is (0,0,-1) and v is (0,1,0): v points up on every side face, and the texture's top edge
    // lies there.
    Vec3 u = std::fabs(n.y) > 0.5f ? Vec3(1, 0, 0) : glm::cross(Vec3(0, 1, 0), n);
    Vec3 v = glm::cross(n, u);
    uint32_t base = uint32_t(b.a.positions.size());
    for (int k = 0; k < 4; ++k) {
      float su = (k == 1 || k == 2) ? 1.0f : -1.0f, sv = (k >= 2) ? 1.0f : -1.0f;
      Vec3 p = (n + u * su + v * sv) * h;
      b.vert(p, n, Vec2(su * 0.5f + 0.5f, 0.5f - sv * 0.5f));
    }
    b.quad(base, base + 1, base + 2, base + 3);
  }
  return b.done();
}

MeshArrays PrimitiveMeshes::sphere(float radius, float height, int radial, int rings) {
  radial = std::max(radial, 3);
  rings = std::max(rings, 2);
  Builder b;
  float hh = height * 0.5f;
  for (int r = 0; r <= rings; ++r) {
    float v = float(r) / float(rings);
    float phi = PI * v;  // 0 at the top
    float y = std::cos(phi), ring = std::sin(phi);
    for (int s = 0; s <= radial; ++s) {
      float u = float(s) / float(radial);
      float th = TAU * u;
      Vec3 unit(std::sin(th) * ring, y, std::cos(th) * ring);
      Vec3 p(unit.x * radius, unit.y * hh, unit.z * radius);
      // An ellipsoid's normal is not its direction from the centre, so each component is divided
      // by its own half-axis. With radius 1 and hh 2, the unit point (0.6, 0.8, 0) sits at (0.6,
      // 1.6, 0) and gets the normal (0.6, 0.4, 0) before normalising.
      Vec3 n(unit.x / std::max(radius, 1e-6f), unit.y / std::max(hh, 1e-6f), unit.z / std::max(radius, 1e-6f));
      b.vert(p, n, Vec2(u, v));
    }
  }
  uint32_t row = uint32_t(radial + 1);
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < radial; ++s) {
      uint32_t i = uint32_t(r) * row + uint32_t(s);
      b.quad(i, i + 1, i + row + 1, i + row);
    }
  return b.done();
}

MeshArrays PrimitiveMeshes::cylinder(float top_radius, float bottom_radius, float height, int radial, int rings,
                                     bool cap_top, bool cap_bottom) {
  radial = std::max(radial, 3);
  rings = std::max(rings, 1);
  Builder b;
  float hh = height * 0.5f;
  // The y part of the side's normal. Top radius 0, bottom radius 0.5 and height 1 give 0.5: the
  // side runs along (0.5, -1) in radius and height, and (1, 0.5) is perpendicular to that. Equal
  // radii give 0.
  float slope = (bottom_radius - top_radius) / std::max(height, 1e-6f);
  for (int r = 0; r <= rings; ++r) {
    float v = float(r) / float(rings);
    float y = hh - height * v;
    float rad = lerpf(top_radius, bottom_radius, v);
    for (int s = 0; s <= radial; ++s) {
      float u = float(s) / float(radial);
      float th = TAU * u;
      Vec3 dir(std::sin(th), 0, std::cos(th));
      b.vert(dir * rad + Vec3(0, y, 0), Vec3(dir.x, slope, dir.z), Vec2(u, v));
    }
  }
  uint32_t row = uint32_t(radial + 1);
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < radial; ++s) {
      uint32_t i = uint32_t(r) * row + uint32_t(s);
      b.quad(i, i + 1, i + row + 1, i + row);
    }
  if (cap_top) add_cap(b, hh, top_radius, radial, true);
  if (cap_bottom) add_cap(b, -hh, bottom_radius, radial, false);
  return b.done();
}

MeshArrays PrimitiveMeshes::capsule(float radius, float height, int radial, int rings) {
  radial = std::max(radial, 3);
  rings = std::max(rings, 1);
  height = std::max(height, radius * 2.0f);
  // Raising the height to at least the diameter keeps this from going negative, which would push
  // the hemispheres through each other. Radius 0.5 and height 2 give 0.5.
  float body = height * 0.5f - radius;  // half of the straight middle
  Builder b;
  // Rows from the top pole to the bottom pole: rings per hemisphere, with the body between them.
  std::vector<std::pair<float, float>> rows;  // (phi, y offset)
  // The equator appears twice, at +body and at -body, and the quads between those two rows form
  // the straight middle. Later v advances evenly by row, not by length: 8 rings make 18 rows, so
  // the middle gets 1/17 of the texture however tall it is.
  for (int r = 0; r <= rings; ++r) rows.push_back({0.5f * PI * float(r) / float(rings), body});
  for (int r = 0; r <= rings; ++r) rows.push_back({0.5f * PI + 0.5f * PI * float(r) / float(rings), -body});
  for (size_t r = 0; r < rows.size(); ++r) {
    auto [phi, off] = rows[r];
    float y = std::cos(phi), ring = std::sin(phi);
    float v = float(r) / float(rows.size() - 1);
    for (int s = 0; s <= radial; ++s) {
      float u = float(s) / float(radial);
      float th = TAU * u;
      Vec3 unit(std::sin(th) * ring, y, std::cos(th) * ring);
      b.vert(unit * radius + Vec3(0, off, 0), unit, Vec2(u, v));
    }
  }
  uint32_t row = uint32_t(radial + 1);
  for (uint32_t r = 0; r + 1 < rows.size(); ++r)
    for (int s = 0; s < radial; ++s) {
      uint32_t i = r * row + uint32_t(s);
      b.quad(i, i + 1, i + row + 1, i + row);
    }
  return b.done();
}

MeshArrays PrimitiveMeshes::quad(const Vec2& size) {
  Builder b;
  Vec2 h = size * 0.5f;
  Vec3 n(0, 0, 1);
  uint32_t i0 = b.vert(Vec3(-h.x, -h.y, 0), n, Vec2(0, 1));
  uint32_t i1 = b.vert(Vec3(h.x, -h.y, 0), n, Vec2(1, 1));
  uint32_t i2 = b.vert(Vec3(h.x, h.y, 0), n, Vec2(1, 0));
  uint32_t i3 = b.vert(Vec3(-h.x, h.y, 0), n, Vec2(0, 0));
  b.quad(i0, i1, i2, i3);
  return b.done();
}

MeshArrays PrimitiveMeshes::torus(float inner_radius, float outer_radius, int rings, int ring_segments) {
  rings = std::max(rings, 3);
  ring_segments = std::max(ring_segments, 3);
  // The tube's radius, then the distance from the axis to the tube's centre line: radii 0.5 and 1
  // give 0.25 and 0.75.
  float tube = (outer_radius - inner_radius) * 0.5f;
  float centre = (outer_radius + inner_radius) * 0.5f;
  Builder b;
  for (int r = 0; r <= rings; ++r) {
    float u = float(r) / float(rings);
    float th = TAU * u;
    Vec3 dir(std::sin(th), 0, std::cos(th));
    for (int s = 0; s <= ring_segments; ++s) {
      float v = float(s) / float(ring_segments);
      float ph = TAU * v;
      Vec3 n = dir * std::cos(ph) + Vec3(0, std::sin(ph), 0);
      b.vert(dir * centre + n * tube, n, Vec2(u, v));
    }
  }
  uint32_t row = uint32_t(ring_segments + 1);
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < ring_segments; ++s) {
      uint32_t i = uint32_t(r) * row + uint32_t(s);
      b.quad(i, i + row, i + row + 1, i + 1);
    }
  return b.done();
}

MeshArrays PrimitiveMeshes::prism(const Vec3& size, float left_to_right) {
  Builder b;
  Vec3 h = size * 0.5f;
  float apex_x = -h.x + size.x * clampf(left_to_right, 0.0f, 1.0f);
  Vec3 bl(-h.x, -h.y, 0), br(h.x, -h.y, 0), ap(apex_x, h.y, 0);
  Vec3 zf(0, 0, h.z), zb(0, 0, -h.z);
  // outward need only lie on the outer side of the face: it picks the sign of the normal and is
  // not stored. The corners must go round the perimeter, in either direction.
  auto flat_quad = [&](Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, Vec3 outward) {
    Vec3 n = safe_normalize(glm::cross(p1 - p0, p3 - p0));
    if (glm::dot(n, outward) < 0) n = -n;
    uint32_t i0 = b.vert(p0, n, Vec2(0, 1)), i1 = b.vert(p1, n, Vec2(1, 1));
    uint32_t i2 = b.vert(p2, n, Vec2(1, 0)), i3 = b.vert(p3, n, Vec2(0, 0));
    b.quad(i0, i1, i2, i3);
  };
  // Front and back triangles.
  for (float side : {1.0f, -1.0f}) {
    Vec3 z(0, 0, h.z * side), n(0, 0, side);
    uint32_t i0 = b.vert(bl + z, n, Vec2(0, 1)), i1 = b.vert(br + z, n, Vec2(1, 1));
    uint32_t i2 = b.vert(ap + z, n, Vec2(clampf(left_to_right, 0.0f, 1.0f), 0));
    b.tri(i0, i1, i2);
  }
  // An edge's midpoint minus the centroid points out through that edge wherever the apex sits, so
  // a leaning prism needs no case of its own.
  Vec3 centroid = (bl + br + ap) / 3.0f;
  flat_quad(bl + zf, br + zf, br + zb, bl + zb, Vec3(0, -1, 0));
  flat_quad(br + zf, ap + zf, ap + zb, br + zb, (br + ap) * 0.5f - centroid);
  flat_quad(ap + zf, bl + zf, bl + zb, ap + zb, (bl + ap) * 0.5f - centroid);
  return b.done();
}

}  // namespace vt
