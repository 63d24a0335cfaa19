/*
 * Places surfaces by transform through SurfaceTool. Merging keeps one open tool per distinct
 * material and primitive kind, feeds each matching surface into it, and commits them all at the
 * end.
 */
#include "engine/assets/mesh_tools.h"

#include "engine/assets/surface_tool.h"

namespace vt {

MeshArrays MeshTools::transformed(const MeshArrays& arrays, const Transform3D& xf) {
  SurfaceTool st;
  st.begin(arrays.primitive);
  st.append_from(arrays, xf);
  MeshArrays out = st.commit(arrays.name, arrays.material);
  // commit is given just the name and material, so the bone stride is carried over here.
  out.bones_per_vertex = arrays.bones_per_vertex;
  return out;
}

MeshData MeshTools::merge(const std::vector<Part>& parts, const std::string& name) {
  struct Slot {
    const MaterialDesc* material;
    PrimitiveKind kind;
    SurfaceTool tool;
    std::string name;
  };
  std::vector<Slot> slots;
  for (const Part& part : parts) {
    if (!part.mesh) continue;
    for (int s = 0; s < part.mesh->surface_count(); ++s) {
      const MeshArrays& src = part.mesh->surfaces[size_t(s)];
      if (src.positions.empty()) continue;
      const MaterialDesc* mat = part.mesh->surface_material(s);
      Slot* slot = nullptr;
      for (Slot& existing : slots) {
        // Materials are compared by value, so equal copies from different meshes share a slot.
        bool same = existing.kind == src.primitive &&
                    ((!existing.material && !mat) || (existing.material && mat && *existing.material == *mat));
        if (same) {
          slot = &existing;
          break;
        }
      }
      if (!slot) {
        // push_back can move the slots, so the pointer is looked up afresh for each surface and
        // not kept.
        slots.push_back(Slot{mat, src.primitive, SurfaceTool(), src.name});
        slot = &slots.back();
        slot->tool.begin(src.primitive);
      }
      slot->tool.append_from(src, part.transform);
    }
  }
  MeshData out;
  out.name = name;
  for (Slot& slot : slots) out.add_surface(slot.tool.commit(slot.name), slot.material);
  return out;
}

}  // namespace vt
