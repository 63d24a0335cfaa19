#include "engine/physics/collision_object_3d.h"

#include "engine/core/log.h"
#include "engine/physics/collision_shape_3d.h"

namespace vt {

CollisionObject3D::CollisionObject3D(BodyKind kind, std::string name) : Node3D(std::move(name)), _kind(kind) {
  set_notify_transform(true);
}

CollisionObject3D::~CollisionObject3D() {
  if (PhysicsServer* s = _server()) s->body_free(_body, false);
}

PhysicsServer* CollisionObject3D::_server() const {
  PhysicsServer* s = PhysicsServer::get();
  return s && _body && s->body_exists(_body) ? s : nullptr;
}

void CollisionObject3D::set_collision_layer(uint32_t layer) {
  _layer = layer;
  if (PhysicsServer* s = _server()) s->body_set_layer(_body, layer);
}

void CollisionObject3D::set_collision_mask(uint32_t mask) {
  _mask = mask;
  if (PhysicsServer* s = _server()) s->body_set_mask(_body, mask);
}

void CollisionObject3D::set_physics_disabled(bool off) {
  _disabled = off;
  if (PhysicsServer* s = _server()) s->body_set_enabled(_body, !off);
}

void CollisionObject3D::update_shapes() {
  PhysicsServer* s = _server();
  if (!s) return;
  std::vector<BodyShape> shapes;
  for (auto& c : children()) {
    auto* cs = dynamic_cast<CollisionShape3D*>(c.get());
    if (!cs || cs->_leaving) continue;
    shapes.push_back(BodyShape{cs->shape(), cs->transform(), cs->disabled() || !cs->shape()});
  }
  s->body_set_shapes(_body, std::move(shapes));
}

void CollisionObject3D::enter_tree() {
  PhysicsServer* s = PhysicsServer::get();
  if (!s) {
    log_warn(strf("Physics: %s entered the tree without a physics server; it will not collide", name().c_str()));
    return;
  }
  _body = s->body_create(_kind, this);
  s->body_set_layer(_body, _layer);
  s->body_set_mask(_body, _mask);
  s->body_set_transform(_body, global_transform());
  s->body_set_enabled(_body, !_disabled);
  _body_created(*s);
  update_shapes();
}

void CollisionObject3D::exit_tree() {
  if (PhysicsServer* s = _server()) s->body_free(_body);
  _body = 0;
}

void CollisionObject3D::global_transform_changed() {
  if (_syncing) return;
  if (PhysicsServer* s = _server()) s->body_set_transform(_body, global_transform());
}

void CollisionObject3D::_physics_moved(const Transform3D& t) {
  _syncing = true;
  set_global_transform(t);
  _syncing = false;
}

void CollisionObject3D::_contact_event(BodyId other, bool entered) {
  PhysicsServer* s = _server();
  CollisionObject3D* o = s ? s->body_owner(other) : nullptr;
  if (!o) return;
  if (entered) body_entered.emit(o);
  else body_exited.emit(o);
}

}  // namespace vt
