// The special treasure reveal in a headless tree with the real physics world: where a treasure
// lands and hovers, and when it is collected (a new grip at hand, the time-out, the player far
// away), with a full bag keeping it in the world until it fits or the tray takes it.
#include "tests/ui/rewards_world.h"

#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"

namespace vt {
namespace {

using Reveal = test::RewardsWorld;

TEST_F(Reveal, ATreasureFallsTowardsThePointAndHoversOverTheFloor) {
  auto* ground = tree->root()->create_child<StaticBody3D>("Ground");
  ground->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(20, 1, 20)));
  ground->set_position(Vec3(0, -0.5f, 0));  // the floor at y = 0
  frames();
  // The point lies 3 m along +z from the drop, so the pull of 0.7 m shows in z alone and x keeps
  // only a sideways scatter of up to 0.2 m. The last argument makes the drop quiet; the second
  // drop leaves it out and so raises the fanfare count to 1.
  ASSERT_TRUE(fx->special->drop("black_pearl", Vec3(0, 1.0f, 0), &bag, Vec3(0, 1.6f, 3.0f), true));
  const auto& s = fx->special->slot(0);
  EXPECT_NEAR(s.to.y, SpecialReveal::HOVER, 1e-3f);
  EXPECT_NEAR(s.to.z, 0.7f, 1e-4f) << "0.7 m towards the point";
  EXPECT_LE(std::abs(s.to.x), 0.2f + 1e-4f);
  EXPECT_EQ(fx->special->fanfares, 0) << "a quiet drop plays no fanfare";
  // With no floor under it the treasure hovers 0.22 m below the drop point.
  ASSERT_TRUE(fx->special->drop("black_pearl", Vec3(100, 5.0f, 0), &bag));
  // The first treasure is still live in slot 0, so this one is read from slot 1.
  EXPECT_NEAR(fx->special->slot(1).to.y, 5.0f - 0.6f + SpecialReveal::HOVER, 1e-4f);
  EXPECT_EQ(fx->special->fanfares, 1);
}

TEST_F(Reveal, ANewGripAtHandCollectsButNotDuringTheHopNorAHeldOne) {
  ASSERT_TRUE(fx->special->drop("black_pearl", Vec3(0, 1.0f, -1.0f), &bag, std::nullopt, true));
  auto treasure_at = [&] { return fx->special->slot(0).treasure->global_position(); };
  // Six frames are 0.1 s, early enough that the treasure is still hopping when the grip closes on
  // it.
  frames(6);
  hands[1] = treasure_at();
  grips[1] = true;
  frames();
  EXPECT_TRUE(fx->special->slot(0).live) << "no collection during the hop";
  // The grip stays closed from the hop until after the landing, so no new press happens here. The
  // hand is then placed again because the treasure has moved since.
  seconds(0.7);
  hands[1] = treasure_at();
  frames();
  EXPECT_TRUE(fx->special->slot(0).live) << "a grip already held does not take it";
  // A press counts only as a change from open to closed, so the open grip needs a frame of its own
  // before each new try.
  grips[1] = false;
  frames();
  hands[1] = treasure_at() + Vec3(0.36f, 0, 0);
  grips[1] = true;
  frames();
  EXPECT_TRUE(fx->special->slot(0).live) << "a press beyond 0.35 m";
  grips[1] = false;
  frames();
  hands[1] = treasure_at() + Vec3(0.3f, 0, 0);
  grips[1] = true;
  frames();
  EXPECT_FALSE(fx->special->slot(0).live);
  EXPECT_EQ(bag.count("black_pearl"), 1);
  EXPECT_EQ(fx->special->collected, 1);
  EXPECT_EQ(fx->title_text()->text, RewardFx::RARE_TITLE);
  EXPECT_EQ(fx->batch(), std::vector<std::string>{"black_pearl"});
  EXPECT_EQ(fx->flight_id(), "black_pearl") << "one copy flies to the chest";
}

