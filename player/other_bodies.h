#pragma once
// OtherBodies: the other players' bodies as walls to this player's own moves. Each game stops its
// own player, and another peer says where its body is, so a body it places must never move this
// one: only the horizontal part of a move is held back, and only where it would carry this body
// from outside into another. Nothing is ever added to a move, so a body is never a floor, never a
// ceiling and never a pusher, and an overlap is never resolved by moving this player out of it.
//
// A body standing nearly inside this one (the other stepped or was placed into it) is passed
// through until the two stand apart again; so is one that this player has walked into for
// PASS_TIME without getting anywhere, so bodies standing round a player never box it in.
#include <set>
#include <vector>

#include "engine/math/vec.h"

namespace vt {

class OtherBodies {
 public:
  // An upright capsule: its centre, radius and whole height. The key names one body while it lasts.
  struct Body {
    int key = 0;
    Vec3 centre{0.0f};
    float radius = 0.0f;
    float height = 0.0f;
  };
  // How deep, as a share of the touching distance, two bodies may overlap and still meet: a state
  // that arrives late or a head that sways must not let a walk slip into a body it touches. Deeper
  // in, the two stand nearly one in the other and no way out of it is the right one.
  static constexpr float SLACK = 0.8f;
  // Heights that overlap by less than this do not meet (at body scale 1; a foot over a head).
  static constexpr float LEAST_OVERLAP = 0.05f;
  // Walking into bodies this long while the walk gets nowhere lets it pass through them.
  static constexpr float PASS_TIME = 2.0f;
  // Two bodies this much farther apart than touching stand apart.
  static constexpr float APART = 0.01f;
  // A walk kept below this share of what it asked counts as getting nowhere.
  static constexpr float NOWHERE = 0.25f;

  // The move with the horizontal part taken off that would carry `self` into one of `others`:
  // up to the contact, then along it. Bodies being passed through are left out.
  Vec3 clip(const Body& self, const Vec3& move, const std::vector<Body>& others);
  // After a walk's clip: how far it asked to go and how far it went, over dt seconds.
  void pressed(float asked, float kept, float dt);
  // Forgets the bodies being passed through and the pressing (a teleport, a knock).
  void clear();
  bool passing(int key) const { return _passing.count(key) > 0; }

 private:
  std::set<int> _passing;
  std::set<int> _met;  // the bodies the last clip stopped against
  float _pressed_t = 0.0f;
};

}  // namespace vt
