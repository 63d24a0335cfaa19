#pragma once
// PressButton: a physical button that a hand presses by touching it. A box of its size with its
// own material (which the look pass only makes matte, so the button can recolour it) and a label
// on its front. It fires once when a hand comes into its box (grown by a little), at most every
// COOLDOWN, flashing lighter; a hand held inside must leave and come back to press again. Hands are
// the locomotion hands of every node in group "player".
#include <memory>
#include <optional>
#include <string>

#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"

namespace vt {

class Label3D;
class MeshInstance3D;
class StandardMaterial3D;

class PressButton : public Node3D {
 public:
  static constexpr Vec3 SIZE{0.22f, 0.12f, 0.06f};
  static constexpr Color COLOR{0.95f, 0.8f, 0.15f, 1.0f};
  static constexpr double COOLDOWN = 0.35;
  static constexpr double FLASH = 0.25;
  static constexpr float GROW = 0.03f;

  explicit PressButton(std::string name = "PressButton") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "PressButton"; }

  static std::unique_ptr<PressButton> make(const std::string& label, Color colour = COLOR, Vec3 size = SIZE);

  Vec3 size = SIZE;
  Signal<> pressed;

  const std::string& text() const { return _text; }
  void set_text(const std::string& t);
  Color color() const { return _color; }
  void set_color(Color c);
  // Whether a world point lies in the button's box grown by GROW.
  bool touches(const Vec3& world) const;
  // Where a ray (world space, unit direction) meets the button's box, or none (the pointer and the
  // mouse press buttons with it).
  std::optional<Vec3> ray_hit(const Vec3& origin, const Vec3& dir) const;
  // A press as a touch makes it: nothing during the cooldown.
  void press();
  Color shown_color() const;

  void enter_tree() override;
  void physics_process(double dt) override;

 private:
  std::string _text;
  Color _color = COLOR;
  double _cooldown = 0.0;
  double _flash = 0.0;
  bool _touching = false;
  MeshInstance3D* _box = nullptr;
  Label3D* _label = nullptr;
  std::shared_ptr<StandardMaterial3D> _mat;
};

}  // namespace vt
