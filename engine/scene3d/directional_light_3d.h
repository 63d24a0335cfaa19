/*
 * Adds shadow split count and distance to the common light fields; the base class's sync() calls
 * _fill to copy both into the light's record before each drawn frame.
 */
#pragma once
// DirectionalLight3D: sunlight along the node's -z axis.
#include "engine/scene3d/light_3d.h"

namespace vt {

class DirectionalLight3D : public Light3D {
 public:
  explicit DirectionalLight3D(std::string name = "DirectionalLight3D") : Light3D(std::move(name), LightType::DIRECTIONAL) {}
  std::string class_name() const override { return "DirectionalLight3D"; }
  int shadow_splits = 4;
  float shadow_max_distance = 100.0f;

 protected:
  void _fill(LightRecord& r) const override {
    r.shadow_splits = shadow_splits;
    r.shadow_max_distance = shadow_max_distance;
  }
};

}  // namespace vt
