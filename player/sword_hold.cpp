/*
 * Reads the hold settings from a node's metadata and poses a skeleton's right arm and hand with
 * them. posture works from the shoulder outward, because each bone's local pose is computed from
 * its parent's current global pose. Bone lengths and starting orientations come from the rest
 * pose, so the result does not depend on how the arm was posed before.
 */
#include "player/sword_hold.h"

#include <algorithm>
#include <cmath>

#include "engine/core/node.h"
#include "engine/scene3d/skeleton_3d.h"

namespace vt {

// Read from the right: the roll turns the hand first, then the pitch, then the yaw.
Basis SwordHold::wrist_basis() const {
  return Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(wrist_yaw)) *
         Basis::from_axis_angle(Vec3(1, 0, 0), deg_to_rad(wrist_pitch)) *
         Basis::from_axis_angle(Vec3(0, 0, 1), deg_to_rad(wrist_roll));
}

SwordHold SwordHold::from_node(const Node* n) {
  SwordHold h;
  if (!n) return h;
  // A value that is not finite falls back to the default, while one out of range moves to the
  // nearest limit: a finger angle of 150 becomes 120.
  auto read = [&](const char* key, float def, float lo, float hi) {
    double v = n->get_meta_number(key, def);
    return std::isfinite(v) ? clampf(float(v), lo, hi) : def;
  };
  h.finger_base_deg = read("finger_base_deg", 60.0f, 0.0f, 120.0f);
  h.finger_tip_deg = read("finger_tip_deg", 60.0f, 0.0f, 120.0f);
  h.thumb_deg = read("thumb_deg", 40.0f, 0.0f, 90.0f);
  h.wrist_pitch = read("wrist_pitch", 0.0f, -90.0f, 90.0f);
  h.wrist_yaw = read("wrist_yaw", 0.0f, -90.0f, 90.0f);
  h.wrist_roll = read("wrist_roll", 0.0f, -90.0f, 90.0f);
  return h;
}

void SwordHold::posture(Skeleton3D& sk) const {
  int up = sk.find_bone("UpperArm.R"), lo = sk.find_bone("LowerArm.R"), hand = sk.find_bone("Hand.R");
  // Without all three arm bones the skeleton is left untouched; a missing finger is merely skipped
  // further down.
  if (up < 0 || lo < 0 || hand < 0) return;
  // Turns a pose in skeleton space into one relative to the parent, so the parent must already
  // have its final pose.
  auto set_global = [&](int b, const Transform3D& g) {
    int p = sk.bone_parent(b);
    Transform3D l = p >= 0 ? sk.bone_global_pose(p).affine_inverse() * g : g;
    sk.set_bone_pose_position(b, l.origin);
    sk.set_bone_pose_rotation(b, l.basis.get_quaternion());
    sk.set_bone_pose_scale(b, l.basis.get_scale());
  };
  // Turns the bone's rest y axis onto the line between the two points by the shortest rotation,
  // which adds no extra twist about the bone.
  auto aim = [&](int b, const Vec3& from, const Vec3& to) {
    Basis rest = sk.bone_global_rest(b).basis;
    Basis r = Basis(shortest_arc(safe_normalize(rest.y()), safe_normalize(to - from))) * rest;
    set_global(b, Transform3D(r, from));
  };
  Vec3 shoulder = sk.bone_global_rest(up).origin;
  float upper = glm::distance(shoulder, sk.bone_global_rest(lo).origin);
  float lower = glm::distance(sk.bone_global_rest(lo).origin, sk.bone_global_rest(hand).origin);
  // The directions are normalised and scaled by the rest lengths, so the arm bends without
  // stretching: upper arm mostly down, forearm almost straight along -z.
  Vec3 elbow = shoulder + glm::normalize(Vec3(0.5f, -0.75f, -0.4f)) * upper;
  Vec3 wrist = elbow + glm::normalize(Vec3(0.0f, 0.1f, -1.0f)) * lower;
  aim(up, shoulder, elbow);
  aim(lo, elbow, wrist);
  // The rest orientation gets a quarter turn about y first and the stored wrist turn after it, so
  // zero settings still leave the quarter turn.
  Basis pose = wrist_basis() * Basis::from_axis_angle(Vec3(0, 1, 0), PI * 0.5f) * sk.bone_global_rest(hand).basis;
  set_global(hand, Transform3D(pose, wrist));
  for (const char* name : {"Finger1.R", "Finger1Tip.R", "Finger2.R", "Finger2Tip.R", "Thumb.R"}) {
    int b = sk.find_bone(name);
    if (b < 0) continue;
    std::string n = name;
    float angle = n.rfind("Thumb", 0) == 0 ? thumb_deg : n.find("Tip") != std::string::npos ? finger_tip_deg : finger_base_deg;
    Basis g = sk.bone_global_rest(b).basis;
    // Perpendicular to the finger and to -z, so a positive angle bends the finger towards -z. A
    // finger already along that line has no such axis and uses y.
    Vec3 axis = safe_normalize(glm::cross(safe_normalize(g.y()), Vec3(0, 0, -1)), Vec3(0, 1, 0));
    Basis q = Basis::from_axis_angle(axis, deg_to_rad(angle));
    // The curl is defined in skeleton space; g.inverse() * q * g restates it in the bone's own
    // axes so it can follow the local rest rotation. Only the rotation is set, so the joint keeps
    // its position and scale.
    sk.set_bone_pose_rotation(b, (sk.bone_rest(b).basis * (g.inverse() * q * g)).get_quaternion());
  }
}

}  // namespace vt
