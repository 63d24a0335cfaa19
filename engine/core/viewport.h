#pragma once
// Viewport: a node that has its own current camera. The scene tree's root is one; off-screen
// render targets derive from it in the rendering module.
#include "engine/core/node.h"

namespace vt {

class Camera3D;

class Viewport : public Node {
 public:
  explicit Viewport(std::string name = "root") : Node(std::move(name)) {}
  std::string class_name() const override { return "Viewport"; }
  Camera3D* camera() const;
  void set_camera(Camera3D* c);
  // Size in pixels (the window's, or the target's); 0 when there is none.
  int width = 0;
  int height = 0;

 private:
  ObjectRef<Node> _camera;
};

}  // namespace vt
