#pragma once
// Primitive surfaces centred on the origin, with normals, UVs, tangents and indices.
// Triangles wind counter-clockwise seen from outside.
#include "engine/assets/mesh_arrays.h"

namespace vt {

class PrimitiveMeshes {
 public:
  static MeshArrays box(const Vec3& size = Vec3(1));
  // An ellipsoid of the given radius (x, z) and full height (y).
  static MeshArrays sphere(float radius = 0.5f, float height = 1.0f, int radial_segments = 32, int rings = 16);
  static MeshArrays cylinder(float top_radius = 0.5f, float bottom_radius = 0.5f, float height = 1.0f,
                             int radial_segments = 32, int rings = 1, bool cap_top = true, bool cap_bottom = true);
  // height is the full height, caps included (at least 2 * radius).
  static MeshArrays capsule(float radius = 0.5f, float height = 2.0f, int radial_segments = 32, int rings = 8);
  // Facing +Z.
  static MeshArrays quad(const Vec2& size = Vec2(1));
  // Around the Y axis in the XZ plane.
  static MeshArrays torus(float inner_radius = 0.5f, float outer_radius = 1.0f, int rings = 32, int ring_segments = 16);
  // Triangular prism: base on -Y, apex line at x = -size.x/2 + size.x * left_to_right on +Y, depth along Z.
  static MeshArrays prism(const Vec3& size = Vec3(1), float left_to_right = 0.5f);
};

}  // namespace vt
