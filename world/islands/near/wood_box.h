#pragma once
// The wooden boxes Cliff Cove's woodwork and its rope bridge are made of: a box in place (a turn, a
// centre and a full size), a beam between two points, and a box's six faces for a mesh.
#include "engine/assets/mesh_arrays.h"
#include "engine/math/transform3d.h"
#include "engine/math/vec.h"

namespace vt {

struct WoodBox {
  Basis turn;
  Vec3 centre{0.0f};
  Vec3 size{0.0f};
};

// A beam from a to b, `w` across and `t` up, its length along a -> b. Near vertical the "up" it is
// levelled against comes from `steep_up` instead of world up.
WoodBox wood_beam(const Vec3& a, const Vec3& b, float w, float t, const Vec3& steep_up);

// A box's faces appended to a surface, facing out, with texture coordinates `uv_per_metre` a metre.
// With `grain_along` the texture's u runs along the longer of each face's two sides (a plank's grain).
void add_wood_box(MeshArrays& a, const WoodBox& b, float uv_per_metre, bool grain_along);

}  // namespace vt
