// Pictures of the stump's minion workers at work, with their switch on (it is off in this build), in
// the real main scene, offline, drawn offscreen, into <build>/pictures/stump/: the three working
// plots from above the hollow and from the doorway, and the slime slayer, the woodcutter and the
// banana picker close by, each at its work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/assets/image.h"
#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "game/rules/item_hooks.h"
#include "game/rules/stump.h"
#include "main_scene.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tests/support/picture_kit.h"
#include "tools/shot/shot.h"
#include "world/sky/day_night.h"
#include "world/stump/stump_minion.h"
#include "world/stump/stump_site.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

TEST(StumpMinionPictures, TheWorkersAtTheirPlots) {
  const std::string tmpl = test::HubShot::offline_in_fresh_folder("minion_pics");
  ASSERT_FALSE(tmpl.empty());
  ItemHooks::minions_on = [] { return true; };
  {
    test::HubShot game;
    if (!game.begin(Vec2i(800, 450))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    MainScene* main = game.main;
    ASSERT_TRUE(game.load());
    for (int i = 0; i < 60; ++i) tree.step(1.0 / 60);
    auto* site = dynamic_cast<StumpSite*>(main->stump_site);
    ASSERT_NE(site, nullptr);
    ASSERT_NE(site->plot, nullptr);
    if (auto* sky = dynamic_cast<DayNight*>(main->day_night)) sky->force(0.45f);
    const Transform3D xf = site->global_transform();
    const float floor = StumpSite::floor_height();
    // The player walks in; the plots switch on at the next tick and the workers go about their jobs.
    main->player->teleport_inside(xf.xform(Vec3(1.0f, floor + 0.2f, -2.2f)));
    for (int i = 0; i < 60 * 5; ++i) tree.step(1.0 / 60);
    ASSERT_TRUE(site->minions_on());
    ASSERT_EQ(site->minions.size(), 7u);
    game.family = "stump";
    game.frames = 3;
    game.colours = 8;
    // Views given in the stump's own frame.
    auto snap = [&](const char* name, const Vec3& eye_local, const Vec3& at_local, float fov) {
      game.snap(name, xf.xform(eye_local), xf.xform(at_local), fov);
    };
    snap("minions-plots", Vec3(0.4f, floor + 2.1f, -1.3f), Vec3(-0.6f, floor + 0.1f, 0.6f), 70.0f);
    snap("minions-from-door", Vec3(0.2f, floor + 1.4f, 2.5f), Vec3(-0.7f, floor + 0.1f, 0.2f), 70.0f);
    // Close by, each caught at its work.
    auto at_work = [&](StumpMinion* m) {
      for (int i = 0; i < 60 * 20 && !(m->state == StumpMinion::State::CHOP && m->clock > 0.3); ++i) tree.step(1.0 / 60);
      EXPECT_EQ(m->state, StumpMinion::State::CHOP) << m->kind;
      return xf.affine_inverse().xform(m->avatar->global_position());
    };
    Vec3 f = at_work(site->fighter);
    snap("minions-fighter", f + Vec3(0.55f, 0.45f, 0.75f), f + Vec3(0.0f, 0.12f, -0.2f), 60.0f);
    f = at_work(site->minion);
    snap("minions-woodcutter", f + Vec3(0.8f, 0.55f, 0.6f), f + Vec3(0.0f, 0.25f, -0.25f), 60.0f);
    f = at_work(site->minions[2]);
    snap("minions-banana", f + Vec3(0.7f, 0.5f, 0.7f), f + Vec3(0.1f, 0.3f, -0.3f), 60.0f);
    // And they fill the chest while drawn.
    auto in_chest = [] {
      const Json& c = Stump::data()["minion_chest"];
      return jint(c, "wood") + jint(c, "slime_ball") + jint(c, "banana");
    };
    for (int i = 0; i < 60 * 20 && in_chest() == 0; ++i) tree.step(1.0 / 60);
    EXPECT_GT(in_chest(), 0);
    while (tree.root()->child_count() > 0) tree.root()->remove_child(tree.root()->get_child(0));
  }
  ItemHooks::minions_on = nullptr;
  test::HubShot::leave_fresh_folder(tmpl);
}

}  // namespace
}  // namespace vt
