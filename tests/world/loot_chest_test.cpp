// The treasure chest on the real physics with its generated model: the pay-out of a roll (splits,
// boosts, coins) as tables; the padlock yanked, punched and let go by scripted hands of the real rig;
// giving into a full bag (the ground, then the tray: nothing is lost); the remote show; the respawn
// rule; and the ground fitting on a slope and against a wall. Time is counted in steps.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/rendering_server.h"
#include "game/core/slice.h"
#include "game/core/train.h"
#include "game/progress/boosts.h"
#include "game/rules/inventory.h"
#include "player/monke_player.h"
#include "ui/rewards/reward_fx.h"
#include "ui/rewards/special_reveal.h"
#include "world/fruit/fruit.h"
#include "world/loot/chest.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;
const Vec3 AWAY(-3.0f, 1.0f, 3.0f);

TEST(ChestPay, GoldOfARollBySplitAndBoost) {
  struct Case {
    int64_t roll;
    int split;
    bool seeded;
    double gold_boost, dungeon_boost;
    int64_t want;
  };
  for (const Case& c : {Case{3, 4, false, 1, 1, 1}, Case{8, 4, false, 1, 1, 2}, Case{5, 4, false, 1, 1, 1},
                        Case{0, 1, false, 1, 1, 1}, Case{7, 0, false, 1, 1, 7}, Case{7, -3, false, 1, 1, 7},
                        Case{5, 1, false, 2, 1, 10}, Case{5, 1, true, 2, 2, 20}, Case{5, 1, false, 1, 2, 5},
                        Case{9, 2, false, 1.5, 1, 8}, Case{int64_t(1) << 40, 1, false, 1, 1, ChestPay::GOLD_MOST}}) {
    Boosts::reset();
    const double ends = Boosts::now() + 3600.0;
    if (c.gold_boost != 1) Boosts::active["gold"] = Boost{"gold", c.gold_boost, ends};
    if (c.dungeon_boost != 1) Boosts::active["dungeon_loot"] = Boost{"dungeon_loot", c.dungeon_boost, ends};
    EXPECT_EQ(ChestPay::gold(c.roll, c.split, c.seeded), c.want) << c.roll << " / " << c.split;
  }
  Boosts::reset();
}

TEST(ChestPay, CoinsAndRanges) {
  for (auto [gold, coins] : {std::pair<int64_t, int>{1, 6}, {3, 6}, {7, 7}, {10, 10}, {50, 10}})
    EXPECT_EQ(ChestPay::coins(gold), coins) << gold;
  using R = std::pair<int64_t, int64_t>;
  for (auto [in, want] : {std::pair<R, R>{{3, 8}, {3, 8}}, {{8, 3}, {3, 8}}, {{-5, 2}, {0, 2}},
                          {{1, int64_t(1) << 50}, {1, ChestPay::GOLD_MOST}}})
    EXPECT_EQ(ChestPay::range(in), want);
}

class ChestWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
  SceneTree tree;
  PhysicsServer physics{&tree};
  MonkePlayer* rig = nullptr;
  Inventory bag;
  RewardFx* fx = nullptr;

  void SetUp() override {
    Fruit::claimed = {nullptr, nullptr};
    auto floor = std::make_unique<StaticBody3D>("Floor");
    floor->set_collision_layer(1);
    floor->set_transform(Transform3D(Basis(), Vec3(0, -0.5f, 0)));
    floor->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(40, 1, 40)));
    tree.root()->add_child(std::move(floor));
    auto p = std::make_unique<MonkePlayer>();
    rig = tree.root()->add_child(std::move(p));
    rig->set_physics_process(false);
    rig->set_process(false);
    rig->set_position(Vec3(0.0f, 0.0f, 1.0f));
    hands(AWAY, AWAY);
    tree.step(DT);
  }
  void TearDown() override { Fruit::claimed = {nullptr, nullptr}; }
  void hands(const Vec3& l, const Vec3& r) { rig->loco.hand_pos = {l, r}; }
  void steps(int n) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  void presenter() {
    fx = tree.root()->create_child<RewardFx>("RewardFx");
    fx->bag = &bag;
    RewardRig r;
    r.head = [this] { return rig->head_transform(); };
    r.body = [this] { return rig->global_position(); };
    fx->setup(r);
  }
  Chest* chest(const Vec3& at = Vec3(0.0f), float yaw = 0.0f) {
    auto c = std::make_unique<Chest>();
    c->player = rig;
    c->inventory = &bag;
    c->reward_fx = fx;
    c->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), at));
    Chest* raw = tree.root()->add_child(std::move(c));
    EXPECT_TRUE(raw->is_built());
    steps(3);  // the padlock joins the physics world near the player
    return raw;
  }
  // The right hand comes slowly to the grab point and closes there (open for one step first).
  void take_lock(Chest* c, int h = 1) {
    const Vec3 grab = c->grab_point();
    const Vec3 from = grab + c->front() * 0.3f + Vec3(0, 0.1f, 0);
    for (int i = 0; i <= 30; ++i) {
      rig->loco.hand_pos[size_t(h)] = from + (grab - from) * (float(i) / 30.0f);
      steps(1);
    }
    rig->grip[size_t(h)] = true;
    steps(1);
  }
  void pull(int h, const Vec3& by, int n = 20) {
    const Vec3 from = rig->loco.hand_pos[size_t(h)];
    for (int i = 1; i <= n; ++i) {
      rig->loco.hand_pos[size_t(h)] = from + by * (float(i) / float(n));
      steps(1);
    }
  }
  // A straight punch of hand h through the lock at speed m/s.
  void punch(Chest* c, int h, float speed) {
    const Vec3 target = c->lock_centre();
    const Vec3 from = target + c->front() * 0.3f;
    rig->loco.hand_pos[size_t(h)] = from;
    steps(10);
    const int n = std::max(1, int(std::lround(0.3f / (speed * float(DT)))));
    for (int i = 1; i <= n; ++i) {
      rig->loco.hand_pos[size_t(h)] = from + (target - from) * (float(i) / float(n));
      steps(1);
    }
  }
};

TEST_F(ChestWorld, APullOutwardYanksTheLockOffAndOneIntoTheFaceDoesNot) {
  struct Case {
    Vec3 dir;  // in the chest's frame: +z is its front
    bool opens;
  };
  for (const Case& c : {Case{Vec3(0, 0, 1), true}, Case{Vec3(0, 0, -1), false}, Case{Vec3(0, 1, 0.3f), true}}) {
    Chest* ch = chest();
    take_lock(ch);
    ASSERT_TRUE(ch->lock_held(1));
    pull(1, glm::normalize(c.dir) * 0.35f);
    EXPECT_EQ(ch->opened, c.opens) << c.dir.x << "," << c.dir.y << "," << c.dir.z;
    if (c.opens) {
      EXPECT_TRUE(ch->lock_carried(1)) << "the lock stays in the hand that yanked it";
      EXPECT_GT(bag.count(Inventory::COIN), 0);
    }
    rig->grip[1] = false;
    hands(AWAY, AWAY);
    steps(5);
    ch->queue_free();
    steps(1);
    bag.take(Inventory::COIN, bag.count(Inventory::COIN));
  }
}

TEST_F(ChestWorld, LettingGoAndPunchingWithinTheGraceDoesNothingButTheOtherHandCan) {
  Chest* c = chest();
  take_lock(c);
  rig->grip[1] = false;
  steps(1);
  // Straight back in, fast, within 0.4 s.
  punch(c, 1, 4.0f);
  EXPECT_FALSE(c->opened) << "the hand that let go is in its grace";
  hands(AWAY, rig->loco.hand_pos[1]);
  punch(c, 0, 4.0f);
  EXPECT_TRUE(c->opened) << "the other hand punches at once";
  EXPECT_TRUE(c->lock_loose()) << "a punched lock flies off";
}

TEST_F(ChestWorld, PunchSpeedsForAnOpenHandAndAFist) {
  struct Case {
    float speed;
    bool fist;
    bool opens;
  };
  for (const Case& k : {Case{2.0f, false, false}, Case{3.6f, false, true}, Case{2.0f, true, true}, Case{1.0f, true, false}}) {
    Chest* c = chest();
    rig->grip[0] = k.fist;
    punch(c, 0, k.speed);
    EXPECT_EQ(c->opened, k.opens) << k.speed << (k.fist ? " fist" : " open");
    rig->grip[0] = false;
    hands(AWAY, AWAY);
    steps(2);
    c->queue_free();
    steps(1);
  }
}

TEST_F(ChestWorld, AHandHoldingAFruitCannotGrabTheLock) {
  Chest* c = chest();
  Node fruit("Fruit");
  Fruit::claimed[1] = &fruit;
  take_lock(c);
  EXPECT_FALSE(c->lock_held(1));
  pull(1, Vec3(0, 0, 0.35f));
  EXPECT_FALSE(c->opened);
}

