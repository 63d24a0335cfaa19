// Pictures of chopping into <build>/pictures/fruit/: a palm mid-chop with its notch and chips
// flying, a felled palm with its logs popping out beside the stump, and a palm growing back. Each
// must show its subject (more than the sky, in more than one colour).
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "tests/support/picture_kit.h"
#include "tools/shot/shot.h"
#include "ui/item_models.h"
#include "world/trees/chop_fx.h"
#include "world/trees/chop_tree.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

constexpr double DT = 1.0 / 60.0;

// Grassy sand with a body, so the felled top finds the ground.
std::unique_ptr<Node3D> ground() {
  auto n = vt::test::picture_ground(30.0f, Color(0.62f, 0.7f, 0.42f, 1.0f));
  n->set_collision_layer(1);
  return n;
}

void keep(const Image& img, const char* name, int colours = 3) { vt::test::keep_picture(img, "fruit", name, colours); }

class ChopPictures : public ::testing::Test {
 protected:
  Shot shot;
  std::unique_ptr<PhysicsServer> physics;
  ChopTree* palm = nullptr;
  void step(double secs) {
    for (int i = 0; i < int(secs / DT + 0.5); ++i) shot.tree()->step(DT);
  }
  bool begin() {
    if (!shot.begin({640, 480})) return false;
    physics = std::make_unique<PhysicsServer>(shot.tree());
    ChopTree::seams = ChopSeams{};
    ChopTree::seams.item_mesh = [](const std::string& id) { return ItemModels::mesh(id); };
    ChopTree::seams.item_pose = [](const std::string& id) { return ItemModels::pose(id); };
    shot.add(ground());
    palm = static_cast<ChopTree*>(shot.add(std::make_unique<ChopTree>(Transform3D(), 1.0f, 2)));
    step(0.1);
    return true;
  }
  void TearDown() override {
    ChopTree::seams = ChopSeams{};
    shot.end();
    physics.reset();
  }
};

TEST_F(ChopPictures, APalmMidChopWithItsNotchAndChips) {
  if (!begin()) GTEST_SKIP() << "no offscreen GL here";
  // Swung from the camera's side: the notch faces the camera.
  for (int i = 0; i < 3; ++i) {
    palm->hit(Vec3(-2.5f, 0.0f, -1.0f), true, 12);
    step(i < 2 ? 0.4 : 0.14);  // the last one's flash has gone, its chips still fly
  }
  ASSERT_GE(palm->_notch, 0);
  ASSERT_TRUE(ChopTree::shared.valid());
  EXPECT_GT(ChopTree::shared->chips_flying(), 0);
  const Vec3 at = palm->global_position() + Vec3(0, 1.0f, 0);
  shot.look(at + Vec3(1.9f, 0.5f, 0.75f), at, 50.0f);
  keep(shot.render(), "palm_mid_chop.png");
}

TEST_F(ChopPictures, AFelledPalmWithItsLogsAndStumpThenRegrowth) {
  if (!begin()) GTEST_SKIP() << "no offscreen GL here";
  palm->hit(Vec3(0.0f, 0.0f, -3.0f), true, ChopTree::WORK);
  ASSERT_TRUE(palm->broken);
  for (int n = 0; n < 600 && palm->_fall != 2; ++n) shot.tree()->step(DT);
  ASSERT_EQ(palm->_fall, 2);
  step(0.3);
  shot.look(Vec3(5.5f, 3.2f, 2.5f), Vec3(0.0f, 0.4f, -3.2f), 55.0f);
  keep(shot.render(), "palm_felled_top.png");
  step(0.55);  // the logs have popped out and lie beside the stump
  EXPECT_GT(ChopTree::shared->drops_busy(), 0);
  keep(shot.render(), "palm_felled_logs.png");
  // Growing back: a sprout that overshoots and settles.
  palm->_restore();
  step(0.1);
  shot.look(Vec3(9.0f, 5.0f, 9.0f), Vec3(0.0f, 3.5f, 0.0f), 60.0f);
  keep(shot.render(), "palm_regrowth.png");
}

}  // namespace
}  // namespace vt
