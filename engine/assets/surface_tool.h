#pragma once
// Builds one surface vertex by vertex: set the attributes, then add_vertex takes them.
// Front faces wind counter-clockwise, as in glTF and OpenGL.
#include <array>

#include "engine/assets/mesh_arrays.h"
#include "engine/math/transform3d.h"

namespace vt {

class SurfaceTool {
 public:
  void begin(PrimitiveKind kind = PrimitiveKind::TRIANGLES);

  void set_normal(const Vec3& n) { _normal = n; _has |= MESH_FORMAT_NORMAL; }
  void set_color(const Color& c) { _color = c; _has |= MESH_FORMAT_COLOR; }
  void set_uv(const Vec2& uv) { _uv = uv; _has |= MESH_FORMAT_UV; }
  void set_uv2(const Vec2& uv) { _uv2 = uv; _has |= MESH_FORMAT_UV2; }
  void set_tangent(const Vec4& t) { _tangent = t; _has |= MESH_FORMAT_TANGENT; }
  void set_custom(float v) { _custom = v; _has |= MESH_FORMAT_CUSTOM; }
  // Up to 8 bones and weights; 8 switches the whole surface to eight per vertex.
  void set_bones(const std::vector<int>& bones, const std::vector<float>& weights);
  void add_vertex(const Vec3& position);

  // Copies every vertex of `arrays`, moved by xf (normals and tangents rotated), keeping indices.
  void append_from(const MeshArrays& arrays, const Transform3D& xf = Transform3D());

  // Indexed surfaces get smooth normals over shared vertices; unindexed ones get flat face normals.
  void generate_normals(bool flip = false);
  // Needs normals; uses UVs when present, any perpendicular otherwise.
  void generate_tangents();
  // Merges identical vertices into an index list.
  void index();

  size_t vertex_count() const { return _arrays.positions.size(); }
  MeshArrays& arrays() { return _arrays; }
  MeshArrays commit(const std::string& name = "", int material = -1) const;

 private:
  MeshArrays _arrays;
  uint32_t _has = 0;
  Vec3 _normal{0, 1, 0};
  Color _color{1, 1, 1, 1};
  Vec2 _uv{0}, _uv2{0};
  Vec4 _tangent{1, 0, 0, 1};
  float _custom = 0.0f;
  std::array<uint16_t, 8> _bones{};
  std::array<float, 8> _weights{};
};

}  // namespace vt
