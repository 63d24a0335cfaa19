// Choppable palms in the real physics world with the real held axe (the sword node the player holds,
// moved as a hand would swing it): the tier check and the thunk, strikes that are too slow, too far
// or too soon, the notch's height, healing, felling at the work each axe does, the fall onto flat
// ground and onto the generated hub, logs, regrowth and coconuts, all on the game clock.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/gear_stats.h"
#include "startup/steps.h"
#include "sword/gear_install.h"
#include "sword/monke_sword.h"
#include "world/hub/hub_map.h"
#include "world/trees/chop_fx.h"
#include "world/trees/chop_tree.h"
#include "world/trees/hub_trees.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;
constexpr float HALF_PI = 1.5707963f;

class Chop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    install_gear_models();
  }
  static void TearDownTestSuite() { uninstall_gear_models(); }

  SceneTree tree;
  PhysicsServer physics{&tree};
  MonkeSword* axe = nullptr;
  Vec3 player{-2.0f, 0.0f, 0.0f};
  std::array<bool, 2> grip{false, false};
  std::array<Vec3, 2> hands{Vec3(50.0f), Vec3(50.0f)};

  void SetUp() override {
    GearStats::reset();
    auto ground = std::make_unique<StaticBody3D>("Ground");
    ground->set_transform(Transform3D(Basis(), Vec3(0, -0.5f, 0)));
    ground->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(80, 1, 80)));
    tree.root()->add_child(std::move(ground));
    axe = tree.root()->add_child(std::make_unique<MonkeSword>());
    axe->set_owned(true);
    axe->set_tool("axe");
    axe->holder = 1;
    axe->set_global_position(Vec3(0, 30, 0));
    ChopSeams& s = ChopTree::seams;
    s = ChopSeams{};
    ObjectRef<MonkeSword> held(axe);
    s.tool = [held] { return palm_tool_of(held.get()); };
    s.player = [this]() -> std::optional<Vec3> { return player; };
    s.grip = [this](int h) { return grip[size_t(h)]; };
    s.hand = [this](int h) -> std::optional<Vec3> { return hands[size_t(h)]; };
    tree.step(DT);
  }
  void TearDown() override {
    ChopTree::seams = ChopSeams{};
    GearStats::reset();
  }

  ChopTree* plant(const Vec3& at, float size = 1.0f, int64_t seed = 3) {
    auto* p = tree.root()->add_child(std::make_unique<ChopTree>(Transform3D(at), size, seed));
    tree.step(DT);
    tree.step(DT);
    return p;
  }
  ChopFx* fx() const { return ChopTree::shared.get(); }
  void steps(int n) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  // The axe's middle edge point swept along x through the trunk's axis line at height h (off the
  // axis by `off` along z) at `speed`, then held still past the strike gap.
  void swing(const Vec3& base, float h, float speed = 5.0f, float off = 0.0f, int rest = 25, float reach = 0.9f) {
    const Vec3 edge = axe->axe_edge(1) - axe->global_position();
    for (float x = -reach; x <= reach; x += speed * float(DT)) {
      axe->set_global_position(base + Vec3(x, h, off) - edge);
      tree.step(DT);
    }
    steps(rest);
  }
};

TEST_F(Chop, EachAxeFellsInItsHitsAndTheLogsAreCounted) {
  struct Case {
    const char* axe;
    int hits, work, wood_lo, wood_hi;
  };
  int at = 0;
  for (const Case& c : {Case{"axe", 5, 12, 2, 4}, Case{"iron_axe", 4, 15, 3, 5}, Case{"cbone_axe", 3, 20, 4, 6}}) {
    axe->set_tool(c.axe);
    const Vec3 base(float(at++) * 12.0f, 0.0f, 0.0f);
    player = base + Vec3(-2, 0, 0);
    ChopTree* palm = plant(base);
    int chopped = 0, felled = 0, logs = 0, nuts_left = -1;
    palm->chopped.connect(palm, [&](Vec3) { ++chopped; });
    palm->felled_by_me.connect(palm, [&](int wood, int nuts) {
      ++felled;
      logs = wood;
      nuts_left = nuts;
    });
    for (int i = 0; i < c.hits; ++i) {
      EXPECT_FALSE(palm->broken) << c.axe << " hit " << i;
      swing(base, 1.0f);
      EXPECT_EQ(palm->last_work, c.work) << c.axe;
      if (i + 1 < c.hits) {
        // Every hit short of the last deepens the notch it holds.
        ASSERT_GE(palm->_notch, 0) << c.axe;
        ASSERT_TRUE(fx());
        EXPECT_TRUE(fx()->notches[size_t(palm->_notch)].node->visible());
        EXPECT_TRUE(palm->cut_in);
      }
    }
    EXPECT_TRUE(palm->broken) << c.axe;
    EXPECT_EQ(chopped, c.hits) << c.axe;
    EXPECT_EQ(felled, 1) << c.axe;
    EXPECT_GE(logs, c.wood_lo) << c.axe;
    EXPECT_LE(logs, c.wood_hi) << c.axe;
    EXPECT_EQ(nuts_left, int(palm->nuts.size()));
    EXPECT_EQ(palm->_notch, -1);  // the felling gives its notch back
    // A felled palm cannot be felled again, by a strike or by another player's hit.
    const int work = palm->work;
    swing(base, 1.0f);
    palm->hit(Vec3(1, 0, 0), true, 20);
    EXPECT_EQ(palm->work, work);
    EXPECT_EQ(felled, 1);
  }
}

