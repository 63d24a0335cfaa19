// Pictures of the kingdom islands' towns in the real main scene on the offscreen renderer, into
// <build>/pictures/islands/: a generated village from its dock, Port Plantain's wall gate with its
// towers, a walkway with its kerbs and lamps at dusk, and a dock with its sign; the seven hand-laid
// kingdoms' town squares from their dock side at a standing player's eye height, and the cauldron
// brewing with its keeper and his open card. Each must show its subject (more than the sky, in
// several colours).
#include <gtest/gtest.h>

#include <cmath>

#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tests/world/kingdoms_shot.h"
#include "ui/cards/panel_3d.h"
#include "world/islands/island_build.h"
#include "world/islands/layout.h"
#include "world/sky/day_night.h"
#include "world/town/cauldron.h"
#include "world/town/npc.h"

namespace vt {
namespace {

using kingdoms_shot::island;
using kingdoms_shot::visit;

// Each square is looked at from the side of its dock, a few metres out from its centre: the first
// well the spec names (or its first piece where it has none), as laid out after the growth.
struct Square {
  const char* id;
  float back;  // metres from the well toward the dock
};
const Square SQUARES[] = {{"port_plantain", 13.0f}, {"mill_meadow", 14.0f}, {"fort_coconut", 6.0f}, {"frostfang", 12.0f},
                          {"icebound", 11.0f},      {"sunstone", 12.0f},    {"bonewreck", 12.0f}};

TEST(TownPictures, VillageGateWalkwayAtDuskDockSignSquaresAndCauldron) {
  const std::string folder = test::HubShot::offline_in_fresh_folder("towns");
  ASSERT_FALSE(folder.empty());
  {
    test::HubShot game;
    if (!kingdoms_shot::open(game)) GTEST_SKIP() << "no offscreen renderer here";
    ASSERT_TRUE(game.main->full_done);
    auto* sky = dynamic_cast<DayNight*>(game.main->day_night);
    if (sky) sky->force(0.5f);

    // A generated village from the end of its dock.
    KingdomIsland* village = island(game, "willowmere");
    ASSERT_NE(village, nullptr);
    ASSERT_TRUE(village->built);
    const Json& vd = village->spec["docks"][0];
    const double dx = jas_num(vd[0]), dz = jas_num(vd[1]);
    visit(game, village, Vec3(float(dx), 2, float(dz)));
    game.snap("town_village", village->to_world(dx, 9.0, dz + 8.0), village->to_world(0, 4.0, 0), 60.0f, 8);
    // And from the road at the edge of the square, at a standing player's eye height.
    const double ey = village->ground_at(dx, 18.0);
    game.snap("town_village_square", village->to_world(dx, ey + 1.7, 18.0), village->to_world(0, ey + 1.0, -4.0), 70.0f, 8);

    // Port Plantain's first gate between its towers, from outside the wall.
    KingdomIsland* port = island(game, "port_plantain");
    ASSERT_NE(port, nullptr);
    const Json& pts = port->spec["walls"][0]["pts"];
    Vec2 mid(0.0f);
    for (const Json& p : pts) mid += Vec2(p[0].get<float>(), p[1].get<float>());
    mid /= float(pts.size());
    const Vec2 a(pts[0][0].get<float>(), pts[0][1].get<float>()), b(pts[1][0].get<float>(), pts[1][1].get<float>());
    const Vec2 gate = (a + b) * 0.5f, out = glm::normalize(gate - mid);
    const double gy = port->ground_at(gate.x, gate.y);
    visit(game, port, Vec3(gate.x + out.x * 20.0f, float(gy), gate.y + out.y * 20.0f));
    game.snap("town_wall_gate", port->to_world(gate.x + out.x * 26.0f, gy + 7.0, gate.y + out.y * 26.0f),
              port->to_world(gate.x, gy + 5.0, gate.y), 60.0f, 8);

    // The dock and its sign, from the deck looking ashore.
    ASSERT_FALSE(port->layout->signs.empty());
    const IslandLayout::Sign& sign = port->layout->signs[0];
    const Vec3 face = sign.text.basis.xform(Vec3(0, 0, 1));
    const Vec3 st = sign.text.origin;
    game.snap("town_dock_sign", port->to_world(st.x + face.x * 6.0f - 1.5f, st.y + 0.2f, st.z + face.z * 6.0f),
              port->to_world(st.x, st.y - 0.4f, st.z), 55.0f, 8);

    // The harbour walkway with its kerbs and lamps at dusk.
    if (sky) sky->force(0.76f);
    ASSERT_FALSE(port->layout->walkways.empty());
    const WalkwaySpec& w = port->layout->walkways[0];
    const Vec2 w0 = w.pts.front(), w1 = w.pts.back();
    const Vec2 along = glm::normalize(w1 - w0);
    const Vec2 eye = w0 - along * 3.0f + Vec2(-along.y, along.x) * 2.5f;
    const Vec2 at = w0 + along * 12.0f;
    game.snap("town_walkway_dusk", port->to_world(eye.x, port->ground_at(eye.x, eye.y) + 2.2, eye.y),
              port->to_world(at.x, port->ground_at(at.x, at.y) + 0.5, at.y), 65.0f, 8);

    // The seven hand-laid squares by day.
    if (sky) sky->force(0.42f);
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
    auto* pot = dynamic_cast<Cauldron*>(port->find_child("Cauldron"));
    ASSERT_NE(pot, nullptr);
    ASSERT_TRUE(pot->add_ingredient("banana"));
    const Vec3 foot = pot->global_position();
    const Vec3 keeper = pot->npc->ground;
    if (p) p->teleport(foot + Vec3(0.0f, 30.0f, 0.0f));
    for (int i = 0; i < 40; ++i) game.tree().step(1.0 / 60);
    // The pot is turned as its house: the house lies along its +x, the door side along its -z.
    const Basis house = pot->global_transform().basis;
    game.snap("cauldron_brewing", foot + house.xform(Vec3(-2.2f, 1.5f, -2.6f)), (foot + keeper) * 0.5f + Vec3(0.0f, 0.45f, 0.0f), 60.0f, 8);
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
    if (p) p->teleport(foot + Vec3(0.0f, 30.0f, 0.0f));
    for (int i = 0; i < 10; ++i) game.tree().step(1.0 / 60);
    game.snap("cauldron_brewing_close", foot + house.xform(Vec3(-0.5f, 1.2f, -0.5f)), foot + Vec3(0.0f, Cauldron::SURFACE_Y, 0.0f), 60.0f, 4);
  }
  test::HubShot::leave_fresh_folder(folder);
}

}  // namespace
}  // namespace vt
