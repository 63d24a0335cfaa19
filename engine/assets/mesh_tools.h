#pragma once
// Combining meshes: parts placed by transforms become one mesh, one surface per distinct material.
#include <utility>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/math/transform3d.h"

namespace vt {

class MeshTools {
 public:
  struct Part {
    const MeshData* mesh = nullptr;
    Transform3D transform;
  };
  // Surfaces whose materials are equal (and primitive kinds match) merge into one; the first
  // occurrence fixes the order. Surfaces without a material merge with each other.
  static MeshData merge(const std::vector<Part>& parts, const std::string& name = "");
  // One surface placed by a transform into a fresh surface.
  static MeshArrays transformed(const MeshArrays& arrays, const Transform3D& xf);
};

}  // namespace vt
