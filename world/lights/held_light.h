#pragma once
// HeldLight: a glass jar carried in one hand as a light. The other hand grips the cork and twists
// it to open or close the jar; swept quickly through a firefly swarm while open, it scoops fireflies
// one at a time, and they slowly escape from an open jar. Released near the head while closed it is
// stowed ("stowed" tells the owner which item it becomes); released elsewhere it falls to its floor.
// The owner creates it, gives it its hand data and calls step every frame.
// It scoops from the shown firefly swarms (FireflySwarm) within a swarm's reach of its mouth.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"

namespace vt {

class MeshInstance3D;
class OmniLight3D;

// Hand and head data, in world coordinates. hand_basis and body_scale may stay empty.
struct HandProvider {
  std::function<bool(int)> hand_grip;
  std::function<Vec3(int)> hand_pos;
  std::function<Basis(int)> hand_basis;
  std::function<float()> body_scale;
  std::function<Vec3()> head_pos;
};

struct HeldLightKind {
  Color colour;
  float range, energy;
  const char* item;
};

class HeldLight : public Node3D {
 public:
  static const std::map<std::string, HeldLightKind>& KINDS();
  static constexpr float GRAB = 0.3f, STOW = 0.4f, TWIST = 1.5f, SCOOP_SPEED = 0.3f, SCOOP_EVERY = 0.25f;
  static constexpr float ESCAPE = 0.02f, LID_GRAB = 0.14f, ONE = 0.125f;
  static constexpr Vec3 GRIP{0.0f, -0.06f, 0.0f}, LID{0.0f, 0.185f, 0.0f}, MOUTH{0.0f, 0.18f, 0.0f};
  static constexpr int DOTS = 7;
  static constexpr const char* ORB_SHADER = "res://world/lights/light_orb.glsl";

  // Per hand (0 and 1): the held light this hand holds, by the jar or by its lid, or none.
  static std::array<HeldLight*, 2> claimed;

  explicit HeldLight(std::string name = "HeldLight") : Node3D(std::move(name)) {}
  ~HeldLight() override;
  std::string class_name() const override { return "HeldLight"; }

  std::string kind = "jar";
  int holder = -1;
  bool sticky = false;
  HandProvider py;
  float floor_y = 0.0f;
  bool open = false;
  float fill = 0.0f;
  float start_fill = 0.0f;
  OmniLight3D* light = nullptr;

  Signal<std::string> stowed;

  void setup(const std::string& kind);
  void step(double dt);
  void seat(int hand);
  void reset_jar(float fill = 0.0f);
  void release_hand();
  std::string item_id() const;
  bool is_lit() const;
  static std::string kind_of_item(const std::string& item);
  static float fill_of_item(const std::string& item);

  // Read by tests: the dots shown, and the lid hand.
  int dots_shown() const;
  int lid_hand() const { return _lid_hand; }
  MeshInstance3D* cork() const { return _cork; }

 private:
  void _look();
  void _lid_and_scoop(double dt);
  void _stand_upright();
  float _angle_of(const Vec3& p) const;
  float _scale() const { return py.body_scale ? py.body_scale() : 1.0f; }

  int _lid_hand = -1;
  float _lid_angle = 0.0f, _twist = 0.0f, _scoop_timer = 0.0f, _fall_speed = 0.0f;
  std::optional<Vec3> _last_mouth;
  double _clock = 0.0;
  std::array<bool, 2> _was_grip{false, false};
  MeshInstance3D* _cork = nullptr;
  std::vector<MeshInstance3D*> _dots;
};

}  // namespace vt
