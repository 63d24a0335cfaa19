// The axe smash and the body slam on the real physics, with real slimes under a spawner of their
// own: a held axe brought down fast onto the ground smashes (once per cool-down), onto a foe's body
// it does not; no smash radius, no smash; the slam's size and push by body scale; every hit goes
// through the spawner's forwarding like a blade's (so a mirror's host applies it); a second smash
// restarts the effect where it lands; the crack is drawn the same every time.
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "enemies/foe_spawner.h"
#include "enemies/hit_rules.h"
#include "enemies/slime.h"
#include "game/rules/gear_stats.h"
#include "sword/gear_install.h"
#include "sword/monke_sword.h"
#include "world/combat/axe_smash.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class FieldOf : public FoeSpawner {
 public:
  FieldOf() : FoeSpawner("TestField") {}
  std::vector<HitTarget*> targets() override { return {list.begin(), list.end()}; }
  std::vector<Slime*> list;
};

class SmashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    install_gear_models();
  }
  static void TearDownTestSuite() { uninstall_gear_models(); }

  SceneTree tree;
  PhysicsServer physics{&tree};
  FieldOf* field = nullptr;
  AxeSmash* smash = nullptr;
  double radius = 1.5;
  struct Forwarded {
    int damage;
    Vec3 knock;
  };
  std::vector<Forwarded> forwarded;
  std::vector<float> told;  // radii the room was told

  void SetUp() override {
    GearStats::reset();
    auto ground = std::make_unique<StaticBody3D>("Ground");
    ground->set_transform(Transform3D(Basis(), Vec3(0, -0.5f, 0)));
    ground->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(40, 1, 40)));
    tree.root()->add_child(std::move(ground));
    auto f = std::make_unique<FieldOf>();
    f->rig.body = [] { return Vec3(0, 50, 0); };
    field = tree.root()->add_child(std::move(f));
    field->net_hit = [this](FoeSpawner&, HitTarget&, int d, const Vec3& k) { forwarded.push_back({d, k}); };
    smash = tree.root()->add_child(std::make_unique<AxeSmash>());
    smash->smash_radius = [this] { return radius; };
    smash->on_smash = [this](const Vec3&, float r) { told.push_back(r); };
    tree.step(DT);
  }
  void TearDown() override { GearStats::reset(); }
  Slime* slime(const Vec3& at) {
    auto s = std::make_unique<Slime>();
    s->player = field->rig;
    s->ground_at = [](const Vec3&) { return 0.0f; };
    Slime* raw = field->add_child(std::move(s));
    raw->setup(at, 1, 5 + int(field->list.size()));
    raw->set_physics_process(false);
    field->list.push_back(raw);
    return raw;
  }
};

TEST_F(SmashTest, AFastAxeOntoTheGroundSmashesOncePerCoolDownButNotOntoAFoe) {
  auto* axe = tree.root()->add_child(std::make_unique<MonkeSword>());
  axe->set_tool("axe");
  axe->holder = 1;
  smash->sword = ObjectRef<MonkeSword>(axe);
  // The edge falls from 1 m to below the ground at 6 m/s, twice within 0.6 s, then once after.
  auto chop = [&](float speed, float down_to = -0.2f) {
    for (float y = 1.0f; y > down_to; y -= speed * float(DT)) {
      axe->set_global_transform(Transform3D(Basis(), Vec3(0, y, 0) - (axe->axe_edge(1) - axe->global_position())));
      smash->physics_process(DT);
      tree.step(DT);
    }
  };
  chop(6.0f);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_FLOAT_EQ(told[0], 1.5f);
  chop(6.0f);  // 0.2 s later: still cooling down
  EXPECT_EQ(told.size(), 1u);
  for (int i = 0; i < 40; ++i) smash->physics_process(DT);
  chop(3.0f);  // too slow
  EXPECT_EQ(told.size(), 1u);
  chop(6.0f);
  EXPECT_EQ(told.size(), 2u);
  // Onto a foe's body standing on the ground, stopping in it: no smash.
  for (int i = 0; i < 40; ++i) smash->physics_process(DT);
  auto body = std::make_unique<StaticBody3D>("FoeBody");
  body->set_transform(Transform3D(Basis(), Vec3(0, 0.3f, 0)));
  body->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(0.6f, 0.6f, 0.6f)));
  body->add_to_group("enemy");
  tree.root()->add_child(std::move(body));
  tree.step(DT);
  chop(6.0f, 0.45f);
  EXPECT_EQ(told.size(), 2u);
  // No smash radius: the axe never smashes.
  radius = 0.0;
  EXPECT_EQ(smash->smash(Vec3(3, 0, 0), 8.0f), 0);
  EXPECT_EQ(told.size(), 2u);
}

