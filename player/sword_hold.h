#pragma once
// SwordHold: the settings of the sword-hold posing scene and its posture. Avatars read the stored
// values once (the held curl angles and wrist turn); the posture is what a designer sees while
// placing the grip marker, and the pictures show.
#include "engine/math/basis.h"

namespace vt {

class Node;
class Skeleton3D;

struct SwordHold {
  float finger_base_deg = 60.0f;  // 0..120
  float finger_tip_deg = 60.0f;   // 0..120
  float thumb_deg = 40.0f;        // 0..90
  float wrist_pitch = 0.0f;       // -90..90, each
  float wrist_yaw = 0.0f;
  float wrist_roll = 0.0f;

  // Rotation about y by the yaw, times about x by the pitch, times about z by the roll.
  Basis wrist_basis() const;
  // The values a scene node stores (metadata under the setting names); defaults where it stores
  // none, and each clamped to its range.
  static SwordHold from_node(const Node* n);
  // Puts the right arm of a monke rig into the sword-holding posture and curls its right hand.
  void posture(Skeleton3D& sk) const;
};

}  // namespace vt
