// The damage rules and the enemy stat table, as the fights read them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "enemies/enemy_table.h"
#include "enemies/hit_fx.h"
#include "enemies/hit_rules.h"
#include "engine/scene3d/label_3d.h"

namespace vt {
namespace {

struct DamageCase {
  const char* what;
  int base;
  float speed;
  bool crit;
  bool stab;
  int want;
};

// Damage comes out in whole points, at least 1 and at most twice the base. The cap holds for crit
// and stab together: base 1 at 20 m/s stays at 2, base 6 at 12. The floor shows in the sword at 0
// m/s, which still deals 1.
TEST(DamageRules, EdgeCases) {
  const DamageCase cases[] = {
      {"fist at exactly the fist speed", 1, 5.5f, false, false, 1},
      {"fist at full speed, no crit", 1, 7.0f, false, false, 1},
      {"fist crit at 7 m/s", 1, 7.0f, true, false, 2},
      {"fist crit at 20 m/s never above 2", 1, 20.0f, true, true, 2},
      {"sword tap", 2, 3.5f, false, false, 1},
      {"sword full", 2, 7.0f, false, false, 2},
      {"sword fast", 2, 9.5f, false, false, 3},
      {"sword crit fast", 2, 9.5f, true, false, 4},
      {"sword stab full", 2, 7.0f, false, true, 3},
      {"base 6 crit and stab capped at twice the base", 6, 9.5f, true, true, 12},
      {"below tap speed still deals at least 1", 2, 0.0f, false, false, 1},
  };
  for (const DamageCase& c : cases)
    EXPECT_EQ(HitRules::final_damage(c.base, c.speed, c.crit, c.stab), c.want) << c.what;
}

// Crit chance is 0 below 9.5 m/s, jumps to 0.12 there and reaches 0.3 at 13.5; 11.5, half way,
// gives the middle value, 0.21. With 0.15 for each combo hit after the first, the second gives
// 1.15, and the eighth would come to 2.05 but is held at 2.
TEST(DamageRules, CritChanceBodyScaleAndSwing) {
  struct Case {
    const char* what;
    float got, want;
  };
  // A body scale under 1 counts as 1. swing_damage is not rounded: 0.14 is less than a point, and
  // the fraction is what lets weak swings add up.
  const Case cases[] = {
      {"crit chance just below", HitRules::crit_chance(9.49f), 0.0f},
      {"crit chance at crit speed", HitRules::crit_chance(9.5f), 0.12f},
      {"crit chance at 11.5", HitRules::crit_chance(11.5f), 0.21f},
      {"crit chance at 13.5", HitRules::crit_chance(13.5f), 0.3f},
      {"crit chance far above", HitRules::crit_chance(30.0f), 0.3f},
      {"body scale 2 halves speed", HitRules::body_speed(14.0f, 2.0f), 7.0f},
      {"a small player gets no bonus", HitRules::body_speed(5.0f, 0.5f), 5.0f},
      {"knock at 0", HitRules::knock(0.0f), 0.6f},
      {"knock at crit speed", HitRules::knock(9.5f), 3.0f},
      {"swing below the least span", HitRules::swing_mult(0.219f), 0.0f},
      {"swing at the least span", HitRules::swing_mult(0.22f), 0.2f},
      {"swing at full span", HitRules::swing_mult(0.9f), 1.5f},
      {"swing past full span", HitRules::swing_mult(2.0f), 1.5f},
      {"tap swing at the least span", HitRules::swing_damage(2, 3.5f, 0.22f, false, false), 0.14f},
      {"combo first hit", HitRules::combo_mult(1), 1.0f},
      {"combo second hit", HitRules::combo_mult(2), 1.15f},
      {"combo eighth hit", HitRules::combo_mult(8), 2.0f},
      {"combo never above the cap", HitRules::combo_mult(40), 2.0f},
      {"no combo", HitRules::combo_mult(0), 1.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-4f) << c.what;
  // With body scale 2, 14 m/s is 7 m/s for damage too.
  EXPECT_EQ(HitRules::final_damage(2, HitRules::body_speed(14.0f, 2.0f), false, false), 2);
}

TEST(DamageRules, GeometryHelpers) {
  // Straight above there is no level direction; the answer is zero, not the NaN that normalising a
  // zero vector would give.
  EXPECT_EQ(HitRules::away(Vec3(0, 5, 0), Vec3(0, 0, 0)), Vec3(0.0f));
  // Heights are ignored: (3, 0, 4) has length 5, which gives (0.6, 0, 0.8).
  EXPECT_NEAR(glm::length(HitRules::away(Vec3(3, 1, 4), Vec3(0, 9, 0)) - Vec3(0.6f, 0, 0.8f)), 0.0f, 1e-5f);
  // The factor is held between 0 and 1: 1.7 keeps the whole push and -1 leaves none, so it can
  // neither strengthen nor reverse it.
  EXPECT_EQ(HitRules::resist(Vec3(2, 0, 0), 1.7f), Vec3(2, 0, 0));
  EXPECT_EQ(HitRules::resist(Vec3(2, 0, 0), -1.0f), Vec3(0.0f));
  EXPECT_FLOAT_EQ(HitRules::span_of({Vec3(0.0f)}), 0.0f);
  // The span is neither the path walked, 1.5, nor the widest gap, 1: a point that turns back loses
  // span.
  EXPECT_FLOAT_EQ(HitRules::span_of({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0.5f, 0, 0)}), 0.5f);
  struct Seg {
    const char* what;
    Vec3 p1, q1, p2, q2;
    float want;
  };
  // Equal ends make a segment a point. Zero-length and parallel pairs have rows of their own
  // because the usual closest-point solution divides by zero there. Past the ends, the nearest
  // ends count: 3 - 1 = 2.
  const Seg segs[] = {
      {"two points", Vec3(0), Vec3(0), Vec3(3, 4, 0), Vec3(3, 4, 0), 5.0f},
      {"crossing", Vec3(-1, 0, 0), Vec3(1, 0, 0), Vec3(0, -1, 1), Vec3(0, 1, 1), 1.0f},
      {"parallel", Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 2, 0), Vec3(1, 2, 0), 2.0f},
      {"past the ends", Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(3, 0, 0), Vec3(5, 0, 0), 2.0f},
      {"point to segment", Vec3(0, 1, 0), Vec3(0, 1, 0), Vec3(-1, 0, 0), Vec3(1, 0, 0), 1.0f},
  };
  for (const Seg& s : segs) EXPECT_NEAR(HitRules::seg_dist(s.p1, s.q1, s.p2, s.q2), s.want, 1e-5f) << s.what;
}

TEST(EnemyTable, RowsLevelsAndWeapons) {
  EXPECT_EQ(EnemyTable::stats("slime", 0).hp, 7);
  // Levels outside a kind's rows are held to its first or last: -3 reads level 1, 9 reads level 5,
  // and the giant slime, with one level, gives its 200 at level 3.
  EXPECT_EQ(EnemyTable::stats("slime", -3).hp, 7);
  EXPECT_EQ(EnemyTable::stats("slime", 5).hp, 54);
  EXPECT_EQ(EnemyTable::stats("slime", 9).hp, 54);
  EXPECT_EQ(EnemyTable::stats("giant_slime", 3).hp, 200);
  EXPECT_EQ(EnemyTable::max_level("giant_slime"), 1);
  EXPECT_EQ(EnemyTable::max_level("skeleton_archer"), 2);
  EXPECT_EQ(EnemyTable::stats("skeleton", 3).part, 10);
  EXPECT_FLOAT_EQ(EnemyTable::stats("slime", 5).kb, 0.12f);
  EXPECT_EQ(EnemyTable::name_of("big_slime"), "Big Slime");
  int rows = 0;
  // Counts the levels of every kind, so adding or removing a row means changing the 18.
  for (const FoeKind& k : EnemyTable::KINDS()) rows += int(k.levels.size());
  EXPECT_EQ(rows, 18);
  EXPECT_EQ(EnemyTable::melee_damage("sunstone_blade"), 10);
  // An unknown blade falls back to 2 and does not fail.
  EXPECT_EQ(EnemyTable::melee_damage("no_such_blade"), 2);
  EXPECT_EQ(EnemyTable::arrow_damage("old_mans_longbow"), 4);
  EXPECT_EQ(EnemyTable::arrow_damage("bow"), 3);
  EXPECT_EQ(EnemyTable::top_weapon_damage(), 10);
}

TEST(HitFeedback, NumbersComboAndRing) {
  HitFx fx;
  fx.seed(1);
  fx.hit(Vec3(0), 150, false, 0.2f, -1, false);
  EXPECT_EQ(fx.label(0)->text, "99");
  fx.hit(Vec3(0), 12, true, 1.0f, -1, false);
  EXPECT_EQ(fx.label(1)->text, "12!");
  EXPECT_EQ(fx.label(1)->font_size, HitFx::NUM_FONT_CRIT);
  EXPECT_EQ(fx.combo, 2);
  EXPECT_NEAR(fx.xp_mult(), 1.15f, 1e-5f);
  for (int i = 0; i < 7; ++i) fx.hit(Vec3(0), 1, false, 0.0f, -1, false);
  // The ninth hit took over the first label.
  EXPECT_EQ(fx.next_label(), 1);
  EXPECT_EQ(fx.label(0)->text, "1");
  // 1.9 s later the combo goes on; 2.1 s after that it starts anew.
  for (int i = 0; i < 19; ++i) fx.process(0.1);
  fx.hit(Vec3(0), 1, false, 0.0f, -1, false);
  EXPECT_EQ(fx.combo, 10);
  for (int i = 0; i < 21; ++i) fx.process(0.1);
  // process itself ends the combo once the time is up; no new hit is needed.
  EXPECT_EQ(fx.combo, 0);
  fx.hit(Vec3(0), 1, false, 0.0f, -1, false);
  EXPECT_EQ(fx.combo, 1);
  // No pulse without a hand, nor in flat mode.
  fx.buzz(-1, 1.0f, 0.2f);
  fx.buzz(0, 1.0f, 0.2f);
  EXPECT_EQ(fx.buzzes, 0);
}

}  // namespace
}  // namespace vt
