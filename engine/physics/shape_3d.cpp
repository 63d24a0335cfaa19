/*
 * Builds Bullet collision shapes from sizes, hull points or triangles, and updates them when a
 * size changes. The factories check their input, store it in fields and call _rebuild, which makes
 * the handle from those fields. The size setters go through _resize, which edits the existing
 * handle and emits changed. When _rebuild replaces a handle, it emits changed before freeing the
 * old one. A mesh handle reads _points and the index array in place, so neither may move or change
 * while it lives.
 */
#include "engine/physics/shape_3d.h"

#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "engine/core/log.h"

namespace vt {

namespace {
// Hulls and boxes keep a thin margin: thick enough for a stable sweep, thin enough that a 2.5 cm
// sphere resting on them does not float.
constexpr float HULL_MARGIN = 0.004f;
// An upper limit: boxes and cylinders take a quarter of their smallest measure when that is less.
// A box 0.02 thick gets 0.005, because 0.01 would use up its whole half extent.
constexpr float BOX_MARGIN = 0.01f;

// Zero, negative, infinite and NaN sizes all give the fallback, which is not checked itself:
// callers pass a default or a size accepted earlier.
float positive(float v, float fallback, const char* what) {
  if (std::isfinite(v) && v > 0.0f) return v;
  log_warn(strf("Physics: %s %g is not a positive size; using %g", what, v, fallback));
  return fallback;
}
}  // namespace

// Each axis is checked alone, so (2, 0, 3) becomes (2, 1, 3). The constructor is private, which is
// why the factories use new and not make_shared.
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

// If no finite point is left, the shape object still exists but handle() is null.
std::shared_ptr<Shape3D> Shape3D::convex_hull(const std::vector<Vec3>& points) {
  std::shared_ptr<Shape3D> s(new Shape3D(Kind::ConvexHull));
  for (const Vec3& p : points)
    if (is_finite(p)) s->_points.push_back(p);
  if (s->_points.size() != points.size()) log_warn("Physics: convex hull points that are not finite were dropped");
  if (s->_points.empty()) log_warn("Physics: convex hull without points; it collides with nothing");
  s->_rebuild();
  return s;
}

// Turns point triples into distinct corners plus indices. Two triangles sharing an edge come in as
// 6 points and are kept as 4 corners and 6 indices.
std::shared_ptr<Shape3D> Shape3D::triangle_mesh(const std::vector<Vec3>& faces, bool back_faces_collide) {
  std::shared_ptr<Shape3D> s(new Shape3D(Kind::TriangleMesh));
  s->_back_faces = back_faces_collide;
  size_t whole = faces.size() / 3 * 3;
  if (whole != faces.size()) log_warn("Physics: triangle mesh point count is not a multiple of 3; the rest was dropped");
  bool dropped = false;
  // Corners shared by neighbouring triangles are kept once: the same points, so the same
  // collisions, in a third or less of the memory of a point triple per triangle.
  struct Bits {
    // Equal hashes only cost time, since the map still compares all three words.
    size_t operator()(const std::array<uint32_t, 3>& b) const {
      return (size_t(b[0]) * 0x9E3779B97F4A7C15ull) ^ (size_t(b[1]) * 0xC2B2AE3D27D4EB4Full) ^ size_t(b[2]);
    }
  };
  std::unordered_map<std::array<uint32_t, 3>, uint32_t, Bits> corner;
  std::vector<uint32_t> indices;
  indices.reserve(whole);
  for (size_t i = 0; i < whole; i += 3) {
    // The whole face is skipped before any of its corners is stored, so the indices stay in groups
    // of three.
    if (!is_finite(faces[i]) || !is_finite(faces[i + 1]) || !is_finite(faces[i + 2])) {
      dropped = true;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      std::array<uint32_t, 3> key;
      // Corners match by their exact bits: 0.0 and -0.0 stay two corners, and nearly equal points
      // are not merged.
      std::memcpy(key.data(), &faces[i + size_t(k)], sizeof key);
      // The size before the push is the index a new corner will get; for a known corner emplace
      // keeps the old index.
      auto [it, fresh] = corner.emplace(key, uint32_t(s->_points.size()));
      if (fresh) s->_points.push_back(faces[i + size_t(k)]);
      indices.push_back(it->second);
    }
  }
  // This may move the array, so it has to come before _rebuild hands its address to Bullet.
  s->_points.shrink_to_fit();
  // 65536 corners have 65535 as their highest index, the largest that 16 bits hold. Only one of
  // the two index arrays is filled, and _index picks by whether _small is empty.
  if (s->_points.size() <= 65536) {
    s->_small.assign(indices.begin(), indices.end());
  } else {
    s->_indices = std::move(indices);
  }
  if (dropped) log_warn("Physics: triangle mesh faces that are not finite were dropped");
  if (s->_points.empty()) log_warn("Physics: triangle mesh without faces; it collides with nothing");
  s->_rebuild();
  return s;
}

std::vector<Vec3> Shape3D::faces() const {
  if (_kind != Kind::TriangleMesh) return _points;
  std::vector<Vec3> out;
  out.reserve(_index_count());
  for (size_t k = 0; k < _index_count(); ++k) out.push_back(_points[_index(k)]);
  return out;
}

Shape3D::~Shape3D() {
  // The shape goes first because it points at _mesh, which Bullet does not free.
  delete _shape;
  delete _mesh;
}

// A bad axis keeps its present size. An unchanged size returns early, so bodies are not told to
// rebuild for nothing.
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
      // Bullet stores the half extents less the margin, and setMargin adjusts the stored ones, so
      // the new extents are written after it. A 2 m cube gets margin 0.01 and stores 0.99.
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
      // The y entry is half the distance between the cap centres: radius 0.5 and height 2 give 0.5
      // * (2 - 1) = 0.5.
      c->setImplicitShapeDimensions(btVector3(_radius, 0.5f * std::max(0.0f, _height - 2.0f * _radius), _radius));
      c->btConvexInternalShape::setMargin(_radius);
      break;
    }
    case Kind::Cylinder: {
      auto* c = static_cast<btCylinderShape*>(_shape);
      float m = std::min(BOX_MARGIN, 0.25f * std::min(_radius, _height));
      // As for the box, the margin is set before the extents that depend on it.
      c->setMargin(m);
      c->setImplicitShapeDimensions(btVector3(_radius, _height * 0.5f, _radius) - btVector3(m, m, m));
      break;
    }
    default:
      _rebuild();
      // Returns because _rebuild emits changed itself when it replaces a handle; a break would
      // emit it twice.
      return;
  }
  changed.emit();
}

