#pragma once
// A headless world for the card kit's tests: a scene tree with the null renderer, the real physics
// world, a camera and a card root, stepped frame by frame.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"

namespace vt::test {

class CardsWorld : public testing::Test {
 protected:
  void SetUp() override {
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    tree = std::make_unique<SceneTree>();
    tree->root()->width = 800;
    tree->root()->height = 600;
    physics = std::make_unique<PhysicsServer>(tree.get());
    camera = tree->root()->create_child<Camera3D>("Camera");
    camera->make_current();
    scene = tree->root()->create_child<Node3D>("Scene");
    Input::reset();
  }
  void TearDown() override {
    Input::reset();
    Input::set_mouse_captured(false);
    tree.reset();
    physics.reset();
  }
  void frames(int n = 1, double dt = 1.0 / 60.0) {
    for (int i = 0; i < n; ++i) tree->step(dt);
  }
  // A left press at the centre of the view with the mouse captured, as flat mode aims.
  static bool click_centre() {
    Input::set_mouse_captured(true);
    InputEvent ev;
    ev.type = InputEvent::Type::MOUSE_BUTTON;
    ev.button = MouseButton::LEFT;
    ev.pressed = true;
    Input::dispatch(ev);
    InputEvent up = ev;
    up.pressed = false;
    up.handled = false;
    Input::dispatch(up);
    return ev.handled;
  }

  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<PhysicsServer> physics;
  Camera3D* camera = nullptr;
  Node3D* scene = nullptr;
};

}  // namespace vt::test
