#include "engine/physics/physics_server.h"

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/CollisionShapes/btUniformScalingShape.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <algorithm>
#include <array>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/physics/collision_object_3d.h"

namespace vt {

namespace {

PhysicsServer* g_current = nullptr;
BodyId g_next_id = 1;

btVector3 bt(const Vec3& v) { return btVector3(v.x, v.y, v.z); }
Vec3 vt3(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }

btTransform bt(const Transform3D& t) {
  Basis b = t.basis.orthonormalized();
  btMatrix3x3 m(b.m[0][0], b.m[1][0], b.m[2][0],
                b.m[0][1], b.m[1][1], b.m[2][1],
                b.m[0][2], b.m[1][2], b.m[2][2]);
  return btTransform(m, bt(t.origin));
}

Transform3D vt_xf(const btTransform& t) {
  const btMatrix3x3& m = t.getBasis();
  Basis b(Vec3(m[0][0], m[1][0], m[2][0]), Vec3(m[0][1], m[1][1], m[2][1]), Vec3(m[0][2], m[1][2], m[2][2]));
  return Transform3D(b, vt3(t.getOrigin()));
}

const std::vector<BodyId> EMPTY_IDS;
const std::vector<BodyShape> EMPTY_SHAPES;

// Contacts closer than this count as touching for contact reports.
constexpr float TOUCH_DISTANCE = 0.002f;
// Overlap depth from which a shape counts as starting inside another (cast_motion).
constexpr float START_OVERLAP = 1e-5f;
// Bullet's sweep answers a fraction of 0 for a shape that starts within this gap of a surface it
// moves toward; cast_motion works out the first touch of surfaces that near itself.
constexpr float SWEEP_TOLERANCE = 0.001f;
// Surfaces within this gap of a sweep's start count as near.
constexpr float NEAR_GAP = 0.0015f;
// How far the sweep against the near bodies starts lifted off the nearest one (beyond the 1 mm).
constexpr float NEAR_LIFT = 0.002f;

}  // namespace

struct PhysicsServer::Body {
  BodyId id = 0;
  BodyKind kind = BodyKind::Static;
  ObjectRef<CollisionObject3D> owner;
  std::unique_ptr<btRigidBody> rigid;
  std::unique_ptr<btCollisionObject> area;
  btCollisionObject* obj = nullptr;
  std::unique_ptr<btCompoundShape> compound;
  std::vector<BodyShape> shapes;
  std::vector<int> child_shape;  // compound child index -> index in shapes
  std::vector<std::pair<Shape3D*, ConnectionId>> shape_conns;
  Transform3D xform;
  // The even scale of the node's transform: the shapes are drawn up at it (scaled stand-ins of the
  // shared shapes, made per body).
  float scale = 1.0f;
  std::vector<std::unique_ptr<btCollisionShape>> scaled;
  uint32_t layer = 1, mask = 1;
  bool enabled = true, in_world = false;
  float mass = 1.0f, friction = 1.0f, bounce = 0.0f, lin_damp = 0.0f, ang_damp = 0.0f;
  Vec3 com{0.0f};
  bool custom_com = false, frozen = false, ccd = false, back_faces = false;
  // A body of one shape in its own frame uses that shape directly rather than the compound: the
  // world's continuous collision works only on such bodies.
  bool direct = false;
  int max_contacts = 0;
  std::vector<BodyId> contacts, overlaps;

  bool dynamic() const { return kind == BodyKind::Rigid && !frozen; }
  bool moved_by_code() const {
    return kind == BodyKind::Kinematic || kind == BodyKind::Animatable || kind == BodyKind::Character ||
           (kind == BodyKind::Rigid && frozen);
  }
  Transform3D com_offset() const { return Transform3D(kind == BodyKind::Rigid ? com : Vec3(0.0f)); }
};

namespace {

PhysicsServer::Body* body_of(const btCollisionObject* o) {
  return o ? static_cast<PhysicsServer::Body*>(o->getUserPointer()) : nullptr;
}

struct Filter {
  uint32_t mask = 0xFFFFFFFFu;
  std::span<const BodyId> exclude;
  bool bodies = true, areas = false;
  BodyId self = 0;
  const btCollisionObject* skip_obj = nullptr;
  // Bodies a sweep ignores because it starts inside them.
  const std::array<const btCollisionObject*, 32>* skip_list = nullptr;
  int skip_count = 0;
  // When set, only these bodies are seen.
  const std::array<const btCollisionObject*, 32>* only_list = nullptr;
  int only_count = 0;

