/*
 * Builds a small lit scene around the subjects, points its camera and reads the drawn frame back
 * from the shared rendering server. begin() must succeed before subjects are added or framed,
 * since it creates the subject node and camera that the other methods use. Framing measures the
 * visible meshes, so it belongs after the subjects are in place. end() takes everything down again
 * and also runs from begin() and the destructor.
 */
#include "tools/shot/shot.h"

#include <cmath>
#include <set>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/render/environment.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/world_environment.h"
#include "world/look/look.h"

namespace vt {

bool Shot::begin(Vec2i size) {
  // Ends any earlier run first, so begin() can be called again with another size.
  end();
  _tree = std::make_unique<SceneTree>();
  if (!RenderingServer::get().init(BackendKind::OFFSCREEN, size)) {
    log_warn("Shot: the offscreen renderer cannot start here");
    // Without a tree, render() answers with an empty image after a failed start.
    _tree.reset();
    return false;
  }
  RenderingServer::get().attach(*_tree);
  _running = true;
  auto env = Environment::create();
  env->background = Environment::Background::COLOR;
  env->background_color = SKY;
  env->ambient_color = Color(0.55f, 0.62f, 0.72f);
  env->ambient_energy = 0.7f;
  _tree->root()->create_child<WorldEnvironment>()->set_environment(env);
  // The sun 40 degrees above the horizon, from the front left.
  auto* sun = _tree->root()->create_child<DirectionalLight3D>("Sun");
  sun->set_transform(Transform3D(Basis::from_euler_yxz(Vec3(deg_to_rad(-40.0f), deg_to_rad(200.0f), 0)), Vec3(0)));
  sun->energy = 1.1f;
  _subjects = _tree->root()->create_child<Node3D>("Subjects");
  _camera = _tree->root()->create_child<Camera3D>("ShotCamera");
  _camera->make_current();
  return true;
}

void Shot::end() {
  if (!_running) return;
  // The server lets go of the tree before the tree is freed.
  RenderingServer::get().detach();
  _tree.reset();
  RenderingServer::get().set_environment(nullptr);
  _running = false;
  _subjects = nullptr;
  _camera = nullptr;
}

Node3D* Shot::add(std::unique_ptr<Node3D> subject) {
  if (!_subjects || !subject) return nullptr;
  Node3D* s = _subjects->add_child(std::move(subject));
  Look::flatten(s);
  return s;
}

void Shot::clear() {
  if (!_subjects) return;
  while (_subjects->child_count() > 0) _subjects->remove_child(_subjects->get_child(_subjects->child_count() - 1));
}

bool Shot::use_named_camera(const std::string& camera) {
  if (!_subjects || camera.empty()) return false;
  auto* n = dynamic_cast<Node3D*>(_subjects->find_child(camera, true));
  if (!n) return false;
  // Orthonormalizing drops any scale the node inherits, leaving only its position and rotation for
  // the camera.
  _camera->set_global_transform(n->global_transform().orthonormalized());
  _camera->fov = 50.0f;
  return true;
}

void Shot::look(const Vec3& eye, const Vec3& at, float fov_deg) {
  if (!_camera) return;
  _camera->set_position(eye);
  _camera->look_at(at);
  _camera->fov = fov_deg;
}

AABB Shot::bounds(Node* root) {
  AABB box;
  // The first box replaces the empty one instead of merging with it, or the bounds would be
  // stretched to the origin.
  bool first = true;
  if (!root) return box;
  auto meshes = root->find_children([](Node* n) { return dynamic_cast<MeshInstance3D*>(n) != nullptr; }, true);
  for (Node* n : meshes) {
    auto* mi = static_cast<MeshInstance3D*>(n);
    if (!mi->is_visible_in_tree()) continue;
    AABB b = mi->aabb().transformed(mi->global_transform());
    box = first ? b : box.merge(b);
    first = false;
  }
  return box;
}

void Shot::frame_all() {
  AABB b = bounds(_subjects);
  Vec3 c = b.center();
  // The 0.05 floor keeps the distance above zero for an empty or tiny subject. A box with a
  // diagonal of 5 gives r = 2 and a distance of about 5.85, with near at about 1.85 and far at
  // about 9.85.
  float r = std::max(glm::length(b.size) * 0.4f, 0.05f);
  float fov = 40.0f;
  float dist = r / std::sin(deg_to_rad(fov) * 0.5f);
  Vec3 dir = glm::normalize(Vec3(0.55f, 0.45f, -1.0f));  // front right, a little above
  look(c + dir * dist, c, fov);
  _camera->near = std::max(dist - r * 2.0f, 0.01f);
  _camera->far = dist + r * 2.0f;
}

Image Shot::render() {
  if (!_tree) return Image();
  // Two steps: the first uploads, the second draws with everything in place.
  _tree->step(1.0 / 60.0);
  _tree->step(1.0 / 60.0);
  return RenderingServer::get().capture();
}

float Shot::coverage(const Image& img, const Color& bg) {
  if (img.empty()) return 0.0f;
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      Color c = img.get_pixel(x, y);
      // The three channel differences are summed, so small rounding differences from the
      // background don't count.
      if (std::fabs(c.r - bg.r) + std::fabs(c.g - bg.g) + std::fabs(c.b - bg.b) > 0.08f) ++n;
    }
  return float(n) / float(img.width() * img.height());
}

int Shot::colour_count(const Image& img, const Color& bg) {
  std::set<int> seen;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      Color c = img.get_pixel(x, y);
      if (std::fabs(c.r - bg.r) + std::fabs(c.g - bg.g) + std::fabs(c.b - bg.b) <= 0.08f) continue;
      // Each channel falls to a level from 0 to 7 and the three are packed as base 8 digits: (1,
      // 0.5, 0) becomes 7 * 64 + 3 * 8 + 0 = 472.
      seen.insert(int(c.r * 7.99f) * 64 + int(c.g * 7.99f) * 8 + int(c.b * 7.99f));
    }
  return int(seen.size());
}

}  // namespace vt
