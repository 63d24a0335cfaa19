#pragma once
// Shape3D: a collision shape resource. One shape may serve many bodies and queries at once; bodies
// hold it through shared_ptr and rebuild when it changes. The library handle stays inside.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/vec.h"

class btCollisionShape;
class btTriangleIndexVertexArray;

namespace vt {

class Shape3D : public Object {
 public:
  enum class Kind { Box, Sphere, Capsule, Cylinder, ConvexHull, TriangleMesh };

  static std::shared_ptr<Shape3D> box(const Vec3& size);
  static std::shared_ptr<Shape3D> sphere(float radius);
  // Capsule and cylinder stand along +y; height is the whole height, end caps included.
  static std::shared_ptr<Shape3D> capsule(float radius, float height);
  static std::shared_ptr<Shape3D> cylinder(float radius, float height);
  static std::shared_ptr<Shape3D> convex_hull(const std::vector<Vec3>& points);
  // Triangles as consecutive point triples; a face's front is where (b-a)x(c-a) points.
  static std::shared_ptr<Shape3D> triangle_mesh(const std::vector<Vec3>& faces, bool back_faces_collide = false);

  ~Shape3D() override;
  std::string class_name() const override { return "Shape3D"; }
  Kind kind() const { return _kind; }
  bool is_convex() const { return _kind != Kind::TriangleMesh; }

  // Read back. box_size is the full size; faces are the mesh triangles as point triples (a hull's
  // points for a hull, empty for other kinds): a copy, for one-off use. triangle(t) reads one
  // mesh triangle without copying the rest.
  Vec3 box_size() const { return _size; }
  float radius() const { return _radius; }
  float height() const { return _height; }
  std::vector<Vec3> faces() const;
  size_t triangle_count() const { return _kind == Kind::TriangleMesh ? _index_count() / 3 : 0; }
  std::array<Vec3, 3> triangle(size_t t) const {
    return {_points[_index(3 * t)], _points[_index(3 * t + 1)], _points[_index(3 * t + 2)]};
  }
  bool back_faces_collide() const { return _back_faces; }

  // Resizing keeps the same shape object, so queries that reuse one shape allocate nothing.
  void set_box_size(const Vec3& size);
  void set_radius(float r);
  void set_height(float h);
  void set_back_faces_collide(bool on);

  // Emitted after a change that bodies using the shape must pick up.
  Signal<> changed;

  btCollisionShape* handle() const { return _shape; }

 private:
  explicit Shape3D(Kind k) : _kind(k) {}
  // Capsules and cylinders: a radius and a whole height along +y.
  static std::shared_ptr<Shape3D> _upright(Kind kind, const std::string& what, float radius, float height);
  void _rebuild();
  void _resize();

  size_t _index_count() const { return _small.empty() ? _indices.size() : _small.size(); }
  uint32_t _index(size_t k) const { return _small.empty() ? _indices[k] : _small[k]; }

  Kind _kind;
  Vec3 _size{1.0f};
  float _radius = 0.5f, _height = 1.0f;
  bool _back_faces = false;
  // A hull's points, or a mesh's distinct corners, which its triangles index: in 16 bits while
  // the corners fit, else in 32. The library reads the mesh from these arrays in place.
  std::vector<Vec3> _points;
  std::vector<uint16_t> _small;
  std::vector<uint32_t> _indices;
  btCollisionShape* _shape = nullptr;
  btTriangleIndexVertexArray* _mesh = nullptr;
};

}  // namespace vt
