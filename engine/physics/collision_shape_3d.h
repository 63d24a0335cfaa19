#pragma once
// CollisionShape3D: gives its parent body one shape at this node's local transform. Shapes may be
// shared between nodes; a disabled shape stays attached but collides with nothing.
#include <memory>

#include "engine/core/node3d.h"
#include "engine/physics/shape_3d.h"

namespace vt {

class CollisionShape3D : public Node3D {
 public:
  explicit CollisionShape3D(std::string name = "CollisionShape3D", std::shared_ptr<Shape3D> shape = nullptr);
  std::string class_name() const override { return "CollisionShape3D"; }

  const std::shared_ptr<Shape3D>& shape() const { return _shape; }
  void set_shape(std::shared_ptr<Shape3D> s);
  bool disabled() const { return _disabled; }
  void set_disabled(bool d);

 protected:
  void enter_tree() override;
  void exit_tree() override;
  void global_transform_changed() override;

 private:
  friend class CollisionObject3D;
  void _tell_parent();
  std::shared_ptr<Shape3D> _shape;
  bool _disabled = false;
  bool _leaving = false;
  Transform3D _pushed;
};

}  // namespace vt
