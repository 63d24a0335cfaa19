#pragma once
// The keyboard's geometry, free of nodes: pulling the keys together, spacing them so every key
// has its own well, the frame slab with a well under each key, and the keys' hit boxes (entering a
// box presses once per cooldown; a ray picks the nearest box).
#include <optional>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/math/aabb.h"
#include "engine/math/transform3d.h"

namespace vt::keyboard {

constexpr float KEY_DEPTH = 0.04f;
constexpr float ORB_RANGE = 1.5f;
constexpr float ORB_FADE = 0.3f;
constexpr float ORB_SIZE = 0.012f;
constexpr float PRESS_PAD = 0.012f;
constexpr float KEY_COOLDOWN = 0.25f;
constexpr float KB_SCALE = 0.85f;
constexpr float KB_GAP = 0.93f;
constexpr float KB_RIM = 0.12f;
constexpr float KB_HOLE_GAP = 0.012f;
constexpr float KB_MIN_SEP = 2 * KB_HOLE_GAP + 0.012f;
constexpr int SPACING_PASSES = 6;
constexpr float LASER_PAD = 0.01f;
constexpr float LASER_SLACK = 0.6f;

// A rectangle in the keyboard plane (x and z of the keys' parent).
struct PlaneRect {
  float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
};

// Where a key's box centre goes when the keys are pulled towards their common centre.
Vec3 pulled_centre(const Vec3& box_centre, const Vec3& centre);
// Pushes keys apart towards +x and +z until neighbours in a row or column are KB_MIN_SEP apart
// (at most SPACING_PASSES passes). Returns each box's total move.
std::vector<Vec3> space_boxes(std::vector<AABB>& boxes);
// The frame slab between y0 and y1 over outer, with a well (floor 15 % up) under every well rect.
MeshArrays frame_mesh(const PlaneRect& outer, const std::vector<PlaneRect>& wells, float y0, float y1);

// A key's hit box in world space: `inv` takes world points into the key's frame, where the box is
// centred on the origin with half extents `half`.
struct HitBox {
  Transform3D inv;
  Vec3 half{0.0f};
  Vec3 centre{0.0f};
  bool inside = false;
  float cooldown = 0.0f;

  bool contains(const Vec3& p, float pad) const;
  // Distance along the ray (unit dir) to the box grown by pad, or none.
  std::optional<float> ray(const Vec3& origin, const Vec3& dir, float pad) const;
  // The desk moved by d (new world transform times the inverse of the old one).
  void carry(const Transform3D& d);
};

// One fixed-rate step of the fingertips over the keys: cooldowns run down, and a key that a
// fingertip has newly entered, out of its cooldown, is pressed (its index is appended to pressed).
// With no fingertip within ORB_RANGE of centre every key is reset.
void finger_step(std::vector<HitBox>& keys, const std::vector<Vec3>& points, const Vec3& centre, float dt,
                 std::vector<size_t>& pressed);

}  // namespace vt::keyboard
