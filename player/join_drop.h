#pragma once
// JoinDrop: brings the player into the world once start-up is over. The view stays black while the
// network answers, then the player falls from up to 30 m above the spawn onto the real, loaded
// ground (bouncing once after a hard landing) and the black fades away. Falling rather than being
// placed guarantees the player arrives on ground that exists; the black hides the fall.
//
// Players who arrive together are spread: the drop comes down on the first free spot round the
// spawn (the spawn itself, then rings a spacing apart), free meaning no present player's head within
// a spacing across. While the view is still black or fading in, a present player who turns up too
// close moves the arrival on to the next free spot; the players already there never move.
// A player who enters a room again where he stands (back after being idle) chose no landing: for a
// few seconds he steps aside, to the first free spot round himself, from a player who was there
// first and stands on him.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
  // Between arrivals' heads: an arm's length at rest, well over a body's width.
  static constexpr float SPACING = 0.9f;
  static constexpr float TOO_CLOSE = 0.75f * SPACING;  // what makes an arrival move on
  static constexpr int RINGS = 4;
  static constexpr float AGAIN_WATCH = 3.0f;  // seconds after entering a room again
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
  // The heads of the players who were here before this one, filled by the main scene from the room.
  // Empty: nobody else is here.
  std::function<std::vector<Vec3>()> present;

  // The first spot round `spawn` with no head of `heads` within SPACING across (heights ignored):
  // the spawn, then rings of 6, 12, ... spots at SPACING, 2 SPACING, ...; the spawn when all are taken.
  static Vec3 free_spot(const Vec3& spawn, const std::vector<Vec3>& heads);
  // Where this drop comes down (the spawn until the drop starts).
  const Vec3& landing() const { return _landing; }

  void setup(MonkePlayer* player, Node3D* camera, const Vec3& spawn);
  void open_gate();
  void skip();
  // This player, down and at play, entered a room again where he stands.
  void entered_again();
  bool black() const { return alpha > 0.0f; }
  float drop_height() { return drop_height(spawn); }
  float drop_height(const Vec3& at);
  // The black square in front of the camera (for tests and the loading screen).
  MeshInstance3D* square() const { return _square; }

  void physics_process(double dt) override;
  void process(double dt) override;

 private:
  void _drop();
  void _start_fade();
  void _show_alpha();
  std::vector<Vec3> _present() const;
  // While black or fading in, or just after entering a room again: moves on to the first free spot
  // round `around` when a present head came too close.
  void _keep_apart(const Vec3& around);
  std::optional<float> _ground_y(const Vec3& at);

  float _t = 0.0f;
  float _fall = 0.0f;
  Vec3 _landing{0.0f};
  bool _gate_waits = false;
  float _again = 0.0f;  // seconds left of the watch after entering a room again
  Vec3 _around{0.0f};
  MeshInstance3D* _square = nullptr;
  std::shared_ptr<StandardMaterial3D> _mat;
};

}  // namespace vt
