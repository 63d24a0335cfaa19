#pragma once
// Reads Wavefront OBJ (with its MTL) into a MeshData: one surface per object and material,
// named after the object, with positions, normals, UVs and indices. The MTL file is looked up
// by name in the OBJ's own folder only.
#include <string>

#include "engine/assets/mesh_arrays.h"

namespace vt {

class ObjLoader {
 public:
  static bool load(const std::string& path, MeshData& out);
  static bool load_from_text(const std::string& obj_text, const std::string& mtl_text, MeshData& out,
                             const std::string& what = "memory");
};

}  // namespace vt
