#pragma once
// DesktopCameraController: the flat desktop view. WASD (and Q/E for down/up) move its target, the
// mouse turns it while captured (the right button captures, Escape releases). The target is the
// parent node.
#include "engine/core/node3d.h"
#include "engine/input/input_event.h"

namespace vt {

class DesktopCameraController : public Node {
 public:
  explicit DesktopCameraController(std::string name = "DesktopCameraController");
  std::string class_name() const override { return "DesktopCameraController"; }

  Node3D* target() const;

  float speed = 4.0f;          // metres per second
  float fast_multiplier = 3.0f;  // while Shift is held
  float sensitivity = 0.0025f;   // radians per pixel
  float yaw = 0.0f, pitch = 0.0f;
  bool capture_on_right_click = true;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  void _on_input(InputEvent& ev);
  int _listener = 0;
};

}  // namespace vt
