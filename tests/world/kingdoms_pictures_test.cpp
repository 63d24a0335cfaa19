// Pictures of the kingdom islands' towns in the real main scene on the offscreen renderer, into
// <build>/pictures/islands/: a generated village from its dock, Port Plantain's wall gate with its
// towers, a walkway with its kerbs and lamps at dusk, and a dock with its sign. Each must show its
// subject (more than the sky, in several colours).
#include <gtest/gtest.h>

#include <cmath>

#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tests/world/kingdoms_shot.h"
#include "world/islands/island_build.h"
#include "world/islands/layout.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {

using kingdoms_shot::island;
using kingdoms_shot::visit;

TEST(TownPictures, VillageGateWalkwayAtDuskAndDockSign) {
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
  }
  test::HubShot::leave_fresh_folder(folder);
}

}  // namespace
}  // namespace vt
