// The combat installation: the node "Combat" with the player's health moved under it, the one
// feedback node everybody buzzes through, and the watcher that stops hidden bone rigs.
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/scene3d/skeleton_3d.h"
#include "enemies/combat.h"
#include "enemies/hit_fx.h"
#include "game/rules/player_health.h"

namespace vt {
namespace {

TEST(CombatInstall, TheHealthMovesUnderCombatAndHiddenRigsRest) {
  SceneTree tree;
  auto* early = tree.root()->create_child<Skeleton3D>("EarlyRig");
  auto* h = tree.root()->create_child<PlayerHealth>();
  CombatSetup s;
  s.parent = tree.root();
  s.health = h;
  Combat* c = Combat::install(std::move(s));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name(), "Combat");
  EXPECT_EQ(Combat::of(tree.root()), c);
  EXPECT_EQ(c->health, h);
  EXPECT_EQ(h->parent(), c);
  EXPECT_EQ(HitFx::main, c->fx);
  EXPECT_EQ(c->spawner, nullptr) << "no hub map: no field";
  tree.step(1.0 / 60.0);
  EXPECT_TRUE(early->is_physics_processing());
  early->hide();
  EXPECT_FALSE(early->is_physics_processing());
  early->show();
  EXPECT_TRUE(early->is_physics_processing());
  // A rig added later, hidden from the start, is watched too.
  auto later = std::make_unique<Skeleton3D>("LateRig");
  later->hide();
  Skeleton3D* l = tree.root()->add_child(std::move(later));
  tree.step(1.0 / 60.0);
  EXPECT_FALSE(l->is_physics_processing());
  l->show();
  EXPECT_TRUE(l->is_physics_processing());
}

}  // namespace
}  // namespace vt
