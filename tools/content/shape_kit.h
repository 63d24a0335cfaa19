#pragma once
// Small helpers the families build their meshes with: primitives placed by a transform, painted
// one colour and (for skinned bodies) bound wholly to one bone, appended into one surface.
#include <string>

#include "engine/assets/mesh_arrays.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/math/transform3d.h"

namespace vt::content {

// A transform placing a y-aligned primitive of height 1 from a to b, scaled sideways by (rx, rz).
Transform3D along(const Vec3& a, const Vec3& b, float rx, float rz);
// Translation, then rotation from Euler angles (degrees, yxz), then a per-axis scale.
Transform3D place(const Vec3& at, const Vec3& scale = Vec3(1), const Vec3& euler_deg = Vec3(0));

// Appends prim moved by xf, painted c; bone >= 0 binds every vertex fully to that bone. jitter > 0
// nudges each vertex of a unit primitive by up to that fraction of its size, seeded by the vertex's
// own position, so copies of one position stay together and nothing looks like a default shape.
void append(MeshArrays& out, const MeshArrays& prim, const Transform3D& xf, const Color& c, int bone = -1,
            float jitter = 0.0f, uint32_t seed = 0);

// A unit ellipsoid (diameter 1) and a unit cylinder and capsule along y (height 1) at low poly.
MeshArrays ball(int segments = 10, int rings = 6);
MeshArrays tube(float top = 0.5f, float bottom = 0.5f, int segments = 8, bool caps = true);
MeshArrays cone(int segments = 10);

// A one-surface mesh with a vertex-coloured matte material.
MeshData vertex_coloured(MeshArrays surface, const std::string& name, const std::string& material = "Paint");

// Triangle count of a surface.
inline size_t triangles(const MeshArrays& a) { return a.draw_count() / 3; }

}  // namespace vt::content
