#pragma once
// HitTarget: what anything a weapon can hurt answers (slimes, goblins, orcs, skeletons, dragons,
// sea-boss parts, boarders, gems). Foes are nodes in the group "enemy" that also derive from this;
// a weapon that sweeps an area (the axe smash, the body slam) finds them there by dynamic_cast.
//
// How attackers use it: every test asks alive() first; the melee test also skips a target whose
// hit_cd is above 0, while arrows, smashes and slams call take_hit regardless and rely on the
// target refusing it. take_hit refuses (false, nothing changes) while dead or cooling down; when
// it accepts it sets hit_cd to its own pause and lowers its hit points; on the killing hit it
// announces its death (so its spawner's pay-out runs) before returning true.
#include <limits>
#include <optional>
#include <vector>

#include "engine/math/vec.h"

namespace vt {

class Node3D;

class HitTarget {
 public:
  static constexpr float NO_POINT = std::numeric_limits<float>::infinity();

  virtual ~HitTarget() = default;

  virtual bool alive() const = 0;
  // The centre and radius of its hit sphere.
  virtual Vec3 center() const = 0;
  virtual float radius() const = 0;
  // While true every melee hit on it is a crit.
  virtual bool staggered() const { return false; }
  // Whether an arrow that strikes at p hits a weak spot.
  virtual bool weak_spot(const Vec3& p) const { return false; }
  // Applies a hit of `amount` with the knock-back `dir`; true only when this very hit killed it.
  virtual bool take_hit(int amount, const Vec3& dir) = 0;
  // The kind attackers care about: "slime", "goblin" (goblins and orcs), or another word.
  virtual const char* kind() const = 0;
  // Its current hit points, none for a target without them.
  virtual std::optional<int> hit_points() const { return std::nullopt; }
  // Where it stands (the gate and the knock-back direction are measured from here).
  virtual Vec3 foe_position() const = 0;
  // The node that carries it (arrows pin to it; the sleep scan switches its physics step).
  virtual Node3D* foe_node() = 0;

  // Whether a hit landed, the one rule every attacker asks: taken just before take_hit, a hit
  // landed when it killed, or changed the hit points of a target that has them; on a target
  // without hit points, when it was accepted (its pause began). A refused hit, or one a mirrored
  // foe took as nothing, did not land: it is neither forwarded, nor counted, nor shown as damage.
  struct Before {
    std::optional<int> hp;
    double cd = 0.0;
  };
  Before before_hit() const { return {hit_points(), hit_cd}; }
  bool landed(const Before& b, bool killed) const {
    if (killed) return true;
    if (b.hp) return hit_points() != b.hp;
    return b.cd <= 0.0 && hit_cd > 0.0;
  }

  // Its hit cooldown, s.
  double hit_cd = 0.0;
  // The attacker writes the point of contact here before take_hit; NO_POINT for none.
  Vec3 hit_point{NO_POINT};
  // The marker "swing": asks for the swing-commit rule (a hand must travel before it strikes).
  bool swing = false;
  // The other players' head positions, for foes that wake near and chase them (empty: none).
  std::vector<Vec3> others;
};

}  // namespace vt