TEST_F(SmashTest, SmashAndSlamHitsAreForwardedLikeAnyOther) {
  Slime* near = slime(Vec3(1.0f, 0, 0));
  Slime* far = slime(Vec3(1.5f + near->radius() + 0.3f, 0, 0));
  const int before = *near->hit_points(), far_before = *far->hit_points();
  EXPECT_EQ(smash->smash(Vec3(0.0f), 6.0f), 1);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].damage, HitRules::damage(int(GearStats::melee_base(2)), 6.0f, false));
  EXPECT_LT(*near->hit_points(), before);
  EXPECT_EQ(*far->hit_points(), far_before);
  // A slam: no giant below 1.5, no slam too slow for the size.
  struct Case {
    float scale, speed;
    int struck;
  };
  for (const Case& c : {Case{1.4f, 10.0f, -1}, Case{3.0f, 5.9f, -1}}) EXPECT_EQ(smash->slam(1, Vec3(0.0f), c.speed, c.scale), c.struck);
  for (Slime* s : field->list) s->hit_cd = 0.0;
  forwarded.clear();
  const int struck = smash->slam(1, Vec3(0.0f), 6.0f, 3.0f);
  EXPECT_EQ(struck, 2);  // within 2.7 m (and their own size) of the slam
  EXPECT_FLOAT_EQ(AxeSmash::slam_radius(3.0f), 2.7f);
  ASSERT_EQ(forwarded.size(), 2u);
  for (const Forwarded& f : forwarded) {
    EXPECT_EQ(f.damage, 1);
    EXPECT_NEAR(glm::length(f.knock), 4.5f, 1e-3f);
  }
  EXPECT_FLOAT_EQ(told.back(), -2.7f);
}

TEST_F(SmashTest, AHitThatDealtNothingIsNoHitForTheSmashTheSlamOrTheBlade) {
  // A mirrored slime whose owner holds back the damage (the hit would not kill it there) takes
  // nothing: no attacker counts, shows or forwards that as a hit.
  Slime* held = slime(Vec3(1.0f, 0, 0));
  held->net_mirror = true;
  held->net_forward = [](Slime&, int) { return false; };
  Slime* plain = slime(Vec3(-1.0f, 0, 0));
  struct Case {
    const char* what;
    std::function<int()> hit;
  };
  const Case cases[] = {
      {"smash", [&] { return smash->smash(Vec3(0.0f), 6.0f); }},
      {"slam", [&] { return smash->slam(1, Vec3(0.0f), 6.0f, 3.0f); }},
      {"blade", [&] {
         int landed = 0;
         for (Slime* s : {held, plain}) {
           const size_t before = forwarded.size();
           field->strike(*s, 2, Vec3(7, 0, 0), 1, false);
           landed += forwarded.size() > before ? 1 : 0;
         }
         return landed;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (Slime* s : field->list) s->hit_cd = 0.0;
    forwarded.clear();
    const int hp = held->hp;
    EXPECT_EQ(c.hit(), 1);
    EXPECT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(held->hp, hp);
  }
}

TEST_F(SmashTest, ASecondSmashRestartsTheRingAndCrackWhereItLands) {
  smash->play_fx(Vec3(0.0f), 1.5f);
  for (int i = 0; i < 30; ++i) smash->process(DT);
  ASSERT_TRUE(smash->effect_playing());
  EXPECT_FALSE(smash->ring()->visible());  // the wave is over after 0.4 s, the crack stays
  EXPECT_TRUE(smash->crack()->visible());
  smash->play_fx(Vec3(4.0f, 0.0f, 0.0f), 1.5f);
  EXPECT_EQ(smash->effect_age(), 0.0);
  EXPECT_TRUE(smash->ring()->visible());
  EXPECT_NEAR(smash->crack()->global_position().x, 4.0f, 1e-4f);
  for (int i = 0; i < 61; ++i) smash->process(DT);
  EXPECT_FALSE(smash->effect_playing());
  EXPECT_FALSE(smash->crack()->visible());
}

TEST_F(SmashTest, TheCrackIsSevenDarkArmsFromTheMiddle) {
  const std::vector<uint8_t>& px = AxeSmash::crack_pixels();
  ASSERT_EQ(px.size(), 64u * 64u * 4u);
  int opaque = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    if (px[i + 3] == 0) continue;
    ++opaque;
    EXPECT_EQ(px[i], 31);
    EXPECT_EQ(px[i + 1], 20);
    EXPECT_EQ(px[i + 2], 13);
  }
  EXPECT_GT(opaque, 200);
  EXPECT_LT(opaque, 64 * 64 / 4);
  EXPECT_EQ(px[(33 * 64 + 33) * 4 + 3], 255);  // the arms leave the middle thick
  EXPECT_EQ(px[3], 0);                        // the corners stay clear
}

}  // namespace
}  // namespace vt
