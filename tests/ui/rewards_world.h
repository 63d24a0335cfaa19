#pragma once
// A headless world for the reward effects' tests: the null renderer, the real physics world, a
// camera, and the presenter set up with a rig whose head, body, hands and grips the test moves.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/inventory.h"
#include "ui/rewards/loot_card.h"
#include "ui/rewards/reward_fx.h"
#include "ui/rewards/special_reveal.h"

namespace vt::test {

class RewardsWorld : public testing::Test {
 protected:
  void SetUp() override {
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    tree = std::make_unique<SceneTree>();
    physics = std::make_unique<PhysicsServer>(tree.get());
    camera = tree->root()->create_child<Camera3D>("Camera");
    camera->make_current();
    fx = tree->root()->create_child<RewardFx>("RewardFx");
    fx->bag = &bag;
    fx->setup(rig());
  }
  void TearDown() override {
    tree.reset();
    physics.reset();
  }
  RewardRig rig() {
    RewardRig r;
    r.head = [this] { return Transform3D(Basis(), head); };
    r.body = [this] { return body; };
    r.grips = [this] { return grips; };
    r.hand = [this](int h) { return std::optional<Transform3D>(Transform3D(Basis(), hands[size_t(h)])); };
    return r;
  }
  void frames(int n = 1, double dt = 1.0 / 60.0) {
    for (int i = 0; i < n; ++i) tree->step(dt);
  }
  // Steps until the time has passed, in frames of dt (the last one shortened to land on it).
  void seconds(double s, double dt = 1.0 / 60.0) {
    while (s > 1e-9) {
      double d = std::min(dt, s);
      tree->step(d);
      s -= d;
    }
  }
  void fill_bag() {
    bag.add("wood", 64 * Inventory::SLOTS);
    ASSERT_EQ(bag.first_free(), -1);
  }

  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<PhysicsServer> physics;
  Camera3D* camera = nullptr;
  RewardFx* fx = nullptr;
  Inventory bag;
  Vec3 head{0, 1.6f, 0};
  Vec3 body{0, 1.0f, 0};
  std::array<Vec3, 2> hands{Vec3(-0.3f, 1.0f, -0.3f), Vec3(0.3f, 1.0f, -0.3f)};
  std::array<bool, 2> grips{false, false};
};

}  // namespace vt::test
