#pragma once
// A button on a world-space card: a thin box on the interface's collision layer, pressed by a
// fingertip poking into it, by the controller pointer or by a mouse ray. It lightens while hovered,
// pops on a press and then emits `clicked`; presses within the 0.3 s cooldown are dropped.
#include <string>

#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

class UiButton : public StaticBody3D {
 public:
  static constexpr float DEPTH = 0.015f;
  static constexpr float COOLDOWN = 0.3f;
  static constexpr float RADIUS = 0.012f;
  static constexpr float FACE_Z = 0.003f;
  static constexpr float LABEL_Z = 0.005f;
  static constexpr float REACH = 0.012f;  // poke slack behind the plane and before the face
  static constexpr float HOVER_SCALE = 1.08f;
  static constexpr float PRESS_SCALE = 0.86f;

  explicit UiButton(std::string name = "UiButton");
  std::string class_name() const override { return "UiButton"; }

  Signal<> clicked;

  // Also read or set by users: the box (width, height, depth), the label, the base fill.
  Vec3 _box{0.1f, 0.05f, DEPTH};
  Label3D* _label = nullptr;
  Color _base{1, 1, 1, 1};
  Node3D* _visual = nullptr;
  MeshInstance3D* _card = nullptr;
  MeshInstance3D* _icon = nullptr;

  // A fresh button: layer, visual holder, collision box and label.
  void setup(Vec3 box, const std::string& t, Color colour, int font);
  // The face patch, 3 mm in front of the plane.
  void make_card();
  // Off every layer, no handlers, icon hidden.
  void park();
  // A parked button as good as new.
  void reset(Vec3 box, const std::string& t, Color colour, int font);

  std::string label() const;
  void set_label(const std::string& t);
  void set_color(Color colour);
  void hover(bool on);
  void click();
  // A world point within the outline and from just behind the plane to just before the face.
  bool inside(const Vec3& world_point) const;
  // Hovers while the fingertip is inside, clicks while inside; whether it is inside.
  bool poke_test(const Vec3& fingertip);

  bool hovered() const { return _hovered; }
  bool parked() const { return _parked; }
  float cooldown() const { return _cooldown; }
  float pop() const { return _pop; }
  // Whether the spring runs (per-frame work) now.
  bool animating() const { return is_processing(); }
  CollisionShape3D* shape_node() const { return _shape; }

  // The button a left click in flat mode points at: a ray of `length` metres from the current
  // camera through the view's centre (mouse captured) or the pointer, on the interface layer
  // only. Null when nothing is hit or no camera exists.
  static UiButton* under_mouse(Node* any_node_in_tree, float length);
  // That ray's origin and unit direction; false without a camera.
  static bool mouse_ray(Node* any_node_in_tree, Vec3& from, Vec3& dir);

  void process(double dt) override;

 private:
  void _paint();
  void _animate();
  float _cooldown = 0, _pop = 1, _pop_v = 0;
  bool _hovered = false, _parked = false;
  CollisionShape3D* _shape = nullptr;
  Vec3 _shape_size{0.0f};
  Vec2 _face_size{-1.0f};
  Color _face_fill{-1, -1, -1, -1};
  float _shown_pop = -1.0f;
};

}  // namespace vt
