#pragma once
// Node3D: a node with a local transform, a cached global transform and a visibility flag.
#include "engine/core/node.h"
#include "engine/math/aabb.h"
#include "engine/math/transform3d.h"

namespace vt {

class Node3D : public Node {
 public:
  explicit Node3D(std::string name = "") : Node(std::move(name)) {}
  std::string class_name() const override { return "Node3D"; }

  const Transform3D& transform() const { return _local; }
  void set_transform(const Transform3D& t);
  Vec3 position() const { return _local.origin; }
  void set_position(const Vec3& p);
  const Basis& basis() const { return _local.basis; }
  void set_basis(const Basis& b);
  void set_rotation_euler(const Vec3& euler_yxz);
  void set_scale(const Vec3& s);
  Vec3 scale() const { return _local.basis.get_scale(); }

  const Transform3D& global_transform() const;
  void set_global_transform(const Transform3D& t);
  Vec3 global_position() const { return global_transform().origin; }
  void set_global_position(const Vec3& p);
  void look_at(const Vec3& target, const Vec3& up = Vec3(0, 1, 0));
  void translate(const Vec3& d) { set_position(_local.origin + d); }

  // Top-level nodes ignore their parent's transform.
  void set_top_level(bool on);
  bool top_level() const { return _top_level; }

  bool visible() const { return _visible; }
  void set_visible(bool v);
  void show() { set_visible(true); }
  void hide() { set_visible(false); }
  bool is_visible_in_tree() const;
  Signal<> visibility_changed;

  // Drawn over the world: everything drawn below this node comes after the world in a pass of its
  // own, tested for depth only against other such things, so the world-space interface is never
  // cut by what stands between it and the eye. Inherited like visibility.
  void set_over_world(bool on);
  bool over_world() const { return _over_world; }
  bool is_over_world_in_tree() const;
  // Drawn in the world as usual, and also hides what is drawn over the world where it stands in
  // front of it: the player's own hands reaching into a card. Inherited too.
  void set_occludes_over_world(bool on);
  bool occludes_over_world() const { return _occludes_over_world; }
  bool is_occluding_over_world_in_tree() const;
  // Drawn over the world and over what hides the interface there, the player's own hands and what
  // they hold: first in the interface's pass, so it and the interface hide one another by depth
  // while nothing of the world cuts it. Inherited too.
  void set_over_hands(bool on);
  bool over_hands() const { return _over_hands; }
  bool is_over_hands_in_tree() const;

  // Subclasses that mirror themselves into a server switch this on to hear about moves.
  void set_notify_transform(bool on) { _notify = on; }

 protected:
  virtual void global_transform_changed() {}
  // The global transform now hangs off another chain of parents.
  void parent_changed() override { _mark_dirty(); }
  virtual void visibility_changed_in_tree() {}
  virtual void over_world_changed_in_tree() {}

 private:
  void _mark_dirty();
  void _propagate_visibility();
  static void _mark_dirty_below(Node* n, bool self);
  static void _visibility_below(Node* n);
  static void _over_world_below(Node* n);
  Node3D* _parent3d() const;
  Transform3D _local;
  mutable Transform3D _global;
  mutable bool _dirty = true;
  bool _top_level = false;
  bool _visible = true;
  bool _over_world = false;
  bool _occludes_over_world = false;
  bool _over_hands = false;
  bool _notify = false;
};

}  // namespace vt
