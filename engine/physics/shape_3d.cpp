#include "engine/physics/shape_3d.h"

#include <btBulletCollisionCommon.h>

#include <algorithm>

#include "engine/core/log.h"

namespace vt {

namespace {
// Hulls and boxes keep a thin margin: thick enough for a stable sweep, thin enough that a 2.5 cm
// sphere resting on them does not float.
constexpr float HULL_MARGIN = 0.004f;
constexpr float BOX_MARGIN = 0.01f;

float positive(float v, float fallback, const char* what) {
  if (std::isfinite(v) && v > 0.0f) return v;
  log_warn(strf("Physics: %s %g is not a positive size; using %g", what, v, fallback));
  return fallback;
}
}  // namespace

std::shared_ptr<Shape3D> Shape3D::box(const Vec3& size) {
  std::shared_ptr<Shape3D> s(new Shape3D(Kind::Box));
  s->_size = Vec3(positive(size.x, 1, "box size"), positive(size.y, 1, "box size"), positive(size.z, 1, "box size"));
  s->_rebuild();
  return s;
}

std::shared_ptr<Shape3D> Shape3D::sphere(float radius) {
  std::shared_ptr<Shape3D> s(new Shape3D(Kind::Sphere));
  s->_radius = positive(radius, 0.5f, "sphere radius");
  s->_rebuild();
  return s;
}

std::shared_ptr<Shape3D> Shape3D::capsule(float radius, float height) {
  return _upright(Kind::Capsule, "capsule", radius, height);
}

std::shared_ptr<Shape3D> Shape3D::cylinder(float radius, float height) {
  return _upright(Kind::Cylinder, "cylinder", radius, height);
}

std::shared_ptr<Shape3D> Shape3D::_upright(Kind kind, const std::string& what, float radius, float height) {
  std::shared_ptr<Shape3D> s(new Shape3D(kind));
  s->_radius = positive(radius, 0.5f, (what + " radius").c_str());
  s->_height = positive(height, 2.0f, (what + " height").c_str());
  s->_rebuild();
  return s;
}

std::shared_ptr<Shape3D> Shape3D::convex_hull(const std::vector<Vec3>& points) {
  std::shared_ptr<Shape3D> s(new Shape3D(Kind::ConvexHull));
  for (const Vec3& p : points)
    if (is_finite(p)) s->_points.push_back(p);
  if (s->_points.size() != points.size()) log_warn("Physics: convex hull points that are not finite were dropped");
  if (s->_points.empty()) log_warn("Physics: convex hull without points; it collides with nothing");
  s->_rebuild();
  return s;
}

std::shared_ptr<Shape3D> Shape3D::triangle_mesh(const std::vector<Vec3>& faces, bool back_faces_collide) {
  std::shared_ptr<Shape3D> s(new Shape3D(Kind::TriangleMesh));
  s->_back_faces = back_faces_collide;
  size_t whole = faces.size() / 3 * 3;
  if (whole != faces.size()) log_warn("Physics: triangle mesh point count is not a multiple of 3; the rest was dropped");
  bool dropped = false;
  for (size_t i = 0; i < whole; i += 3) {
    if (!is_finite(faces[i]) || !is_finite(faces[i + 1]) || !is_finite(faces[i + 2])) {
      dropped = true;
      continue;
    }
    s->_points.insert(s->_points.end(), {faces[i], faces[i + 1], faces[i + 2]});
  }
  if (dropped) log_warn("Physics: triangle mesh faces that are not finite were dropped");
  if (s->_points.empty()) log_warn("Physics: triangle mesh without faces; it collides with nothing");
  s->_rebuild();
  return s;
}

Shape3D::~Shape3D() {
  delete _shape;
  delete _mesh;
}

void Shape3D::set_box_size(const Vec3& size) {
  if (_kind != Kind::Box) return;
  Vec3 next(positive(size.x, _size.x, "box size"), positive(size.y, _size.y, "box size"),
            positive(size.z, _size.z, "box size"));
  if (next == _size) return;
  _size = next;
  _resize();
}

void Shape3D::set_radius(float r) {
  r = positive(r, _radius, "radius");
  if (_kind != Kind::Sphere && _kind != Kind::Capsule && _kind != Kind::Cylinder) return;
  if (r == _radius) return;
  _radius = r;
  _resize();
}

void Shape3D::set_height(float h) {
  if (_kind != Kind::Capsule && _kind != Kind::Cylinder) return;
  h = positive(h, _height, "height");
  if (h == _height) return;
  _height = h;
  _resize();
}

// In place: a reused query shape changes size without allocating, and bodies keep their handle.
void Shape3D::_resize() {
  if (!_shape) {
    _rebuild();
    return;
  }
  switch (_kind) {
    case Kind::Box: {
      auto* b = static_cast<btBoxShape*>(_shape);
      float m = std::min(BOX_MARGIN, 0.25f * std::min({_size.x, _size.y, _size.z}));
      b->setMargin(m);
      b->setImplicitShapeDimensions(btVector3(_size.x, _size.y, _size.z) * 0.5f - btVector3(m, m, m));
      break;
    }
    case Kind::Sphere:
      static_cast<btSphereShape*>(_shape)->setUnscaledRadius(_radius);
      break;
    case Kind::Capsule: {
      // A capsule's margin is its radius; its own setMargin leaves it alone, so set it underneath.
      auto* c = static_cast<btCapsuleShape*>(_shape);
      c->setImplicitShapeDimensions(btVector3(_radius, 0.5f * std::max(0.0f, _height - 2.0f * _radius), _radius));
      c->btConvexInternalShape::setMargin(_radius);
      break;
    }
    case Kind::Cylinder: {
      auto* c = static_cast<btCylinderShape*>(_shape);
      float m = std::min(BOX_MARGIN, 0.25f * std::min(_radius, _height));
      c->setMargin(m);
      c->setImplicitShapeDimensions(btVector3(_radius, _height * 0.5f, _radius) - btVector3(m, m, m));
      break;
    }
    default:
      _rebuild();
      return;
  }
  changed.emit();
}

void Shape3D::set_back_faces_collide(bool on) {
  if (_kind != Kind::TriangleMesh || on == _back_faces) return;
  _back_faces = on;
  changed.emit();
}

void Shape3D::_rebuild() {
  btCollisionShape* old = _shape;
  btTriangleMesh* old_mesh = _mesh;
  _shape = nullptr;
  _mesh = nullptr;
  switch (_kind) {
    case Kind::Box: {
      auto* b = new btBoxShape(btVector3(_size.x, _size.y, _size.z) * 0.5f);
      b->setMargin(std::min(BOX_MARGIN, 0.25f * std::min({_size.x, _size.y, _size.z})));
      _shape = b;
      break;
    }
    case Kind::Sphere:
      _shape = new btSphereShape(_radius);
      break;
    case Kind::Capsule:
      _shape = new btCapsuleShape(_radius, std::max(0.0f, _height - 2.0f * _radius));
      break;
    case Kind::Cylinder: {
      auto* c = new btCylinderShape(btVector3(_radius, _height * 0.5f, _radius));
      c->setMargin(std::min(BOX_MARGIN, 0.25f * std::min(_radius, _height)));
      _shape = c;
      break;
    }
    case Kind::ConvexHull: {
      if (_points.empty()) break;
      auto* h = new btConvexHullShape();
      for (const Vec3& p : _points) h->addPoint(btVector3(p.x, p.y, p.z), false);
      h->recalcLocalAabb();
      h->setMargin(HULL_MARGIN);
      _shape = h;
      break;
    }
    case Kind::TriangleMesh: {
      if (_points.empty()) break;
      _mesh = new btTriangleMesh(true, false);
      for (size_t i = 0; i + 2 < _points.size(); i += 3) {
        const Vec3 &a = _points[i], &b = _points[i + 1], &c = _points[i + 2];
        _mesh->addTriangle(btVector3(a.x, a.y, a.z), btVector3(b.x, b.y, b.z), btVector3(c.x, c.y, c.z), false);
      }
      _shape = new btBvhTriangleMeshShape(_mesh, true, true);
      break;
    }
  }
  if (_shape) _shape->setUserPointer(this);
  // Bodies drop their references to the old handle while handling the signal; free it after.
  if (old) changed.emit();
  delete old;
  delete old_mesh;
}

}  // namespace vt