TEST_F(Reveal, TimeAndDistanceCollectByThemselves) {
  ASSERT_TRUE(fx->special->drop("golden_banana", Vec3(0, 1.0f, -1.0f), &bag, std::nullopt, true));
  // The two waits bracket the limit: 13.9 s is just short of 14 s and 14.1 s just past it. The
  // body stays about 1 m away, so distance plays no part.
  seconds(13.9, 0.1);
  EXPECT_TRUE(fx->special->slot(0).live);
  seconds(0.2, 0.1);
  EXPECT_FALSE(fx->special->slot(0).live) << "collected after 14 s";
  ASSERT_TRUE(fx->special->drop("golden_banana", Vec3(0, 1.0f, -1.0f), &bag, std::nullopt, true));
  seconds(0.7);
  // Measured from the drop point at z = -1, this is 16.5 m and the next place 19.5 m, either side
  // of 18 m. Under a second has passed, so the time-out cannot be the cause.
  body = Vec3(0, 1.0f, 15.5f);
  frames();
  EXPECT_TRUE(fx->special->slot(0).live) << "within 18 m";
  body = Vec3(0, 1.0f, 18.5f);
  frames();
  EXPECT_FALSE(fx->special->slot(0).live) << "the player walked away";
  EXPECT_EQ(bag.count("golden_banana"), 2);
}

TEST_F(Reveal, AFullBagKeepsTheTreasureUntilItFitsOrTheTrayTakesIt) {
  fill_bag();
  ASSERT_TRUE(fx->special->drop("black_pearl", Vec3(0, 1.0f, -1.0f), &bag, std::nullopt, true));
  seconds(0.7);
  hands[0] = fx->special->slot(0).treasure->global_position();
  grips[0] = true;
  frames();
  EXPECT_TRUE(fx->special->slot(0).live);
  bool said = false;
  // The message may stand in any of the gain lines, so all of them are searched.
  for (int i = 0; i < RewardFx::GAINS; ++i) said |= fx->gain(i).label->text == "Bag full!";
  EXPECT_TRUE(said) << "a grab tells of the full bag";
  EXPECT_EQ(fx->index(), -1) << "nothing is revealed that was not received";
  seconds(14.0, 0.1);
  EXPECT_TRUE(fx->special->slot(0).live) << "the time-out tries again and the treasure stays";
  std::vector<ItemPair> tray;
  // The tray is connected only after the time-out has run against a full bag; returning true tells
  // the caller that the item was taken.
  fx->tray = [&](const std::string& id, int64_t n) {
    tray.emplace_back(id, n);
    return true;
  };
  body = Vec3(0, 1.0f, 30.0f);
  frames();
  EXPECT_FALSE(fx->special->slot(0).live) << "left behind, it goes to the tray";
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0], ItemPair("black_pearl", 1));
  EXPECT_EQ(fx->subtitle_text()->text, RewardFx::TRAY_SUBTITLE);
  EXPECT_EQ(bag.count("black_pearl"), 0);
}

TEST_F(Reveal, AFourthDropGoesStraightIntoTheBag) {
  // No frame runs between the drops, so all three treasures stay live and fill the slots.
  for (int i = 0; i < 3; ++i) fx->special_drop("black_pearl", Vec3(0, 1.0f, -1.0f), &bag);
  EXPECT_EQ(fx->special->free_slot(), -1);
  EXPECT_EQ(fx->special->fanfares, 3);
  EXPECT_EQ(fx->index(), -1);
  // A different item tells the direct gain apart from the three waiting pearls.
  fx->special_drop("cursed_skull", Vec3(0, 1.0f, -1.0f), &bag);
  EXPECT_EQ(bag.count("cursed_skull"), 1);
  EXPECT_EQ(fx->batch(), std::vector<std::string>{"cursed_skull"});
  EXPECT_EQ(fx->subtitle_text()->text, RewardFx::RARE_SUBTITLE);
}

}  // namespace
}  // namespace vt
