#pragma once
// Camera3D: where the ticker measures from and the renderer draws from.
#include <cstdint>

#include "engine/core/node3d.h"

namespace vt {

class Camera3D : public Node3D {
 public:
  explicit Camera3D(std::string name = "Camera3D") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "Camera3D"; }

  float fov = 75.0f;  // vertical, degrees
  float near = 0.05f;
  float far = 4000.0f;
  uint32_t cull_mask = 0xFFFFF;  // 20 render layers
  bool keep_width = false;       // keep the horizontal field of view instead of the vertical
  // Off-axis frustum (a mirror): when frustum_size > 0 the camera uses it with frustum_offset.
  float frustum_size = 0.0f;
  Vec2 frustum_offset{0.0f};

  void make_current();
  void clear_current();
  bool is_current() const;
  // Becomes current when it enters a viewport that has none.
  void enter_tree() override;
  void exit_tree() override;

  glm::mat4 projection(float aspect) const;
  glm::mat4 view_matrix() const { return global_transform().affine_inverse().to_mat4(); }
  // A ray through a pixel of a viewport of the given size.
  Vec3 project_ray_origin(Vec2 pixel, Vec2 size) const;
  Vec3 project_ray_normal(Vec2 pixel, Vec2 size) const;
  // The pixel of a world point (behind the camera gives a point with z < 0 in the result).
  Vec3 unproject(const Vec3& world, Vec2 size) const;

 private:
  bool _want_current = false;
};

}  // namespace vt
