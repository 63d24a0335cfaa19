#pragma once
// MainScene: the scene the program opens. It decides what kind of process this is; on a dedicated
// server it hands over to the relay and leaves, since a server builds no world.
#include "engine/core/node3d.h"

namespace vt {

class MainScene : public Node3D {
 public:
  MainScene() : Node3D("Main") {}
  std::string class_name() const override { return "MainScene"; }
  void enter_tree() override;
  void exit_tree() override;
  // The first run's start-up (world stages arrive with the world's subsystems).
  bool world_done = false;

 private:
  Task _start();
  void _say_sign_in();
};

}  // namespace vt
