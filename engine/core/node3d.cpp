/*
 * Caches each node's global transform and works it out only when asked. The transform setters
 * write the local transform, then mark the node and whatever hangs off it as stale;
 * global_transform() later rebuilds from the nearest Node3D above and clears the mark. Visibility
 * and the three drawing flags are not cached: their in-tree queries climb the parents at each
 * call, and their setters run a hook on the node and its descendants.
 */
#include "engine/core/node3d.h"

#include "engine/core/log.h"

namespace vt {

Node3D* Node3D::_parent3d() const {
  for (Node* p = parent(); p; p = p->parent())
    if (auto* n = dynamic_cast<Node3D*>(p)) return n;
  return nullptr;
}

// Descendants are walked by recursion (the tree is shallow) so that moving a node, which happens
// many times a frame, allocates nothing. Indices, not iterators: a listener may add children.
void Node3D::_mark_dirty_below(Node* n, bool self) {
  if (auto* n3 = dynamic_cast<Node3D*>(n)) {
    // A top-level node ends the walk for its whole subtree, since no global there depends on what
    // moved. With self set, a top-level node that was itself moved is still marked.
    if (!self && n3->_top_level) return;
    n3->_dirty = true;
    // Everything above is already marked here, so the hook reads a fresh global_transform() for
    // its own node, while descendants may still return old cached values.
    if (n3->_notify) n3->global_transform_changed();
  }
  const auto& kids = n->children();
  for (size_t i = 0; i < kids.size(); ++i) _mark_dirty_below(kids[i].get(), false);
}

void Node3D::_visibility_below(Node* n) {
  // The hook also reaches nodes whose effective visibility stayed the same, such as a child hidden
  // by its own flag, so an override has to ask is_visible_in_tree().
  if (auto* n3 = dynamic_cast<Node3D*>(n)) n3->visibility_changed_in_tree();
  const auto& kids = n->children();
  for (size_t i = 0; i < kids.size(); ++i) _visibility_below(kids[i].get());
}

void Node3D::_mark_dirty() { _mark_dirty_below(this, true); }

void Node3D::set_transform(const Transform3D& t) {
  _local = t;
  _mark_dirty();
}

void Node3D::set_position(const Vec3& p) {
  _local.origin = p;
  _mark_dirty();
}

void Node3D::set_basis(const Basis& b) {
  _local.basis = b;
  _mark_dirty();
}

void Node3D::set_rotation_euler(const Vec3& e) {
  // A non-finite angle would leave a basis whose scale stays broken for every later rotation.
  if (!is_finite(e)) {
    static bool said = false;
    if (!said) {
      said = true;
      log_warn("Node3D: a rotation that is not finite was refused; the node keeps its old one");
    }
    return;
  }
  Vec3 s = _local.basis.get_scale();
  if (!is_finite(s)) s = Vec3(1.0f);  // a broken basis set some other way: start again unscaled
  _local.basis = Basis::from_euler_yxz(e) * Basis::from_scale(s);
  _mark_dirty();
}

void Node3D::set_scale(const Vec3& s) {
  Basis o = _local.basis.orthonormalized();
  _local.basis = o * Basis::from_scale(s);
  _mark_dirty();
}

const Transform3D& Node3D::global_transform() const {
  if (_dirty) {
    Node3D* p = _top_level ? nullptr : _parent3d();
    // With no rotation or scale, a parent at x = 10 and a local origin at x = 2 give x = 12. The
    // parent refreshes itself first through the same call.
    _global = p ? p->global_transform() * _local : _local;
    _dirty = false;
  }
  return _global;
}

void Node3D::set_global_transform(const Transform3D& t) {
  Node3D* p = _top_level ? nullptr : _parent3d();
  _local = p ? p->global_transform().affine_inverse() * t : t;
  _mark_dirty();
}

void Node3D::set_global_position(const Vec3& pos) {
  Transform3D g = global_transform();
  g.origin = pos;
  set_global_transform(g);
}

void Node3D::look_at(const Vec3& target, const Vec3& up) {
  Transform3D g = global_transform();
  Vec3 s = g.basis.get_scale();
  Transform3D t = g.looking_at(target, up);
  t.basis = t.basis * Basis::from_scale(s);
  set_global_transform(t);
}

void Node3D::set_top_level(bool on) {
  if (_top_level == on) return;
  // Read before the flag flips and written back after, so the node stays where it is: under a
  // plain parent at x = 10, local x = 2 becomes 12 when switched on and 2 again when switched off.
  Transform3D g = global_transform();
  _top_level = on;
  set_global_transform(g);
}

void Node3D::set_visible(bool v) {
  if (_visible == v) return;
  _visible = v;
  _propagate_visibility();
}

void Node3D::_propagate_visibility() {
  visibility_changed.emit();
  _visibility_below(this);
}

// Being top-level does not stop this climb: such a node ignores its parent's transform but is
// still hidden with it.
bool Node3D::is_visible_in_tree() const {
  for (const Node* n = this; n; n = n->parent()) {
    if (auto* n3 = dynamic_cast<const Node3D*>(n))
      if (!n3->_visible) return false;
  }
  return true;
}

}  // namespace vt

namespace vt {

void Node3D::_over_world_below(Node* n) {
  // One hook serves all three drawing flags and is not told which changed, so an override must
  // query them again.
  if (auto* n3 = dynamic_cast<Node3D*>(n)) n3->over_world_changed_in_tree();
  const auto& kids = n->children();
  for (size_t i = 0; i < kids.size(); ++i) _over_world_below(kids[i].get());
}

void Node3D::set_over_world(bool on) {
  if (_over_world == on) return;
  _over_world = on;
  _over_world_below(this);
}

void Node3D::set_occludes_over_world(bool on) {
  if (_occludes_over_world == on) return;
  _occludes_over_world = on;
  _over_world_below(this);
}

void Node3D::set_over_hands(bool on) {
  if (_over_hands == on) return;
  _over_hands = on;
  _over_world_below(this);
}

bool Node3D::is_over_hands_in_tree() const {
  for (const Node* n = this; n; n = n->parent()) {
    if (auto* n3 = dynamic_cast<const Node3D*>(n))
      if (n3->_over_hands) return true;
  }
  return false;
}

bool Node3D::is_occluding_over_world_in_tree() const {
  for (const Node* n = this; n; n = n->parent()) {
    if (auto* n3 = dynamic_cast<const Node3D*>(n))
      if (n3->_occludes_over_world) return true;
  }
  return false;
}

bool Node3D::is_over_world_in_tree() const {
  for (const Node* n = this; n; n = n->parent()) {
    if (auto* n3 = dynamic_cast<const Node3D*>(n))
      if (n3->_over_world) return true;
  }
  return false;
}

}  // namespace vt