  bool accepts(const btCollisionObject* o) const {
    if (o == skip_obj) return false;
    const PhysicsServer::Body* b = body_of(o);
    if (!b || !(b->layer & mask) || b->id == self) return false;
    bool is_area = b->kind == BodyKind::Area;
    if (is_area ? !areas : !bodies) return false;
    for (BodyId e : exclude)
      if (e == b->id) return false;
    for (int i = 0; i < skip_count; ++i)
      if ((*skip_list)[i] == o) return false;
    if (only_list) {
      for (int i = 0; i < only_count; ++i)
        if ((*only_list)[i] == o) return true;
      return false;
    }
    return true;
  }
};

// The filter a ray or shape query asks for.
template <class Query>
Filter filter_of(const Query& q) {
  Filter f;
  f.mask = q.mask;
  f.exclude = q.exclude;
  f.bodies = q.bodies;
  f.areas = q.areas;
  return f;
}

// Which of the body's shapes a contact wrapper belongs to (-1 when unknown).
int child_index(const btCollisionObjectWrapper* w) {
  while (w && w->m_parent) {
    if (w->m_parent->getCollisionShape()->getShapeType() == COMPOUND_SHAPE_PROXYTYPE) return w->m_index;
    w = w->m_parent;
  }
  return -1;
}

int shape_of_child(const PhysicsServer::Body* b, int child) {
  if (b && b->direct && !b->child_shape.empty()) return b->child_shape[0];
  if (!b || child < 0 || child >= (int)b->child_shape.size()) return -1;
  return b->child_shape[child];
}

int first_mesh_shape(const PhysicsServer::Body* b) {
  for (size_t i = 0; i < b->child_shape.size(); ++i) {
    const auto& s = b->shapes[b->child_shape[i]];
    if (s.shape && s.shape->kind() == Shape3D::Kind::TriangleMesh) return b->child_shape[i];
  }
  return -1;
}

struct ContactInfo {
  const btCollisionObject* other;
  int child;
  btVector3 on_self, on_other, normal;  // normal from the other toward self
  float distance;
  bool other_convex;
};

// A contact test whose results go to fn(ContactInfo). Mesh faces give contacts on both sides;
// callers that care which side tell it apart with rays.
template <class Fn>
struct ContactCb : btCollisionWorld::ContactResultCallback {
  const btCollisionObject* self;
  const Filter& filter;
  Fn fn;
  ContactCb(const btCollisionObject* s, const Filter& f, float threshold, Fn f2) : self(s), filter(f), fn(f2) {
    m_closestDistanceThreshold = threshold;
  }
  bool needsCollision(btBroadphaseProxy* p) const override {
    return filter.accepts(static_cast<const btCollisionObject*>(p->m_clientObject));
  }
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                           const btCollisionObjectWrapper* w1, int, int) override {
    bool swapped = w0->getCollisionObject() != self;
    const btCollisionObjectWrapper* other = swapped ? w0 : w1;
    ContactInfo c;
    c.other = other->getCollisionObject();
    c.on_self = swapped ? cp.m_positionWorldOnB : cp.m_positionWorldOnA;
    c.on_other = swapped ? cp.m_positionWorldOnA : cp.m_positionWorldOnB;
    c.normal = swapped ? -cp.m_normalWorldOnB : cp.m_normalWorldOnB;
    c.distance = cp.getDistance();
    const btCollisionShape* os = other->getCollisionShape();
    c.other_convex = os->isConvex() && os->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE;
    c.child = child_index(other);
    fn(c);
    return 0;
  }
};

template <class Fn>
void contact_test(btCollisionWorld* world, btCollisionObject* self, const Filter& f, float threshold, Fn fn) {
  ContactCb<Fn> cb(self, f, threshold, fn);
  world->contactTest(self, cb);
}

struct SweepCb : btCollisionWorld::ConvexResultCallback {
  const Filter& filter;
  btVector3 dir;
  const btCollisionObject* hit = nullptr;
  btVector3 normal{0, 0, 0}, point{0, 0, 0};
  int child = -1;
  SweepCb(const Filter& f, const btVector3& d) : filter(f), dir(d) {}
  bool needsCollision(btBroadphaseProxy* p) const override {
    return filter.accepts(static_cast<const btCollisionObject*>(p->m_clientObject));
  }
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool world_normal) override {
    btVector3 n = world_normal ? r.m_hitNormalLocal : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    // A surface the motion runs along or away from does not stop it.
    if (n.dot(dir) > -1e-4f) return m_closestHitFraction;
    if (r.m_hitFraction >= m_closestHitFraction) return m_closestHitFraction;
    m_closestHitFraction = r.m_hitFraction;
    hit = r.m_hitCollisionObject;
    normal = n;
    point = r.m_hitPointLocal;
    child = (r.m_localShapeInfo && r.m_localShapeInfo->m_shapePart < 0) ? r.m_localShapeInfo->m_triangleIndex : -1;
    return r.m_hitFraction;
  }
};

struct RayCb : btCollisionWorld::RayResultCallback {
  const Filter& filter;
  const RayQuery& q;
  btVector3 dir;
  std::array<const btCollisionObject*, 8> inside{};  // convex bodies around the start
  int inside_count = 0;
  btVector3 normal{0, 0, 0};
  int child = -1;
  bool tri = false;
  RayCb(const Filter& f, const RayQuery& rq, const btVector3& d) : filter(f), q(rq), dir(d) {
    // The GJK cast meets convex faces exactly; Bullet's default cast stops millimetres short of
    // the face of a large box, which a hand resting on it would take for a touch.
    m_flags = btTriangleRaycastCallback::kF_KeepUnflippedNormal | btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
  }
  bool needsCollision(btBroadphaseProxy* p) const override {
    return filter.accepts(static_cast<const btCollisionObject*>(p->m_clientObject));
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool world_normal) override {
    const PhysicsServer::Body* b = body_of(r.m_collisionObject);
    btVector3 n = world_normal ? r.m_hitNormalLocal : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    bool is_tri = r.m_localShapeInfo && r.m_localShapeInfo->m_shapePart >= 0;
    if (is_tri) {
      if (n.dot(dir) > 0) {
        if (!q.hit_back_faces && !b->back_faces) return m_closestHitFraction;
        n = -n;
      }
    } else {
      // Convex shapes around the start were handled before the ray ran.
      for (int i = 0; i < inside_count; ++i)
        if (inside[i] == r.m_collisionObject) return m_closestHitFraction;
    }
    if (r.m_hitFraction >= m_closestHitFraction) return m_closestHitFraction;
    m_closestHitFraction = r.m_hitFraction;
    m_collisionObject = r.m_collisionObject;
    normal = n;
    tri = is_tri;
    child = (!is_tri && r.m_localShapeInfo) ? r.m_localShapeInfo->m_triangleIndex : -1;
    return r.m_hitFraction;
  }
};

// Either body's mask sees the other's layer; areas never make contacts (they are polled).
struct OverlapFilter : btOverlapFilterCallback {
  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
    const PhysicsServer::Body* ba = body_of(static_cast<const btCollisionObject*>(a->m_clientObject));
    const PhysicsServer::Body* bb = body_of(static_cast<const btCollisionObject*>(b->m_clientObject));
    if (!ba || !bb || ba->kind == BodyKind::Area || bb->kind == BodyKind::Area) return false;
    // Two bodies that only code moves (or nothing) neither push each other nor report a touch:
    // the static world's many neighbours would be tested against each other every step.
    if (ba->kind != BodyKind::Rigid && bb->kind != BodyKind::Rigid) return false;
    return (ba->layer & bb->mask) || (bb->layer & ba->mask);
  }
};

}  // namespace

struct PhysicsServer::Internals {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  OverlapFilter filter;
  btCollisionObject query;           // carries the query shape; never added to the world
  btSphereShape point{1e-4f};        // probes whether a point lies inside convex shapes
};

PhysicsServer::PhysicsServer(SceneTree* tree) : _in(std::make_unique<Internals>()), _tree(tree) {
  _in->world.getPairCache()->setOverlapFilterCallback(&_in->filter);
  // Only what is awake has its box refreshed each step: what is at rest (the static world, the
  // sleeping bodies) keeps its box until it is moved, and every move goes through updateSingleAabb.
  _in->world.setForceUpdateAllAabbs(false);
  _in->world.setGravity(bt(_gravity));
  _alive = std::make_shared<char>(0);
  if (_tree) {
    std::weak_ptr<char> alive = _alive;
    _hook = _tree->add_phase_hook(FramePhase::PhysicsPost, [this, alive](double dt) {
      if (!alive.expired()) step((float)dt);
    });
  }
  _prev = g_current;
  g_current = this;
}