TEST_F(ChestWorld, ARemoteOpeningShowsForThreeSecondsPaysNothingAndLeavesItLootable) {
  Chest* c = chest();
  ASSERT_TRUE(c->remote_open(7, Vec3(2, 1.5f, 2)));
  EXPECT_TRUE(c->showing_remote());
  EXPECT_FALSE(c->remote_open(7, Vec3(2, 1.5f, 2))) << "refused while coins fly";
  EXPECT_FALSE(c->remote_open(3, Vec3(NAN, 0, 0)));
  steps(30);
  EXPECT_LT(c->lid_angle(), -0.5f) << "the lid flies open";
  steps(int(Chest::REMOTE_SHOW / DT) + 60);
  EXPECT_FALSE(c->showing_remote());
  EXPECT_FALSE(c->opened);
  EXPECT_EQ(bag.count(Inventory::COIN), 0);
  EXPECT_GT(c->break_lock(), 0) << "still lootable";
}

TEST_F(ChestWorld, TwoChestsWithOneSeedPayTheSameAndAnOpenChestPaysOnce) {
  Inventory other;
  Chest* a = chest(Vec3(-1, 0, 0));
  Chest* b = chest(Vec3(1, 0, 0));
  for (Chest* c : {a, b}) {
    c->loot_seed = 987654321;
    c->split = 2;
    c->gold_range = {40, 300};
  }
  b->inventory = &other;
  const int64_t ga = a->break_lock(), gb = b->break_lock();
  EXPECT_EQ(ga, gb);
  EXPECT_EQ(a->last_loot, b->last_loot) << "the same treasure too";
  EXPECT_EQ(a->break_lock(), 0) << "an open chest pays nothing";
  EXPECT_EQ(bag.count(Inventory::COIN), ga);
}

TEST_F(ChestWorld, WithoutABagNothingIsPaidAndBadExtraRowsAreSkipped) {
  Chest* c = chest();
  c->inventory = nullptr;
  EXPECT_EQ(c->break_lock(), 0);
  EXPECT_TRUE(c->opened);
  Chest* d = chest(Vec3(2, 0, 0));
  d->extra_loot = {{"no_such_thing", 2}, {"wood", -4}, {"iron", 3}};
  d->gold_range = {-9, -2};  // clamped: a roll of 0 pays the least, 1
  EXPECT_EQ(d->break_lock(), 1);
  EXPECT_EQ(bag.count("iron"), 3);
  EXPECT_EQ(bag.count("wood"), 0);
}

// A bag with every slot full of something else.
void fill(Inventory& bag) {
  for (int i = 0; i < Inventory::SLOTS; ++i) bag.add(i % 2 ? "stone" : "wood", Inventory::MAX_STACK);
  ASSERT_EQ(bag.first_free(), -1);
}

TEST_F(ChestWorld, LootThatDoesNotFitIsLeftOnTheGroundThenWaitsInTheTray) {
  presenter();
  std::vector<std::pair<std::string, int64_t>> tray;
  auto keep = [&](const std::string& id, int64_t n) {
    tray.emplace_back(id, n);
    return true;
  };
  fill(bag);
  auto on_ground = [&] {
    int n = 0;
    for (int i = 0; i < SpecialReveal::SLOTS; ++i) n += fx->special->slot(i).live ? 1 : 0;
    return n;
  };
  // Two irons fit on the ground (the presenter has three places): the card says they lie there.
  // Seeded rolls, each drawing no treasure beside the gold, so the irons are all there is to place.
  Chest* c = chest();
  c->tray = keep;
  c->loot_seed = 11;
  c->extra_loot = {{"iron", 2}};
  c->break_lock();
  ASSERT_EQ(c->last_loot.size(), 2u) << "gold and the irons: this seed draws no treasure";
  EXPECT_EQ(on_ground(), 2);
  EXPECT_TRUE(tray.empty());
  EXPECT_EQ(c->last_note, Chest::NOTE_LEFT);
  // Five more: one finds the last place, four wait in the tray.
  Chest* d = chest(Vec3(2, 0, 0));
  d->tray = keep;
  d->loot_seed = 12;
  d->extra_loot = {{"iron", 5}};
  d->break_lock();
  ASSERT_EQ(d->last_loot.size(), 2u) << "gold and the irons: this seed draws no treasure";
  EXPECT_EQ(on_ground(), 3);
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0], std::make_pair(std::string("iron"), int64_t(4)));
  EXPECT_EQ(d->last_note, Chest::NOTE_TRAY);
}

