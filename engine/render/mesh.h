#pragma once
// Mesh: surfaces uploaded to the renderer, each with its material. The CPU arrays stay readable.
#include <memory>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/render/material.h"

namespace vt {

class Mesh {
 public:
  // Materials come from the data's descriptions. Invalid surfaces are dropped with a log line.
  static std::shared_ptr<Mesh> create(MeshData data);
  ~Mesh();

  RID rid() const { return _rid; }
  const MeshData& data() const { return *_data; }
  const std::string& name() const { return _data->name; }
  int surface_count() const { return _data->surface_count(); }
  const MeshArrays& surface_arrays(int i) const { return _data->surfaces.at(size_t(i)); }
  uint32_t surface_format(int i) const { return surface_arrays(i).format(); }
  const std::string& surface_name(int i) const { return surface_arrays(i).name; }
  std::shared_ptr<Material> surface_material(int i) const;
  void set_surface_material(int i, std::shared_ptr<Material> m);

  AABB aabb() const;
  // Fixed bounds for shaders that move vertices; an empty box goes back to the computed bounds.
  void set_custom_aabb(const AABB& b);

 private:
  Mesh() = default;
  RID _rid = 0;
  std::shared_ptr<MeshData> _data = std::make_shared<MeshData>();  // shared with the renderer's record
  std::vector<std::shared_ptr<Material>> _materials;
};

}  // namespace vt