PhysicsServer::~PhysicsServer() {
  if (_tree && _hook && SceneTree::get() == _tree) _tree->remove_phase_hook(_hook);
  _alive.reset();
  std::vector<BodyId> ids;
  for (auto& [id, b] : _bodies) ids.push_back(id);
  for (BodyId id : ids) body_free(id, false);
  if (g_current == this) g_current = _prev;
}

PhysicsServer* PhysicsServer::get() { return g_current; }

void PhysicsServer::set_gravity(const Vec3& g) {
  _gravity = g;
  _in->world.setGravity(bt(g));
  for (auto& [id, b] : _bodies)
    if (b->rigid && b->in_world) b->rigid->setGravity(bt(g));
}

PhysicsServer::Body* PhysicsServer::_body(BodyId id) const {
  auto it = _bodies.find(id);
  return it == _bodies.end() ? nullptr : it->second.get();
}

BodyId PhysicsServer::body_create(BodyKind kind, CollisionObject3D* owner) {
  auto b = std::make_unique<Body>();
  b->id = g_next_id++;
  b->kind = kind;
  b->owner.reset(owner);
  b->compound = std::make_unique<btCompoundShape>(true, 2);
  if (kind == BodyKind::Area) {
    b->area = std::make_unique<btCollisionObject>();
    b->area->setCollisionShape(b->compound.get());
    b->obj = b->area.get();
  } else {
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, b->compound.get());
    b->rigid = std::make_unique<btRigidBody>(info);
    b->obj = b->rigid.get();
    if (kind == BodyKind::Rigid) b->mass = 1.0f;
  }
  b->obj->setUserPointer(b.get());
  BodyId id = b->id;
  Body& ref = *b;
  _bodies.emplace(id, std::move(b));
  if (kind == BodyKind::Area) _areas.insert(id);
  _apply_kind_flags(ref);
  _update_mass(ref);
  return id;
}

void PhysicsServer::body_free(BodyId id, bool report_exits) {
  Body* b = _body(id);
  if (!b) return;
  if (b->in_world) {
    if (b->rigid) _in->world.removeRigidBody(b->rigid.get());
    else _in->world.removeCollisionObject(b->obj);
    b->in_world = false;
  }
  for (auto& [shape, conn] : b->shape_conns) shape->changed.disconnect(conn);
  ObjectRef<CollisionObject3D> gone = b->owner;
  _bodies.erase(id);
  _areas.erase(id);
  _touching.erase(id);
  // Forget it in other bodies' contact and overlap lists; those that held it hear it leave.
  std::vector<ObjectRef<CollisionObject3D>> told;
  for (auto& [oid, o] : _bodies) {
    bool held = std::erase(o->contacts, id) + std::erase(o->overlaps, id) > 0;
    if (held && o->owner) told.push_back(o->owner);
  }
  if (!report_exits) return;
  for (auto& ref : told) {
    CollisionObject3D* o = ref.get();
    CollisionObject3D* g = gone.get();
    if (o && g) o->body_exited.emit(g);
  }
}

void PhysicsServer::_apply_kind_flags(Body& b) {
  int flags = b.obj->getCollisionFlags() &
              ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT |
                btCollisionObject::CF_NO_CONTACT_RESPONSE);
  switch (b.kind) {
    case BodyKind::Static: flags |= btCollisionObject::CF_STATIC_OBJECT; break;
    case BodyKind::Area: flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE | btCollisionObject::CF_STATIC_OBJECT; break;
    case BodyKind::Rigid:
      if (b.frozen) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
      break;
    default: flags |= btCollisionObject::CF_KINEMATIC_OBJECT; break;
  }
  b.obj->setCollisionFlags(flags);
  if (b.moved_by_code()) b.obj->setActivationState(DISABLE_DEACTIVATION);
  else if (b.kind == BodyKind::Rigid) b.obj->forceActivationState(ACTIVE_TAG);
}

void PhysicsServer::_update_mass(Body& b) {
  if (!b.rigid) return;
  if (b.dynamic() && b.compound->getNumChildShapes() > 0) {
    btVector3 inertia(0, 0, 0);
    b.obj->getCollisionShape()->calculateLocalInertia(b.mass, inertia);
    b.rigid->setMassProps(b.mass, inertia);
  } else {
    b.rigid->setMassProps(0.0f, btVector3(0, 0, 0));
  }
  b.rigid->updateInertiaTensor();
  b.rigid->setFriction(b.friction);
  b.rigid->setRestitution(b.bounce);
  b.rigid->setDamping(b.lin_damp, b.ang_damp);
}

void PhysicsServer::_rebuild_compound(Body& b) {
  bool was = b.in_world;
  if (was) {
    if (b.rigid) _in->world.removeRigidBody(b.rigid.get());
    else _in->world.removeCollisionObject(b.obj);
    b.in_world = false;
  }
  while (b.compound->getNumChildShapes() > 0) b.compound->removeChildShapeByIndex(b.compound->getNumChildShapes() - 1);
  b.child_shape.clear();
  b.scaled.clear();
  b.back_faces = false;
  Transform3D to_com = b.com_offset().affine_inverse();
  for (size_t i = 0; i < b.shapes.size(); ++i) {
    const BodyShape& s = b.shapes[i];
    if (s.disabled || !s.shape || !s.shape->handle()) continue;
    btCollisionShape* h = s.shape->handle();
    Transform3D local = to_com * s.local;
    if (b.scale != 1.0f) {
      // Under an evenly scaled node a shape stands farther out and larger by that scale.
      local.origin *= b.scale;
      if (s.shape->is_convex())
        b.scaled.push_back(std::make_unique<btUniformScalingShape>(static_cast<btConvexShape*>(h), b.scale));
      else
        b.scaled.push_back(std::make_unique<btScaledBvhTriangleMeshShape>(static_cast<btBvhTriangleMeshShape*>(h),
                                                                          btVector3(b.scale, b.scale, b.scale)));
      h = b.scaled.back().get();
    }
    b.compound->addChildShape(bt(local), h);
    b.child_shape.push_back((int)i);
    if (s.shape->kind() == Shape3D::Kind::TriangleMesh && s.shape->back_faces_collide()) b.back_faces = true;
  }
  b.compound->recalculateLocalAabb();
  b.direct = b.compound->getNumChildShapes() == 1 &&
             b.compound->getChildTransform(0) == btTransform::getIdentity();
  b.obj->setCollisionShape(b.direct ? b.compound->getChildShape(0) : b.compound.get());
  b.obj->setWorldTransform(bt(b.xform * b.com_offset()));
  if (b.rigid) b.rigid->setInterpolationWorldTransform(b.obj->getWorldTransform());
  _update_mass(b);
  if (b.ccd && b.rigid) {
    btVector3 c;
    btScalar r = 0.5f;
    if (b.compound->getNumChildShapes() > 0) b.obj->getCollisionShape()->getBoundingSphere(c, r);
    b.rigid->setCcdMotionThreshold(r * 0.5f);
    b.rigid->setCcdSweptSphereRadius(r * 0.4f);
  }
  _sync_world_membership(b);
}

