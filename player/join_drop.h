#pragma once
// JoinDrop: brings the player into the world once start-up is over. The view stays black while the
// network answers, then the player falls from up to 30 m above the spawn onto the real, loaded
// ground (bouncing once after a hard landing) and the black fades away. Falling rather than being
// placed guarantees the player arrives on ground that exists; the black hides the fall.
#include <memory>

#include "engine/core/node.h"
#include "engine/math/vec.h"

namespace vt {

class MeshInstance3D;
class MonkePlayer;
class Node3D;
class StandardMaterial3D;

class JoinDrop : public Node {
 public:
  enum class State { WAIT, DROP, FADE, DONE };

  static constexpr float GATE_TIMEOUT = 12.0f;
  static constexpr float DROP_HEIGHT = 30.0f;
  static constexpr float BOUNCE_SPEED = 2.6f;
  static constexpr float MIN_IMPACT = 3.0f;
  static constexpr float DROP_TIMEOUT = 8.0f;
  static constexpr float FADE_TIME = 1.0f;
  // After the rig's own step, before gliding.
  static constexpr int PRIORITY = 10;

  JoinDrop();
  ~JoinDrop() override;
  std::string class_name() const override { return "JoinDrop"; }

  MonkePlayer* player = nullptr;
  Vec3 spawn{0.0f};
  State state = State::WAIT;
  bool bounced = false;
  float alpha = 1.0f;

  void setup(MonkePlayer* player, Node3D* camera, const Vec3& spawn);
  void open_gate();
  void skip();
  bool black() const { return alpha > 0.0f; }
  float drop_height();
  // The black square in front of the camera (for tests and the loading screen).
  MeshInstance3D* square() const { return _square; }

  void physics_process(double dt) override;
  void process(double dt) override;

 private:
  void _drop();
  void _start_fade();
  void _show_alpha();

  float _t = 0.0f;
  float _fall = 0.0f;
  bool _gate_waits = false;
  MeshInstance3D* _square = nullptr;
  std::shared_ptr<StandardMaterial3D> _mat;
};

}  // namespace vt
