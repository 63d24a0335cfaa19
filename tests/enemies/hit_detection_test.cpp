// The player's hit detection over a spawner's slimes: hands, blade points and arrows; the
// swing-commit rule with its carried fractions; what is forwarded to the foe host; and the slime's
// own answers to hits, hops and contact. The slimes stand on a flat ground probe at height 0.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/scene_tree.h"
#include "enemies/hit_fx.h"
#include "enemies/slime.h"
#include "game/rules/gear_stats.h"
#include "game/rules/player_health.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A spawner of its own slimes, as every spawner keeps them.
class FieldOf : public FoeSpawner {
 public:
  FieldOf() : FoeSpawner("TestField") {}
  std::vector<HitTarget*> targets() override { return {list.begin(), list.end()}; }
  std::vector<Slime*> list;
};

struct Arena {
  SceneTree tree;
  FieldOf* field = nullptr;
  CombatGear gear;
  Vec3 body{0.0f};
  std::array<Vec3, 2> hands{Vec3(-5, 1, 0), Vec3(5, 1, 0)};
  HeldBlade blade;
  std::vector<ArrowSlot> arrows;
  std::vector<int> dropped, pinned;
  std::vector<int> forwarded;  // damage of each forwarded hit

  Arena() {
    GearStats::reset();
    auto f = std::make_unique<FieldOf>();
    f->rig.body = [this] { return body; };
    f->rig.hand = [this](int h) -> std::optional<Vec3> { return hands[size_t(h)]; };
    f->gear = &gear;
    gear.blade = [this] { return blade; };
    gear.arrow_count = [this] { return int(arrows.size()); };
    gear.arrow = [this](int i) { return arrows[size_t(i)]; };
    gear.drop_arrow = [this](int i) {
      dropped.push_back(i);
      arrows[size_t(i)].flying = false;
    };
    gear.pin_arrow = [this](int i, Node3D*, const Vec3&) {
      pinned.push_back(i);
      arrows[size_t(i)].flying = false;
    };
    field = tree.root()->add_child(std::move(f));
    field->fx->seed(99);
    field->net_hit = [this](FoeSpawner&, HitTarget&, int d, const Vec3&) { forwarded.push_back(d); };
  }
  ~Arena() { GearStats::reset(); }

  Slime* slime(const Vec3& at, int level = 1) {
    auto s = std::make_unique<Slime>();
    s->player = field->rig;
    s->ground_at = [](const Vec3&) { return 0.0f; };
    Slime* raw = field->add_child(std::move(s));
    raw->setup(at, level, 5 + field->list.size());
    // Hits are what is tested here: the slimes hold still.
    raw->set_physics_process(false);
    field->list.push_back(raw);
    return raw;
  }
  void step() { tree.step(DT); }
};

// The blade along +x at height y, its grip at x0.
HeldBlade blade_at(float x0, float y, float z) {
  HeldBlade b;
  b.holder = 1;
  b.visible = true;
  b.xf = Transform3D(Basis(Vec3(0, -1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)), Vec3(x0, y, z));
  return b;
}

// Moves a point into the slime's centre at a speed: the first step only measures where it is.
void stroke(Arena& a, Slime* s, bool blade, float speed, Vec3 dir = Vec3(1, 0, 0)) {
  const Vec3 c = s->center();
  const Vec3 back = dir * (speed * float(DT));
  if (blade) {
    a.blade = blade_at(c.x - 0.22f - back.x, c.y - back.y, c.z - back.z);
    a.step();
    a.blade = blade_at(c.x - 0.22f, c.y, c.z);
  } else {
    a.hands[1] = c - back;
    a.step();
    a.hands[1] = c;
  }
  a.step();
}

TEST(HitDetection, FistsNeedFistSpeedBladesTapSpeed) {
  struct Case {
    const char* what;
    bool blade;
    float speed;
    bool hits;
  };
  for (Case c : {Case{"fist at 5.4", false, 5.4f, false}, Case{"fist at 5.6", false, 5.6f, true},
                 Case{"blade at 3.4", true, 3.4f, false}, Case{"blade at 3.6", true, 3.6f, true}}) {
    Arena a;
    Slime* s = a.slime(Vec3(0, 0, -1));
    stroke(a, s, c.blade, c.speed);
    EXPECT_EQ(s->hp < s->st.hp, c.hits) << c.what;
    EXPECT_EQ(a.field->strikes, c.hits ? 1 : 0) << c.what;
  }
}

TEST(HitDetection, TheFirstStepInReachMeasuresNothing) {
  Arena a;
  Slime* s = a.slime(Vec3(0, 0, -1));
  a.body = Vec3(0, 0, -20);  // out of the gate: the hand is not tracked for speed
  a.hands[1] = s->center() - Vec3(0.3f, 0, 0);
  a.step();
  a.body = Vec3(0.0f);
  a.hands[1] = s->center();  // a jump of 0.3 m in one step, but the first step in reach
  a.step();
  EXPECT_EQ(s->hp, s->st.hp);
}

