#pragma once
// SpotLight3D: a cone along the node's -z axis.
#include "engine/scene3d/light_3d.h"

namespace vt {

class SpotLight3D : public Light3D {
 public:
  explicit SpotLight3D(std::string name = "SpotLight3D") : Light3D(std::move(name), LightType::SPOT) {}
  std::string class_name() const override { return "SpotLight3D"; }
  float range = 5.0f;
  float attenuation = 1.0f;
  float spot_angle = 45.0f;  // degrees from the axis to the edge
  float spot_angle_attenuation = 1.0f;

 protected:
  void _fill(LightRecord& r) const override {
    r.range = range;
    r.attenuation = attenuation;
    r.spot_angle = spot_angle;
    r.spot_attenuation = spot_angle_attenuation;
  }
};

}  // namespace vt
