#pragma once
// ArcheryTarget: the round board on the hub beside the old man. It catches the local player's
// arrows that cross its face, pins them there, and says for each whether it was a bullseye. It has
// no collider: an arrow is caught only when its step crosses the face's plane within the face.
#include <array>
#include <limits>

#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"

namespace vt {

class MonkeBow;

class ArcheryTarget : public Node3D {
 public:
  static constexpr float RADIUS = 0.45f;
  static constexpr float BULLSEYE = 0.1f;
  static constexpr float CENTRE_Y = 0.75f;
  static constexpr float FACE_Z = 0.06f;
  static constexpr float NEAR = 8.0f;
  struct Ring {
    float fraction;
    Color colour;
  };
  static constexpr std::array<Ring, 5> RINGS = {{{1.0f, {0.95f, 0.93f, 0.85f, 1.0f}},
                                                 {0.78f, {0.12f, 0.12f, 0.14f, 1.0f}},
                                                 {0.56f, {0.15f, 0.45f, 0.9f, 1.0f}},
                                                 {0.36f, {0.9f, 0.15f, 0.12f, 1.0f}},
                                                 {0.22f, {1.0f, 0.8f, 0.1f, 1.0f}}}};
  static constexpr Color BACKING{0.78f, 0.62f, 0.3f, 1.0f};
  static constexpr const char* WOOD = "res://assets/textures/Wood_11-128x128.png";

  ArcheryTarget();
  std::string class_name() const override { return "ArcheryTarget"; }

  MonkeBow* bow = nullptr;

  // A hit: where the arrow crossed the face and whether within BULLSEYE of the centre.
  Signal<Vec3, bool> hit;

  void enter_tree() override;
  void physics_process(double dt) override;

  // Stands the board at a ground point, its front (+z) toward the horizontal of `face`, and builds it.
  void setup(const Vec3& ground, const Vec3& face);
  Vec3 centre() const;
  void score(const Vec3& at, bool bull);

 private:
  void _build();
  std::array<Vec3, 12> _prev;
  bool _built = false;
};

}  // namespace vt
