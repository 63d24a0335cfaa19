#pragma once
// A one-surface piece in the frame it is placed in (metres): primitives painted one colour and
// tagged with a material layer in the second texture coordinate's x, foot vertices (bottoms of
// legs and posts) marked in its y, first texture coordinates box-projected into the layer's tile of
// a 4 x 4 atlas, and collision boxes kept beside the mesh as metadata.
#include <string>

#include "engine/assets/mesh_arrays.h"
#include "engine/core/json.h"
#include "engine/math/transform3d.h"

namespace vt::content {

struct LayeredPiece {
  explicit LayeredPiece(std::string n = "") : name(std::move(n)) {}
  std::string name;
  MeshArrays m;
  Json boxes = Json::array();

  // prim moved by xf; feet marks the vertices at the lowest height the primitive reaches.
  void add(const MeshArrays& prim, const Transform3D& xf, const Color& c, int layer, bool feet = false);
  void block(const Vec3& lo, const Vec3& hi, const Color& c, int layer);
  // An upright round post from base to base + height along y, its bottom marked as feet.
  void post(const Vec3& base, float height, float r, const Color& c, int layer, bool feet = true, int sides = 6);
  // A bar of square section from a to b.
  void beam(const Vec3& a, const Vec3& b, float w, const Color& c, int layer);
  // Polygon slab: a convex outline (x, z) counter-clockwise from above, from y0 up to y1.
  void slab(const std::vector<Vec2>& outline, float y0, float y1, const Color& c, int layer);
  // A collision box: centre, full size, turn about y (degrees), surface kind.
  void box(const Vec3& centre, const Vec3& size, const std::string& kind, float yaw_deg = 0.0f);
};

// The layer tile's corner in the atlas: layer i sits at column i % 4, row i / 4.
Vec2 atlas_tile(int layer);

}  // namespace vt::content
