#pragma once
// What the player's hit detection and the hit feedback need of the local player's rig and
// weapons: the body, the hands, the held blade and the flying arrows. The owners fill the slots
// when they install (the main scene the rig, the held weapon the blade and glow, the bow the
// arrows); an empty slot gives the neutral answer (no player, no blade, no arrows).
#include <functional>
#include <optional>

#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "engine/math/vec.h"

namespace vt {

class Node3D;

struct FoeRig {
  std::function<Vec3()> body;                     // the body's position; empty: no player
  std::function<Transform3D()> head;              // the head; forward is -z
  std::function<std::optional<Vec3>(int)> hand;   // a hand's tracked point, 0 left, 1 right
  std::function<float()> scale;                   // the body scale, 1 normal
  std::function<bool()> vr;
  std::function<bool()> stroking;                 // at the desk, the swing button moves the weapon hand
  std::function<void(int, float, float)> pulse;   // hand, amplitude, seconds (VR only)
  std::function<void(const Vec3&)> push;          // adds to the body's velocity

  bool present() const { return bool(body); }
  float body_scale() const { return scale ? scale() : 1.0f; }
};

// The held melee weapon as the hit test sees it: the hand holding it (-1 none), whether it shows,
// and its transform (origin at the grip, +Y along the blade).
struct HeldBlade {
  int holder = -1;
  bool visible = false;
  Transform3D xf;
};

// One slot of the local arrow pool as the hit test sees it.
struct ArrowSlot {
  bool flying = false;
  Vec3 nock{0.0f};  // the arrow node's position
  Vec3 tip{0.0f};
  Vec3 vel{0.0f};
};

struct CombatGear {
  std::function<HeldBlade()> blade;
  std::function<int()> arrow_count;                 // the pool's slots (12); 0 without a bow
  std::function<ArrowSlot(int)> arrow;
  std::function<void(int)> drop_arrow;
  std::function<void(int, Node3D*, const Vec3&)> pin_arrow;  // slot, target node, point
  std::function<void(Color, float)> set_glow;       // the weapon's glow colour and energy

  // The local player's one record; the weapons fill it where they are installed.
  static CombatGear& local() {
    static CombatGear g;
    return g;
  }
  HeldBlade held() const { return blade ? blade() : HeldBlade{}; }
  int arrows() const { return arrow_count && arrow ? arrow_count() : 0; }
};

}  // namespace vt
