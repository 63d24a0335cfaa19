/*
 * Builds low-poly meshes by baking placed primitives into one growing surface. The shape builders
 * give primitives of unit height, along and place give the transforms that size and position them,
 * and append writes the result into the caller's arrays. Once the parts are in, vertex_coloured
 * takes over the surface and wraps it in a mesh with one material. Nothing is kept between calls
 * except what the caller holds in the output arrays.
 */
#include "tools/content/shape_kit.h"

#include <cmath>

namespace vt::content {

Transform3D along(const Vec3& a, const Vec3& b, float rx, float rz) {
  Vec3 d = b - a;
  float len = glm::length(d);
  // Below 1e-6 there is no usable direction, so y stands in and the division by zero is avoided.
  // From (0,0,0) to (0,4,0), len is 4 and the centre (0,2,0), so a primitive spanning y -0.5 to
  // 0.5 reaches from 0 to 4.
  Basis rot(shortest_arc(Vec3(0, 1, 0), len > 1e-6f ? d / len : Vec3(0, 1, 0)));
  return Transform3D(rot * Basis::from_scale(Vec3(rx, len, rz)), (a + b) * 0.5f);
}

Transform3D place(const Vec3& at, const Vec3& scale, const Vec3& euler_deg) {
  Basis r = Basis::from_euler_yxz(Vec3(deg_to_rad(euler_deg.x), deg_to_rad(euler_deg.y), deg_to_rad(euler_deg.z)));
  return Transform3D(r * Basis::from_scale(scale), at);
}

namespace {
// A small integer hash (deterministic on every machine).
uint32_t mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}
// Maps the low 16 bits to -1..1: 0 gives -1 and 65535 gives 1.
float unit(uint32_t h) { return float(h & 0xffffu) / 65535.0f * 2.0f - 1.0f; }
}  // namespace

void append(MeshArrays& out, const MeshArrays& prim, const Transform3D& xf, const Color& c, int bone, float jitter,
            uint32_t seed) {
  // Taken before any vertex is pushed: with 24 vertices already in out, the primitive's index 0
  // becomes 24.
  uint32_t base = uint32_t(out.positions.size());
  // Under uneven scale the plain basis would tilt normals off the surface; the inverse transpose
  // keeps them perpendicular.
  Basis nrm = xf.basis.inverse().transposed();
  for (size_t i = 0; i < prim.positions.size(); ++i) {
    Vec3 p = prim.positions[i];
    if (jitter > 0.0f) {
      // Keyed on the position snapped to 1/1024 of the unit shape.
      uint32_t h = mix(seed * 0x9e3779b9u ^ mix(uint32_t(int32_t(std::lround(p.x * 1024.0f))) ^
                                                mix(uint32_t(int32_t(std::lround(p.y * 1024.0f))) ^
                                                    mix(uint32_t(int32_t(std::lround(p.z * 1024.0f)))))));
      // Nudged before xf, so the offset scales with the placed part.
      p += Vec3(unit(h), unit(mix(h + 1u)), unit(mix(h + 2u))) * jitter;
    }
    out.positions.push_back(xf.xform(p));
    Vec3 n = i < prim.normals.size() ? prim.normals[i] : Vec3(0, 1, 0);
    out.normals.push_back(safe_normalize(nrm.xform(n)));
    out.colors.push_back(c);
    // Four entries per vertex, matched to positions by order, so one out must not mix parts with
    // and without a bone.
    if (bone >= 0) {
      out.bones.insert(out.bones.end(), {uint16_t(bone), 0, 0, 0});
      out.weights.insert(out.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
    }
  }
  // A mirroring transform turns faces inside out; keep them facing outwards.
  bool flip = xf.basis.determinant() < 0.0f;
  if (prim.indices.empty()) {
    for (uint32_t i = 0; i + 2 < prim.positions.size(); i += 3)
      flip ? out.indices.insert(out.indices.end(), {base + i, base + i + 2, base + i + 1})
           : out.indices.insert(out.indices.end(), {base + i, base + i + 1, base + i + 2});
  } else {
    for (size_t i = 0; i + 2 < prim.indices.size(); i += 3) {
      uint32_t a = base + prim.indices[i], b = base + prim.indices[i + 1], c2 = base + prim.indices[i + 2];
      flip ? out.indices.insert(out.indices.end(), {a, c2, b}) : out.indices.insert(out.indices.end(), {a, b, c2});
    }
  }
}

MeshArrays ball(int segments, int rings) { return PrimitiveMeshes::sphere(0.5f, 1.0f, segments, rings); }

MeshArrays tube(float top, float bottom, int segments, bool caps) {
  return PrimitiveMeshes::cylinder(top, bottom, 1.0f, segments, 1, caps, caps);
}

MeshArrays cone(int segments) { return PrimitiveMeshes::cylinder(0.0f, 0.5f, 1.0f, segments, 1, false, true); }

MeshData vertex_coloured(MeshArrays surface, const std::string& name, const std::string& material) {
  // The primitives carry UVs and tangents the look never reads; dropping them keeps files small.
  surface.uvs.clear();
  surface.tangents.clear();
  surface.name = name;
  MeshData m;
  m.name = name;
  MaterialDesc mat;
  mat.name = material;
  mat.vertex_color_as_albedo = true;
  mat.roughness = 1.0f;
  m.add_surface(std::move(surface), &mat);
  return m;
}

}  // namespace vt::content
