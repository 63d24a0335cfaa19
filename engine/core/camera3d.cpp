/*
 * Keeps track of which camera a viewport uses and converts between its pixels and the world. The
 * viewport holds the current camera; a camera asks for that place on make_current or on entering
 * the tree, and gives it up on leaving. The ray and point conversions share projection(), so they
 * agree with one another for both the symmetric and the off-axis view.
 */
#include "engine/core/camera3d.h"

#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/viewport.h"

namespace vt {

Camera3D* Viewport::camera() const { return static_cast<Camera3D*>(_camera.get()); }
void Viewport::set_camera(Camera3D* c) { _camera.reset(c); }

// Outside a viewport only the wish is stored, and enter_tree acts on it later.
void Camera3D::make_current() {
  _want_current = true;
  if (Viewport* vp = viewport()) vp->set_camera(this);
}

void Camera3D::clear_current() {
  _want_current = false;
  if (Viewport* vp = viewport())
    if (vp->camera() == this) vp->set_camera(nullptr);
}

bool Camera3D::is_current() const {
  Viewport* vp = viewport();
  return vp && vp->camera() == this;
}

void Camera3D::enter_tree() {
  Viewport* vp = viewport();
  if (vp && (_want_current || !vp->camera())) vp->set_camera(this);
}

// The viewport is still reachable here because Node::remove_child cuts the parent link only after
// the exit pass. _want_current stays set, so a camera that is moved elsewhere claims its new
// viewport.
void Camera3D::exit_tree() {
  Viewport* vp = viewport();
  if (vp && vp->camera() == this) vp->set_camera(nullptr);
}

glm::mat4 Camera3D::projection(float aspect) const {
  if (aspect <= 0) aspect = 1.0f;
  if (frustum_size > 0.0f) {
    // The extents are measured at distance 1 and scaled by near below: size 2 with aspect 1.5
    // gives h = 1 and w = 1.5. This branch ignores fov and keep_width.
    float h = frustum_size * 0.5f, w = h * aspect;
    float l = -w + frustum_offset.x, r = w + frustum_offset.x;
    float b = -h + frustum_offset.y, t = h + frustum_offset.y;
    return glm::frustum(l * near, r * near, b * near, t * near, near, far);
  }
  float fovy = deg_to_rad(fov);
  // Here fov is the horizontal angle and is converted to the vertical one glm expects: 90 degrees
  // at aspect 2 gives about 53.1.
  if (keep_width) fovy = 2.0f * std::atan(std::tan(fovy * 0.5f) / aspect);
  return glm::perspective(fovy, aspect, near, far);
}

Vec3 Camera3D::project_ray_origin(Vec2, Vec2) const { return global_transform().origin; }

Vec3 Camera3D::project_ray_normal(Vec2 pixel, Vec2 size) const {
  float aspect = size.y > 0 ? size.x / size.y : 1.0f;
  glm::mat4 inv = glm::inverse(projection(aspect));
  float nx = size.x > 0 ? pixel.x / size.x * 2.0f - 1.0f : 0.0f;
  // Pixel y grows downward and clip y upward, hence the flip: pixel (200, 150) of 800x600 becomes
  // (-0.5, 0.5).
  float ny = size.y > 0 ? 1.0f - pixel.y / size.y * 2.0f : 0.0f;
  glm::vec4 p = inv * glm::vec4(nx, ny, -1.0f, 1.0f);
  Vec3 dir_cam = safe_normalize(Vec3(p) / p.w, Vec3(0, 0, -1));
  return safe_normalize(global_transform().basis.xform(dir_cam), Vec3(0, 0, -1));
}

Vec3 Camera3D::unproject(const Vec3& world, Vec2 size) const {
  float aspect = size.y > 0 ? size.x / size.y : 1.0f;
  glm::vec4 clip = projection(aspect) * view_matrix() * glm::vec4(world, 1.0f);
  // A point in the camera's own plane has no pixel and would divide by zero, so it is reported
  // like one behind the camera.
  if (std::fabs(clip.w) < 1e-8f) return Vec3(0, 0, -1);
  Vec3 ndc = Vec3(clip) / clip.w;
  return Vec3((ndc.x * 0.5f + 0.5f) * size.x, (0.5f - ndc.y * 0.5f) * size.y, clip.w);
}

}  // namespace vt