TEST_F(Chop, ASwordOnlyThunksAndShowsTheAxeItNeeds) {
  axe->set_tool("sword");
  ChopTree* palm = plant(Vec3(0.0f));
  int chopped = 0;
  palm->chopped.connect(palm, [&](Vec3) { ++chopped; });
  ASSERT_TRUE(fx() && fx()->built);
  const Vec3 tip = palm_tool_of(axe)->points[0] - axe->global_position();
  for (float x = -0.9f; x <= 0.9f; x += 5.0f * float(DT)) {
    axe->set_global_position(Vec3(x, 1.0f, 0.0f) - tip);
    tree.step(DT);
    if (fx()->ghost_age >= 0.0) break;
  }
  EXPECT_EQ(palm->work, 0);
  EXPECT_EQ(chopped, 0);
  EXPECT_TRUE(fx()->ghost->visible());
  EXPECT_EQ(fx()->ghost_id, ChopTree::axe_for(1));
  EXPECT_EQ(ChopTree::axe_for(1), "axe");
}

TEST_F(Chop, SlowFarLowHighAndTooSoonStrikesCountNothing) {
  ChopTree* palm = plant(Vec3(0.0f));
  struct Case {
    const char* what;
    float h, speed, off;
  };
  for (const Case& c : {Case{"slow", 1.0f, 1.5f, 0.0f}, Case{"beside the trunk", 1.0f, 5.0f, 0.5f},
                        Case{"below the foot", -0.3f, 5.0f, 0.0f}, Case{"above the strike zone", 3.1f, 5.0f, 0.0f}}) {
    swing(Vec3(0.0f), c.h, c.speed, c.off);
    EXPECT_EQ(palm->hits, 0) << c.what;
  }
  swing(Vec3(0.0f), 1.0f, 5.0f, 0.0f, 0, 0.3f);
  EXPECT_EQ(palm->hits, 1);
  swing(Vec3(0.0f), 1.0f, 5.0f, 0.0f, 0, 0.3f);  // within the gap of the first
  EXPECT_EQ(palm->hits, 1);
  steps(25);
  swing(Vec3(0.0f), 1.0f);
  EXPECT_EQ(palm->hits, 2);
}

TEST_F(Chop, TheNotchStaysAtTheFirstHitsHeightAndHealsAfterThirtySeconds) {
  struct Case {
    float first, want;
  };
  int at = 0;
  for (const Case& c : {Case{0.1f, ChopTree::NOTCH_LOW}, Case{2.9f, ChopTree::CUT_Y - 0.15f}, Case{1.2f, 1.2f}}) {
    const Vec3 base(float(at++) * 12.0f, 0.0f, 0.0f);
    ChopTree* palm = plant(base);
    swing(base, c.first);
    ASSERT_EQ(palm->hits, 1);
    EXPECT_NEAR(palm->_notch_h, c.want, 0.06f) << c.first;
    swing(base, 0.6f);
    EXPECT_NEAR(palm->_notch_h, c.want, 0.06f) << "later strikes stay at the first's height";
  }
  // Left alone for 30 s of game time the last palm heals: whole again, its notch given back.
  ChopTree* palm = dynamic_cast<ChopTree*>(tree.root()->children().back().get());
  ASSERT_TRUE(palm);
  const int slot = palm->_notch;
  ASSERT_GE(slot, 0);
  steps(int(ChopTree::HEAL / DT) - 60);
  EXPECT_EQ(palm->hits, 2);
  steps(90);
  EXPECT_EQ(palm->work, 0);
  EXPECT_EQ(palm->_notch, -1);
  EXPECT_FALSE(fx()->notches[size_t(slot)].held);
  EXPECT_FALSE(palm->cut_in);
}

