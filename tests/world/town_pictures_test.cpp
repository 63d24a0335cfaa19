// Pictures of the town's people, into <build>/pictures/town/: the village at noon from above the
// old man's rug with his sign and "!", the quest board, the target and the stalls' props; the old
// man mid-sentence with his speech seen from where a player stands to talk to him; his rug from
// above; and the offered bow in his hand. The real main scene, offline, drawn offscreen. Each must show its subject.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/assets/image.h"
#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "game/progress/quest_state.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tools/shot/shot.h"
#include "world/sky/day_night.h"
#include "world/town/old_man.h"
#include "tests/support/picture_kit.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

TEST(TownPictures, TheVillageAtNoonAndTheOldManMidSentence) {
  const std::string tmpl = test::HubShot::offline_in_fresh_folder("town_pics");
  ASSERT_FALSE(tmpl.empty());
  {
    test::HubShot game;
    if (!game.begin(Vec2i(640, 360))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    MainScene* main = game.main;
    ASSERT_TRUE(game.load());
    for (int i = 0; i < 120; ++i) tree.step(1.0 / 60);
    auto* man = dynamic_cast<OldMan*>(main->old_man);
    ASSERT_NE(man, nullptr);
    auto* sky = dynamic_cast<DayNight*>(main->day_night);
    ASSERT_NE(sky, nullptr);
    sky->force(0.5f);
    game.family = "town";
    Camera3D* cam = game.view();
    // Between pictures the view looks at the empty sky, so the frames that only pass time draw
    // next to nothing.
    auto sky_view = [&] {
      cam->set_position(man->ground + Vec3(0, 30, 0));
      cam->look_at(man->ground + Vec3(0.1f, 300, 0));
      cam->make_current();
    };
    const Vec3 g = man->ground;
    const Vec3 f = man->facing;
    const Vec3 side = glm::normalize(glm::cross(f, Vec3(0, 1, 0)));
    // The village: standing back and up from in front of him, the board and the target beside him.
    game.snap("village-noon", g + f * 7.0f + side * 2.0f + Vec3(0, 3.0f, 0), g + Vec3(0, 0.6f, 0), 60.0f);
    // The stalls' props, where the trader and the smith will stand.
    for (const char* place : {"market", "smith"}) {
      auto it = main->places.find(place);
      if (it == main->places.end()) continue;
      const Vec3 at = it->second.at;
      game.snap((std::string("stall-") + place).c_str(), at + it->second.facing * 2.2f + Vec3(0.6f, 1.2f, 0), at + Vec3(0, 0.2f, 0), 55.0f);
    }
    // The raft was given on an earlier day, so after his greeting he offers the bow at once.
    QuestState::set_flag(OldMan::QUEST, "raft", true);
    // The player walks up; a few words in he is pictured from where the player stands.
    main->player->teleport_inside(g + f * 1.4f);
    sky_view();
    for (int i = 0; i < 600 && man->speech().word < 4; ++i) tree.step(1.0 / 60);
    ASSERT_GE(man->speech().word, 4) << man->shown();
    const Vec3 eye = g + f * 2.1f + side * 0.5f + Vec3(0, 0.8f, 0);
    game.snap("old-man-mid-sentence", eye, g + Vec3(0, 1.0f, 0), 60.0f);
    // From above: the rug under him.
    game.snap("old-man-rug", g + f * 0.8f + Vec3(0, 2.2f, 0), g, 50.0f);
    // The bow held out to be grabbed.
    sky_view();
    // The talk button hurries him along, as a player would (each press shows a line or moves on).
    for (int i = 0; i < 60 * 30 && man->state != "offering"; ++i) {
      if (i % 2 == 0) man->skip();
      tree.step(1.0 / 60);
    }
    ASSERT_EQ(man->state, "offering");
    game.snap("old-man-offers-the-bow", g + f * 1.2f - side * 0.6f + Vec3(0, 0.7f, 0), g + Vec3(0, 0.45f, 0), 55.0f);
    while (tree.root()->child_count() > 0) tree.root()->remove_child(tree.root()->get_child(0));
  }
  test::HubShot::leave_fresh_folder(tmpl);
}

}  // namespace
}  // namespace vt