// The handle does not depend on this flag, so it stays and only the signal goes out.
void Shape3D::set_back_faces_collide(bool on) {
  if (_kind != Kind::TriangleMesh || on == _back_faces) return;
  _back_faces = on;
  changed.emit();
}

// Listeners already see the new handle while the old one is still alive. The first build has no
// old handle and emits nothing.
void Shape3D::_rebuild() {
  btCollisionShape* old = _shape;
  btTriangleIndexVertexArray* old_mesh = _mesh;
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
      // Bullet wants the distance between the cap centres, not the whole height. A height under
      // two radii gives 0, which leaves a sphere of that radius.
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
      // The false puts off the bounds update, which recalcLocalAabb then does once for all points.
      for (const Vec3& p : _points) h->addPoint(btVector3(p.x, p.y, p.z), false);
      h->recalcLocalAabb();
      h->setMargin(HULL_MARGIN);
      _shape = h;
      break;
    }
    case Kind::TriangleMesh: {
      if (_points.empty()) break;
      static_assert(sizeof(Vec3) == 3 * sizeof(float), "the library reads the corners as float triples");
      btIndexedMesh part;
      part.m_numTriangles = int(_index_count() / 3);
      part.m_numVertices = int(_points.size());
      part.m_vertexBase = reinterpret_cast<const unsigned char*>(_points.data());
      part.m_vertexStride = int(sizeof(Vec3));
      part.m_vertexType = PHY_FLOAT;
      if (!_small.empty()) {
        part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(_small.data());
        part.m_triangleIndexStride = int(3 * sizeof(uint16_t));
        // Bullet reads PHY_SHORT indices as unsigned, so the full range up to 65535 works.
        part.m_indexType = PHY_SHORT;
      } else {
        part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(_indices.data());
        part.m_triangleIndexStride = int(3 * sizeof(uint32_t));
        part.m_indexType = PHY_INTEGER;
      }
      _mesh = new btTriangleIndexVertexArray();
      // The small part record is copied, but the corner and index pointers in it still lead to
      // this object's vectors.
      _mesh->addIndexedMesh(part, part.m_indexType);
      // The flags ask for a compressed bounding tree and build it now, from the corners as they
      // stand.
      _shape = new btBvhTriangleMeshShape(_mesh, true, true);
      break;
    }
  }
  // Leads from a bare Bullet handle back to its Shape3D, without owning it.
  if (_shape) _shape->setUserPointer(this);
  // Bodies drop their references to the old handle while handling the signal; free it after.
  if (old) changed.emit();
  // The old shape refers to the old mesh, so it is deleted first.
  delete old;
  delete old_mesh;
}

}  // namespace vt
