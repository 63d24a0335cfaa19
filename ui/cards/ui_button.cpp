/*
 * Hover and press set scale values, and a damped spring stepped in process plays them out on the
 * visual child until it settles and switches its own per-frame work off. setup must come first and
 * make_card after it, because the face hangs on the visual holder; park and reset then let one
 * button serve again without rebuilding its nodes. The fill and size last given to the face are
 * remembered, so the quad is reshaped just when one of them changes.
 */
#include "ui/cards/ui_button.h"

#include <algorithm>
#include <cmath>

#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "ui/cards/panel_3d.h"

namespace vt {

UiButton::UiButton(std::string name) : StaticBody3D(std::move(name)) {}

void UiButton::setup(Vec3 box, const std::string& t, Color colour, int font) {
  _box = box;
  set_collision_layer(Panel3D::UI_LAYER);
  set_collision_mask(0);
  set_meta("surface", std::string("plastic"));
  _visual = create_child<Node3D>("Visual");
  _shape_size = box;
  _shape = create_child<CollisionShape3D>("Shape", Shape3D::box(box));
  // Half the depth forward, so the collision box spans z from 0 to box.z, the same range that
  // inside starts from.
  _shape->set_position(Vec3(0, 0, box.z * 0.5f));
  _label = _visual->create_child<Label3D>("Label", t);
  _label->pixel_size = Panel3D::PX;
  _label->font_size = font;
  _label->outline_size = 0;
  _label->modulate_color = Panel3D::INK;
  _label->double_sided = false;  // never read mirrored from behind
  _label->set_position(Vec3(0, 0, LABEL_Z));
  Panel3D::pixel_font(_label);
  _base = colour;
  _parked = false;
}

void UiButton::make_card() {
  if (_card || !_visual) return;
  _card = _visual->add_child(Panel3D::rounded_quad(Vec2(_box.x, _box.y), _base, Vec3(0, 0, FACE_Z), RADIUS));
  _card->set_name("Face");
  _face_size = Vec2(_box.x, _box.y);
  _face_fill = _base;
}

// The nodes stay in place for reset. Handlers are dropped here because reset does not touch them,
// and reset does not show the icon again either.
void UiButton::park() {
  set_collision_layer(0);
  clicked.disconnect_all();
  if (_icon) _icon->hide();
  _parked = true;
}

void UiButton::reset(Vec3 box, const std::string& t, Color colour, int font) {
  set_collision_layer(Panel3D::UI_LAYER);
  _box = box;
  if (_shape && box != _shape_size) {
    _shape->shape()->set_box_size(box);
    _shape->set_position(Vec3(0, 0, box.z * 0.5f));
    _shape_size = box;
  }
  if (_label) {
    _label->font_size = font;
    _label->text = t;
    _label->modulate_color = Panel3D::INK;
    _label->set_position(Vec3(0, 0, LABEL_Z));
    _label->show();
  }
  _base = colour;
  _cooldown = 0;
  _pop = 1;
  _pop_v = 0;
  _hovered = false;
  _parked = false;
  set_process(true);
  if (_visual) {
    _visual->set_transform(Transform3D());
    _visual->show();
    _shown_pop = 1.0f;
  }
  if (_card) {
    Vec2 size(box.x, box.y);
    // A button parked while hovered still has the lightened fill, which differs from colour and so
    // is repainted here.
    if (size != _face_size || colour != _face_fill) {
      Panel3D::reshape_quad(_card, size, colour, RADIUS);
      _face_size = size;
      _face_fill = colour;
    }
    _card->set_position(Vec3(0, 0, FACE_Z));
    _card->show();
  }
}

std::string UiButton::label() const { return _label ? _label->text : std::string(); }

void UiButton::set_label(const std::string& t) {
  if (_label) _label->text = t;
}

void UiButton::set_color(Color colour) {
  if (colour == _base) return;
  _base = colour;
  _paint();
}

void UiButton::hover(bool on) {
  if (on == _hovered) return;
  _hovered = on;
  _paint();
  set_process(true);
}

// All state is set before the signal goes out, so a handler that calls click again is dropped by
// the cooldown, and one that parks or resets the button has the last word.
void UiButton::click() {
  if (_cooldown > 0.0f) return;  // a press within the cooldown is dropped
  _cooldown = COOLDOWN;
  _pop = PRESS_SCALE;
  set_process(true);
  clicked.emit();
}

// The spring scales _visual and not the body, so the pressable area keeps its size during a pop.
// With the default depth of 0.015, z may run from -0.012 to 0.027.
bool UiButton::inside(const Vec3& world_point) const {
  Vec3 p = global_transform().xform_inv(world_point);
  return std::fabs(p.x) < _box.x * 0.5f && std::fabs(p.y) < _box.y * 0.5f && p.z > -REACH &&
         p.z < _box.z + REACH;
}

// A fingertip kept inside presses again whenever the cooldown has run out.
bool UiButton::poke_test(const Vec3& fingertip) {
  bool in = inside(fingertip);
  hover(in);
  if (in) click();
  return in;
}

void UiButton::_paint() {
  if (!_card) return;
  Color fill = _hovered ? lightened(_base, 0.25f) : _base;
  Vec2 size(_box.x, _box.y);
  if (fill == _face_fill && size == _face_size) return;
  Panel3D::reshape_quad(_card, size, fill, RADIUS);
  _face_fill = fill;
  _face_size = size;
}

void UiButton::process(double dt) {
  float d = float(dt);
  _cooldown = std::max(_cooldown - d, 0.0f);
  float target = _hovered ? HOVER_SCALE : 1.0f;
  // The stiff spring is stepped in slices of at most 1/60 s, so a long frame cannot blow it up.
  int slices = std::clamp(int(std::ceil(d * 60.0f - 1e-4f)), 1, 240);
  // A 0.05 s frame gives 3 slices; the 1e-4 taken off before rounding up keeps float error from
  // adding a fourth, and the minimum of 1 keeps this division defined when dt is 0.
  float h = d / float(slices);
  for (int i = 0; i < slices; ++i) {
    // Velocity is updated before position. Pressed while hovered, a 1/60 s slice from 0.86 towards
    // 1.08 gives a speed of about 0.95 and a scale of about 0.876.
    _pop_v += ((target - _pop) * 260.0f - _pop_v * 16.0f) * h;
    _pop += _pop_v * h;
  }
  // The cooldown counts down only in process, so sleeping before it reaches 0 would leave the
  // button refusing presses.
  if (_cooldown <= 0.0f && std::fabs(target - _pop) < 1e-6f && std::fabs(_pop_v) < 1e-6f) {
    _pop = target;
    _pop_v = 0.0f;
    set_process(false);
  }
  _animate();
}

void UiButton::_animate() {
  if (!_visual || _pop == _shown_pop) return;
  _visual->set_basis(Basis::from_scale(Vec3(_pop)));
  _shown_pop = _pop;
}

bool UiButton::mouse_ray(Node* any, Vec3& from, Vec3& dir) {
  if (!any || !any->tree()) return false;
  Viewport* vp = any->tree()->root();
  Camera3D* cam = any->tree()->current_camera();
  if (!cam || !vp) return false;
  Vec2 size(float(std::max(vp->width, 1)), float(std::max(vp->height, 1)));
  Vec2 at = Input::is_mouse_captured() ? size * 0.5f : Input::mouse_position();
  from = cam->project_ray_origin(at, size);
  dir = cam->project_ray_normal(at, size);
  float l = glm::length(dir);
  // Written as a negated test so that a NaN length fails too.
  if (!(l > 1e-8f)) return false;
  dir /= l;
  return true;
}

UiButton* UiButton::under_mouse(Node* any, float length) {
  PhysicsServer* ps = PhysicsServer::get();
  Vec3 from, dir;
  if (!ps || !mouse_ray(any, from, dir)) return nullptr;
  RayQuery q;
  q.from = from;
  q.to = from + dir * length;
  q.mask = Panel3D::UI_LAYER;
  RayResult r;
  if (!ps->ray(q, r) || !r.hit) return nullptr;
  return dynamic_cast<UiButton*>(r.collider);
}

}  // namespace vt
