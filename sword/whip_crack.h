#pragma once
// WhipCrack: a held whip's crack, a sharp sound and a burst of sparks at its tip, when the tip first
// becomes fast or when a moving tip touches something. It only watches the weapon; it deals no
// damage. Runs in the physics step.
#include "engine/core/node3d.h"
#include "engine/core/object.h"

namespace vt {

class AudioPlayer3D;
class CPUParticles3D;
class MonkeSword;

class WhipCrack : public Node3D {
 public:
  static constexpr float FAST = 4.0f;
  static constexpr float HIT_SPEED = 1.5f;
  static constexpr double COOLDOWN = 0.35;
  static constexpr float REACH = 0.12f;
  static constexpr uint32_t LOW_LAYERS = 0x00FFFFFFu;

  WhipCrack();
  std::string class_name() const override { return "WhipCrack"; }

  // A node named "WhipCrack" watching `weapon`, added under parent.
  static WhipCrack* add_to(Node* parent, MonkeSword* weapon);

  ObjectRef<MonkeSword> sword;
  int cracks = 0;

  bool holding() const;
  Vec3 tip() const;
  void crack(const Vec3& at, const char* reason = "fast");
  bool touching() const;
  double cooldown() const { return _cd; }
  CPUParticles3D* sparks() const { return _sparks; }

  void enter_tree() override;
  void physics_process(double dt) override;

 private:
  double _cd = 0.0;
  bool _was_fast = false;
  AudioPlayer3D* _sound = nullptr;
  CPUParticles3D* _sparks = nullptr;
};

}  // namespace vt