TEST(HitDetection, ABladeStrikesTwoSlimesInOneStepButEachOnlyOnce) {
  Arena a;
  Slime* s1 = a.slime(Vec3(0, 0, -1));
  Slime* s2 = a.slime(Vec3(0.1f, 0, -1));  // the blade's points cover both
  stroke(a, s1, true, 8.0f, Vec3(0, 0, 1));
  EXPECT_LT(s1->hp, s1->st.hp);
  EXPECT_LT(s2->hp, s2->st.hp);
  EXPECT_EQ(a.field->strikes, 2);
  EXPECT_EQ(a.forwarded.size(), 2u);
}

TEST(HitDetection, SwingTargetsAskForASpanAndAPausePerHand) {
  Arena a;
  Slime* s = a.slime(Vec3(0, 0, -1));
  s->swing = true;
  // A short jab of the hand (0.1 m over the window) does not commit a swing.
  stroke(a, s, false, 6.0f);
  EXPECT_EQ(s->hp, s->st.hp);
  // A long, fast sweep does: 0.9 m at 9 m/s.
  a.hands[1] = s->center() - Vec3(1.05f, 0, 0);
  for (int i = 0; i < 7; ++i) {
    a.hands[1] += Vec3(0.15f, 0, 0);
    a.step();
  }
  const int after = s->hp;
  EXPECT_LT(after, s->st.hp) << a.field->hand_span(1) << " " << s->hit_cd;
  EXPECT_GE(a.field->hand_span(1), 0.85f);
  // Within 0.35 s the same hand does not strike again, even when the slime's own pause is over.
  s->hit_cd = 0.0;
  a.hands[1] = s->center() - Vec3(0.1f, 0, 0);
  a.step();
  a.hands[1] = s->center();
  a.step();
  EXPECT_EQ(s->hp, after);
}

TEST(HitDetection, ASwingTooWeakToHurtCarriesItsFractionUntilItAddsUpToOne) {
  Arena a;
  Slime* s = a.slime(Vec3(0, 0, -1));
  // 3.5 m/s with the least span and base 2: 0.14 a swing; seven of them make 0.98, the eighth 1.12.
  for (int k = 1; k <= 8; ++k) {
    s->hit_cd = 0.0;
    const bool killed = a.field->strike(*s, 2, Vec3(3.5f, 0, 0), 1, false, 0.22f);
    EXPECT_FALSE(killed);
    if (k < 8) {
      EXPECT_EQ(s->hp, s->st.hp) << k;
      EXPECT_NEAR(s->hit_cd, FoeSpawner::SWING_WAIT_ZERO, 1e-9) << k;
      EXPECT_NEAR(a.field->carried(*s), 0.14f * float(k), 1e-4f) << k;
    }
  }
  EXPECT_EQ(s->hp, s->st.hp - 1);
  EXPECT_NEAR(a.field->carried(*s), 0.12f, 1e-4f);
}

TEST(HitDetection, ArrowsHitTheFirstTargetInListOrderAndOnlyHitsThatLandShowCountAndPin) {
  Arena a;
  Slime* first = a.slime(Vec3(0, 0, -2));
  Slime* second = a.slime(Vec3(0, 0, -3));
  // One arrow flying along -z through both slimes' centres in one step.
  ArrowSlot arrow;
  arrow.flying = true;
  arrow.nock = Vec3(0, first->center().y, 0);
  arrow.tip = Vec3(0, first->center().y, -4);
  arrow.vel = Vec3(0, 0, -40);
  a.arrows = {arrow};
  a.body = Vec3(0, 0, 30);  // far away: only the arrow test runs
  a.step();
  EXPECT_LT(first->hp, first->st.hp);
  EXPECT_EQ(second->hp, second->st.hp);
  EXPECT_EQ(a.pinned, std::vector<int>{0});
  EXPECT_EQ(a.forwarded.size(), 1u);
  const int labels = a.field->fx->next_label();

  // Into a slime in its hit pause: refused, and nothing shows, counts, pins or is forwarded.
  a.pinned.clear();
  first->hit_cd = 0.25;
  const int hp = first->hp;
  a.arrows = {arrow};
  a.field->strikes = 0;
  a.step();
  EXPECT_EQ(first->hp, hp);
  EXPECT_TRUE(a.pinned.empty());
  EXPECT_TRUE(a.dropped.empty());
  EXPECT_EQ(a.field->strikes, 0);
  EXPECT_EQ(a.field->fx->next_label(), labels);
  EXPECT_EQ(a.forwarded.size(), 1u);
  EXPECT_TRUE(a.arrows[0].flying);

  // A killing arrow goes back to the pool (a new shot: the slot rested a step in between).
  a.arrows[0].flying = false;
  a.step();
  first->hit_cd = 0.0;
  first->hp = 1;
  a.arrows = {arrow};
  a.step();
  EXPECT_FALSE(first->alive());
  EXPECT_EQ(a.dropped, std::vector<int>{0});
}

