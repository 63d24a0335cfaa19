// Pictures of the raft on the real hub into <build>/pictures/sea/: the raft with its rider at
// speed and its wake, the spray of a hard landing, the whirlpool pulling a raft round, and the hub
// seen from the sea at noon and at dusk. Each must show the scene (more than the sky, in many
// colours).
#include <gtest/gtest.h>

#include <cmath>

#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "startup/steps.h"
#include "tests/support/hub_shot.h"
#include "tests/support/picture_kit.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {

TEST(RaftPictures, RiderAtSpeedCrashWhirlpoolAndTheHubFromTheSea) {
  const std::string dir = test::HubShot::offline_in_fresh_folder("raft_pic");
  ASSERT_FALSE(dir.empty());
  {
    test::HubShot game;
    if (!game.begin(Vec2i(640, 360))) GTEST_SKIP() << "no offscreen renderer here";
    SceneTree& tree = game.tree();
    ASSERT_TRUE(game.load());
    auto* raft = dynamic_cast<Raft*>(game.main->raft);
    ASSERT_NE(raft, nullptr);
    MonkePlayer* rider = game.main->player;
    ASSERT_NE(rider, nullptr);
    auto* sky = dynamic_cast<DayNight*>(game.main->day_night);
    if (sky) sky->force(0.5f);
    game.family = "sea";
    game.frames = 2;
    auto run = [&](double secs) {
      for (int i = 0; i < int(secs * 60); ++i) tree.step(1.0 / 60);
    };
    const Vec3 up(0, 1, 0);

    // Out at sea with a rider on the deck, motor running, lever full forward.
    const Vec3 dock = raft->global_position();
    const Vec3 out = glm::normalize(Vec3(dock.x, 0.0f, dock.z));
    ASSERT_TRUE(raft->place_near(dock + out * 40.0f, out));
    rider->teleport(raft->global_position() + Vec3(0, raft->deck_box().end().y + 1.0f, 0));
    run(0.5);
    raft->running = true;
    raft->tilt = Raft::TILT_MAX;
    raft->speed = Raft::MAX_SPEED;
    raft->steer = 0.15f;
    run(4.0);
    EXPECT_TRUE(raft->aboard) << "the rider rides";
    {
      const Vec3 local = raft->global_transform().affine_inverse().xform(rider->global_position());
      EXPECT_GT(local.y, raft->deck_box().end().y) << "on the deck: " << local.x << " " << local.y << " " << local.z;
    }
    // Seen from outside, the rider has a head.
    if (game.main->avatar) game.main->avatar->set_first_person(false);
    {
      const Vec3 at = raft->global_position(), f = raft->fwd_dir(), side = glm::cross(up, f);
      game.snap("raft_at_speed.png", at - f * 4.0f + side * 2.4f + up * 1.9f, at + f * 0.5f + up * 0.6f, 60.0f);
      game.snap("raft_wake.png", at - f * 16.0f + side * 6.0f + up * 7.0f, at - f * 5.0f, 60.0f);
    }

    // A hard landing on open water: the spray and the shake. Where four seconds at speed took the
    // raft varies with the machine's load (time-sliced loading lands in other frames), so it lands
    // back where it started.
    ASSERT_TRUE(raft->place_near(dock + out * 40.0f, out));
    rider->teleport(raft->global_position() + Vec3(0, raft->deck_box().end().y + 1.0f, 0));
    run(0.5);
    ASSERT_FALSE(raft->recovering());
    raft->_air = true;
    raft->_vy = -7.0f;
    raft->set_global_position(raft->global_position() + up * 0.6f);
    const int crashes = raft->crashes;
    for (int i = 0; i < 30 && raft->crashes == crashes; ++i) tree.step(1.0 / 60);
    ASSERT_GT(raft->crashes, crashes) << "no crash at " << raft->global_position().x << " " << raft->global_position().z
                                      << " air " << raft->_air << " vy " << raft->_vy << " land " << raft->_on_land;
    run(0.15);
    {
      const Vec3 at = raft->global_position(), f = raft->fwd_dir(), side = glm::cross(up, f);
      game.snap("raft_crash_spray.png", at + side * 5.5f + f * 1.5f + up * 1.6f, at + up * 0.8f, 60.0f, 1);
    }

    // The whirlpool pulls an empty raft round toward its core.
    rider->teleport(game.main->spawn + up * 1.0f);
    raft->put_at(Sea::VORTEX_CENTRE + Vec3(Sea::VORTEX_RADIUS * 0.6f, 0.0f, 0.0f), 1.2f);
    run(3.0);
    EXPECT_GT(Sea::vortex_k(raft->global_position()), 0.0f) << "still in the whirlpool";
    {
      const Vec3 at = raft->global_position(), c = Sea::VORTEX_CENTRE;
      const Vec3 away = glm::normalize(Vec3(at.x - c.x, 0.0f, at.z - c.z));
      game.snap("raft_whirlpool.png", at + away * 14.0f + up * 9.0f, (at + c) * 0.5f, 60.0f);
    }

    // The hub from the sea, at noon and at dusk.
    const Vec3 hub = game.main->spawn;
    const Vec3 sea_eye = Vec3(dock.x, 0.0f, dock.z) + out * 110.0f + up * 4.0f;
    game.snap("hub_from_sea_noon.png", sea_eye, hub + up * 6.0f, 60.0f, 6);
    if (sky) sky->force(0.74f);
    game.snap("hub_from_sea_dusk.png", sea_eye, hub + up * 6.0f, 60.0f, 6);
  }
  test::HubShot::leave_fresh_folder(dir);
}

}  // namespace
}  // namespace vt
