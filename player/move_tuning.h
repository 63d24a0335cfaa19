#pragma once
// MoveTuning: the one movement tuning of the local rig. Every source that changes how the player
// moves writes its own part here and the rig writes the sum into the locomotion and its gravity
// (`MonkePlayer::retune`), so no source ever overwrites another's numbers and ending one restores
// only what it set:
// - the body scale, which the rig sets (the plain tuning, until the wrist menu first combines);
// - the wrist menu's combination of its toggles, the wanted scale and the potion bonuses, in force
//   from the menu's first call on (it is every player's tuning: potions and gloves call it too);
// - timed extras by name (the banana boost), added on top of either and taken off by name.
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace vt {

class ArmSwingLocomotion;

class MoveTuning {
 public:
  // The plain tuning (the rig's numbers for a body scale).
  static constexpr float JUMP_SPEED = 7.0f;        // largest release speed at scale 1 (m/s)
  static constexpr float JUMP_MULTIPLIER = 1.2f;   // release velocity = average body velocity x this
  static constexpr float VELOCITY_LIMIT = 0.4f;    // slowest average body speed that releases (x scale)
  static constexpr float UNSTICK_DISTANCE = 1.0f;  // x scale
  // The wrist menu's combination.
  static constexpr float BASE_VEL_LIMIT = 0.4f;
  static constexpr float BASE_MULT = 1.1f;
  static constexpr float SPEED_MULT = 1.6f;
  static constexpr float BASE_JUMP = 6.5f;
  static constexpr float SPEED_JUMP = 13.0f;
  static constexpr float LOW_GRAV = 0.3f;
  static constexpr float MARS_GRAV = 3.71f / 9.81f;
  static constexpr float UNLIMITED = std::numeric_limits<float>::infinity();

  // What the wrist menu merges into one tuning.
  struct Combination {
    float scale = 1.0f;         // the wanted scale: the menu's giant or tiny, else the potion target
    bool speed = false;         // the SPEED toggle
    bool no_cap = false;        // the NO CAP toggle
    bool low_grav = false;      // the LOW GRAV toggle
    bool mars_grav = false;     // the MARS GRAV toggle
    float speed_bonus = 0.0f;   // the potion rules' speed bonus (giant potion, gloves, speed brew)
    float glove_speed = 0.0f;   // the worn gear's speed bonus alone
    float cap_bonus = 0.0f;     // the speed brew's cap bonus
    bool lowgrav_brew = false;  // the low-gravity brew is active
  };
  // A timed source's additions (the banana boost): to the jump multiplier and to the jump cap.
  struct Extra {
    float jump = 0.0f;
    float cap = 0.0f;
  };
  // The numbers in force.
  struct Numbers {
    float velocity_limit = VELOCITY_LIMIT;
    float jump_multiplier = JUMP_MULTIPLIER;
    float max_jump_speed = JUMP_SPEED;
    std::optional<float> gravity_scale;  // none: the rig keeps its own (1)
  };

  static Numbers plain(float scale);
  static Numbers combined(const Combination& c);

  // The rig's body scale (set by the rig on every scale change).
  float scale = 1.0f;
  // The wrist menu's combination; none until the menu first applies it.
  std::optional<Combination> combination;
  std::map<std::string, Extra> extras;

  void set_extra(const std::string& name, const Extra& e) { extras[name] = e; }
  void clear_extra(const std::string& name) { extras.erase(name); }
  bool has_extra(const std::string& name) const { return extras.count(name) > 0; }
  // The numbers from every source: the combination when there is one, else the plain tuning of
  // the body scale, plus the extras.
  Numbers now() const;
  // Writes them into the locomotion (and the unstick distance of the body scale); returns the
  // gravity scale to use (the given one when no source sets it).
  float write(ArmSwingLocomotion& loco, float gravity_scale) const;
};

}  // namespace vt
