#pragma once
// What the kingdom islands' picture tests share: the real main scene on the offscreen renderer with
// every island built whole, an island by its id, and a visit that switches its near features on.
#include <gtest/gtest.h>

#include <string>

#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "world/islands/island_build.h"

namespace vt::kingdoms_shot {

inline KingdomIsland* island(test::HubShot& game, const std::string& id) {
  for (Node* n : game.main->kingdoms)
    if (auto* k = dynamic_cast<KingdomIsland*>(n); k && k->id == id) return k;
  return nullptr;
}

// Brings the player beside the island so that its near features are on.
inline void visit(test::HubShot& game, KingdomIsland* k, const Vec3& local) {
  if (auto* p = dynamic_cast<MonkePlayer*>(game.main->player)) p->teleport(k->to_world(local.x, local.y + 2.0, local.z));
  for (int i = 0; i < 30; ++i) game.tree().step(1.0 / 60);
}

// Opens the game's window offscreen into the islands' pictures and loads until every island is
// built whole; false when there is no offscreen renderer here (the caller skips).
inline bool open(test::HubShot& game) {
  game.family = "islands";
  if (!game.begin(Vec2i(960, 640))) return false;
  EXPECT_TRUE(game.load());
  for (int i = 0; i < 6000 && !game.main->full_done; ++i) game.tree().step(1.0 / 60);
  EXPECT_TRUE(game.main->full_done);
  return true;
}

}  // namespace vt::kingdoms_shot
