#pragma once
// ArmSwingLocomotion: turns the two hands pressing and swinging against the world into a body move.
// Hands resting on the world stay where they touched it, so pressing down lifts the body, pulling
// back pushes it forward, and pushing off fast throws it with the recent body velocity. The solver
// hands never rest inside the world. It touches no physics itself: every query goes to `world`.
#include <array>
#include <optional>

#include "engine/math/transform3d.h"
#include "player/solver_world.h"
#include "player/step_result.h"

namespace vt {

class ArmSwingLocomotion {
 public:
  static constexpr int velocity_history_size = 8;

  float max_arm_length = 1.5f;
  float unstick_distance = 1.0f;
  float velocity_limit = 0.4f;
  float max_jump_speed = 6.5f;  // may be infinite (no cap)
  float jump_multiplier = 1.2f;
  float minimum_raycast_distance = 0.05f;  // hand sphere radius
  float default_slide_factor = 0.03f;
  float default_precision = 0.995f;
  float head_radius = 0.15f;

  SolverWorld* world = nullptr;

  // Hand state, 0 left and 1 right; the climbing grips read and write it between steps.
  std::array<Vec3, 2> hand_pos{Vec3(0.0f), Vec3(0.0f)};
  std::array<bool, 2> touching{false, false};
  std::array<bool, 2> ghost{false, false};

  void reset(const std::array<Vec3, 2>& hands);
  bool any_touching() const { return touching[0] || touching[1]; }
  Vec3 clamp_to_arm(const Vec3& head, const Vec3& target) const;
  // One physics step. Without a world the body does not move and nothing touches.
  StepResult step(const Vec3& head, const std::array<Vec3, 2>& targets, const Vec3& body, float dt);
  // One step of hands that ride with the view (flat mode: no arm moves them). Each hand goes out
  // from the head toward its target, clamped to the arm, and stops at the first surface on that
  // line; nothing of the last step holds it, so a hand is never left behind on a trunk the body
  // walked past. The body does not move (an empty result); a hand stopped short is touching.
  StepResult ride(const Vec3& head, const std::array<Vec3, 2>& targets, const Vec3& body, float dt);
  // Moves the hands and the remembered head and body with a platform, turning the history by its yaw.
  void carry(const Transform3D& d);
  // Rotates the velocity history about the vertical axis (the view turned).
  void turn(float degrees);

  // The mean of the last velocity_history_size body velocities.
  Vec3 average_velocity() const { return _average; }
  // The release velocity for an average body velocity (none below velocity_limit).
  std::optional<Vec3> release_for(const Vec3& average) const;

 private:
  struct Cast {
    bool hit = false;
    Vec3 end{0.0f};
    WorldHit rec;
  };
  std::optional<Vec3> _iterative(const Vec3& p, float r, const Vec3& v, float precision, bool single);
  Cast _collisions_sphere_cast(const Vec3& p, float r, const Vec3& v, float precision);
  void _store_velocities(const Vec3& x, float dt);
  float _slide_share(const WorldHit& h, bool single) const;

  Vec3 _last_head{0.0f}, _last_body{0.0f};
  std::array<Vec3, velocity_history_size> _history{};
  int _index = 0;
  Vec3 _average{0.0f};
  bool _started = false;
};

}  // namespace vt
