#pragma once
// LightmapGI: where a scene's baked light map belongs. This renderer bakes no light maps, so a map
// holds data only when a loader hands it some; code asks has_baked_data() and lights the scene
// itself otherwise. Meshes say whether they would take part through GeometryInstance3D::gi_mode.
#include "engine/core/node3d.h"

namespace vt {

class LightmapGI : public Node3D {
 public:
  explicit LightmapGI(std::string name = "LightmapGI") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "LightmapGI"; }
  bool has_baked_data() const { return _baked; }
  void set_baked_data(bool on) { _baked = on; }

 private:
  bool _baked = false;
};

}  // namespace vt