void PhysicsServer::_sync_world_membership(Body& b) {
  bool want = b.enabled && b.compound->getNumChildShapes() > 0;
  if (want == b.in_world) {
    if (b.in_world) _in->world.updateSingleAabb(b.obj);
    return;
  }
  if (want) {
    if (b.rigid) {
      _in->world.addRigidBody(b.rigid.get(), (int)b.layer, (int)b.mask);
      b.rigid->setGravity(bt(_gravity));
    } else {
      _in->world.addCollisionObject(b.obj, (int)b.layer, (int)b.mask);
    }
    _apply_kind_flags(b);
  } else {
    if (b.rigid) _in->world.removeRigidBody(b.rigid.get());
    else _in->world.removeCollisionObject(b.obj);
    b.contacts.clear();
    b.overlaps.clear();
  }
  b.in_world = want;
}

void PhysicsServer::body_set_shapes(BodyId id, std::vector<BodyShape> shapes) {
  Body* b = _body(id);
  if (!b) return;
  // A body's shapes each tell it again as they enter the tree after it: the same set costs nothing,
  // where a rebuild takes the body out of the world and back (both walk the world's pair cache).
  const auto same = [](const BodyShape& x, const BodyShape& y) {
    return x.shape == y.shape && x.local == y.local && x.disabled == y.disabled;
  };
  if (std::equal(shapes.begin(), shapes.end(), b->shapes.begin(), b->shapes.end(), same)) return;
  for (auto& [shape, conn] : b->shape_conns) shape->changed.disconnect(conn);
  b->shape_conns.clear();
  b->shapes = std::move(shapes);
  for (const BodyShape& s : b->shapes) {
    if (!s.shape) continue;
    bool seen = false;
    for (auto& [sh, c] : b->shape_conns) seen |= sh == s.shape.get();
    if (seen) continue;
    std::weak_ptr<char> alive = _alive;
    ConnectionId c = s.shape->changed.connect([this, alive, id]() {
      if (alive.expired()) return;
      if (Body* bb = _body(id)) _rebuild_compound(*bb);
    });
    b->shape_conns.emplace_back(s.shape.get(), c);
  }
  _rebuild_compound(*b);
}

const std::vector<BodyShape>& PhysicsServer::body_shapes(BodyId id) const {
  Body* b = _body(id);
  return b ? b->shapes : EMPTY_SHAPES;
}

void PhysicsServer::body_set_enabled(BodyId id, bool on) {
  Body* b = _body(id);
  if (!b || b->enabled == on) return;
  b->enabled = on;
  _sync_world_membership(*b);
}

bool PhysicsServer::body_in_world(BodyId id) const {
  Body* b = _body(id);
  return b && b->in_world;
}

void PhysicsServer::body_set_transform(BodyId id, const Transform3D& t) {
  Body* b = _body(id);
  if (!b) return;
  if (!t.is_finite()) {
    log_warn(strf("Physics: body %u given a transform that is not finite; ignored", id));
    return;
  }
  // An even scale (a card popping open, a rig of another size) reaches the shapes; an uneven one
  // cannot, and is named once.
  const Vec3 sc = t.basis.get_scale();
  const float lo = std::min({sc.x, sc.y, sc.z}), hi = std::max({sc.x, sc.y, sc.z});
  float even = (sc.x + sc.y + sc.z) / 3.0f;
  static bool scale_said = false;
  if (hi - lo > 1e-3f * std::max(hi, 1e-6f)) {
    if (!scale_said) {
      scale_said = true;
      // Named by its node, so the one who scaled it can be found from the line alone.
      const std::string who = b->owner ? b->owner->path() : std::string("(no node)");
      log_warn(strf("Physics: body %u (%s) is scaled unevenly (%.3g, %.3g, %.3g); bodies take only an even scale, "
                    "so size the shapes instead",
                    id, who.c_str(), sc.x, sc.y, sc.z));
    }
    even = 1.0f;
  }
  if (std::abs(even - 1.0f) < 1e-4f || !(even > 1e-6f)) even = 1.0f;
  const bool rescaled = std::abs(even - b->scale) > 1e-5f * even;
  if (rescaled) b->scale = even;
  b->xform = t.orthonormalized();
  if (rescaled) _rebuild_compound(*b);
  btTransform w = bt(b->xform * b->com_offset());
  b->obj->setWorldTransform(w);
  // Kinematic bodies keep their previous interpolation transform: the next step derives their
  // velocity from the move, so what they push or carry follows them. A jump farther than anything
  // is carried in one step is a teleport: it must not fling what the body lands beside.
  if (b->rigid && b->moved_by_code() &&
      (w.getOrigin() - b->rigid->getInterpolationWorldTransform().getOrigin()).length() > TELEPORT_DISTANCE) {
    b->rigid->setInterpolationWorldTransform(w);
    b->rigid->setLinearVelocity(btVector3(0, 0, 0));
    b->rigid->setAngularVelocity(btVector3(0, 0, 0));
  }
  if (b->rigid && !b->moved_by_code()) {
    b->rigid->setInterpolationWorldTransform(w);
    if (b->dynamic()) b->rigid->activate(true);
  }
  if (b->in_world) _in->world.updateSingleAabb(b->obj);
}

Transform3D PhysicsServer::body_transform(BodyId id) const {
  Body* b = _body(id);
  return b ? b->xform : Transform3D();
}

void PhysicsServer::body_set_layer(BodyId id, uint32_t layer) {
  Body* b = _body(id);
  if (!b || b->layer == layer) return;
  b->layer = layer;
  if (b->in_world) {
    b->obj->getBroadphaseHandle()->m_collisionFilterGroup = (int)layer;
    // Pairs made under the old layers are dropped; the broadphase finds the new ones.
    _in->world.getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(b->obj->getBroadphaseHandle(), &_in->dispatcher);
    _in->world.updateSingleAabb(b->obj);
  }
}

