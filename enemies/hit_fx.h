#pragma once
// HitFx: the one hit-feedback node of the local player (named "HitFx", placed in world
// coordinates). Every landed hit shows a floating number, a spray of sparks, sounds, a haptic pulse
// on the striking hand and a combo count that multiplies kill experience; the held weapon glows with
// the combo and flares on crits. It carries the damage rules as its statics (HitRules).
#include <array>
#include <memory>
#include <string>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "enemies/combat_gear.h"
#include "enemies/hit_rules.h"

namespace vt {

class AudioPlayer3D;
class CPUParticles3D;
class Label3D;

class HitFx : public Node3D, public HitRules {
 public:
  static constexpr int NUMBERS = 8;
  static constexpr int SPARKS = 4;
  static constexpr double NUM_LIFE = 0.7;
  static constexpr Color HIT_COL{1.0f, 0.95f, 0.85f, 1.0f};
  static constexpr Color CRIT_COL{1.0f, 0.85f, 0.15f, 1.0f};
  static constexpr Color GLOW_COL{1.0f, 0.7f, 0.2f, 1.0f};
  static constexpr Color CLANG_COL{1.0f, 0.75f, 0.3f, 1.0f};
  static constexpr float NUM_PIXEL = 0.0016f;
  static constexpr int NUM_FONT = 64;
  static constexpr int NUM_FONT_SOFT = 48;
  static constexpr int NUM_FONT_CRIT = 96;
  static constexpr int NUM_OUTLINE = 14;
  static constexpr Color NUM_OUTLINE_COL{0.1f, 0.05f, 0.0f, 0.9f};
  // The running combo, said above the latest hit from the second hit on.
  static constexpr Color COMBO_COL{1.0f, 0.6f, 0.2f, 1.0f};
  static constexpr int COMBO_FONT = 56;
  static constexpr float COMBO_UP = 0.3f;

  explicit HitFx(std::string name = "HitFx");
  std::string class_name() const override { return "HitFx"; }

  // Set before it enters the scene: the rig (haptics) and the weapon (glow).
  FoeRig rig;
  CombatGear* gear = &CombatGear::local();

  // Feedback of one landed hit: pw is its power 0..1, hand 0 or 1, -1 for none (arrows, smashes).
  void hit(const Vec3& at, int amount, bool crit, float pw, int hand, bool killed, bool thud = false);
  // A blocked hit; a perfect parry is a clang and more.
  void clang(const Vec3& at, int hand);
  void parry(const Vec3& at, int hand);
  // A haptic pulse on one controller; nothing for a hand below 0 or outside VR.
  void buzz(int hand, float amp, float secs);
  bool roll_crit(float speed);
  float xp_mult() const { return combo_mult(combo); }
  void seed(uint64_t s) { _rng.set_seed(s); }

  int combo = 0;

  // The shared instance that the choppable trees and the raft's hull buzz through (set by the
  // combat installation; none before).
  static inline HitFx* main = nullptr;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

  // State, read by tests and pictures.
  Label3D* label(int i) const { return _labels[size_t(i)]; }
  Label3D* combo_label() const { return _combo_label; }
  double label_age(int i) const { return _ages[size_t(i)]; }
  int next_label() const { return _next_label; }
  CPUParticles3D* sparks(int i) const { return _sparks[size_t(i)]; }
  double combo_left() const { return _combo_t; }
  float crit_glow() const { return _crit_glow; }
  int buzzes = 0;

 private:
  void _build();
  void _burst(const Vec3& at, Color c, float top);
  void _play(AudioPlayer3D* p, const Vec3& at, float pitch);

  bool _built = false;
  Rng _rng;
  double _combo_t = 0.0;
  float _crit_glow = 0.0f;
  float _glow_sent = -1.0f;
  std::array<Label3D*, NUMBERS> _labels{};
  Label3D* _combo_label = nullptr;
  double _combo_age = -1.0;
  std::array<double, NUMBERS> _ages{};
  std::array<Vec3, NUMBERS> _vels{};
  int _next_label = 0;
  std::array<CPUParticles3D*, SPARKS> _sparks{};
  int _next_spark = 0;
  AudioPlayer3D* _crit = nullptr;
  AudioPlayer3D* _clang = nullptr;
  AudioPlayer3D* _thud = nullptr;
  std::array<std::string, 100> _plain;
  std::array<std::string, 100> _bang;
};

}  // namespace vt
