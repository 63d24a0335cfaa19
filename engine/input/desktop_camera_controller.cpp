/*
 * Flies the parent node around as a camera. Input events change the yaw, pitch and mouse capture,
 * and process() turns those angles and the held keys into the parent's transform. enter_tree takes
 * the starting angles from the parent and adds the listener that exit_tree removes.
 */
#include "engine/input/desktop_camera_controller.h"

#include "engine/input/input.h"

namespace vt {

DesktopCameraController::DesktopCameraController(std::string name) : Node(std::move(name)) { set_process(true); }

Node3D* DesktopCameraController::target() const { return dynamic_cast<Node3D*>(parent()); }

void DesktopCameraController::enter_tree() {
  if (Node3D* t = target()) {
    // Orthonormalizing takes the scale out before the angles are read; starting from the parent's
    // own angles keeps the view from jumping.
    Vec3 e = t->basis().orthonormalized().get_euler_yxz();
    pitch = e.x;
    yaw = e.y;
  }
  _listener = Input::add_listener(this, [this](InputEvent& ev) { _on_input(ev); }, Input::Pass::UNHANDLED);
}

void DesktopCameraController::exit_tree() {
  Input::remove_listener(_listener);
  _listener = 0;
}

void DesktopCameraController::_on_input(InputEvent& ev) {
  if (capture_on_right_click && ev.is_mouse_button(MouseButton::RIGHT) && ev.pressed) {
    Input::set_mouse_captured(true);
    ev.handled = true;
  } else if (ev.is_key_pressed(Key::ESCAPE) && Input::is_mouse_captured()) {
    Input::set_mouse_captured(false);
    ev.handled = true;
  } else if (ev.type == InputEvent::Type::MOUSE_MOTION && Input::is_mouse_captured()) {
    yaw -= ev.relative.x * sensitivity;
    // The limit lies just short of a right angle (about 1.571), so the view cannot tip over
    // backwards.
    pitch = clampf(pitch - ev.relative.y * sensitivity, -1.55f, 1.55f);
    ev.handled = true;
  }
}

void DesktopCameraController::process(double dt) {
  Node3D* t = target();
  if (!t) return;
  Basis b = Basis::from_euler_yxz(Vec3(pitch, yaw, 0.0f));
  Vec3 move(0.0f);
  if (Input::is_key_pressed(Key::W)) move.z -= 1;
  if (Input::is_key_pressed(Key::S)) move.z += 1;
  if (Input::is_key_pressed(Key::A)) move.x -= 1;
  if (Input::is_key_pressed(Key::D)) move.x += 1;
  if (Input::is_key_pressed(Key::E)) move.y += 1;
  if (Input::is_key_pressed(Key::Q)) move.y -= 1;
  float v = speed;
  if (Input::is_key_pressed(Key::LEFT_SHIFT) || Input::is_key_pressed(Key::RIGHT_SHIFT)) v *= fast_multiplier;
  Vec3 pos = t->position();
  // Opposite keys cancel to a zero vector, which must not be normalized. Otherwise normalizing
  // keeps diagonals at the same speed: W and D give about (0.707, 0, -0.707), turned by the view.
  if (length_sq(move) > 0) pos += b.xform(glm::normalize(move)) * v * float(dt);
  // b holds rotation alone, so the parent's scale is read back and multiplied in.
  Vec3 s = t->scale();
  t->set_transform(Transform3D(b * Basis::from_scale(s), pos));
}

}  // namespace vt
