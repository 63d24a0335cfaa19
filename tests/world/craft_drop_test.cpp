// Dropped items in the real physics world: one thrown onto a floor lands, its model rises, bobs and
// turns, a fresh grip near it takes it back, a bag with room for only part of it takes that part
// and the rest stays on the ground or goes to the tray, and at the end of its life it fades and goes.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/inventory.h"
#include "player/monke_player.h"
#include "world/town/dropped_item.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;
const std::array<Vec3, 2> AWAY{Vec3(50.0f), Vec3(50.0f)};

class CraftDrop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
  void SetUp() override {
    auto floor = std::make_unique<StaticBody3D>("Floor");
    floor->set_collision_layer(MonkePlayer::WORLD_MASK);
    floor->set_transform(Transform3D(Basis(), Vec3(0, -0.5f, 0)));
    floor->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(20, 1, 20)));
    tree.root()->add_child(std::move(floor));
    auto p = std::make_unique<MonkePlayer>();
    player = tree.root()->add_child(std::move(p));
    player->set_physics_process(false);
    player->set_process(false);
    // Its body stands aside: a drop that falls on a body rolls off it, and these drops fall at the origin.
    player->set_global_position(Vec3(6.0f, 1.0f, 6.0f));
    tree.step(DT);
  }
  DroppedItem* drop(const std::string& id, int64_t n, Vec3 at = Vec3(0, 1.0f, 0), Vec3 v = Vec3(0.0f)) {
    DroppedItem* item = DroppedItem::spawn(tree.root(), id, at, v, nullptr, &bag, n);
    item->player.reset(player);
    item->set_physics_process(false);  // the test steps it with its own hands
    return item;
  }
  // Steps the physics and the item with the hands given, for a number of frames.
  void run(DroppedItem* item, int frames, const std::array<Vec3, 2>& hands = AWAY, std::array<bool, 2> grips = {false, false}) {
    ObjectRef<DroppedItem> ref(item);
    for (int i = 0; i < frames && ref.valid() && !ref->gone; ++i) {
      tree.step(DT);
      if (ref.valid() && !ref->gone) ref->step(DT, hands, grips);
    }
  }
  // A fresh grip at a point: one step open, one closed.
  void grab(DroppedItem* item, const Vec3& at) {
    run(item, 1, {at, AWAY[1]}, {false, false});
    run(item, 1, {at, AWAY[1]}, {true, false});
  }

  SceneTree tree;
  PhysicsServer physics{&tree};
  MonkePlayer* player = nullptr;
  Inventory bag;
};

