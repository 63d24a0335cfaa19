#pragma once
// The sea around the hub as the hub map draws it: a wide water surface at sea level and a sea floor
// below it in the given floor material. No collision bodies: the ground queries treat open water
// as no ground.
#include <memory>

#include "engine/core/node3d.h"
#include "engine/render/material.h"

namespace vt {

class HubSea : public Node3D {
 public:
  static constexpr const char* SHADER_PATH = "res://world/hub/sea.glsl";
  static constexpr float RADIUS = 2600.0f;   // out past the far islands' view
  static constexpr float FLOOR_Y = -11.5f;

  explicit HubSea(std::string name = "Sea") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "HubSea"; }

  void build(const std::shared_ptr<Material>& floor);
};

}  // namespace vt
