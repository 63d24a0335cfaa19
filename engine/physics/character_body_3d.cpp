#include "engine/physics/character_body_3d.h"

#include "engine/core/scene_tree.h"

namespace vt {

namespace {
const Vec3 UP(0.0f, 1.0f, 0.0f);
}

bool CharacterBody3D::test_move(const Transform3D& from, const Vec3& motion, KinematicCollision* out, float margin) {
  PhysicsServer* s = _server();
  if (!s) return false;
  MotionResult r;
  if (!s->body_test_motion(_body, from, motion, margin < 0 ? safe_margin : margin, r)) return false;
  if (out) {
    out->position = r.point;
    out->normal = r.normal;
    out->travel = r.travel;
    out->remainder = r.remainder;
    out->collider = r.collider;
    out->body = r.body;
  }
  return r.collided;
}

bool CharacterBody3D::move_and_collide(const Vec3& motion, KinematicCollision* out, bool test_only, float margin) {
  KinematicCollision c;
  Transform3D from = global_transform();
  if (!_server()) {
    if (!test_only) set_global_position(from.origin + motion);
    return false;
  }
  bool hit = test_move(from, motion, &c, margin);
  if (!test_only) set_global_position(from.origin + c.travel);
  if (out) *out = c;
  return hit;
}

void CharacterBody3D::_classify(const Vec3& n) {
  float cos_max = std::cos(floor_max_angle) - 0.01f;
  if (glm::dot(n, UP) >= cos_max) {
    _on_floor = true;
    _floor_normal = n;
  } else if (glm::dot(n, -UP) >= cos_max) {
    _on_ceiling = true;
  } else {
    _on_wall = true;
    _wall_normal = n;
  }
}

bool CharacterBody3D::move_and_slide(double dt) {
  if (dt <= 0.0) {
    SceneTree* t = tree();
    dt = t ? 1.0 / t->physics_ticks_per_second() : 1.0 / 60.0;
  }
  bool was_on_floor = _on_floor;
  _on_floor = _on_wall = _on_ceiling = false;
  _floor_normal = _wall_normal = Vec3(0.0f);
  if (!is_finite(velocity)) velocity = Vec3(0.0f);
  Vec3 motion = velocity * (float)dt;
  Vec3 pos = global_position();
  Transform3D xf = global_transform();
  // Standing still on a slope: only gravity moves the body, and that must not slide it downhill.
  Vec3 along_up = UP * glm::dot(velocity, UP);
  bool only_falling = glm::length(velocity - along_up) < 0.01f;
  bool collided = false;
  for (int i = 0; i < max_slides && length_sq(motion) > 1e-12f; ++i) {
    KinematicCollision c;
    xf.origin = pos;
    bool hit = test_move(xf, motion, &c);
    pos += c.travel;
    if (!hit) break;
    collided = true;
    _classify(c.normal);
    Vec3 n = c.normal;
    bool floor_hit = glm::dot(n, UP) >= std::cos(floor_max_angle) - 0.01f;
    if (floor_hit && floor_stop_on_slope && only_falling) {
      // Keep the body where it landed; drop the downhill slide and the fall.
      velocity -= UP * glm::dot(velocity, UP);
      motion = Vec3(0.0f);
      break;
    }
    if (glm::dot(velocity, n) < 0) velocity -= n * glm::dot(velocity, n);
    motion = c.remainder - n * glm::dot(c.remainder, n);
  }
  // Floor probe and snap: keep the floor under a body that stood on one and is not rising.
  if (!_on_floor && glm::dot(velocity, UP) <= 0.0f) {
    float reach = was_on_floor ? floor_snap_length : safe_margin * 4.0f;
    KinematicCollision c;
    xf.origin = pos;
    if (reach > 0 && test_move(xf, -UP * reach, &c) && glm::dot(c.normal, UP) >= std::cos(floor_max_angle) - 0.01f) {
      pos += c.travel;
      _classify(c.normal);
    }
  }
  if (_on_floor && glm::dot(velocity, UP) < 0) velocity -= UP * glm::dot(velocity, UP);
  set_global_position(pos);
  return collided;
}

}  // namespace vt
