// The ship shop while the pirate ship is switched off: its card never shows, buying is refused and
// leaves the bag as it was, and the raft's supercharger and turbo follow the bag at once.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "game/rules/inventory.h"
#include "world/raft/raft.h"
#include "world/raft/ship_shop.h"
#include "world/sea/sea.h"

namespace vt {
namespace {

TEST(ShipShop, SwitchedOffButTheUpgradesFollowTheBag) {
  static_assert(!ShipShop::ENABLED);
  SceneTree tree;
  PhysicsServer physics(&tree);
  Sea::reset();
  auto* raft = tree.root()->add_child(std::make_unique<Raft>());
  raft->setup(Vec3(-400, 0, -380), 0.0f);
  Inventory bag;
  bag.add("gold", 100000);
  bag.add("wood", 999);
  bag.add("iron", 999);
  bag.add("raft_supercharger", 1);
  auto* shop = tree.root()->add_child(std::make_unique<ShipShop>());
  shop->inventory = &bag;
  shop->raft = ObjectRef<Raft>(raft);
  shop->setup(Vec3(3, 1, 4), Vec3(0, 0, 0.05f));
  EXPECT_EQ(shop->global_transform().basis.xform(Vec3(0, 0, 1)).z, 1.0f) << "a short facing faces +z";
  EXPECT_TRUE(raft->supercharged) << "synced once at setup";
  EXPECT_FALSE(raft->turbo);

  struct Step {
    const char* what;
    std::string id;
    int64_t n;
    bool super, turbo;
  };
  const Step steps[] = {
      {"a turbo into the bag", "raft_turbo", 1, true, true},
      {"a second turbo", "raft_turbo", 1, true, true},
      {"one turbo out", "raft_turbo", -1, true, true},
      {"the last turbo out", "raft_turbo", -1, true, false},
      {"the supercharger out", "raft_supercharger", -1, false, false},
  };
  for (const Step& s : steps) {
    if (s.n > 0) bag.add(s.id, s.n);
    else bag.take(s.id, -s.n);
    EXPECT_EQ(raft->supercharged, s.super) << s.what;
    EXPECT_EQ(raft->turbo, s.turbo) << s.what;
  }

  const int64_t gold = bag.count("gold");
  int bought = 0;
  shop->bought.connect([&] { ++bought; });
  EXPECT_FALSE(shop->buy()) << "the purchase is switched off";
  EXPECT_EQ(bag.count("gold"), gold) << "a refused purchase leaves the bag alone";
  EXPECT_EQ(bought, 0);
  EXPECT_FALSE(raft->ship);
  EXPECT_FALSE(shop->card_visible());
}

TEST(ShipShop, WithoutABagItNeitherFollowsNorSyncs) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto* raft = tree.root()->add_child(std::make_unique<Raft>());
  raft->setup(Vec3(-400, 0, -380), 0.0f);
  raft->set_turbo(true);
  auto* shop = tree.root()->add_child(std::make_unique<ShipShop>());
  shop->raft = ObjectRef<Raft>(raft);
  shop->setup(Vec3(0), Vec3(1, 0, 0));
  EXPECT_TRUE(raft->turbo);
}

}  // namespace
}  // namespace vt