TEST_F(CraftDrop, AThrownItemLandsThenFloatsBobsAndSpins) {
  DroppedItem* item = drop("wood", 1, Vec3(0, 0.4f, 0), Vec3(0, 0, -0.5f));
  run(item, 6);
  EXPECT_LT(item->lift(), 0.05f) << "while it still moves, the model stays down";
  run(item, 120);
  EXPECT_NEAR(item->global_position().y, DroppedItem::BOX * 0.5f, 0.05f) << "it rests on the floor";
  EXPECT_TRUE(item->settled());
  EXPECT_FLOAT_EQ(item->lift(), 1.0f);
  const Vec3 body = item->global_position();
  float lo = 1e9f, hi = -1e9f;
  Basis first = item->floater()->global_transform().basis;
  for (int i = 0; i < 180; ++i) {
    run(item, 1);
    const float y = item->floater()->global_position().y - body.y;
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  EXPECT_NEAR(lo, DroppedItem::FLOAT_Y - DroppedItem::BOB, 0.01f);
  EXPECT_NEAR(hi, DroppedItem::FLOAT_Y + DroppedItem::BOB, 0.01f);
  EXPECT_GT(glm::length(item->floater()->global_transform().basis.x() - first.x()), 0.1f) << "it turns";
}

TEST_F(CraftDrop, OnlyAFreshGripNearItTakesIt) {
  DroppedItem* item = drop("wood", 3);
  run(item, 90);
  const Vec3 at = item->global_position();
  ObjectRef<DroppedItem> ref(item);
  // A hand that closed far away and moves onto it still closed takes nothing.
  run(item, 1, {Vec3(3, 0, 0), AWAY[1]}, {true, false});
  run(item, 3, {at, AWAY[1]}, {true, false});
  EXPECT_EQ(bag.count("wood"), 0);
  // A fresh grip just out of reach takes nothing either; within reach it takes the whole count.
  grab(item, at + Vec3(DroppedItem::GRAB + 0.1f, 0, 0));
  EXPECT_EQ(bag.count("wood"), 0);
  grab(item, item->floater()->global_position() + Vec3(0.2f, 0, 0));
  EXPECT_EQ(bag.count("wood"), 3);
  EXPECT_TRUE(!ref.valid() || ref->gone);
}

// A bag with room for only part of it takes that part: the rest is never lost.
TEST_F(CraftDrop, APartialPickUpLeavesTheRestOnTheGroundOrInTheTray) {
  struct Case {
    const char* what;
    bool tray;
  };
  for (const Case c : {Case{"without a tray the rest lies on", false}, Case{"with a tray the rest waits there", true}}) {
    SCOPED_TRACE(c.what);
    for (auto& s : bag.slots) s = {"stone", 64};
    bag.slots[12] = {"wood", 60};
    bag.recount();
    DroppedItem* item = drop("wood", 10);
    std::map<std::string, int64_t> tray;
    if (c.tray)
      item->tray = [&tray](const std::string& id, int64_t n) {
        tray[id] += n;
        return true;
      };
    ObjectRef<DroppedItem> ref(item);
    run(item, 60);
    grab(item, item->global_position());
    EXPECT_EQ(bag.count("wood"), 64) << "the bag took what it had room for";
    if (c.tray) {
      EXPECT_EQ(tray["wood"], 6);
      EXPECT_TRUE(!ref.valid() || ref->gone);
    } else {
      ASSERT_TRUE(ref.valid());
      EXPECT_FALSE(ref->gone);
      EXPECT_EQ(ref->count, 6) << "the rest still lies there";
      // Room made, a second grip takes the rest.
      bag.slots[0].clear();
      bag.recount();
      grab(item, item->global_position());
      EXPECT_EQ(bag.count("wood"), 70);
      EXPECT_TRUE(!ref.valid() || ref->gone);
    }
    tree.step(DT);
  }
}

TEST_F(CraftDrop, AGhostCannotPickUpAndTheItemFadesAndGoesAtTheEndOfItsLife) {
  DroppedItem* item = drop("wood", 1);
  bool ghost = true;
  item->ghosted = [&ghost] { return ghost; };
  run(item, 60);
  grab(item, item->global_position());
  EXPECT_EQ(bag.count("wood"), 0) << "a ghost's grip takes nothing";
  ObjectRef<DroppedItem> ref(item);
  const int to_fade = int((DroppedItem::LIFE - DroppedItem::FADE - item->age) / DT) + 2;
  run(item, to_fade);
  ASSERT_TRUE(ref.valid());
  EXPECT_GT(item->fade(), 0.0f);
  auto* model = dynamic_cast<MeshInstance3D*>(item->floater()->get_child(0));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->material_overlay(), nullptr) << "the outline goes as it fades";
  run(item, int(DroppedItem::FADE / DT) + 2);
  EXPECT_TRUE(!ref.valid() || ref->gone);
  tree.step(DT);
  EXPECT_FALSE(ref.valid()) << "freed at the end of the frame";
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// An item that ever ends up under the ground (a thin ground mesh, a hand held under a slope) is set
// back on it with one line, never lost below the world.
TEST_F(CraftDrop, AnItemThatSankThroughTheGroundIsSetBackOnIt) {
  DroppedItem* item = drop("wood", 1, Vec3(0, -2.0f, 0));
  item->ground = [](const Vec3&) -> std::optional<float> { return 0.0f; };
  run(item, 2);
  EXPECT_GT(item->global_position().y, 0.0f);
  run(item, 90);
  EXPECT_NEAR(item->global_position().y, DroppedItem::BOX * 0.5f, 0.05f) << "it rests on the floor again";
}

}  // namespace
}  // namespace vt