TEST_F(Chop, AFelledPalmFallsAwayRestsOnLevelGroundLaysItsLogsAndRegrows) {
  axe->set_tool("cbone_axe");
  const float size = 1.3f;
  ChopTree* palm = plant(Vec3(0.0f), size, 4);
  player = Vec3(-2.0f, 0.0f, 0.3f);
  for (int i = 0; i < 3; ++i) swing(Vec3(0.0f), 1.0f, 5.0f, 0.0f, i < 2 ? 25 : 0);
  ASSERT_TRUE(palm->broken);
  // It falls: within a bounded number of steps it lies still.
  int n = 0;
  while (palm->_fall != 2 && n++ < 600) tree.step(DT);
  ASSERT_EQ(palm->_fall, 2);
  EXPECT_FLOAT_EQ(palm->_ang, palm->_rest_ang);
  // Away from the chopper, and its far end 0.35 x size above the level ground (unless the rise
  // check had to lift it).
  auto [from, to] = palm->_trunk_line();
  EXPECT_GT(to.x, from.x + 1.0f);
  const float l = palm->_top_len * size * palm->_stretch;
  const float level = HALF_PI + std::asin(std::clamp((from.y - 0.35f * size) / l, -0.9f, 0.9f));
  EXPECT_LE(palm->_rest_ang, level + 1e-4f);
  EXPECT_GT(palm->_rest_ang, HALF_PI - 0.9f);
  // The fallen top reaches the height the palm stood, whatever the model's own height.
  EXPECT_NEAR(l / 0.82f + palm->_pivot->position().y * size, palm->tree.height, 0.05f * palm->tree.height);
  // Logs pop 0.45 s after it comes to rest, at most eight shown, flying to the chopper.
  steps(int(ChopTree::LOG_DELAY / DT) + 2);
  EXPECT_FALSE(palm->_pivot->visible());
  ASSERT_TRUE(fx());
  EXPECT_EQ(fx()->drops_busy(), std::clamp(palm->_logs, 1, 8));
  for (const auto& d : fx()->drops)
    if (d.busy) { EXPECT_TRUE(d.bag); }
  // A minute later it grows back from a sprout, and settles whole.
  steps(int(ChopTree::RESPAWN / DT));
  EXPECT_FALSE(palm->broken);
  EXPECT_EQ(palm->work, 0);
  EXPECT_GE(palm->_grow_t, 0.0);
  EXPECT_LT(palm->_standing->basis().get_scale().x, 1.0f);
  steps(int(ChopTree::GROW_TIME / DT) + 3);
  EXPECT_LT(palm->_grow_t, 0.0);
  EXPECT_NEAR(palm->_standing->basis().get_scale().x, 1.0f, 1e-4f);
  EXPECT_EQ(palm->nuts_on(), int(palm->nuts.size()));
  EXPECT_TRUE(palm->_standing->visible());
  EXPECT_FALSE(palm->_cut->visible());
}

TEST_F(Chop, RemoteHitsCountTheirWorkAndARemoteFellingPutsNothingInTheBag) {
  struct Case {
    int units, hits;
  };
  int at = 0;
  for (const Case& c : {Case{0, 5}, Case{20, 3}, Case{15, 4}}) {
    const Vec3 base(float(at++) * 12.0f, 0.0f, 0.0f);
    ChopTree* palm = plant(base);
    int signals = 0;
    palm->chopped.connect(palm, [&](Vec3) { ++signals; });
    palm->felled_by_me.connect(palm, [&](int, int) { ++signals; });
    int hits = 0;
    while (!palm->broken && hits < 10) {
      palm->hit(Vec3(3, 0, 1), true, c.units);
      ++hits;
    }
    EXPECT_EQ(hits, c.hits) << c.units;
    EXPECT_EQ(signals, 0);
    int n = 0;
    while (palm->_fall != 2 && n++ < 600) tree.step(DT);
    steps(int(ChopTree::LOG_DELAY / DT) + 2);
    for (const auto& d : fx()->drops)
      if (d.busy) { EXPECT_FALSE(d.bag); }
    // Along the reported swing, away from the remote chopper.
    auto [from, to] = palm->_trunk_line();
    EXPECT_GT(to.x - from.x, 0.0f);
    steps(80);  // the drops end
  }
}

