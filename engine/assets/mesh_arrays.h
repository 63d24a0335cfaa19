#pragma once
// CPU-side mesh data: one surface's vertex arrays, and a mesh as a list of surfaces with materials.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/assets/material_desc.h"
#include "engine/core/json.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/vec.h"

namespace vt {

enum class PrimitiveKind { TRIANGLES, LINES };

// Which channels a surface carries; the renderer keys its vertex formats on these bits.
enum MeshFormat : uint32_t {
  MESH_FORMAT_POSITION = 1u << 0,
  MESH_FORMAT_NORMAL = 1u << 1,
  MESH_FORMAT_COLOR = 1u << 2,
  MESH_FORMAT_UV = 1u << 3,
  MESH_FORMAT_UV2 = 1u << 4,
  MESH_FORMAT_TANGENT = 1u << 5,
  MESH_FORMAT_BONES = 1u << 6,
  MESH_FORMAT_WEIGHTS = 1u << 7,
  MESH_FORMAT_INDEX = 1u << 8,
  MESH_FORMAT_CUSTOM = 1u << 9,
  MESH_FORMAT_8_WEIGHTS = 1u << 10,
};

// One surface. Every non-empty per-vertex channel has one entry per position
// (bones and weights: bones_per_vertex entries per position).
struct MeshArrays {
  std::string name;
  PrimitiveKind primitive = PrimitiveKind::TRIANGLES;
  int material = -1;  // index into MeshData::materials, -1 for none

  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Color> colors;
  std::vector<Vec2> uvs;
  std::vector<Vec2> uv2s;
  std::vector<Vec4> tangents;   // xyz direction, w handedness (or any vector a shader wants there)
  std::vector<uint16_t> bones;  // bones_per_vertex joint indices per vertex
  std::vector<float> weights;   // bones_per_vertex weights per vertex
  int bones_per_vertex = 4;     // 4 or 8
  std::vector<uint32_t> indices;  // empty: non-indexed
  std::vector<float> custom;      // one free float per vertex for shaders

  size_t vertex_count() const { return positions.size(); }
  // Number of vertices drawn (indices if indexed).
  size_t draw_count() const { return indices.empty() ? positions.size() : indices.size(); }
  uint32_t format() const;
  // Channel sizes agree and indices are in range; on failure `why` names the channel.
  bool is_valid(std::string* why = nullptr) const;
  AABB aabb() const;
  bool operator==(const MeshArrays& o) const;
};

// A mesh: its surfaces in order, the materials they index, optional fixed bounds, metas.
struct MeshData {
  std::string name;
  std::string path;  // the file it came from, if any
  std::vector<MeshArrays> surfaces;
  std::vector<MaterialDesc> materials;
  AABB custom_aabb;          // used in place of the computed bounds when it has volume
  Json metas = Json::object();

  int surface_count() const { return int(surfaces.size()); }
  int find_surface(const std::string& surface_name) const;  // -1 when absent
  const MaterialDesc* surface_material(int surface) const;  // null when none
  // Adds a surface and its material (appended); returns the surface index.
  int add_surface(MeshArrays arrays, const MaterialDesc* material = nullptr);
  AABB aabb() const;  // custom bounds if set, else the union of the surfaces
  bool operator==(const MeshData& o) const;
};

}  // namespace vt
