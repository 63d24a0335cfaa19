#pragma once
// PhysicsServer: the one physics world (Bullet underneath). It owns every body, steps the world at
// the scene tree's fixed rate and answers ray and shape queries. Nodes (StaticBody3D, RigidBody3D,
// CharacterBody3D, AnimatableBody3D, Area3D) are thin views on its bodies.
//
// Stepping: the world steps once per fixed physics frame in the tree's PhysicsPost phase, that is
// after every node's physics_process. Code in physics_process therefore sees the bodies where the
// previous step left them, plus any kinematic move made since (those are seen at once).
//
// Triangle meshes: rays see a face's back only when the query or the mesh asks for it; contacts
// and sweeps meet both sides (callers tell the sides apart with rays).
//
// Layers and masks are 32-bit. Two bodies collide when either one's mask has a bit of the other's
// layer. A query sees a body when the query mask has a bit of the body's layer.
//
// Create one server after the SceneTree and destroy it before the tree (declare it after). Nodes
// reach it through PhysicsServer::get(); headless runs use the same server, so physics keeps running.
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/transform3d.h"
#include "engine/physics/shape_3d.h"

class btDiscreteDynamicsWorld;
class btCollisionObject;
class btCompoundShape;
class btConvexShape;

namespace vt {

class SceneTree;
class CollisionObject3D;

using BodyId = uint32_t;  // 0 = none; ids are never reused within a process

enum class BodyKind { Static, Rigid, Kinematic, Animatable, Character, Area };

struct BodyShape {
  std::shared_ptr<Shape3D> shape;
  Transform3D local;
  bool disabled = false;
};

struct RayQuery {
  Vec3 from{0.0f}, to{0.0f};
  uint32_t mask = 0xFFFFFFFFu;
  std::span<const BodyId> exclude;
  bool bodies = true;
  bool areas = false;
  // Back faces of triangle meshes: hit them too (a mesh whose own flag says so is always hit).
  bool hit_back_faces = true;
  // A ray starting inside a convex shape hits it at the start with a zero normal.
  bool hit_from_inside = false;
};

struct RayResult {
  bool hit = false;
  Vec3 point{0.0f}, normal{0.0f};
  float fraction = 1.0f;  // of the way from `from` to `to`
  BodyId body = 0;
  int shape = -1;
  CollisionObject3D* collider = nullptr;  // the body's node, or null for a bare server body
};

struct ShapeQuery {
  const Shape3D* shape = nullptr;
  Transform3D transform;
  Vec3 motion{0.0f};  // cast_motion only
  float margin = 0.0f;
  uint32_t mask = 0xFFFFFFFFu;
  std::span<const BodyId> exclude;
  bool bodies = true;
  bool areas = false;
};

struct ShapeResult {
  BodyId body = 0;
  int shape = -1;
  bool is_static = false;  // static or animatable world geometry, not something that moves by itself
  CollisionObject3D* collider = nullptr;
};

struct RestInfo {
  Vec3 point{0.0f};   // on the other body
  Vec3 normal{0.0f};  // from the other body toward the query shape
  BodyId body = 0;
  int shape = -1;
  CollisionObject3D* collider = nullptr;
  Vec3 linear_velocity{0.0f};
};

struct MotionResult {
  bool collided = false;
  Vec3 travel{0.0f};     // how far the body can go (includes pushing it out of any overlap)
  Vec3 remainder{0.0f};  // the part of the motion left after the contact
  Vec3 point{0.0f}, normal{0.0f};
  BodyId body = 0;
  CollisionObject3D* collider = nullptr;
};

class PhysicsServer {
 public:
  explicit PhysicsServer(SceneTree* tree = nullptr);
  ~PhysicsServer();
  PhysicsServer(const PhysicsServer&) = delete;
  PhysicsServer& operator=(const PhysicsServer&) = delete;

  // The live server (the most recently created one), or null.
  static PhysicsServer* get();

  Vec3 gravity() const { return _gravity; }
  void set_gravity(const Vec3& g);

  // One world step of dt seconds (the tree calls it; tests may call it by hand without a tree).
  void step(float dt);
  // The summed time of the world steps in milliseconds; a reader (the performance log) zeroes it.
  double stepped_ms = 0.0;

  // Bodies. A body joins the world once it has an enabled shape and is enabled.
  BodyId body_create(BodyKind kind, CollisionObject3D* owner = nullptr);
  // Areas that held the body and bodies that touched it hear body_exited about its node, unless
  // told not to (a node being destroyed cannot be handed out).
  void body_free(BodyId id, bool report_exits = true);
  bool body_exists(BodyId id) const { return _bodies.count(id) != 0; }
  void body_set_shapes(BodyId id, std::vector<BodyShape> shapes);
  const std::vector<BodyShape>& body_shapes(BodyId id) const;
  void body_set_enabled(BodyId id, bool on);
  bool body_in_world(BodyId id) const;
  // Seen by every query at once. For rigid bodies it teleports them. A body moved by code carries
  // and pushes what it meets at the speed of its moves between steps, except across a jump of more
  // than TELEPORT_DISTANCE since the last step, which is a teleport. Bodies are rigid: a scale in
  // the transform is dropped (said once in the log); size the shapes instead.
  void body_set_transform(BodyId id, const Transform3D& t);
  Transform3D body_transform(BodyId id) const;
  void body_set_layer(BodyId id, uint32_t layer);
  void body_set_mask(BodyId id, uint32_t mask);
  uint32_t body_layer(BodyId id) const;
  uint32_t body_mask(BodyId id) const;
  CollisionObject3D* body_owner(BodyId id) const;

