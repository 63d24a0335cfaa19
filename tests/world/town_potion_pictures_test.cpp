// Pictures of the waterfall's potion bottle, into <build>/pictures/town/: a bottle the waterfall
// put out, close up where it stands and from a few steps off with the fall behind it, and each
// kind side by side. The real main scene, offline, drawn offscreen at noon. Each must show its
// subject: the bottle's glow colour is in the close-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/assets/image.h"
#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/potions.h"
#include "game/save/save_game.h"
#include "startup/steps.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "tools/shot/shot.h"
#include "world/hub/hub_map.h"
#include "world/sky/day_night.h"
#include "world/town/potion.h"
#include "tests/support/picture_kit.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// Pixels near a colour (each channel within 0.2).
int near_count(const Image& img, const Color& c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const Color p = img.get_pixel(x, y);
      if (std::fabs(p.r - c.r) < 0.2f && std::fabs(p.g - c.g) < 0.2f && std::fabs(p.b - c.b) < 0.2f) ++n;
    }
  return n;
}

TEST(TownPotionPictures, AWaterfallBottleLookedAt) {
  const std::string tmpl = test::HubShot::offline_in_fresh_folder("potion_pics");
  ASSERT_FALSE(tmpl.empty());
  {
    test::HubShot game;
    if (!game.begin(Vec2i(640, 360))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    MainScene* main = game.main;
    ASSERT_TRUE(game.load());
    for (int i = 0; i < 60; ++i) tree.step(1.0 / 60);
    auto* sky = dynamic_cast<DayNight*>(main->day_night);
    ASSERT_NE(sky, nullptr);
    sky->force(0.5f);
    PotionSpawner* spawner = potion_spawner(*main);
    ASSERT_NE(spawner, nullptr);
    auto* map = dynamic_cast<HubMap*>(main->map);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->_fall, nullptr);
    Potion* b = spawner->spawn_at_waterfall(Potions::GIANT);
    ASSERT_NE(b, nullptr);
    // The player stands off, so nothing of the rig hides the bottle.
    main->player->teleport(b->pos() + Vec3(30.0f, 2.0f, 30.0f));
    game.family = "town";
    game.colours = 1;
    const AABB fall = map->_fall->mesh()->aabb().transformed(map->_fall->global_transform());
    Vec3 from_fall = b->pos() - fall.center();
    from_fall.y = 0.0f;
    from_fall = glm::normalize(from_fall);
    const Vec3 side = glm::normalize(glm::cross(from_fall, Vec3(0, 1, 0)));
    Image close = game.snap("potion-waterfall-close", b->pos() + from_fall * 0.35f + side * 0.1f + Vec3(0, 0.12f, 0), b->pos(), 45.0f);
    EXPECT_GT(near_count(close, Potion::kind_of(Potions::GIANT).glow), 40) << "the bottle's glow is not in the picture";
    game.snap("potion-waterfall", b->pos() + from_fall * 3.0f + side * 1.0f + Vec3(0, 1.6f, 0), b->pos() + Vec3(0, 0.3f, 0), 60.0f);
    // Each kind in a row beside it.
    std::vector<Potion*> row;
    for (int i = 1; i < int(Potion::KINDS.size()) && i < PotionSpawner::POOL; ++i) {
      Potion* o = spawner->give(Potion::KINDS[size_t(i)].id, 1, false);
      ASSERT_NE(o, nullptr);
      o->activate(Potion::KINDS[size_t(i)].id, Transform3D(Basis(), b->pos() + side * (0.12f * float(i))));
    }
    game.snap("potion-kinds", b->pos() + side * 0.2f + from_fall * 0.5f + Vec3(0, 0.15f, 0), b->pos() + side * 0.2f, 50.0f);
    while (tree.root()->child_count() > 0) tree.root()->remove_child(tree.root()->get_child(0));
  }
  test::HubShot::leave_fresh_folder(tmpl);
}

}  // namespace
}  // namespace vt
