/*
 * Keeps a rigid body's settings in the node and passes them on to its physics body. Most setters
 * store the value first and then send it to the server if _server() gives one, so the fields hold
 * what a later body needs. _body_created replays those fields into a new body, and exit_tree
 * copies the simulated velocities back into them. Impulses and the sleep state are not stored.
 */
#include "engine/physics/rigid_body_3d.h"

namespace vt {

void RigidBody3D::_body_created(PhysicsServer& s) {
  s.body_set_mass(_body, _mass);
  // With no centre set nothing is sent, so the body keeps the one the server gives it.
  if (_com) s.body_set_center_of_mass(_body, *_com);
  s.body_set_damping(_body, _lin_damp, _ang_damp);
  s.body_set_friction(_body, _friction);
  s.body_set_bounce(_body, _bounce);
  s.body_set_freeze(_body, _freeze);
  s.body_set_ccd(_body, _ccd);
  s.body_set_max_contacts(_body, _max_contacts);
  s.body_set_linear_velocity(_body, _lin_vel);
  s.body_set_angular_velocity(_body, _ang_vel);
}

// The simulation changes the velocities without touching _lin_vel and _ang_vel, so both are read
// back before the base class leaves the tree.
void RigidBody3D::exit_tree() {
  if (PhysicsServer* s = _server()) {
    _lin_vel = s->body_linear_velocity(_body);
    _ang_vel = s->body_angular_velocity(_body);
  }
  CollisionObject3D::exit_tree();
}

void RigidBody3D::set_mass(float m) {
  // The negated test also catches NaN, which fails every comparison. A bad value keeps the current
  // mass: at mass 2, set_mass(-1) sends 2 again.
  if (!(m > 0.0f) || !std::isfinite(m)) m = _mass;
  _mass = m;
  if (PhysicsServer* s = _server()) s->body_set_mass(_body, m);
}

void RigidBody3D::set_center_of_mass(const Vec3& local) {
  _com = local;
  if (PhysicsServer* s = _server()) s->body_set_center_of_mass(_body, local);
}

void RigidBody3D::clear_center_of_mass() {
  _com.reset();
  if (PhysicsServer* s = _server()) s->body_clear_center_of_mass(_body);
}

// _lin_vel is only the last value set or saved on exit; while there is a server the simulated one
// counts.
Vec3 RigidBody3D::linear_velocity() const {
  PhysicsServer* s = _server();
  return s ? s->body_linear_velocity(_body) : _lin_vel;
}
void RigidBody3D::set_linear_velocity(const Vec3& v) {
  _lin_vel = v;
  if (PhysicsServer* s = _server()) s->body_set_linear_velocity(_body, v);
}
Vec3 RigidBody3D::angular_velocity() const {
  PhysicsServer* s = _server();
  return s ? s->body_angular_velocity(_body) : _ang_vel;
}
void RigidBody3D::set_angular_velocity(const Vec3& w) {
  _ang_vel = w;
  if (PhysicsServer* s = _server()) s->body_set_angular_velocity(_body, w);
}
void RigidBody3D::set_damping(float linear, float angular) {
  _lin_damp = linear;
  _ang_damp = angular;
  if (PhysicsServer* s = _server()) s->body_set_damping(_body, linear, angular);
}
void RigidBody3D::set_friction(float f) {
  _friction = f;
  if (PhysicsServer* s = _server()) s->body_set_friction(_body, f);
}
void RigidBody3D::set_bounce(float b) {
  _bounce = b;
  if (PhysicsServer* s = _server()) s->body_set_bounce(_body, b);
}
void RigidBody3D::set_freeze(bool on) {
  _freeze = on;
  if (PhysicsServer* s = _server()) s->body_set_freeze(_body, on);
}
void RigidBody3D::set_ccd(bool on) {
  _ccd = on;
  if (PhysicsServer* s = _server()) s->body_set_ccd(_body, on);
}
// Without a server the impulse is lost, whereas a velocity set then is kept.
void RigidBody3D::apply_impulse(const Vec3& impulse, const Vec3& at) {
  if (PhysicsServer* s = _server()) s->body_apply_impulse(_body, impulse, at);
}
bool RigidBody3D::sleeping() const {
  PhysicsServer* s = _server();
  return s && s->body_sleeping(_body);
}
void RigidBody3D::set_sleeping(bool sl) {
  if (PhysicsServer* s = _server()) s->body_set_sleeping(_body, sl);
}
void RigidBody3D::set_max_contacts_reported(int n) {
  _max_contacts = n < 0 ? 0 : n;
  if (PhysicsServer* s = _server()) s->body_set_max_contacts(_body, _max_contacts);
}
// Bodies without a node are left out, so the list can be shorter than the server's. The pointers
// are not owned.
std::vector<CollisionObject3D*> RigidBody3D::colliding_bodies() const {
  std::vector<CollisionObject3D*> out;
  PhysicsServer* s = _server();
  if (!s) return out;
  for (BodyId id : s->body_contacts(_body))
    if (CollisionObject3D* o = s->body_owner(id)) out.push_back(o);
  return out;
}

}  // namespace vt