void PhysicsServer::body_set_mask(BodyId id, uint32_t mask) {
  Body* b = _body(id);
  if (!b || b->mask == mask) return;
  b->mask = mask;
  if (b->in_world) {
    b->obj->getBroadphaseHandle()->m_collisionFilterMask = (int)mask;
    _in->world.getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(b->obj->getBroadphaseHandle(), &_in->dispatcher);
    _in->world.updateSingleAabb(b->obj);
  }
}

uint32_t PhysicsServer::body_layer(BodyId id) const {
  Body* b = _body(id);
  return b ? b->layer : 0;
}
uint32_t PhysicsServer::body_mask(BodyId id) const {
  Body* b = _body(id);
  return b ? b->mask : 0;
}
CollisionObject3D* PhysicsServer::body_owner(BodyId id) const {
  Body* b = _body(id);
  return b ? b->owner.get() : nullptr;
}

void PhysicsServer::body_set_mass(BodyId id, float mass) {
  Body* b = _body(id);
  if (!b) return;
  if (!std::isfinite(mass) || mass <= 0.0f) {
    log_warn(strf("Physics: mass %g is not positive; keeping %g", mass, b->mass));
    return;
  }
  b->mass = mass;
  _update_mass(*b);
}
float PhysicsServer::body_mass(BodyId id) const {
  Body* b = _body(id);
  return b ? b->mass : 0.0f;
}

void PhysicsServer::body_set_center_of_mass(BodyId id, const Vec3& local) {
  Body* b = _body(id);
  if (!b || !is_finite(local)) return;
  b->com = local;
  b->custom_com = true;
  _rebuild_compound(*b);
}
void PhysicsServer::body_clear_center_of_mass(BodyId id) {
  Body* b = _body(id);
  if (!b) return;
  b->com = Vec3(0.0f);
  b->custom_com = false;
  _rebuild_compound(*b);
}
Vec3 PhysicsServer::body_center_of_mass(BodyId id) const {
  Body* b = _body(id);
  return b ? b->com : Vec3(0.0f);
}

void PhysicsServer::body_set_linear_velocity(BodyId id, const Vec3& v) {
  Body* b = _body(id);
  if (!b || !b->rigid || !is_finite(v)) return;
  b->rigid->setLinearVelocity(bt(v));
  if (b->dynamic() && glm::dot(v, v) > 0) b->rigid->activate(true);
}
Vec3 PhysicsServer::body_linear_velocity(BodyId id) const {
  Body* b = _body(id);
  return b && b->rigid ? vt3(b->rigid->getLinearVelocity()) : Vec3(0.0f);
}
void PhysicsServer::body_set_angular_velocity(BodyId id, const Vec3& w) {
  Body* b = _body(id);
  if (!b || !b->rigid || !is_finite(w)) return;
  b->rigid->setAngularVelocity(bt(w));
  if (b->dynamic() && glm::dot(w, w) > 0) b->rigid->activate(true);
}
Vec3 PhysicsServer::body_angular_velocity(BodyId id) const {
  Body* b = _body(id);
  return b && b->rigid ? vt3(b->rigid->getAngularVelocity()) : Vec3(0.0f);
}
void PhysicsServer::body_set_damping(BodyId id, float linear, float angular) {
  Body* b = _body(id);
  if (!b) return;
  b->lin_damp = clampf(linear, 0.0f, 1.0f);
  b->ang_damp = clampf(angular, 0.0f, 1.0f);
  _update_mass(*b);
}
void PhysicsServer::body_set_friction(BodyId id, float f) {
  Body* b = _body(id);
  if (!b || !std::isfinite(f)) return;
  b->friction = std::max(0.0f, f);
  _update_mass(*b);
}
void PhysicsServer::body_set_bounce(BodyId id, float v) {
  Body* b = _body(id);
  if (!b || !std::isfinite(v)) return;
  b->bounce = clampf(v, 0.0f, 1.0f);
  _update_mass(*b);
}

void PhysicsServer::body_set_freeze(BodyId id, bool on) {
  Body* b = _body(id);
  if (!b || b->kind != BodyKind::Rigid || b->frozen == on) return;
  b->frozen = on;
  if (on) {
    b->rigid->setLinearVelocity(btVector3(0, 0, 0));
    b->rigid->setAngularVelocity(btVector3(0, 0, 0));
  }
  _rebuild_compound(*b);  // re-enters the world under the new kind
  _apply_kind_flags(*b);
}
bool PhysicsServer::body_frozen(BodyId id) const {
  Body* b = _body(id);
  return b && b->frozen;
}

void PhysicsServer::body_set_ccd(BodyId id, bool on) {
  Body* b = _body(id);
  if (!b || !b->rigid) return;
  b->ccd = on;
  if (!on) {
    b->rigid->setCcdMotionThreshold(0);
    b->rigid->setCcdSweptSphereRadius(0);
  } else {
    _rebuild_compound(*b);
  }
}

void PhysicsServer::body_apply_impulse(BodyId id, const Vec3& impulse, const Vec3& at) {
  Body* b = _body(id);
  if (!b || !b->dynamic() || !is_finite(impulse) || !is_finite(at)) return;
  b->rigid->activate(true);
  b->rigid->applyImpulse(bt(impulse), bt(at - b->com));
}

bool PhysicsServer::body_sleeping(BodyId id) const {
  Body* b = _body(id);
  return b && b->dynamic() && b->in_world && !b->obj->isActive();
}
void PhysicsServer::body_set_sleeping(BodyId id, bool sleeping) {
  Body* b = _body(id);
  if (!b || !b->dynamic()) return;
  if (sleeping) {
    b->rigid->setLinearVelocity(btVector3(0, 0, 0));
    b->rigid->setAngularVelocity(btVector3(0, 0, 0));
    b->obj->setActivationState(ISLAND_SLEEPING);
  } else {
    b->rigid->activate(true);
  }
}

void PhysicsServer::body_set_max_contacts(BodyId id, int n) {
  Body* b = _body(id);
  if (!b) return;
  b->max_contacts = std::max(0, n);
  if ((int)b->contacts.size() > b->max_contacts) b->contacts.resize(b->max_contacts);
}
const std::vector<BodyId>& PhysicsServer::body_contacts(BodyId id) const {
  Body* b = _body(id);
  return b ? b->contacts : EMPTY_IDS;
}
const std::vector<BodyId>& PhysicsServer::area_overlaps(BodyId id) const {
  Body* b = _body(id);
  return b ? b->overlaps : EMPTY_IDS;
}

// ---- stepping ----

