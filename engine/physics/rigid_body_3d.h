#pragma once
// RigidBody3D: a simulated body. Settings made before it enters the tree are kept and applied then.
#include <optional>
#include <vector>

#include "engine/physics/collision_object_3d.h"

namespace vt {

class RigidBody3D : public CollisionObject3D {
 public:
  explicit RigidBody3D(std::string name = "RigidBody3D") : CollisionObject3D(BodyKind::Rigid, std::move(name)) {}
  std::string class_name() const override { return "RigidBody3D"; }

  float mass() const { return _mass; }
  void set_mass(float m);
  // Centre of mass in the body's frame; without one it is the body's origin.
  void set_center_of_mass(const Vec3& local);
  void clear_center_of_mass();
  std::optional<Vec3> center_of_mass() const { return _com; }

  Vec3 linear_velocity() const;
  void set_linear_velocity(const Vec3& v);
  Vec3 angular_velocity() const;
  void set_angular_velocity(const Vec3& w);
  void set_damping(float linear, float angular);
  float linear_damp() const { return _lin_damp; }
  float angular_damp() const { return _ang_damp; }
  void set_friction(float f);
  float friction() const { return _friction; }
  void set_bounce(float b);
  float bounce() const { return _bounce; }
  // Frozen: no simulation; moved by code like a kinematic body.
  void set_freeze(bool on);
  bool frozen() const { return _freeze; }
  // Continuous collision detection for fast, small bodies.
  void set_ccd(bool on);
  bool ccd() const { return _ccd; }
  void apply_impulse(const Vec3& impulse, const Vec3& at_offset = Vec3(0.0f));

  bool sleeping() const;
  void set_sleeping(bool s);

  // Contact reports: at most n touching bodies are tracked; body_entered fires when one starts
  // touching, body_exited when it stops. 0 (the default) reports nothing.
  void set_max_contacts_reported(int n);
  int max_contacts_reported() const { return _max_contacts; }
  std::vector<CollisionObject3D*> colliding_bodies() const;

 protected:
  void _body_created(PhysicsServer& s) override;
  // Leaving the tree keeps the motion, so a body moved to another parent flies on.
  void exit_tree() override;

 private:
  float _mass = 1.0f;
  std::optional<Vec3> _com;
  Vec3 _lin_vel{0.0f}, _ang_vel{0.0f};
  float _lin_damp = 0.0f, _ang_damp = 0.0f, _friction = 1.0f, _bounce = 0.0f;
  bool _freeze = false, _ccd = false;
  int _max_contacts = 0;
};

}  // namespace vt
