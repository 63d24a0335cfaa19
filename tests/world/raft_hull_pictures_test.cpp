// Pictures of the raft's hull damage on the real hub into <build>/pictures/sea/: the raft at its
// dock with the three starboard spots cracked, the port spots holed and cracked, a plank nailed on
// and one half nailed, each side from two metres out at a rider's eye height, and the swamped raft
// with all six spots cracked and holed from farther off. Each must show the raft in many colours.
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "tests/support/hub_shot.h"
#include "tests/support/picture_kit.h"
#include "world/raft/hull.h"
#include "world/raft/raft.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {
void hull_pictures() {
  test::HubShot game;
  if (!game.begin(Vec2i(640, 360))) GTEST_SKIP() << "no offscreen renderer here";
  SceneTree& tree = game.tree();
  ASSERT_TRUE(game.load());
  auto* raft = dynamic_cast<Raft*>(game.main->raft);
  ASSERT_NE(raft, nullptr);
  ASSERT_NE(raft->hull, nullptr);
  if (auto* sky = dynamic_cast<DayNight*>(game.main->day_night)) sky->force(0.45f);
  raft->_show(true);
  HullDamage& h = *raft->hull;
  game.family = "sea";
  game.frames = 2;
  game.colours = 5;
  const Transform3D xf = raft->global_transform();
  const Vec3 mid = xf.origin + Vec3(0.0f, 0.05f, 0.0f);
  const Vec3 star = xf.basis.xform(Vec3(0, 0, 1)), bow = raft->fwd_dir();
  auto settle = [&] {
    for (int i = 0; i < 60; ++i) tree.step(1.0 / 60);
  };
  // Beyond three levels the hull sits too low for its spots to clear the water, so each side is
  // shown at three: the starboard spots cracked (the hull holed, every crack leaking), then the
  // port spots with a hole and a crack, then a plank nailed on and one half nailed.
  h.strike(0);
  h.strike(1);
  h.strike(2);
  settle();
  ASSERT_EQ(h.state(), 2);
  game.snap("hull_cracked_starboard.png", mid + star * 2.0f + Vec3(0, 0.8f, 0), mid + star * 0.6f, 60.0f);
  h.reset();
  h.strike(3);
  h.strike(3);
  h.strike(5);
  settle();
  game.snap("hull_holed_port.png", mid - star * 2.0f + Vec3(0, 0.8f, 0), mid - star * 0.6f, 60.0f);
  h.reset();
  h.strike(4);
  for (int k = 0; k < HullDamage::KNOCKS; ++k) h.knock(4);
  h.strike(5);
  h.knock(5);
  settle();
  game.snap("hull_planks_port.png", mid - star * 2.0f + Vec3(0, 0.8f, 0), mid - star * 0.6f, 60.0f);
  // All six spots cracked and holed: swamped, the raft low in the water.
  h.reset();
  for (int i = 0; i < HullDamage::SPOTS; ++i) h.strike(i);
  for (int i = 1; i < HullDamage::SPOTS; i += 2) h.strike(i);
  settle();
  ASSERT_EQ(h.state(), 3);
  game.snap("hull_swamped.png", mid - star * 4.0f + bow * 2.0f + Vec3(0, 2.2f, 0), mid, 55.0f);
}

TEST(RaftHullPictures, TheSixSpotsCrackedAndHoled) {
  const std::string dir = test::HubShot::offline_in_fresh_folder("hull_pic");
  ASSERT_FALSE(dir.empty());
  hull_pictures();
  test::HubShot::leave_fresh_folder(dir);
}

}  // namespace
}  // namespace vt