  // Rigid bodies.
  void body_set_mass(BodyId id, float mass);
  float body_mass(BodyId id) const;
  // Centre of mass in the body's own frame; nullopt-like reset with body_clear_center_of_mass.
  void body_set_center_of_mass(BodyId id, const Vec3& local);
  void body_clear_center_of_mass(BodyId id);
  Vec3 body_center_of_mass(BodyId id) const;
  void body_set_linear_velocity(BodyId id, const Vec3& v);
  Vec3 body_linear_velocity(BodyId id) const;
  void body_set_angular_velocity(BodyId id, const Vec3& w);
  Vec3 body_angular_velocity(BodyId id) const;
  void body_set_damping(BodyId id, float linear, float angular);
  void body_set_friction(BodyId id, float f);
  void body_set_bounce(BodyId id, float b);
  // A frozen rigid body stops simulating and is moved by code like a kinematic one.
  void body_set_freeze(BodyId id, bool on);
  bool body_frozen(BodyId id) const;
  void body_set_ccd(BodyId id, bool on);
  void body_apply_impulse(BodyId id, const Vec3& impulse, const Vec3& at_offset = Vec3(0.0f));
  bool body_sleeping(BodyId id) const;
  void body_set_sleeping(BodyId id, bool sleeping);
  // Contact reports: up to n touching bodies are tracked after each step (0 switches them off).
  void body_set_max_contacts(BodyId id, int n);
  const std::vector<BodyId>& body_contacts(BodyId id) const;
  // Areas: bodies overlapping the area after the last step.
  const std::vector<BodyId>& area_overlaps(BodyId id) const;

  // Queries. None of them allocates per call beyond what the caller passes.
  bool ray(const RayQuery& q, RayResult& out);
  // Bodies (or areas) the shape overlaps, up to max; each body appears once per shape.
  int intersect_shape(const ShapeQuery& q, ShapeResult* out, int max);
  // Contact pairs (point on the query shape, point on the other) into pairs[2*i], pairs[2*i+1], for
  // the shapes it touches or overlaps (within q.margin); a shape standing apart gives none.
  int collide_shape(const ShapeQuery& q, Vec3* pairs, int max_pairs);
  // Sweep along q.motion, ignoring bodies the shape overlaps at its start. safe is the largest
  // fraction that stays free, unsafe the fraction of first contact; both 1 without contact. A
  // sphere starting within a millimetre of a surface gets its true first contact too (Bullet's own
  // sweep answers 0 there); other shapes get 0.
  // Returns false only for an unusable query (no shape, a non-convex shape).
  bool cast_motion(const ShapeQuery& q, float& safe, float& unsafe);
  // The deepest contact of the shape where it stands (touching within q.margin + a small tolerance).
  // Placed where the last cast_motion of the same shape first touched, it gets that touch even when
  // the contact test misses it (a sphere exactly touching a shared mesh edge).
  bool rest_info(const ShapeQuery& q, RestInfo& out);
  // Moves a copy of the body's convex shapes from `from` by motion: pushes out of overlaps within
  // margin first, then sweeps. Nothing is moved.
  bool body_test_motion(BodyId id, const Transform3D& from, const Vec3& motion, float margin, MotionResult& out);

  // Tolerance of rest_info beyond the query margin: a shape placed by a sweep only touches.
  static constexpr float REST_TOLERANCE = 0.004f;
  // Farther than any platform carries in one step (180 m/s at 90 steps a second).
  static constexpr float TELEPORT_DISTANCE = 2.0f;

  struct Body;
  struct Internals;

 private:
  Body* _body(BodyId id) const;
  void _rebuild_compound(Body& b);
  void _sync_world_membership(Body& b);
  void _apply_kind_flags(Body& b);
  void _update_mass(Body& b);
  void _report_contacts();
  void _update_areas();
  void _write_back();
  btConvexShape* _query_convex(const Shape3D* s) const;

  std::unique_ptr<Internals> _in;
  std::unordered_map<BodyId, std::unique_ptr<Body>> _bodies;
  std::set<BodyId> _areas;     // polled each step
  std::set<BodyId> _touching;  // bodies whose contact list is not empty
  SceneTree* _tree = nullptr;
  int _hook = 0;
  std::shared_ptr<char> _alive;
  Vec3 _gravity{0.0f, -9.8f, 0.0f};
  PhysicsServer* _prev = nullptr;
  struct LastSweep {
    const Shape3D* shape = nullptr;
    Vec3 end{0.0f}, point{0.0f}, normal{0.0f};
    BodyId body = 0;
  } _last_sweep;
};

}  // namespace vt
