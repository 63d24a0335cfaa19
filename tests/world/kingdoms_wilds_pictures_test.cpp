// Pictures of the kingdom islands' wilds and what stands on their beaches, in the real main scene on
// the offscreen renderer, into <build>/pictures/islands/: the wild bridge from its island end and
// from the dock's side, an orc camp's palisade and its fire ring at dusk from its opening and from
// above, a signpost with the words on its arms, and the beach palms from a dock. Each must show its
// subject (more than the sky, in several colours).
#include <gtest/gtest.h>

#include <cmath>

#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "world/islands/island_build.h"
#include "world/islands/layout.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {

KingdomIsland* island(test::HubShot& game, const std::string& id) {
  for (Node* n : game.main->kingdoms)
    if (auto* k = dynamic_cast<KingdomIsland*>(n); k && k->id == id) return k;
  return nullptr;
}

// Brings the player beside the island so that its near features are on.
void visit(test::HubShot& game, KingdomIsland* k, const Vec3& local) {
  if (auto* p = dynamic_cast<MonkePlayer*>(game.main->player)) p->teleport(k->to_world(local.x, local.y + 2.0, local.z));
  for (int i = 0; i < 30; ++i) game.tree().step(1.0 / 60);
}

constexpr double EYE = 1.7;  // a standing player's eye above the ground

TEST(WildsPictures, BridgeCampSignpostAndPalms) {
  const std::string folder = test::HubShot::offline_in_fresh_folder("wilds");
  ASSERT_FALSE(folder.empty());
  {
    test::HubShot game;
    game.family = "islands";
    if (!game.begin(Vec2i(960, 640))) GTEST_SKIP() << "no offscreen renderer here";
    ASSERT_TRUE(game.load());
    for (int i = 0; i < 6000 && !game.main->full_done; ++i) game.tree().step(1.0 / 60);
    ASSERT_TRUE(game.main->full_done);
    auto* sky = dynamic_cast<DayNight*>(game.main->day_night);
    if (sky) sky->force(0.5f);

    // The wild bridge: from its island end at a player's eye, and from beside it.
    KingdomIsland* port = island(game, "port_plantain");
    ASSERT_NE(port, nullptr);
    const std::vector<Vec3>& br = port->layout->bridge;
    ASSERT_GE(br.size(), 2u);
    const Vec3 a = br.front(), b = br.back(), mid = br[br.size() / 2];
    const Vec3 along = glm::normalize(Vec3(b.x - a.x, 0, b.z - a.z)), side(-along.z, 0, along.x);
    const Vec3 eye_a = a - along * 4.0f;
    visit(game, port, eye_a);
    game.snap("wilds_bridge", port->to_world(eye_a.x, port->ground_at(eye_a.x, eye_a.z) + EYE, eye_a.z),
              port->to_world(mid.x, mid.y + 1.0, mid.z), 65.0f, 8);
    const Vec3 aside = mid + side * 16.0f - along * 6.0f;
    game.snap("wilds_bridge_side", port->to_world(aside.x, mid.y + 3.0, aside.z), port->to_world(mid.x, mid.y, mid.z), 60.0f, 8);

    // An orc camp: its palisade from the opening that faces the bridge, and from above, at dusk.
    KingdomIsland* meadow = island(game, "mill_meadow");
    ASSERT_NE(meadow, nullptr);
    ASSERT_FALSE(meadow->camps.empty());
    const OrcCamp& camp = meadow->camps[0];
    const Vec2 gate = IslandWilds::wild_gate(meadow->spec, meadow->ground);
    const Vec2 c2(camp.at.x, camp.at.z), to_gate = glm::normalize(gate - c2);
    const Vec2 out = c2 + to_gate * float(OrcCamps::R + 5.0);
    visit(game, meadow, Vec3(out.x, float(meadow->ground_at(out.x, out.y)), out.y));
    game.snap("wilds_palisade", meadow->to_world(out.x, meadow->ground_at(out.x, out.y) + EYE, out.y),
              meadow->to_world(camp.at.x, camp.at.y + 1.0, camp.at.z), 65.0f, 8);
    if (sky) sky->force(0.76f);
    game.snap("wilds_camp_dusk", meadow->to_world(out.x, meadow->ground_at(out.x, out.y) + EYE, out.y),
              meadow->to_world(camp.at.x, camp.at.y + 0.5, camp.at.z), 65.0f, 8);
    const Vec2 near = c2 + to_gate * 3.2f;
    game.snap("wilds_fire_ring_dusk", meadow->to_world(near.x, meadow->ground_at(near.x, near.y) + EYE, near.y),
              meadow->to_world(camp.at.x, camp.at.y + 0.2, camp.at.z), 60.0f, 8);
    const Vec2 high = c2 + to_gate * 12.0f;
    game.snap("wilds_camp_above", meadow->to_world(high.x, camp.at.y + 14.0, high.y),
              meadow->to_world(camp.at.x, camp.at.y, camp.at.z), 60.0f, 8);
    if (sky) sky->force(0.5f);

    // A signpost's arms with their words, from the road in front of it.
    KingdomIsland* post_isle = nullptr;
    for (Node* n : game.main->kingdoms)
      if (auto* k = dynamic_cast<KingdomIsland*>(n); k && !k->layout->post_words.empty()) {
        post_isle = k;
        break;
      }
    ASSERT_NE(post_isle, nullptr);
    const IslandLayout::Sign& word = post_isle->layout->post_words[0];
    const Vec3 face = word.text.basis.xform(Vec3(0, 0, 1)), w0 = word.text.origin;
    const Vec3 eye_s = w0 + face * 2.6f;
    visit(game, post_isle, Vec3(eye_s.x, float(post_isle->ground_at(eye_s.x, eye_s.z)), eye_s.z));
    game.snap("wilds_signpost", post_isle->to_world(eye_s.x, post_isle->ground_at(eye_s.x, eye_s.z) + EYE, eye_s.z),
              post_isle->to_world(w0.x, w0.y - 0.15, w0.z), 55.0f, 8);

    // The beach palms from the end of a dock.
    KingdomIsland* palms = island(game, "willowmere");
    ASSERT_NE(palms, nullptr);
    ASSERT_FALSE(palms->palm_nodes.empty());
    const Json& d = palms->spec["docks"][0];
    const double yaw = jas_num(d[2]) * 3.14159265358979323846 / 180.0, len = jas_num(d[3]);
    const Vec3 end(float(jas_num(d[0]) + std::sin(yaw) * len), 0.7f, float(jas_num(d[1]) + std::cos(yaw) * len));
    const Vec3 palm = palms->palm_nodes[0]->position();
    visit(game, palms, end);
    game.snap("wilds_beach_palms", palms->to_world(end.x, end.y + EYE, end.z), palms->to_world(palm.x, palm.y + 3.0, palm.z), 70.0f, 8);
  }
  test::HubShot::leave_fresh_folder(folder);
}

}  // namespace
}  // namespace vt