void PhysicsServer::step(float dt) {
  if (!(dt > 0.0f) || !std::isfinite(dt)) return;
  const uint64_t t0 = Time::ticks_usec();
  _in->world.stepSimulation(dt, 0);
  _write_back();
  _report_contacts();
  _update_areas();
  stepped_ms += double(Time::ticks_usec() - t0) / 1000.0;
}

void PhysicsServer::_write_back() {
  // Collect first: a node that hears about its move may free bodies.
  std::vector<std::pair<ObjectRef<CollisionObject3D>, Transform3D>> moved;
  // The world's own list of moving bodies: the static ones, the most of them, are never walked.
  const btAlignedObjectArray<btRigidBody*>& awake = _in->world.getNonStaticRigidBodies();
  for (int i = 0; i < awake.size(); ++i) {
    Body* b = body_of(awake[i]);
    if (!b || !b->dynamic() || !b->in_world || !b->obj->isActive()) continue;
    b->xform = vt_xf(b->obj->getWorldTransform()) * b->com_offset().affine_inverse();
    // The node keeps the scale its body was given.
    if (b->owner)
      moved.emplace_back(b->owner, b->scale == 1.0f ? b->xform
                                                    : Transform3D(b->xform.basis * Basis::from_scale(Vec3(b->scale)),
                                                                  b->xform.origin));
  }
  for (auto& [ref, t] : moved)
    if (CollisionObject3D* o = ref.get()) o->_physics_moved(t);
}

void PhysicsServer::_report_contacts() {
  struct Event {
    BodyId body, other;
    bool entered;
  };
  std::vector<Event> events;
  std::unordered_map<Body*, std::vector<BodyId>> now;
  int n = _in->dispatcher.getNumManifolds();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = _in->dispatcher.getManifoldByIndexInternal(i);
    bool touching = false;
    for (int k = 0; k < m->getNumContacts() && !touching; ++k) touching = m->getContactPoint(k).getDistance() < TOUCH_DISTANCE;
    if (!touching) continue;
    Body* a = body_of(m->getBody0());
    Body* c = body_of(m->getBody1());
    if (!a || !c) continue;
    auto add = [&](Body* self, Body* other) {
      if (self->max_contacts <= 0) return;
      auto& list = now[self];
      if ((int)list.size() < self->max_contacts && std::find(list.begin(), list.end(), other->id) == list.end())
        list.push_back(other->id);
    };
    add(a, c);
    add(c, a);
  }
  // Only the bodies touching now or before can gain or lose a contact, in the order of their ids.
  std::set<BodyId> seen = std::move(_touching);
  _touching.clear();
  for (auto& [b, list] : now) seen.insert(b->id);
  for (BodyId id : seen) {
    Body* b = _body(id);
    if (!b) continue;
    auto it = now.find(b);
    std::vector<BodyId> cur = it == now.end() ? std::vector<BodyId>() : std::move(it->second);
    for (BodyId o : cur)
      if (std::find(b->contacts.begin(), b->contacts.end(), o) == b->contacts.end()) events.push_back({id, o, true});
    for (BodyId o : b->contacts)
      if (std::find(cur.begin(), cur.end(), o) == cur.end()) events.push_back({id, o, false});
    b->contacts = std::move(cur);
    if (!b->contacts.empty()) _touching.insert(id);
  }
  for (const Event& e : events) {
    Body* b = _body(e.body);
    if (b && b->owner) b->owner->_contact_event(e.other, e.entered);
  }
}

void PhysicsServer::_update_areas() {
  struct Event {
    BodyId area, other;
    bool entered;
  };
  std::vector<Event> events;
  for (BodyId id : _areas) {
    Body* b = _body(id);
    if (!b) continue;
    std::vector<BodyId> cur;
    if (b->in_world) {
      Filter f;
      f.mask = b->mask;
      f.self = id;
      contact_test(&_in->world, b->obj, f, 0.0f, [&](const ContactInfo& c) {
        BodyId o = body_of(c.other)->id;
        if (c.distance < 0 && std::find(cur.begin(), cur.end(), o) == cur.end()) cur.push_back(o);
      });
    }
    for (BodyId o : cur)
      if (std::find(b->overlaps.begin(), b->overlaps.end(), o) == b->overlaps.end()) events.push_back({id, o, true});
    for (BodyId o : b->overlaps)
      if (std::find(cur.begin(), cur.end(), o) == cur.end()) events.push_back({id, o, false});
    b->overlaps = std::move(cur);
  }
  for (const Event& e : events) {
    Body* b = _body(e.area);
    if (b && b->owner) b->owner->_contact_event(e.other, e.entered);
  }
}

// ---- queries ----

btConvexShape* PhysicsServer::_query_convex(const Shape3D* s) const {
  if (!s || !s->handle()) {
    log_warn("Physics: shape query without a usable shape");
    return nullptr;
  }
  if (!s->is_convex()) {
    log_warn("Physics: shape queries take convex shapes only");
    return nullptr;
  }
  return static_cast<btConvexShape*>(s->handle());
}

bool PhysicsServer::ray(const RayQuery& q, RayResult& out) {
  out = RayResult();
  if (!is_finite(q.from) || !is_finite(q.to)) {
    log_warn("Physics: ray with a point that is not finite");
    return false;
  }
  Filter f = filter_of(q);
  btVector3 from = bt(q.from), to = bt(q.to);
  RayCb cb(f, q, (to - from));
  // Convex shapes around the start: a hit at the start, or left out of the ray.
  _in->query.setCollisionShape(&_in->point);
  _in->query.setWorldTransform(btTransform(btMatrix3x3::getIdentity(), from));
  const btCollisionObject* first_inside = nullptr;
  int first_child = -1;
  contact_test(&_in->world, &_in->query, f, 0.0f, [&](const ContactInfo& c) {
    if (!c.other_convex || c.distance >= 0) return;
    for (int i = 0; i < cb.inside_count; ++i)
      if (cb.inside[i] == c.other) return;
    if (cb.inside_count < (int)cb.inside.size()) cb.inside[cb.inside_count++] = c.other;
    if (!first_inside) {
      first_inside = c.other;
      first_child = c.child;
    }
  });
  if (q.hit_from_inside && first_inside) {
    Body* b = body_of(first_inside);
    out.hit = true;
    out.point = q.from;
    out.normal = Vec3(0.0f);
    out.fraction = 0.0f;
    out.body = b->id;
    out.shape = shape_of_child(b, first_child);
    out.collider = b->owner.get();
    return true;
  }
  if ((to - from).length2() <= 0) return false;
  _in->world.rayTest(from, to, cb);
  if (!cb.hasHit()) return false;
  Body* b = body_of(cb.m_collisionObject);
  out.hit = true;
  out.fraction = cb.m_closestHitFraction;
  out.point = q.from + (q.to - q.from) * out.fraction;
  out.normal = safe_normalize(vt3(cb.normal), Vec3(0.0f));
  out.body = b->id;
  out.shape = cb.tri ? first_mesh_shape(b) : shape_of_child(b, cb.child);
  out.collider = b->owner.get();
  return true;
}

