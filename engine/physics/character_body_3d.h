#pragma once
// CharacterBody3D: a body moved by its own code with move_and_slide / move_and_collide on the
// world's sweeps. Up is +y.
//
// Floor rules of move_and_slide:
// - a contact whose normal is within floor_max_angle (45 degrees) of up is floor, within that angle
//   of down is ceiling, anything else is wall;
// - after each contact the velocity loses its part into the surface and the rest of the motion
//   slides along it, up to max_slides contacts per call;
// - standing still on a floor slope does not creep downhill (stop on slope): while the velocity
//   has no along-floor part beyond what gravity gave it this step, the slide is dropped;
// - a body that stood on a floor and is not moving up snaps down onto a floor up to
//   floor_snap_length below, so it keeps the floor over small steps and slope changes;
// - every test keeps safe_margin between the body and what it touches;
// - only the body's convex shapes take part (a mesh shape on a character is ignored).
#include <vector>

#include "engine/physics/collision_object_3d.h"

namespace vt {

struct KinematicCollision {
  Vec3 position{0.0f}, normal{0.0f};
  Vec3 travel{0.0f}, remainder{0.0f};
  CollisionObject3D* collider = nullptr;
  BodyId body = 0;
};

class CharacterBody3D : public CollisionObject3D {
 public:
  explicit CharacterBody3D(std::string name = "CharacterBody3D")
      : CollisionObject3D(BodyKind::Character, std::move(name)) {}
  std::string class_name() const override { return "CharacterBody3D"; }

  Vec3 velocity{0.0f};
  float floor_max_angle = deg_to_rad(45.0f);
  float floor_snap_length = 0.1f;
  float safe_margin = 0.001f;
  int max_slides = 6;
  bool floor_stop_on_slope = true;

  // Moves by velocity * dt (the physics step's dt when dt <= 0), sliding along what it meets.
  // Returns whether it collided.
  bool move_and_slide(double dt = 0.0);
  // Moves by motion up to the first contact; with test_only nothing moves. Returns whether it hit.
  bool move_and_collide(const Vec3& motion, KinematicCollision* out = nullptr, bool test_only = false,
                        float margin = -1.0f);
  // Whether moving by motion from `from` would hit anything (nothing moves).
  bool test_move(const Transform3D& from, const Vec3& motion, KinematicCollision* out = nullptr,
                 float margin = -1.0f);

  bool is_on_floor() const { return _on_floor; }
  bool is_on_wall() const { return _on_wall; }
  bool is_on_ceiling() const { return _on_ceiling; }
  Vec3 floor_normal() const { return _floor_normal; }
  Vec3 wall_normal() const { return _wall_normal; }

 private:
  void _classify(const Vec3& n);

  bool _on_floor = false, _on_wall = false, _on_ceiling = false;
  Vec3 _floor_normal{0.0f}, _wall_normal{0.0f};
};

}  // namespace vt
