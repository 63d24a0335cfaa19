/*
 * Describes, checks and measures vertex data on the CPU. A surface reports the channels it carries
 * as a bit mask, and validation compares channel lengths with the position count before looking at
 * the indices. A mesh ties surfaces to materials by index, so the order of its materials list
 * matters.
 */
#include "engine/assets/mesh_arrays.h"

#include "engine/core/log.h"

namespace vt {

uint32_t MeshArrays::format() const {
  uint32_t f = 0;
  if (!positions.empty()) f |= MESH_FORMAT_POSITION;
  if (!normals.empty()) f |= MESH_FORMAT_NORMAL;
  if (!colors.empty()) f |= MESH_FORMAT_COLOR;
  if (!uvs.empty()) f |= MESH_FORMAT_UV;
  if (!uv2s.empty()) f |= MESH_FORMAT_UV2;
  if (!tangents.empty()) f |= MESH_FORMAT_TANGENT;
  if (!bones.empty()) f |= MESH_FORMAT_BONES;
  if (!weights.empty()) f |= MESH_FORMAT_WEIGHTS;
  if (!indices.empty()) f |= MESH_FORMAT_INDEX;
  if (!custom.empty()) f |= MESH_FORMAT_CUSTOM;
  // The flag needs bone data as well as a stride of 8; a surface without bones or weights leaves
  // it clear.
  if ((!bones.empty() || !weights.empty()) && bones_per_vertex == 8) f |= MESH_FORMAT_8_WEIGHTS;
  return f;
}

bool MeshArrays::is_valid(std::string* why) const {
  auto fail = [&](const char* channel) {
    if (why) *why = channel;
    return false;
  };
  size_t n = positions.size();
  if (n == 0) return fail("positions");
  auto per_vertex = [&](size_t size) { return size == 0 || size == n; };
  if (!per_vertex(normals.size())) return fail("normals");
  if (!per_vertex(colors.size())) return fail("colors");
  if (!per_vertex(uvs.size())) return fail("uvs");
  if (!per_vertex(uv2s.size())) return fail("uv2s");
  if (!per_vertex(tangents.size())) return fail("tangents");
  if (!per_vertex(custom.size())) return fail("custom");
  if (bones_per_vertex != 4 && bones_per_vertex != 8) return fail("bones_per_vertex");
  size_t nb = n * size_t(bones_per_vertex);
  if (bones.size() != 0 && bones.size() != nb) return fail("bones");
  if (weights.size() != 0 && weights.size() != nb) return fail("weights");
  // Bones and weights come as a pair; the channel reported is the missing one.
  if (bones.empty() != weights.empty()) return fail(bones.empty() ? "bones" : "weights");
  for (uint32_t i : indices)
    if (i >= n) return fail("indices");
  size_t per_prim = primitive == PrimitiveKind::LINES ? 2 : 3;
  // Checks what is drawn: 7 indices fail for triangles, and without indices the same test applies
  // to the positions.
  if (draw_count() % per_prim != 0) return fail(indices.empty() ? "positions" : "indices");
  return true;
}

AABB MeshArrays::aabb() const {
  if (positions.empty()) return AABB();
  // Starting from a zero-size box on the first point keeps the origin out of the bounds unless the
  // surface reaches it.
  AABB box(positions[0], Vec3(0));
  for (const Vec3& p : positions) box = box.expand(p);
  return box;
}

bool MeshArrays::operator==(const MeshArrays& o) const {
  return name == o.name && primitive == o.primitive && material == o.material && positions == o.positions &&
         normals == o.normals && colors == o.colors && uvs == o.uvs && uv2s == o.uv2s && tangents == o.tangents &&
         bones == o.bones && weights == o.weights && bones_per_vertex == o.bones_per_vertex &&
         indices == o.indices && custom == o.custom;
}

int MeshData::find_surface(const std::string& surface_name) const {
  for (size_t i = 0; i < surfaces.size(); ++i)
    if (surfaces[i].name == surface_name) return int(i);
  return -1;
}

const MaterialDesc* MeshData::surface_material(int surface) const {
  if (surface < 0 || surface >= int(surfaces.size())) return nullptr;
  int m = surfaces[size_t(surface)].material;
  if (m < 0 || m >= int(materials.size())) return nullptr;
  // Points into the materials vector, so a later add_surface with a material can invalidate it.
  return &materials[size_t(m)];
}

int MeshData::add_surface(MeshArrays arrays, const MaterialDesc* material) {
  // Without a material, the index already in arrays is kept, so a surface can refer to an entry
  // added earlier. With one, a list of 2 grows to 3 and the surface gets index 2; equal materials
  // are not shared.
  if (material) {
    materials.push_back(*material);
    arrays.material = int(materials.size()) - 1;
  }
  surfaces.push_back(std::move(arrays));
  return int(surfaces.size()) - 1;
}

AABB MeshData::aabb() const {
  if (custom_aabb.has_volume()) return custom_aabb;
  bool any = false;
  AABB box;
  for (const MeshArrays& s : surfaces) {
    if (s.positions.empty()) continue;
    // The first non-empty surface replaces the default box instead of merging with it.
    box = any ? box.merge(s.aabb()) : s.aabb();
    any = true;
  }
  return box;
}

bool MeshData::operator==(const MeshData& o) const {
  // path is left out, so the same content from two files compares equal.
  return name == o.name && surfaces == o.surfaces && materials == o.materials &&
         custom_aabb.position == o.custom_aabb.position && custom_aabb.size == o.custom_aabb.size && metas == o.metas;
}

}  // namespace vt