TEST(HitDetection, ARefusedHitIsNotForwardedAndTheJabLungesForward) {
  Arena a;
  Slime* s = a.slime(Vec3(0, 0, -1));
  s->hit_cd = 0.2;
  a.field->strike(*s, 2, Vec3(8, 0, 0), 1, false);
  EXPECT_TRUE(a.forwarded.empty());
  EXPECT_EQ(s->hp, s->st.hp);
  const Vec3 push = FoeSpawner::lunge_push(Vec3(0, -1, -1), Vec3(1, 0, 0));
  EXPECT_NEAR(glm::length(push - Vec3(0, 0.8f, -6.0f)), 0.0f, 1e-5f);
  // Looking straight down, the jab's own level part gives the way.
  EXPECT_NEAR(glm::length(FoeSpawner::lunge_push(Vec3(0, -1, 0), Vec3(2, -1, 0)) - Vec3(6, 0.8f, 0)), 0.0f, 1e-5f);
}

TEST(Slimes, HitsPausesKnockBackAndMirrors) {
  Arena a;
  Slime* s = a.slime(Vec3(0, 0, -1));
  EXPECT_FALSE(s->take_hit(1, Vec3(1, 0, 0)));
  EXPECT_FALSE(s->take_hit(1, Vec3(1, 0, 0))) << "a second hit within 0.3 s is refused";
  EXPECT_EQ(s->hp, s->st.hp - 1);
  EXPECT_TRUE(s->chasing());
  EXPECT_NEAR(s->aggro, Slime::AGGRO, 1e-9);

  struct Case {
    float knock;
    double freeze;
  };
  for (Case c : {Case{2.0f, 0.0072}, Case{3.0f, 0.0144}}) {
    Slime* big = a.slime(Vec3(3, 0, -1), 5);
    EXPECT_FALSE(big->take_hit(1, Vec3(c.knock, 0, 0)));
    EXPECT_NEAR(big->freeze_left(), c.freeze, 1e-6) << c.knock;
    EXPECT_EQ(big->state, Slime::State::REST) << "no hop back at kb 0.12";
  }

  // A mirrored slime whose forwarded hit would not kill loses nothing; a killing one dies.
  Slime* m = a.slime(Vec3(-3, 0, -1));
  m->net_mirror = true;
  m->net_forward = [](Slime& x, int amount) { return amount >= x.hp; };
  EXPECT_FALSE(m->take_hit(3, Vec3(0)));
  EXPECT_EQ(m->hp, m->st.hp);
  m->hit_cd = 0.0;
  EXPECT_TRUE(m->take_hit(100, Vec3(0)));
}

TEST(Slimes, LeashWaterAndContact) {
  Arena a;
  PlayerHealth health;
  a.field->health = &health;
  // Home 7.5 m from the player: beyond notice (6 m), within the leash; it wanders until hit.
  Slime* s = a.slime(Vec3(0, 0, -7.5f));
  s->health = &health;
  s->set_physics_process(true);
  a.body = Vec3(0, 0, 0);
  for (int i = 0; i < 120; ++i) a.step();
  EXPECT_FALSE(s->chasing());
  s->take_hit(1, Vec3(0));
  s->hit_cd = 0.0;
  for (int i = 0; i < 120; ++i) a.step();
  EXPECT_TRUE(s->chasing());
  // Beyond the leash of its home nothing draws it.
  Slime* far = a.slime(Vec3(0, 0, -10.0f));
  far->set_physics_process(true);
  far->take_hit(1, Vec3(0));
  for (int i = 0; i < 60; ++i) a.step();
  EXPECT_FALSE(far->chasing());

  // Water (no ground) and a ledge higher than 0.6 m are refused; the slime turns instead.
  Slime* w = a.slime(Vec3(20, 0, 20));
  w->ground_at = [](const Vec3& p) { return p.x > 20.05f ? NaN : 0.0f; };
  EXPECT_FALSE(w->hop_to(Vec3(20.5f, 0, 20), 0.1f));
  w->ground_at = [](const Vec3&) { return 0.7f; };
  EXPECT_FALSE(w->hop_to(Vec3(20.5f, 0, 20), 0.1f));
  EXPECT_EQ(w->refused_hops, 2);

  // Two slimes on the player hurt only as often as each one's cooldown allows (god mode off).
  PlayerHealth::god = false;
  Slime* t1 = a.slime(Vec3(0.05f, 0, 0));
  Slime* t2 = a.slime(Vec3(-0.05f, 0, 0));
  for (Slime* t : {t1, t2}) {
    t->health = &health;
    t->ground_at = [](const Vec3&) { return NaN; };  // they stay put
    t->set_physics_process(true);
  }
  s->set_physics_process(false);
  far->set_physics_process(false);
  const int steps = int(2.0 / DT);  // 2 s: at cooldown 1.3 s each slime hurts twice
  for (int i = 0; i < steps; ++i) a.step();
  EXPECT_EQ(t1->contacts, 2);
  EXPECT_EQ(t2->contacts, 2);
}

}  // namespace
}  // namespace vt