int PhysicsServer::intersect_shape(const ShapeQuery& q, ShapeResult* out, int max) {
  btConvexShape* s = _query_convex(q.shape);
  if (!s || max <= 0 || !q.transform.is_finite()) return 0;
  Filter f = filter_of(q);
  _in->query.setCollisionShape(s);
  _in->query.setWorldTransform(bt(q.transform));
  int n = 0;
  const float reach = std::max(0.0f, q.margin);
  contact_test(&_in->world, &_in->query, f, reach, [&](const ContactInfo& c) {
    // The contact test also reports near misses inside the collision margins; only real overlaps
    // (within the asked margin) count.
    if (n >= max || c.distance > reach) return;
    Body* b = body_of(c.other);
    int shape = shape_of_child(b, c.child);
    for (int i = 0; i < n; ++i)
      if (out[i].body == b->id && out[i].shape == shape) return;
    out[n].body = b->id;
    out[n].shape = shape;
    out[n].is_static = b->kind == BodyKind::Static || b->kind == BodyKind::Animatable;
    out[n].collider = b->owner.get();
    ++n;
  });
  return n;
}

int PhysicsServer::collide_shape(const ShapeQuery& q, Vec3* pairs, int max_pairs) {
  btConvexShape* s = _query_convex(q.shape);
  if (!s || max_pairs <= 0 || !q.transform.is_finite()) return 0;
  Filter f = filter_of(q);
  _in->query.setCollisionShape(s);
  _in->query.setWorldTransform(bt(q.transform));
  int n = 0;
  const float reach = std::max(0.0f, q.margin);
  contact_test(&_in->world, &_in->query, f, reach, [&](const ContactInfo& c) {
    // Near misses inside the collision margins come too; a shape standing apart has no contact.
    if (n >= max_pairs || c.distance > reach) return;
    pairs[2 * n] = vt3(c.on_self);
    pairs[2 * n + 1] = vt3(c.on_other);
    ++n;
  });
  return n;
}

bool PhysicsServer::cast_motion(const ShapeQuery& q, float& safe, float& unsafe) {
  safe = unsafe = 1.0f;
  btConvexShape* s = _query_convex(q.shape);
  if (!s || !q.transform.is_finite() || !is_finite(q.motion)) return false;
  float len = glm::length(q.motion);
  if (len <= 0.0f) return true;
  Filter f = filter_of(q);
  const btTransform from = bt(q.transform);
  const btVector3 motion = bt(q.motion);
  btTransform to = from;
  to.setOrigin(from.getOrigin() + motion);
  using Objects = std::array<const btCollisionObject*, 32>;
  auto add = [](Objects& list, int& n, const btCollisionObject* o) {
    for (int i = 0; i < n; ++i)
      if (list[i] == o) return;
    if (n < (int)list.size()) list[n++] = o;
  };
  // Bodies the shape already overlaps are left out of the sweep. Surfaces within NEAR_GAP are
  // remembered; a sphere finds them as overlaps of a sphere NEAR_GAP larger, since the contact test
  // reports no near misses against boxes.
  Objects skip{};
  int skip_n = 0;
  struct Near {
    const btCollisionObject* obj;
    btVector3 point, normal;
    float gap;
  };
  std::array<Near, 16> near;
  int near_n = 0;
  const bool sphere = s->getShapeType() == SPHERE_SHAPE_PROXYTYPE;
  btSphereShape grown(sphere ? static_cast<btSphereShape*>(s)->getRadius() + NEAR_GAP : 1.0f);
  const float grow = sphere ? NEAR_GAP : 0.0f;
  _in->query.setCollisionShape(sphere ? static_cast<btConvexShape*>(&grown) : s);
  _in->query.setWorldTransform(from);
  contact_test(&_in->world, &_in->query, f, 0.0f, [&](const ContactInfo& c) {
    const float gap = c.distance + grow;
    if (gap < -START_OVERLAP) add(skip, skip_n, c.other);
    else if (c.distance < 0.0f && near_n < (int)near.size()) near[near_n++] = {c.other, c.on_other, c.normal, gap};
  });
  _in->query.setCollisionShape(s);
  f.skip_list = &skip;
  f.skip_count = skip_n;
  Objects near_bodies{};
  int nb = 0, nearest = -1;
  bool gives_up = false;  // whether Bullet's sweep would answer 0: it moves toward a surface within 1 mm
  for (int k = 0; k < near_n; ++k) {
    Near& c = near[k];
    bool skipped = false;
    for (int i = 0; i < skip_n; ++i) skipped = skipped || skip[i] == c.obj;
    if (skipped) {
      c.obj = nullptr;
      continue;
    }
    c.gap = std::max(0.0f, c.gap);
    add(near_bodies, nb, c.obj);
    if (nearest < 0 || c.gap < near[nearest].gap) nearest = k;
    gives_up = gives_up || (c.gap <= SWEEP_TOLERANCE && -c.normal.dot(motion) > 1e-4f * len);
  }

  float hit_f = 1.0f;
  const btCollisionObject* hit = nullptr;
  btVector3 hit_point(0, 0, 0), hit_normal(0, 0, 0);
  auto take = [&](const SweepCb& cb, const btVector3& shift) {
    if (!cb.hit || cb.m_closestHitFraction >= hit_f) return;
    hit_f = cb.m_closestHitFraction;
    hit = cb.hit;
    hit_point = cb.point - shift;
    hit_normal = cb.normal;
  };
  if (!gives_up) {
    SweepCb cb(f, motion / len);
    _in->world.convexSweepTest(s, from, to, cb, 0.0f);
    take(cb, btVector3(0, 0, 0));
  }
  if (gives_up || (hit && hit_f <= 0.0f && nb > 0)) {
    // Bullet's sweep gives up at the start. Near surfaces are met where the shape reaches their
    // planes; everything else is swept without the near bodies, and the near bodies' other faces
    // (a wall of the same terrain) by a sweep lifted off the nearest surface.
    hit_f = 1.0f;
    hit = nullptr;
    for (int k = 0; k < near_n; ++k) {
      const Near& c = near[k];
      float approach = -c.normal.dot(motion);
      if (!c.obj || approach <= 1e-4f * len) continue;  // along or away from that surface
      float t = c.gap / approach;
      if (t >= hit_f) continue;
      hit_f = t;
      hit = c.obj;
      hit_normal = c.normal;
      hit_point = c.point + (motion - c.normal * c.normal.dot(motion)) * t;
    }
    // Every other surface lies beyond NEAR_GAP, so a touch within that much travel comes first.
    const bool settled = hit && hit_f * len < NEAR_GAP && near_n < (int)near.size();
    if (!settled) {
      Objects both = skip;
      int both_n = skip_n;
      for (int i = 0; i < nb; ++i) add(both, both_n, near_bodies[i]);
      Filter others = f;
      others.skip_list = &both;
      others.skip_count = both_n;
      SweepCb far(others, motion / len);
      _in->world.convexSweepTest(s, from, to, far, 0.0f);
      take(far, btVector3(0, 0, 0));
      Filter own = f;
      own.only_list = &near_bodies;
      own.only_count = nb;
      const btVector3 lift = near[nearest].normal * NEAR_LIFT;
      btTransform lifted = from, lifted_to = to;
      lifted.setOrigin(from.getOrigin() + lift);
      lifted_to.setOrigin(to.getOrigin() + lift);
      SweepCb rest(own, motion / len);
      _in->world.convexSweepTest(s, lifted, lifted_to, rest, 0.0f);
      // A second answer of 0 is another near surface, already met by its plane above.
      if (rest.m_closestHitFraction > 0.0f) take(rest, lift);
    }
  }
  _last_sweep.shape = nullptr;
  if (!hit) return true;
  unsafe = clampf(hit_f, 0.0f, 1.0f);
  safe = std::max(0.0f, unsafe - 1e-4f / len);
  _last_sweep.shape = q.shape;
  _last_sweep.end = q.transform.origin + q.motion * unsafe;
  _last_sweep.point = vt3(hit_point);
  _last_sweep.normal = safe_normalize(vt3(hit_normal), Vec3(0.0f));
  _last_sweep.body = body_of(hit)->id;
  return true;
}

