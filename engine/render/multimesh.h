#pragma once
// MultiMesh: one mesh drawn many times in one call, each instance with its own transform, colour and
// four custom floats. Only the first visible_instance_count instances draw (-1: all).
#include <memory>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "engine/render/mesh.h"

namespace vt {

class MultiMesh {
 public:
  static std::shared_ptr<MultiMesh> create() { return std::shared_ptr<MultiMesh>(new MultiMesh()); }
  ~MultiMesh();
  RID rid() const { return _rid; }

  void set_mesh(std::shared_ptr<Mesh> m);
  const std::shared_ptr<Mesh>& mesh() const { return _mesh; }
  void set_instance_count(int n);  // resets every instance to identity, white, zero custom
  int instance_count() const;
  void set_visible_instance_count(int n);
  int visible_instance_count() const;
  void set_instance_transform(int i, const Transform3D& t);
  Transform3D instance_transform(int i) const;
  void set_instance_color(int i, const Color& c);
  Color instance_color(int i) const;
  void set_instance_custom(int i, const Vec4& v);
  Vec4 instance_custom(int i) const;
  AABB aabb() const;

 private:
  MultiMesh();
  RID _rid = 0;
  std::shared_ptr<Mesh> _mesh;
};

}  // namespace vt
