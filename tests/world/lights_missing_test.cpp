// Missing lantern and torch models: one warning each, no lamps or door torches there, the rest of
// the lights still stand, nothing crashes. (A program of its own: the models are read once.)
#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "world/hub/hub_map.h"
#include "world/lights/hub_lights.h"
#include "world/lights/hub_torches.h"
#include "world/lights/lanterns.h"

namespace vt {
namespace {

TEST(LightsMissing, MissingModelsWarnOnceAndLeaveTheirLightsOut) {
  std::vector<std::string> warnings;
  set_log_sink([&](LogLevel l, const std::string& m) {
    if (l == LogLevel::Warn) warnings.push_back(m);
  });
  Lanterns::model_file = "res://art/no_such_lantern.glb";
  HubTorches::torch_file = "res://assets/models/no_such_torch.glb";
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto loaded = MapView::load();
  ASSERT_TRUE(loaded);
  MapView* view = tree.root()->add_child(std::move(loaded));
  tree.step(1.0 / 60.0);
  HubLights lights = install_hub_lights(view);
  EXPECT_EQ(lights.door_torches, nullptr);
  EXPECT_EQ(HubTorches::build_at(view, {Transform3D()}), nullptr);
  EXPECT_EQ(view->find_child("HubTorches", false), nullptr);
  // The placed torch scenes carry their own model and still stand.
  EXPECT_GT(lights.placed_torches, 0);
  // The lanterns keep their posts (and the posts' colliders) but hang no lamps and light nothing.
  ASSERT_TRUE(lights.lanterns);
  EXPECT_TRUE(lights.lanterns->spots.empty());
  EXPECT_TRUE(lights.lanterns->lights.empty());
  EXPECT_EQ(lights.lanterns->find_child("Lanterns", false), nullptr);
  EXPECT_TRUE(lights.lanterns->find_child("Posts", false));
  ASSERT_TRUE(lights.lanterns->body);
  EXPECT_EQ(lights.lanterns->body->child_count(), lights.lanterns->posts.size() * 2);
  // A second place asks again: still one warning per model.
  auto* more = tree.root()->create_child<Lanterns>();
  more->add_hanging(Vec3(0, 3, 0));
  more->build();
  for (int f = 0; f < 10; ++f) tree.step(1.0 / 60.0);
  int lantern = 0, torch = 0;
  for (const std::string& w : warnings) {
    lantern += w.find("lantern model") != std::string::npos;
    torch += w.find("torch model") != std::string::npos;
  }
  EXPECT_EQ(lantern, 1);
  EXPECT_EQ(torch, 1);
  set_log_sink(nullptr);
}

}  // namespace
}  // namespace vt