bool PhysicsServer::rest_info(const ShapeQuery& q, RestInfo& out) {
  out = RestInfo();
  btConvexShape* s = _query_convex(q.shape);
  if (!s || !q.transform.is_finite()) return false;
  Filter f = filter_of(q);
  _in->query.setCollisionShape(s);
  _in->query.setWorldTransform(bt(q.transform));
  float best = 1e30f;
  const float reach = std::max(0.0f, q.margin) + REST_TOLERANCE;
  contact_test(&_in->world, &_in->query, f, reach, [&](const ContactInfo& c) {
    // Near misses inside the collision margins come too: a shape that stands apart does not rest.
    if (c.distance > reach || c.distance >= best) return;
    best = c.distance;
    Body* b = body_of(c.other);
    out.point = vt3(c.on_other);
    out.normal = safe_normalize(vt3(c.normal), Vec3(0.0f));
    out.body = b->id;
    out.shape = shape_of_child(b, c.child);
    out.collider = b->owner.get();
    out.linear_velocity = b->rigid ? vt3(b->rigid->getLinearVelocity()) : Vec3(0.0f);
  });
  if (out.body == 0 && _last_sweep.shape == q.shape && glm::distance(q.transform.origin, _last_sweep.end) < 1e-4f) {
    Body* b = _body(_last_sweep.body);
    if (b && f.accepts(b->obj)) {
      out.point = _last_sweep.point;
      out.normal = _last_sweep.normal;
      out.body = b->id;
      out.shape = -1;
      out.collider = b->owner.get();
      out.linear_velocity = b->rigid ? vt3(b->rigid->getLinearVelocity()) : Vec3(0.0f);
    }
  }
  return out.body != 0;
}

bool PhysicsServer::body_test_motion(BodyId id, const Transform3D& from_t, const Vec3& motion, float margin,
                                     MotionResult& out) {
  out = MotionResult();
  Body* b = _body(id);
  if (!b || !from_t.is_finite() || !is_finite(motion)) return false;
  margin = std::max(0.0f, margin);
  Filter f;
  f.mask = b->mask;
  f.self = id;
  f.bodies = true;
  Transform3D at = from_t.orthonormalized();
  // Recovery: push the shapes out until every contact is at least `margin` away.
  Vec3 recover(0.0f);
  for (int iter = 0; iter < 4; ++iter) {
    float deepest = margin;
    Vec3 push(0.0f);
    for (int si : b->child_shape) {
      const BodyShape& bs = b->shapes[si];
      if (!bs.shape->is_convex()) continue;
      _in->query.setCollisionShape(bs.shape->handle());
      _in->query.setWorldTransform(bt(at * bs.local));
      contact_test(&_in->world, &_in->query, f, margin, [&](const ContactInfo& c) {
        if (c.distance < deepest) {
          deepest = c.distance;
          push = vt3(c.normal) * (margin - c.distance);
        }
      });
    }
    if (length_sq(push) < 1e-14f) break;
    at.origin += push;
    recover += push;
  }
  float len = glm::length(motion);
  float best = 1.0f;
  const btCollisionObject* hit = nullptr;
  btVector3 hit_point(0, 0, 0), hit_normal(0, 1, 0);
  if (len > 0.0f) {
    btVector3 dir = bt(motion) / len;
    for (int si : b->child_shape) {
      const BodyShape& bs = b->shapes[si];
      if (!bs.shape->is_convex()) continue;
      SweepCb cb(f, dir);
      _in->world.convexSweepTest(static_cast<btConvexShape*>(bs.shape->handle()), bt(at * bs.local),
                                 bt(at.translated(motion) * bs.local), cb, 0.0f);
      if (cb.hit && cb.m_closestHitFraction < best) {
        best = cb.m_closestHitFraction;
        hit = cb.hit;
        hit_point = cb.point;
        hit_normal = cb.normal;
      }
    }
  }
  if (!hit) {
    out.travel = recover + motion;
    return true;
  }
  float safe_f = std::max(0.0f, best - margin / len);
  out.collided = true;
  out.travel = recover + motion * safe_f;
  out.remainder = motion * (1.0f - safe_f);
  out.point = vt3(hit_point);
  out.normal = safe_normalize(vt3(hit_normal), Vec3(0, 1, 0));
  Body* hb = body_of(hit);
  out.body = hb->id;
  out.collider = hb->owner.get();
  return true;
}

}  // namespace vt