TEST_F(Chop, AGripPressPlucksTheNearestCoconutAndItGrowsBack) {
  ChopTree* palm = nullptr;
  for (int64_t seed = 0; seed < 20 && !palm; ++seed) {
    ChopTree* p = plant(Vec3(float(seed) * 12.0f, 0, 0), 1.0f, seed);
    if (!p->nuts.empty()) palm = p;
  }
  ASSERT_TRUE(palm) << "a palm with coconuts";
  player = palm->global_position() + Vec3(-1, 0, 0);
  std::vector<std::pair<int, int>> plucked;  // coconut, hand
  palm->plucked.connect(palm, [&](int c) { plucked.emplace_back(c, ChopTree::pluck_hand); });
  const Vec3 nut = palm->_nut_world(0);
  hands[0] = nut;
  // The hand that holds the axe plucks nothing.
  axe->holder = 0;
  grip[0] = true;
  steps(2);
  EXPECT_TRUE(plucked.empty());
  grip[0] = false;
  steps(1);
  axe->holder = 1;
  // A press plucks; holding it down plucks no more.
  grip[0] = true;
  steps(3);
  ASSERT_EQ(plucked.size(), 1u);
  EXPECT_EQ(plucked[0], std::make_pair(0, 0));
  EXPECT_EQ(ChopTree::pluck_hand, -1);
  EXPECT_FALSE(palm->nuts[0].on);
  // Too far from the palm, a press plucks nothing.
  grip[0] = false;
  steps(1);
  player = palm->global_position() + Vec3(-7, 0, 0);
  if (palm->nuts.size() > 1) hands[0] = palm->_nut_world(1);
  grip[0] = true;
  steps(2);
  EXPECT_EQ(plucked.size(), 1u);
  // Refused plucks answer false and say nothing.
  EXPECT_FALSE(palm->pluck(-1));
  EXPECT_FALSE(palm->pluck(int(palm->nuts.size())));
  EXPECT_FALSE(palm->pluck(0));
  EXPECT_EQ(plucked.size(), 1u);
  // Back after 90 s of the palm's steps.
  steps(int(ChopTree::NUT_RESPAWN / DT) + 2);
  EXPECT_TRUE(palm->nuts[0].on);
}

TEST_F(Chop, FourPalmsShareThreeNotchesTheFourthTakesSlotZero) {
  std::vector<ChopTree*> palms;
  for (int i = 0; i < 4; ++i) palms.push_back(plant(Vec3(float(i) * 12.0f, 0, 0)));
  for (ChopTree* p : palms) p->hit(Vec3(1, 0, 0), true, 12);
  EXPECT_EQ(palms[3]->_notch, 0);
  EXPECT_EQ(palms[0]->_notch, -1);
  EXPECT_EQ(palms[0]->work, 12);  // it keeps its work
  palms[0]->hit(Vec3(1, 0, 0), true, 12);
  EXPECT_GE(palms[0]->_notch, 0);
}

// The generated hub: a palm felled anywhere on the planned spots comes to rest with its top out of
// the ground, within the angles the slope allows.
class ChopOnHub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
};

TEST_F(ChopOnHub, TheFallRestsOnTheHubsGround) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto view = MapView::load();
  ASSERT_TRUE(view);
  MapView* hub = tree.root()->add_child(std::move(view));
  tree.step(DT);
  ASSERT_TRUE(hub->map);
  hub->map->place(&physics);
  std::vector<PalmRow> rows = HubTrees::_plan_palms(*hub->map, &physics);
  ASSERT_GE(rows.size(), 6u);
  ChopTree::seams = ChopSeams{};
  std::vector<ChopTree*> palms;
  for (size_t i = 0; i < 6; ++i) {
    Transform3D at = HubTrees::_on_ground(&physics, Transform3D(rows[i * 7 % rows.size()].at));
    palms.push_back(hub->map->add_child(std::make_unique<ChopTree>(at, rows[i].scale, rows[i].seed)));
  }
  tree.step(DT);
  tree.step(DT);
  for (size_t i = 0; i < palms.size(); ++i) {
    const float a = float(i) * 1.1f;
    palms[i]->hit(Vec3(std::cos(a), 0, std::sin(a)) * 3.0f, true, ChopTree::WORK);
  }
  for (int n = 0; n < 900; ++n) {
    bool all = true;
    for (ChopTree* p : palms) all = all && p->_fall == 2;
    if (all) break;
    tree.step(DT);
  }
  for (ChopTree* p : palms) {
    ASSERT_EQ(p->_fall, 2);
    EXPECT_GE(p->_rest_ang, HALF_PI - 0.9f - 24 * 0.04f);
    EXPECT_LE(p->_rest_ang, HALF_PI + 0.6f);
    if (p->_clear_left == 0) { EXPECT_FALSE(p->_under_ground(p->_rest_ang)) << p->global_position().x; }
  }
}

}  // namespace
}  // namespace vt
