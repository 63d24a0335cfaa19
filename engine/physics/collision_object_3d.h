#pragma once
// CollisionObject3D: the node side of one physics body. It creates its body in the PhysicsServer
// when it enters the tree and frees it when it leaves; its shapes are its direct CollisionShape3D
// children. Metadata ("surface", "slip", "climbable", ...) lives on this node, and query results
// name it as their collider.
#include <vector>

#include "engine/core/node3d.h"
#include "engine/physics/physics_server.h"

namespace vt {

class CollisionObject3D : public Node3D {
 public:
  ~CollisionObject3D() override;
  std::string class_name() const override { return "CollisionObject3D"; }

  // The body in the server while in the tree; 0 otherwise.
  BodyId body_id() const { return _body; }

  uint32_t collision_layer() const { return _layer; }
  void set_collision_layer(uint32_t layer);
  uint32_t collision_mask() const { return _mask; }
  void set_collision_mask(uint32_t mask);

  // A disabled body leaves the world and comes back when enabled.
  void set_physics_disabled(bool off);
  bool physics_disabled() const { return _disabled; }

  // Collects the CollisionShape3D children again (they call this when they change).
  void update_shapes();

  // Contact reports (RigidBody3D with a contact budget) and area overlaps.
  Signal<Node*> body_entered;
  Signal<Node*> body_exited;

 protected:
  CollisionObject3D(BodyKind kind, std::string name);
  void enter_tree() override;
  void exit_tree() override;
  void global_transform_changed() override;
  // The body was just created: subclasses push their settings into it.
  virtual void _body_created(PhysicsServer& server) {}
  // The server that holds this node's body, or null.
  PhysicsServer* _server() const;

  BodyKind _kind;
  BodyId _body = 0;
  uint32_t _layer = 1, _mask = 1;
  bool _disabled = false;
  bool _syncing = false;

 private:
  // Called by the server.
  friend class PhysicsServer;
  virtual void _physics_moved(const Transform3D& t);
  virtual void _contact_event(BodyId other, bool entered);
};

}  // namespace vt