TEST_F(ChestWorld, WithoutThePresenterWhatDoesNotFitWaitsInTheTray) {
  int64_t waiting = 0;
  Chest* c = chest();
  c->tray = [&](const std::string&, int64_t n) {
    waiting += n;
    return true;
  };
  fill(bag);
  c->loot_seed = 11;  // a seeded roll: the same loot every run
  c->extra_loot = {{"iron", 4}};
  c->break_lock();
  // Everything but the gold waits: the irons, and a treasure when the roll draws one.
  int64_t beyond_gold = 0;
  for (const auto& [id, n] : c->last_loot)
    if (id != Inventory::COIN) beyond_gold += n;
  EXPECT_GE(beyond_gold, 4);
  EXPECT_EQ(waiting, beyond_gold);
  EXPECT_EQ(c->last_note, Chest::NOTE_TRAY);
}

TEST_F(ChestWorld, AnOpenChestStaysOpenWhileThePlayerWaitsNearAndClosesOnceHeIsFar) {
  Chest* c = chest();
  c->break_lock();
  rig->set_position(Vec3(0, 0, 9.5f));
  hands(Vec3(-0.3f, 0.6f, 9.5f), Vec3(0.3f, 0.6f, 9.5f));
  steps(int(100.0 / DT));
  EXPECT_TRUE(c->opened) << "before its respawn time it stays open, far or near";
  rig->set_position(Vec3(0, 0, 5.0f));
  hands(Vec3(-0.3f, 0.6f, 5.0f), Vec3(0.3f, 0.6f, 5.0f));
  steps(int(141.0 / DT));
  EXPECT_TRUE(c->opened) << "5 m away it stays open";
  rig->set_position(Vec3(0, 0, 9.5f));
  hands(Vec3(-0.3f, 0.6f, 9.5f), Vec3(0.3f, 0.6f, 9.5f));
  steps(3);
  EXPECT_FALSE(c->opened);
  EXPECT_EQ(c->lid_angle(), 0.0f);
}

TEST_F(ChestWorld, OnASteepSlopeItTiltsEightDegreesAndMovesToAFlatSpot) {
  // A 15 degree ramp from x = -1 to x = 1.5, flat ground beyond.
  auto ramp = std::make_unique<StaticBody3D>("Ramp");
  ramp->set_collision_layer(1);
  const float a = 15.0f * float(M_PI) / 180.0f;
  ramp->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), a), Vec3(0.25f, 0.0f, 0.0f)));
  ramp->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(2.6f, 0.2f, 3.0f)));
  tree.root()->add_child(std::move(ramp));
  steps(2);
  Chest* c = chest(Vec3(0.25f, 1.0f, 0.0f));
  auto here = c->fit_at(c->global_position());
  ASSERT_TRUE(here);
  const float tilt = std::acos(std::clamp(glm::normalize(here->xf.basis.xform(Vec3(0, 1, 0))).y, -1.0f, 1.0f));
  EXPECT_NEAR(tilt, Chest::TILT_MAX, 0.01f);
  EXPECT_GT(here->gap, Chest::FIT_GAP) << "its downhill corners float";
  ASSERT_TRUE(c->settle());
  const Vec3 at = c->global_position();
  EXPECT_GT(glm::length(Vec2(at.x - 0.25f, at.z)), 0.2f) << "it moved";
  EXPECT_LE(glm::length(Vec2(at.x - 0.25f, at.z)), Chest::SEARCH_R + 0.01f);
  auto now = c->fit_at(at);
  ASSERT_TRUE(now);
  EXPECT_LE(now->gap, Chest::FIT_GAP);
}

// Far from the player a still chest naps: its steps only save their time up. It wakes when the
// player's body has come the excess nearer, and an open one wakes for its respawn, on time.
TEST_F(ChestWorld, AFarChestNapsUntilThePlayerComesAndAnOpenOneWakesForItsRespawn) {
  Chest* c = chest();
  EXPECT_FALSE(c->napping()) << "the player stands beside it";
  auto stand = [&](float z) {
    rig->set_position(Vec3(0, 0, z));
    hands(Vec3(-0.3f, 0.6f, z), Vec3(0.3f, 0.6f, z));
  };
  stand(30.0f);
  steps(30);  // the padlock leaves the physics world first
  EXPECT_TRUE(c->napping());
  stand(25.0f);
  steps(5);
  EXPECT_TRUE(c->napping()) << "5 m nearer is still far";
  stand(6.0f);
  steps(2);
  EXPECT_FALSE(c->napping());

  c->break_lock();
  stand(30.0f);
  steps(int(60.0 / DT));
  EXPECT_TRUE(c->napping()) << "open, its lid at rest, far away";
  EXPECT_TRUE(c->opened);
  steps(int((c->respawn_time - 60.0 - 2.0) / DT));
  EXPECT_TRUE(c->opened) << "before its respawn time";
  steps(int(3.0 / DT));
  EXPECT_FALSE(c->opened) << "the nap's time counted toward the respawn";
}

