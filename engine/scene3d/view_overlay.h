#pragma once
// A quad whose shader places it over the view itself (all of it, or a rectangle of it), drawn after
// everything: no depth test or write, no culling, fog or shadow, never culled away by distance.
#include <memory>
#include <string>

#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

struct ViewOverlay {
  std::unique_ptr<MeshInstance3D> quad;
  std::shared_ptr<ShaderMaterial> material;  // null when the shader could not be loaded
};

// `name` names the mesh and the material; `node` the quad. Without the shader the quad has no
// material and the caller says what the player misses.
ViewOverlay make_view_overlay(const std::string& name, const std::string& node, const std::string& shader_path,
                              int render_priority);

}  // namespace vt
