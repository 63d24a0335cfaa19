/*
 * Checks what drinking and splashing potions does to size, speed, gravity and damage, and when the
 * effects run out. The clock is a fake one that moves only through wait, so long durations pass at
 * once; after a wait, a call to tick is what reports that something has ended. The drinker's own
 * effects are static and cleared around each test, while a splashed Body carries its own PotionFx.
 */
#include "game/rules/potions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/core/viewport.h"
#include "game/rules/has_potion_fx.h"

using namespace vt;

namespace {

class Body : public Node3D, public HasPotionFx {
 public:
  PotionFx fx;
  PotionFx& potion_fx() override { return fx; }
};

class PotionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Time::set_fake_usec(100000000ull);
    Potions::clear();
    // A hook left by an earlier test could refer to locals that no longer exist.
    Potions::on_drink = nullptr;
  }
  void TearDown() override {
    Potions::clear();
    Time::set_fake_usec(std::nullopt);
  }
  static void wait(double s) { Time::advance_fake_usec(static_cast<uint64_t>(s * 1e6)); }
};

}  // namespace

TEST_F(PotionsTest, SizeSteps) {
  std::vector<double> from;
  Potions::on_drink = [&](double f) { from.push_back(f); };
  for (double want : {2.0, 4.0, 8.0, 8.0}) {
    Potions::drink(Potions::GIANT);
    EXPECT_DOUBLE_EQ(Potions::scale_target(), want);
  }
  // The hook is given the size before the drink, and it is called even when the size is already at
  // its limit of 8.
  EXPECT_EQ(from, (std::vector<double>{1, 2, 4, 8}));
  wait(100);
  Potions::drink(Potions::GIANT);  // renews the time
  wait(100);
  EXPECT_FALSE(Potions::tick());
  // 121 s after the renewing drink the effect is over; at 100 s it still held.
  wait(21);
  EXPECT_TRUE(Potions::tick());
  EXPECT_DOUBLE_EQ(Potions::scale_target(), 1.0);

  Potions::drink(Potions::GIANT);
  // One step down from 2 is normal size, so the two cancel out and no kind remains.
  Potions::drink(Potions::SMALL);
  EXPECT_EQ(Potions::kind, "");
  EXPECT_DOUBLE_EQ(Potions::scale_target(), 1.0);
  for (double want : {0.5, 0.25, 0.125, 0.125}) {
    Potions::drink(Potions::SMALL);
    EXPECT_DOUBLE_EQ(Potions::scale_target(), want);
  }
  double before = Potions::scale_target();
  size_t calls = from.size();
  // Neither of these changes the size: the current scale comes back and the hook stays silent.
  EXPECT_DOUBLE_EQ(Potions::drink(Potions::BOTTLE), before);
  EXPECT_DOUBLE_EQ(Potions::drink("orange"), before);
  EXPECT_EQ(from.size(), calls);
}

TEST_F(PotionsTest, BrewsAndBonuses) {
  Potions::drink(Potions::SPEED);
  wait(30);
  Potions::drink(Potions::SPEED);
  // A second drink sets the time back to 90 s; it does not add to the 60 s still left.
  EXPECT_NEAR(Potions::mine.left("speed"), 90.0, 1e-6);
  EXPECT_DOUBLE_EQ(Potions::cap_bonus(), 0.6);
  Potions::glove_speed = 0.1;
  Potions::drink(Potions::GIANT);
  EXPECT_NEAR(Potions::speed_bonus(), 0.8, 1e-12);
  EXPECT_DOUBLE_EQ(Potions::damage_mult(), 1.5);
  Potions::drink(Potions::LOWGRAV);
  EXPECT_TRUE(Potions::low_gravity());
  EXPECT_DOUBLE_EQ(Potions::damage_mult(), 1.5);  // giant and strong: capped
  wait(50);
  auto rows = Potions::mine.list();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "speed");
  EXPECT_EQ(rows[0].name, "Speed");
  EXPECT_EQ(rows[1].name, "Low Gravity");
  wait(60);
  EXPECT_TRUE(Potions::mine.tick());
  EXPECT_TRUE(Potions::mine.list().empty());
  // The expiry is reported once, so a second tick has nothing new to tell.
  EXPECT_FALSE(Potions::mine.tick());
}

TEST_F(PotionsTest, SplashReach) {
  SceneTree tree;
  auto* near = tree.root()->create_child<Body>();
  auto* far = tree.root()->create_child<Body>();
  near->add_to_group("potion_bodies");
  far->add_to_group("potion_bodies");
  near->set_position(Vec3(2.9f, 0, 0));
  far->set_position(Vec3(3.1f, 0, 0));
  // The default reach lies between 2.9 and 3.1, and the result counts the bodies soaked.
  EXPECT_EQ(Potions::splash(&tree, Vec3(0, 0, 0), Potions::LOWGRAV), 1);
  EXPECT_TRUE(near->fx.has("strength"));
  EXPECT_FALSE(far->fx.has("lowgrav"));
  EXPECT_EQ(Potions::splash(nullptr, Vec3(0, 0, 0), Potions::LOWGRAV), 0);
}

// A splash point from another player that is not a real number reaches nobody.
TEST_F(PotionsTest, SplashAtNoRealPointSoaksNobody) {
  SceneTree tree;
  auto* body = tree.root()->create_child<Body>();
  body->add_to_group("potion_bodies");
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Comparisons with NaN are false, so a check that only rejects bodies too far away would let
  // such a point through.
  for (Vec3 at : {Vec3(nan, 0, 0), Vec3(0, inf, 0), Vec3(0, 0, -inf)})
    EXPECT_EQ(Potions::splash(&tree, at, Potions::SPEED), 0);
  EXPECT_EQ(Potions::splash(&tree, Vec3(0, 0, 0), Potions::SPEED, std::nan("")), 0);
  // The body sits at distance 0, and -1 squared is 1, so comparing squares alone would soak it.
  EXPECT_EQ(Potions::splash(&tree, Vec3(0, 0, 0), Potions::SPEED, -1.0), 0);
  EXPECT_FALSE(body->fx.has("speed"));
  // Shows that the body can be reached, so the zeros above come from the bad values.
  EXPECT_EQ(Potions::splash(&tree, Vec3(0, 0, 0), Potions::SPEED), 1);
}

TEST_F(PotionsTest, Elastic) {
  // Times outside 0 to 1 are held at the end values, and the curve is close to 1 just before its
  // end, so the size does not jump there.
  EXPECT_DOUBLE_EQ(Potions::elastic(-1), 0.0);
  EXPECT_DOUBLE_EQ(Potions::elastic(1.5), 1.0);
  EXPECT_GT(Potions::elastic(0.2), 1.0);  // overshoots
  EXPECT_NEAR(Potions::elastic(0.999), 1.0, 1e-3);
}
