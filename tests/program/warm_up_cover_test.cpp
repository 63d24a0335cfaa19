// The shader warm-up draws every look of the world once, in front of the camera, while the loading
// card still covers the view: every frame of it that the renderer makes must show the card and
// nothing of the warm-up. The real main scene, offline, drawn offscreen; each picture read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/assets/image.h"
#include "engine/core/camera3d.h"
#include "engine/render/rendering_server.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "tests/support/hub_shot.h"
#include "ui/loading/loading_screen.h"

namespace vt {
namespace {

bool near(const Color& a, const Color& b) {
  constexpr float TOL = 0.03f;
  return std::fabs(a.r - b.r) < TOL && std::fabs(a.g - b.g) < TOL && std::fabs(a.b - b.b) < TOL;
}

Node* child_of_class(Node* parent, const char* name) {
  if (!parent) return nullptr;
  for (const auto& c : parent->children())
    if (c->class_name() == name) return c.get();
  return nullptr;
}

TEST(WarmUpCover, EveryFrameOfTheShaderWarmUpShowsOnlyTheLoadingCard) {
  const std::string folder = test::HubShot::offline_in_fresh_folder("warmcover");
  ASSERT_FALSE(folder.empty());
  {
    test::HubShot game;
    game.as_window = true;
    const Vec2i size(320, 180);
    if (!game.begin(size)) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    MainScene* main = game.main;
    RenderingServer& rs = RenderingServer::get();
    // Along the picture's edges the card shows only its backdrop (the panel and the bar are in the
    // middle), and the warm-up's copies stand in the middle too: a frame drawn without the card
    // shows the world or the cleared picture there instead.
    const std::vector<Vec2i> edge = {{2, 2},   {size.x - 3, 2},          {2, size.y - 3}, {size.x - 3, size.y - 3},
                                     {size.x / 2, 2}, {size.x / 2, size.y - 3}, {2, size.y / 2}, {size.x - 3, size.y / 2}};
    Image card;  // the last picture before the warm-up began, the card standing alone
    int warm_frames = 0, uncovered = 0;
    std::string first_bad;
    for (int i = 0; i < 40000 && !main->world_done; ++i) {
      tree.step(1.0 / 60);
      Camera3D* cam = main->player ? static_cast<Camera3D*>(main->player->flat_cam) : nullptr;
      const bool card_up = child_of_class(cam, "LoadingScreen") != nullptr;
      const bool warming = child_of_class(cam, "Prewarm") != nullptr;
      if (!card_up) continue;
      if (!warming) {
        if (warm_frames == 0) card = rs.capture();
        continue;
      }
      ASSERT_FALSE(card.empty()) << "the card was drawn before the warm-up";
      ++warm_frames;
      const Image now = rs.capture();
      ASSERT_EQ(now.width(), card.width());
      for (const Vec2i& p : edge) {
        const Color got = now.get_pixel(p.x, p.y), want = card.get_pixel(p.x, p.y);
        if (near(got, want)) continue;
        if (uncovered++ == 0)
          first_bad = "warm-up frame " + std::to_string(warm_frames) + " at (" + std::to_string(p.x) + ", " +
                      std::to_string(p.y) + "): " + std::to_string(got.r) + " " + std::to_string(got.g) + " " +
                      std::to_string(got.b) + " where the card shows " + std::to_string(want.r) + " " +
                      std::to_string(want.g) + " " + std::to_string(want.b);
        if (uncovered == 1) {
          const std::filesystem::path dir = std::filesystem::path(VT_BUILD_DIR) / "pictures" / "startup";
          std::filesystem::create_directories(dir);
          now.save_png((dir / "warm_up_uncovered.png").string());
        }
      }
    }
    ASSERT_TRUE(main->world_done) << "the world became playable";
    EXPECT_GT(warm_frames, 0) << "the warm-up ran behind the card";
    EXPECT_EQ(uncovered, 0) << first_bad;
  }
  test::HubShot::leave_fresh_folder(folder);
}

}  // namespace
}  // namespace vt
