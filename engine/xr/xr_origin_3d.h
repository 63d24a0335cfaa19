#pragma once
// XROrigin3D: the tracking origin. Its children (the head camera and the controllers) are placed
// in its frame from the trackers; world_scale says how many world metres one room metre is.
#include "engine/core/node3d.h"

namespace vt {

class XROrigin3D : public Node3D {
 public:
  explicit XROrigin3D(std::string name = "XROrigin3D") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "XROrigin3D"; }

  float world_scale() const { return _world_scale; }
  // Also the XRServer's world scale, so every tracked node under this origin follows it.
  void set_world_scale(float s);

 protected:
  void enter_tree() override;

 private:
  float _world_scale = 1.0f;
};

}  // namespace vt
