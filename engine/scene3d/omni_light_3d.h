#pragma once
// OmniLight3D: a point light with a range and an attenuation exponent.
#include "engine/scene3d/light_3d.h"

namespace vt {

class OmniLight3D : public Light3D {
 public:
  explicit OmniLight3D(std::string name = "OmniLight3D") : Light3D(std::move(name), LightType::OMNI) {}
  std::string class_name() const override { return "OmniLight3D"; }
  float range = 5.0f;
  float attenuation = 1.0f;

 protected:
  void _fill(LightRecord& r) const override {
    r.range = range;
    r.attenuation = attenuation;
  }
};

}  // namespace vt
