// Pictures of the seven hand-laid kingdoms' town squares and of the cauldron brewing, in the real
// main scene on the offscreen renderer, into <build>/pictures/islands/: each square from where its
// dock side, at a standing player's eye height, and the pot with its keeper and card from a step
// away while a banana brew bubbles. Each must show its subject (more than the sky, in several colours).
#include <gtest/gtest.h>

#include <cmath>

#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "ui/cards/panel_3d.h"
#include "world/islands/island_build.h"
#include "world/sky/day_night.h"
#include "world/town/cauldron.h"
#include "world/town/npc.h"

namespace vt {
namespace {

KingdomIsland* island(test::HubShot& game, const std::string& id) {
  for (Node* n : game.main->kingdoms)
    if (auto* k = dynamic_cast<KingdomIsland*>(n); k && k->id == id) return k;
  return nullptr;
}

// Each square is looked at from the side of its dock, a few metres out from its centre: the first
// well the spec names (or its first piece where it has none), as laid out after the growth.
struct Square {
  const char* id;
  float back;  // metres from the well toward the dock
};
const Square SQUARES[] = {{"port_plantain", 13.0f}, {"mill_meadow", 14.0f}, {"fort_coconut", 6.0f}, {"frostfang", 12.0f},
                          {"icebound", 11.0f},      {"sunstone", 12.0f},    {"bonewreck", 12.0f}};

TEST(SquarePictures, TheSevenHandLaidTownSquaresAndTheCauldronBrewing) {
  const std::string folder = test::HubShot::offline_in_fresh_folder("squares");
  ASSERT_FALSE(folder.empty());
  {
    test::HubShot game;
    game.family = "islands";
    if (!game.begin(Vec2i(960, 640))) GTEST_SKIP() << "no offscreen renderer here";
    ASSERT_TRUE(game.load());
    for (int i = 0; i < 6000 && !game.main->full_done; ++i) game.tree().step(1.0 / 60);
    ASSERT_TRUE(game.main->full_done);
    if (auto* sky = dynamic_cast<DayNight*>(game.main->day_night)) sky->force(0.42f);
    auto* p = dynamic_cast<MonkePlayer*>(game.main->player);
    for (const Square& sq : SQUARES) {
      SCOPED_TRACE(sq.id);
      KingdomIsland* k = island(game, sq.id);
      ASSERT_NE(k, nullptr);
      ASSERT_TRUE(k->built);
      Vec2 well(0.0f), dock(0.0f);
      bool found = false;
      for (const Json& row : k->spec["pieces"])
        if (!found && row.is_array() && row.size() >= 3 && row[0] == "building_well_blue") {
          well = Vec2(float(jas_num(row[1])), float(jas_num(row[2])));
          found = true;
        }
      // Bonewreck's square has no well: its bonesmith's smithy, the island's first piece, stands there.
      if (!found) {
        const Json& row = k->spec["pieces"][0];
        well = Vec2(float(jas_num(row[1])), float(jas_num(row[2])));
      }
      const Json& d = k->spec["docks"][0];
      dock = Vec2(float(jas_num(d[0])), float(jas_num(d[1])));
      const Vec2 eye = well + glm::normalize(dock - well) * sq.back, at = well;
      const double ey = k->ground_at(eye.x, eye.y), ay = k->ground_at(at.x, at.y);
      // The player stands off to the side so the rig hides nothing, near enough for the near features.
      if (p) p->teleport(k->to_world(eye.x + 30.0, ey + 40.0, eye.y));
      for (int i = 0; i < 30; ++i) game.tree().step(1.0 / 60);
      game.snap(std::string("square_") + sq.id, k->to_world(eye.x, ey + 1.7, eye.y), k->to_world(at.x, ay + 1.5, at.y), 70.0f, 8);
    }

    // The cauldron brewing, its keeper and his card beside it.
    KingdomIsland* port = island(game, "port_plantain");
    ASSERT_NE(port, nullptr);
    auto* pot = dynamic_cast<Cauldron*>(port->find_child("Cauldron"));
    ASSERT_NE(pot, nullptr);
    ASSERT_TRUE(pot->add_ingredient("banana"));
    const Vec3 at = pot->global_position();
    const Vec3 keeper = pot->npc->ground;
    if (p) p->teleport(at + Vec3(0.0f, 30.0f, 0.0f));
    for (int i = 0; i < 40; ++i) game.tree().step(1.0 / 60);
    // The pot is turned as its house: the house lies along its +x, the door side along its -z.
    const Basis house = pot->global_transform().basis;
    const Vec3 eye = at + house.xform(Vec3(-2.2f, 1.5f, -2.6f));
    game.snap("cauldron_brewing", eye, (at + keeper) * 0.5f + Vec3(0.0f, 0.45f, 0.0f), 60.0f, 8);
    // The price card, open while the player stands before it.
    PotionShop* shop = pot->shop;
    ASSERT_NE(shop, nullptr);
    const Vec3 card = shop->card()->global_position();
    const Vec3 front = shop->global_transform().basis.xform(Vec3(0, 0, 1));
    if (p) p->teleport(Vec3(card.x, keeper.y + 0.6f, card.z) + front * 1.6f);
    for (int i = 0; i < 40 && !shop->card_visible(); ++i) game.tree().step(1.0 / 60);
    EXPECT_TRUE(shop->card_visible());
    const Vec3 side(front.z, 0.0f, -front.x);
    game.snap("cauldron_card", card + front * 1.1f + side * 0.4f + Vec3(0.0f, 0.15f, 0.0f), card, 55.0f, 8);
    if (p) p->teleport(at + Vec3(0.0f, 30.0f, 0.0f));
    for (int i = 0; i < 10; ++i) game.tree().step(1.0 / 60);
    game.snap("cauldron_brewing_close", at + house.xform(Vec3(-0.5f, 1.2f, -0.5f)), at + Vec3(0.0f, Cauldron::SURFACE_Y, 0.0f), 60.0f, 4);
  }
  test::HubShot::leave_fresh_folder(folder);
}

}  // namespace
}  // namespace vt
