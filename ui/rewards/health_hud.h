#pragma once
// HealthHud: the small beige card under the carried menu's right card with the player's hit points
// and level, and the owner of the pops in the world: "+N XP" rising from a slain foe, the level-up
// pop in front of the face with the level's rewards, two chimes, sparks and a buzz, and the one line
// before the eyes that says the player was knocked out and has come back.
#include <memory>
#include <string>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "ui/rewards/reward_seams.h"

namespace vt {

class AudioPlayer;
class CPUParticles3D;
class Label3D;
class MeshInstance3D;
class PlayerHealth;

class HealthHud : public Node3D {
 public:
  static constexpr float W = 0.32f;
  static constexpr float H = 0.088f;
  static constexpr float GAP = 0.012f;
  static constexpr Vec2 BAR{0.17f, 0.022f};
  static constexpr Vec2 XBAR{0.17f, 0.012f};
  static constexpr Color RED{0.86f, 0.22f, 0.25f, 1.0f};
  static constexpr Color GOLD{0.95f, 0.75f, 0.25f, 1.0f};
  static constexpr float TOP_Y = H / 2 - 0.026f;
  static constexpr float BOTTOM_Y = -H / 2 + 0.024f;
  static constexpr float BAR_X = -W / 2 + 0.03f;
  static constexpr double XP_LIFE = 1.2;
  static constexpr double LEVEL_LIFE = 1.8;
  static constexpr double SECOND_CHIME = 0.18;
  static constexpr int WARM_FRAMES = 3;
  // After a death the view comes back from black with this line before the eyes, for DOWN_LIFE s.
  static constexpr const char* DOWN_TEXT = "You were knocked out and woke up somewhere safe.";
  static constexpr double DOWN_LIFE = 4.0;

  explicit HealthHud(std::string name = "HealthHud") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "HealthHud"; }

  // Set by the creator before the card enters the scene.
  PlayerHealth* health = nullptr;
  RewardRig player;
  Node* pop_root = nullptr;

  void attach(Node3D* card, float card_height);
  void refresh();
  void xp_pop(const Vec3& point, int64_t amount);
  void level_pop(int level);
  // The knocked-out line (on every respawn of the health record).
  void down_pop();

  void enter_tree() override;
  void process(double dt) override;

  // State, read by tools and tests.
  Label3D* hp_text() const { return _hp_value; }
  Label3D* level_text() const { return _level_value; }
  MeshInstance3D* hp_fill() const { return _hp_fill; }
  MeshInstance3D* xp_fill() const { return _xp_fill; }
  Label3D* xp_label() const { return _xp_pop; }
  Label3D* level_label() const { return _level_pop; }
  Label3D* reward_label() const { return _reward_pop; }
  Label3D* down_label() const { return _down_pop; }
  CPUParticles3D* burst() const { return _burst; }
  double level_left() const { return _level_left; }
  int chimes = 0, buzzes = 0;
  bool warmed = false;

 private:
  void _set_bar(MeshInstance3D* fill, Vec2 full, float y, Color colour, float radius, float f);
  void _place_level(double age);
  void _place_down();
  void _warm();
  Label3D* _pop(const std::string& name, int size, Color colour);

  bool _set_up = false;
  MeshInstance3D* _hp_fill = nullptr;
  MeshInstance3D* _xp_fill = nullptr;
  Label3D* _hp_value = nullptr;
  Label3D* _level_value = nullptr;
  Node3D* _pops = nullptr;
  Label3D* _xp_pop = nullptr;
  Label3D* _level_pop = nullptr;
  Label3D* _reward_pop = nullptr;
  Label3D* _down_pop = nullptr;
  double _down_left = 0.0;
  CPUParticles3D* _burst = nullptr;
  AudioPlayer* _chime1 = nullptr;
  AudioPlayer* _chime2 = nullptr;
  double _xp_left = 0.0;
  Vec3 _xp_start{0.0f};
  double _level_left = 0.0;
  int _stage = 0;
  std::string _reward;
  double _chime_delay = -1.0;
  int _warm_frames = -1;
};

}  // namespace vt
