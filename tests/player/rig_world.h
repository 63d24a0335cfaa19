#pragma once
// A small real world for the rig's tests: a scene tree at 90 physics steps a second, the real
// physics server with a floor, simulated headset trackers at the XR layer's edge, and the settings
// service reading from a temporary user folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "engine/xr/xr_server.h"
#include "game/core/settings.h"
#include "player/monke_player.h"

namespace vt::test {

constexpr double DT = 1.0 / 90.0;
const Vec3 HEAD_POSE(0.0f, 1.6f, 0.0f);  // where the simulated headset sits in the room

struct RigWorld : ::testing::Test {
  std::filesystem::path dir;
  SceneTree tree;
  PhysicsServer physics{&tree};
  XRServer xr{&tree};
  Settings* settings = nullptr;
  MonkePlayer* rig = nullptr;

  void SetUp() override {
    // One folder per process: the user folder's path is looked up once per process.
    dir = std::filesystem::temp_directory_path() / ("vt_rig_" + std::to_string(::getpid()));
    static bool fresh = [&] {
      std::filesystem::remove_all(dir);
      return true;
    }();
    (void)fresh;
    std::filesystem::create_directories(dir);
    ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    tree.set_physics_ticks_per_second(90);
    xr.add_simulated_trackers();
    settings = Settings::install(tree);
    // A test earlier in this process may have saved other choices into the shared folder.
    const Settings defaults;
    settings->arm_length = defaults.arm_length;
    settings->turn_mode = defaults.turn_mode;
    settings->turn_speed = defaults.turn_speed;
  }
  void TearDown() override {
    // The folder stays until the next run's set-up: the settings may still be writing into it.
    ::unsetenv("VANTORRA_USER_DIR");
  }

  // A static box whose top face is at `top`.
  StaticBody3D* box(const Vec3& centre, const Vec3& size, uint32_t layer = 1, const char* name = "box") {
    auto b = std::make_unique<StaticBody3D>(name);
    b->set_position(centre);
    b->set_collision_layer(layer);
    b->create_child<CollisionShape3D>("shape", Shape3D::box(size));
    return tree.root()->add_child(std::move(b));
  }
  StaticBody3D* floor(float top = 0.0f, float half = 20.0f) {
    return box(Vec3(0.0f, top - 0.5f, 0.0f), Vec3(2 * half, 1.0f, 2 * half), 1, "floor");
  }

  MonkePlayer* add_rig(const Vec3& at, bool vr) {
    auto r = std::make_unique<MonkePlayer>();
    r->set_position(at);
    rig = tree.root()->add_child(std::move(r));
    if (vr) {
      head(Transform3D(HEAD_POSE));
      hands(Vec3(-0.3f, -0.3f, -0.3f), Vec3(0.3f, -0.3f, -0.3f));
      rig->make_vr();
    }
    return rig;
  }

  XRTracker* tracker(const char* n) { return xr.tracker(n); }
  void head(const Transform3D& t) { tracker("head")->set_pose("default", t); }
  // Hand poses relative to the head, in room metres (the rig's view is not turned).
  void hands(const Vec3& l, const Vec3& r) {
    tracker("left_hand")->set_pose("aim", Transform3D(HEAD_POSE + l));
    tracker("right_hand")->set_pose("aim", Transform3D(HEAD_POSE + r));
  }
  void both(const Vec3& rel) { hands(rel + Vec3(-0.3f, 0, 0), rel + Vec3(0.3f, 0, 0)); }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  Vec3 pos() const { return rig->global_position(); }
};

}  // namespace vt::test
