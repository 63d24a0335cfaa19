// The raft tests' world: the real scene tree and physics server, with the sea's shared state reset
// around each test, rafts set up in it, boxes of ground and fixed steps.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"

namespace vt::test {

class RaftWorld : public ::testing::Test {
 protected:
  static constexpr double STEP = 1.0 / 60.0;
  void SetUp() override {
    Sea::reset();
    tree = std::make_unique<SceneTree>();
    physics = std::make_unique<PhysicsServer>(tree.get());
  }
  void TearDown() override {
    tree.reset();
    physics.reset();
    Sea::reset();
  }
  Raft* raft_at(const Vec3& at, float heading = 0.0f) {
    auto* r = tree->root()->add_child(std::make_unique<Raft>());
    r->setup(at, heading);
    return r;
  }
  // A box of ground in the world (collision layer 1).
  void box(const Vec3& centre, const Vec3& size) {
    auto* b = tree->root()->create_child<StaticBody3D>("Ground");
    b->set_collision_layer(1);
    b->set_position(centre);
    b->create_child<CollisionShape3D>("Shape", Shape3D::box(size));
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) tree->step(STEP);
  }
  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<PhysicsServer> physics;
};

}  // namespace vt::test
