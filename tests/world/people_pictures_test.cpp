// Pictures of the islands' people in the real main scene on the offscreen renderer, into
// <build>/pictures/islands/: Fort Coconut's quartermaster with his quest mark over him, from a
// player's eye a few metres off, and Willowmere's miller from the village square.
#include <gtest/gtest.h>

#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "world/islands/island_build.h"
#include "world/islands/people/island_people.h"
#include "world/sky/day_night.h"
#include "engine/scene3d/label_3d.h"
#include "world/town/npc.h"

namespace vt {
namespace {

QuestNpc* giver(test::HubShot& game, const std::string& island, const std::string& npc) {
  for (Node* n : game.main->kingdoms)
    if (auto* k = dynamic_cast<KingdomIsland*>(n); k && k->id == island)
      if (auto* p = dynamic_cast<IslandPeople*>(k->people)) return p->npcs[npc];
  return nullptr;
}

// From a standing player's eye, `back` metres in front of the NPC, looking at his head.
void shoot(test::HubShot& game, const std::string& name, QuestNpc* n, float back) {
  const Vec3 f = NpcParts::flat_unit(n->facing, Vec3(0, 0, 1));
  const Vec3 side(-f.z, 0.0f, f.x);
  const Vec3 eye = n->ground + f * back + side * 1.2f + Vec3(0.0f, 1.6f, 0.0f);
  if (auto* p = dynamic_cast<MonkePlayer*>(game.main->player)) p->teleport(eye);
  for (int i = 0; i < 60; ++i) game.tree().step(1.0 / 60);
  EXPECT_TRUE(n->marker);
  ASSERT_NE(n->mark(), nullptr);
  EXPECT_TRUE(n->mark()->visible()) << "the mark shows over the giver";
  game.snap(name, eye, n->head() + Vec3(0.0f, 0.4f, 0.0f), 60.0f, 8);
}

TEST(PeoplePictures, AQuestGiverWithHisMark) {
  const std::string folder = test::HubShot::offline_in_fresh_folder("people");
  ASSERT_FALSE(folder.empty());
  {
    test::HubShot game;
    game.family = "islands";
    if (!game.begin(Vec2i(960, 640))) GTEST_SKIP() << "no offscreen renderer here";
    ASSERT_TRUE(game.load());
    for (int i = 0; i < 6000 && !game.main->full_done; ++i) game.tree().step(1.0 / 60);
    ASSERT_TRUE(game.main->full_done);
    if (auto* sky = dynamic_cast<DayNight*>(game.main->day_night)) sky->force(0.45f);
    QuestNpc* qm = giver(game, "fort_coconut", "quartermaster");
    ASSERT_NE(qm, nullptr);
    shoot(game, "people_giver_marked", qm, 4.5f);
    QuestNpc* miller = giver(game, "willowmere", "miller");
    ASSERT_NE(miller, nullptr);
    shoot(game, "people_village_giver", miller, 6.0f);
  }
  test::HubShot::leave_fresh_folder(folder);
}

}  // namespace
}  // namespace vt
