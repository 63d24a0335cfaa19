#pragma once
// The giant monke's body arithmetic, free of the scene so it can be checked on any skeleton: the
// shortest turn between two directions, the two-bone arm, a capsule's frame along its axis, the
// rider's contact and push-out against the capsules, and the slam's lean and wrist path.
#include <array>
#include <optional>
#include <vector>

#include "engine/math/basis.h"
#include "engine/math/transform3d.h"
#include "engine/math/vec.h"

namespace vt::giant {

// The turn taking direction a onto b: none when they agree, a half-turn about an axis across a when
// they are opposite.
Quat arc(const Vec3& a, const Vec3& b);

// One arm solved in skeleton space: the elbow and the wrist for a shoulder, the rest lengths of the
// upper arm (l1) and forearm (l2), a target and the pole side (+1 right, -1 left).
struct ArmSolve {
  Vec3 elbow{0.0f}, wrist{0.0f};
  float reach = 0.0f;  // the clamped distance from the shoulder to the wrist
};
ArmSolve two_bone(const Vec3& shoulder, float l1, float l2, const Vec3& target, float side);
// The hand's direction: the forearm's, blended three quarters toward straight down.
Vec3 hand_direction(const Vec3& forearm_dir);

// A capsule body's transform for an axis from a to b: y along the axis, origin at its middle.
Transform3D capsule_frame(const Vec3& a, const Vec3& b);
// The nearest point of segment ab to p.
Vec3 nearest_on_segment(const Vec3& a, const Vec3& b, const Vec3& p);

// A capsule as the riders see it: the axis ends in the world now, its radius, and the body's
// transforms of this physics step and the one before.
struct RideCapsule {
  Vec3 a{0.0f}, b{0.0f};
  float radius = 0.0f;
  Transform3D now, before;
};

// What a rider is: its head position, hand points, which hands touch a surface, its body scale and
// whether its grip holds on.
struct Rider {
  Vec3 pos{0.0f};
  std::array<Vec3, 2> hands{Vec3(0.0f), Vec3(0.0f)};
  std::array<bool, 2> touching{false, false};
  float scale = 1.0f;
  bool gripping = false;
};

struct RideResult {
  int ridden = -1;           // the capsule ridden, or -1
  Vec3 carry{0.0f};          // the translation the ridden capsule's move gives the rider
  Vec3 push{0.0f};           // the push out of the deepest overlap, already limited
};

inline constexpr float HAND_RADIUS = 0.025f;
inline constexpr float PUSH_STEP = 0.08f;
// Contact through the capsules in order, then the push-out of the two test spheres.
RideResult ride(const std::vector<RideCapsule>& caps, const Rider& r);

// The slam's timing.
inline constexpr float SLAM_WIND = 2.3f, SLAM_TOP = 0.55f, SLAM_STRIKE = 0.32f, SLAM_HOLD = 1.1f, SLAM_BACK = 2.2f;
inline constexpr float SLAM_IMPACT = SLAM_WIND + SLAM_STRIKE;               // 2.62 s
inline constexpr float SLAM_END = SLAM_IMPACT + SLAM_HOLD + SLAM_BACK;      // 5.92 s
float smoothstep(float e0, float e1, float x);
// The body lean added to the pitch while a slam runs, by slam time.
float slam_lean(float t);
// A striking fist's wrist by slam time: from its start point through the top point to the hit point,
// then back to its rest point; side is the giant's side of that fist (world, unit).
Vec3 slam_wrist(float t, const Vec3& start, const Vec3& top, const Vec3& hit, const Vec3& rest, const Vec3& side);

}  // namespace vt::giant