// The ring search runs in time slices: on ground too steep everywhere it tries every ring spot and
// keeps the fit at its own spot; spread over many slices, it moves the chest only at its end, and
// a chest freed halfway ends it quietly.
TEST_F(ChestWorld, TheRingSearchRunsInTimeSlices) {
  auto ramp = std::make_unique<StaticBody3D>("Ramp");
  ramp->set_collision_layer(1);
  const float a = 15.0f * float(M_PI) / 180.0f;
  ramp->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), a), Vec3(0.0f, 4.0f, 0.0f)));
  ramp->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(30.0f, 0.2f, 30.0f)));
  tree.root()->add_child(std::move(ramp));
  steps(2);
  Train* train = Train::install(tree);
  train->loading = false;
  rig->set_position(Vec3(0.0f, 4.5f, 1.0f));
  Chest* c = chest(Vec3(0.0f, 4.5f, 0.0f));
  const Transform3D start = c->global_transform();
  auto own = c->fit_at(start.origin);
  ASSERT_TRUE(own);
  ASSERT_GT(own->gap, Chest::FIT_GAP) << "no flat spot anywhere";
  ObjectRef<Chest> cr(c);
  SlicePtr sl = Slice::run([cr](Slice* s) -> Task { co_await Chest::settle_in(cr, s); }, start.origin, 0.0, "chest_settle");
  ASSERT_TRUE(sl);
  int frames = 0;
  for (; frames < 3000 && !sl->done; ++frames) {
    steps(1);
    if (!sl->done) {
      EXPECT_EQ(c->global_transform().origin, start.origin) << "moved before the search ended";
    }
  }
  ASSERT_TRUE(sl->done);
  EXPECT_GT(sl->slices, 1) << "the whole search in one job";
  EXPECT_GT(frames, 1);
  EXPECT_LT(glm::length(c->global_transform().origin - own->xf.origin), 1e-4f) << "its own spot's fit";
  // The same search at once gives the same place.
  c->set_global_transform(start);
  ASSERT_TRUE(c->settle());
  EXPECT_LT(glm::length(c->global_transform().origin - own->xf.origin), 1e-4f);

  // Freed while its search runs: the search stops and touches nothing.
  Chest* gone = chest(Vec3(3.0f, 4.5f, 3.0f));
  ObjectRef<Chest> gr(gone);
  SlicePtr sl2 = Slice::run([gr](Slice* s) -> Task { co_await Chest::settle_in(gr, s); }, Vec3(3.0f, 4.5f, 3.0f), 0.0, "chest_settle");
  steps(1);
  gone->queue_free();
  for (int i = 0; i < 3000 && !sl2->done; ++i) steps(1);
  EXPECT_TRUE(sl2->done);
}

TEST_F(ChestWorld, AWallBehindTheLidCutsItsOpeningButNeverBelowTheLeast) {
  Chest* c = chest();
  c->fit_lid();
  EXPECT_FLOAT_EQ(c->lid_open, Chest::LID_OPEN) << "nothing behind: it opens fully";
  auto wall = std::make_unique<StaticBody3D>("Wall");
  wall->set_collision_layer(1);
  wall->set_transform(Transform3D(Basis(), Vec3(0, 0.5f, -c->box().size.z * 0.5f - 0.06f)));
  wall->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(3, 1, 0.05f)));
  tree.root()->add_child(std::move(wall));
  steps(2);
  c->fit_lid();
  EXPECT_GT(c->lid_open, Chest::LID_OPEN + 0.05f);
  EXPECT_LE(c->lid_open, Chest::LID_LEAST);
  // No ground under it: settling leaves it where it is.
  Chest* lost = chest(Vec3(100, 0, 0));
  const Vec3 before = lost->global_position();
  EXPECT_FALSE(lost->settle());
  EXPECT_EQ(lost->global_position(), before);
}

}  // namespace
}  // namespace vt
