#include "engine/physics/collision_shape_3d.h"

#include "engine/physics/collision_object_3d.h"

namespace vt {

CollisionShape3D::CollisionShape3D(std::string name, std::shared_ptr<Shape3D> shape)
    : Node3D(std::move(name)), _shape(std::move(shape)) {
  set_notify_transform(true);
}

void CollisionShape3D::set_shape(std::shared_ptr<Shape3D> s) {
  _shape = std::move(s);
  _tell_parent();
}

void CollisionShape3D::set_disabled(bool d) {
  if (d == _disabled) return;
  _disabled = d;
  _tell_parent();
}

void CollisionShape3D::enter_tree() {
  _leaving = false;
  _tell_parent();
}

void CollisionShape3D::exit_tree() {
  _leaving = true;
  _tell_parent();
}

void CollisionShape3D::global_transform_changed() {
  // The body moving marks us too; only a change of our own placement matters.
  if (transform() == _pushed) return;
  _tell_parent();
}

void CollisionShape3D::_tell_parent() {
  _pushed = transform();
  if (!is_inside_tree()) return;
  if (auto* body = dynamic_cast<CollisionObject3D*>(parent())) body->update_shapes();
}

}  // namespace vt
