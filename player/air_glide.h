#pragma once
// AirGlide: some control in the air after a big launch. Pointing an arm out sideways steers the
// flight towards it and spreading both arms wide slows the fall. It arms itself when the body shoots
// up much faster than a normal jump (or when a part that throws the player calls launch) and ends
// as soon as the player touches anything. Runs after the rig in the physics step.
#include <string>

#include "engine/core/node.h"

namespace vt {

class MonkePlayer;

class AirGlide : public Node {
 public:
  static constexpr float BIG_UP = 1.5f;
  static constexpr float ARM_WAIT = 0.5f;
  static constexpr float POINT_FROM = 0.55f;
  static constexpr float POINT_FULL = 0.7f;
  static constexpr float STEER = 5.0f;
  static constexpr float STEER_MAX = 6.0f;
  static constexpr float SPREAD_FROM = 0.9f;
  static constexpr float SPREAD_FULL = 1.3f;
  static constexpr float SPREAD_LOW = -0.45f;
  static constexpr float GLIDE_LIFT = 0.4f;
  static constexpr int PRIORITY = 100;

  AirGlide();
  std::string class_name() const override { return "AirGlide"; }

  MonkePlayer* player = nullptr;  // the parent rig when unset
  std::string state = "off";      // "off", "armed" or "on"
  float steer = 0.0f;
  float spread = 0.0f;

  static AirGlide* of(Node* node);
  static void launch(Node* node);
  void arm();
  void stop();
  bool active() const { return state == "on"; }
  static float ramp(float x, float from, float full);

  void physics_process(double dt) override;

 private:
  MonkePlayer* _rig();
  bool _grounded(MonkePlayer* p) const;
  void _steer_and_spread(MonkePlayer* p, float dt);
  float _armed_t = 0.0f;
};

}  // namespace vt
