#pragma once
// Swim: floating and swimming in the sea and the hub's lake. In water it replaces gravity by a
// buoyancy that holds the eyes just above the surface, damps the motion, turns hand strokes under
// the surface into propulsion, pulls the swimmer along a whirlpool, and counts breath while the head
// is under, drowning the player after seven seconds. It shows a breath counter and a coloured flash
// in front of the camera and plays splash, stroke and gulp sounds.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/math/rng.h"
#include "engine/math/vec.h"
#include "player/water_queries.h"

namespace vt {

class AudioPlayer;
class AudioSample;
class Label3D;
class MeshInstance3D;
class MonkePlayer;
class Node3D;
class StandardMaterial3D;

class Swim {
 public:
  static constexpr float EYE_ABOVE = 0.1f;
  static constexpr float BODY_DOWN = 0.3f;
  static constexpr float BUOY_K = 18.0f;
  static constexpr float BUOY_MAX = 3.5f;
  static constexpr float DRAG = 1.3f;
  static constexpr float DRAG_UP = 2.5f;
  static constexpr float STROKE_GAIN = 3.0f;
  static constexpr float MAX_SPEED = 4.0f;
  static constexpr float FAST_STROKE = 3.0f;
  static constexpr float FAST_BONUS = 1.5f;
  static constexpr float TICK = 1.0f;
  static constexpr int TICKS = 7;
  static constexpr float SPLASH_SPEED = 2.5f;
  static constexpr float SLICE = 0.2f;
  static constexpr int RATE = 22050;

  Swim();
  ~Swim();

  // The water around the player; set by the owner of the sea and the lake.
  WaterQueries water;

  bool in_water = false;
  bool head_under = false;
  int ticks = 0;

  // Creates the overlay and breath label under the camera and the three sounds under the rig.
  void setup(MonkePlayer* player, Node3D* camera);
  // One physics step; true while in water (the rig then applies no gravity).
  bool step(float dt, const std::array<Vec3, 2>& targets, const std::array<bool, 2>& touching);
  // The water surface height at p, or minus infinity where there is no water.
  float surface(const Vec3& p) const;
  static float stroke_gain(float speed);
  static Vec3 stroke_push(const Vec3& hand_velocity, const Vec3& palm);

  // Read-only views for tests and the avatar.
  float fade() const { return _fade; }
  std::string breath_text() const;
  AudioPlayer* splash_player() const { return _splash; }
  AudioPlayer* stroke_player() const { return _stroke; }

  // The generated sounds (16-bit mono at 22,050 Hz).
  static std::vector<int16_t> noise(float length, float decay, float amplitude, float smoothing);
  static std::vector<int16_t> gulp_samples();

 private:
  void _breath(float dt);
  void _drown();
  void _update_overlay(float dt);
  Vec3 _palm(int i) const;
  void _buzz(float amplitude, float seconds);

  MonkePlayer* _player = nullptr;
  float _time = 0.0f;
  float _tick_t = 0.0f;
  std::array<Vec3, 2> _prev_rel{Vec3(0.0f), Vec3(0.0f)};
  bool _prev_known = false;
  float _stroke_cd = 0.0f;
  float _flash = 0.0f, _fade = 0.0f, _alpha = 0.0f;
  MeshInstance3D* _overlay = nullptr;
  std::shared_ptr<StandardMaterial3D> _overlay_mat;
  Label3D* _label = nullptr;
  AudioPlayer* _splash = nullptr;
  AudioPlayer* _stroke = nullptr;
  AudioPlayer* _gulp = nullptr;
  Rng _rng;
};

}  // namespace vt
