/*
 * Drives Ticker through a real SceneTree at 60 frames a second and checks which adopted nodes get
 * called, how often and with what delta. A test adopts counting nodes, runs whole frames, then
 * compares the nodes' counters with the near, far, nap and entry counts of Ticker::main.
 * Ticker::main, the arguments and the PerfAB switches are process-wide, so the fixture resets the
 * latter two before a test adopts anything. The service joins the tree at the end of a frame,
 * which is why most tests run a frame or two before they start counting.
 */
#include "game/core/ticker.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/args.h"
#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "game/core/perf_ab.h"

using namespace vt;

namespace {

constexpr double DT = 1.0 / 60.0;

// Counts calls and sums the deltas, so a test can tell a skipped call from lost time.
struct Ticked : Node3D {
  int calls = 0, phys_calls = 0;
  double last_dt = 0.0, total = 0.0;
  explicit Ticked(Vec3 at) : Node3D("ticked") {
    set_position(at);
    // Both kinds start switched on, so a test can see that adoption takes over one and leaves the
    // other alone.
    set_process(true);
    set_physics_process(true);
  }
  void process(double dt) override {
    ++calls;
    last_dt = dt;
    total += dt;
  }
  void physics_process(double dt) override { ++phys_calls; }
};

class TickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Args::set({});
    // Comes after Args::set, the order in which SwitchedOffTickerAdoptsNothing makes its switch
    // take effect.
    PerfAB::reset();
  }
  void TearDown() override { PerfAB::reset(); }
  Ticked* add(Vec3 at, float near, Ticker::Hot hot = nullptr) {
    Ticked* t = tree.root()->create_child<Ticked>(at);
    Ticker::adopt(t, near, false, std::move(hot));
    return t;
  }
  // Near and far are told apart only once a camera exists; a test that skips this call gets near
  // entries only.
  Camera3D* camera(Vec3 at = Vec3(0)) {
    Camera3D* c = tree.root()->create_child<Camera3D>();
    c->set_position(at);
    return c;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  // Owns the nodes that tests hold by raw pointer; they die with it or when freed earlier.
  SceneTree tree;
};

TEST_F(TickerTest, CreatesItselfAtTheEndOfTheFrameAndTakesOverProcessing) {
  EXPECT_EQ(Ticker::main, nullptr);
  Ticked* t = add(Vec3(0), 10.0f);
  ASSERT_NE(Ticker::main, nullptr);
  EXPECT_FALSE(t->is_processing());
  EXPECT_TRUE(t->is_physics_processing()) << "only the adopted kind is taken over";
  // The service already exists after the first adoption but has no parent until the frame ends.
  EXPECT_EQ(Ticker::main->parent(), nullptr);
  frames(1);
  EXPECT_EQ(Ticker::main->parent(), tree.root());
  EXPECT_EQ(tree.root()->get_node("Ticker"), Ticker::main);
}

TEST_F(TickerTest, WithoutACameraEveryEntryIsNearAndCalledEveryRun) {
  std::vector<Ticked*> all;
  for (int i = 0; i < 40; ++i) all.push_back(add(Vec3(i * 100.0f, 0, 0), 1.0f));
  frames(1);  // the service joins the tree
  frames(5);
  for (Ticked* t : all) {
    // Five and not six: the frame in which the service joins makes no calls.
    EXPECT_EQ(t->calls, 5);
    EXPECT_NEAR(t->last_dt, DT, 1e-12);
  }
}

TEST_F(TickerTest, FarObjectsAreCalledInTurnWithTheTimeSinceTheirLastCall) {
  camera();
  std::vector<Ticked*> all;
  for (int i = 0; i < 32; ++i) all.push_back(add(Vec3(5, 0, 0), 0.0f));  // near 0: always far
  frames(1);
  frames(20);
  EXPECT_EQ(Ticker::main->far_count(), 32u);
  for (Ticked* t : all) {
    // 32 entries with 10 calls each over 20 frames is 16 calls a run, half the list, so each
    // node's turn comes every second frame with a delta of 2 * DT.
    EXPECT_EQ(t->calls, 10);
    EXPECT_NEAR(t->last_dt, 2 * DT, 1e-9);
    // The sum may fall short by up to one turn, since a node's last call can lie a frame back.
    EXPECT_NEAR(t->total, 20 * DT, 2 * DT + 1e-9) << "no time is lost or counted twice";
  }
}

TEST_F(TickerTest, HotObjectBecomesNearWithinOnePassOfTheRechecks) {
  camera();
  // Captured by reference, so flipping it later changes the condition without a new adoption.
  bool hot = false;
  std::vector<Ticked*> all;
  for (int i = 0; i < 63; ++i) all.push_back(add(Vec3(50, 0, 0), 2.0f));
  Ticked* target = add(Vec3(50, 0, 0), 2.0f, [&]() { return hot; });
  frames(2);
  ASSERT_EQ(Ticker::main->near_count(), 0u);
  hot = true;
  int runs = 0;
  // The limit of 20 ends the loop even if the object is not promoted.
  while (Ticker::main->near_count() == 0 && runs < 20) {
    frames(1);
    ++runs;
  }
  EXPECT_LE(runs, Ticker::SORT_EVERY);
  int before = target->calls;
  frames(3);
  EXPECT_EQ(target->calls, before + 3);
  // Adopting again replaces the hot condition and keeps one entry.
  Ticker::adopt(target, 2.0f, false, nullptr);
  frames(1);
  // 63 fillers and the target; a duplicate entry would make it 65.
  EXPECT_EQ(Ticker::main->entry_count(), 64u);
  EXPECT_EQ(Ticker::main->near_count(), 0u) << "the adoption's full sort applies the new condition at once";
}

TEST_F(TickerTest, WalkingFollowsByRechecksAndATeleportSortsFully) {
  Camera3D* cam = camera();
  Ticked* t = add(Vec3(20, 0, 0), 5.0f);
  for (int i = 0; i < 7; ++i) add(Vec3(-200, 0, 0), 5.0f);
  frames(2);
  // Read after two frames, so the sorts caused by the adoptions are already counted.
  uint64_t sorts = Ticker::main->full_sorts();
  for (int i = 0; i < 16; ++i) {  // walk 16 m at 1 m a frame
    // The camera ends at x = 16, 4 m from the object at 20 and so inside its near distance of 5.
    cam->set_position(Vec3(1.0f + i, 0, 0));
    frames(1);
  }
  frames(Ticker::SORT_EVERY);  // one full pass of the rechecks while standing there
  EXPECT_EQ(Ticker::main->full_sorts(), sorts);
  EXPECT_EQ(Ticker::main->near_count(), 1u) << "the rechecks found the object the camera walked up to";
  int calls = t->calls;
  frames(2);
  EXPECT_EQ(t->calls, calls + 2);
  // A jump of 216 m in one frame. It lands 1.6 m from the seven others and leaves the first object
  // far behind, hence 7 near and not 8.
  cam->set_position(Vec3(-200, 0, 1.6f));
  frames(1);
  EXPECT_EQ(Ticker::main->full_sorts(), sorts + 1);
  EXPECT_EQ(Ticker::main->near_count(), 7u);
}

TEST_F(TickerTest, NapUntilTheWatcherMovesAwayAndWakeEndsItEarly) {
  Node3D* player = tree.root()->create_child<Node3D>("player");
  Ticked* a = add(Vec3(0), 100.0f);
  Ticked* b = add(Vec3(0), 100.0f);
  frames(2);
  Ticker::nap(a, Vec3(0), 10.0f, player);
  Ticker::nap(b, Vec3(0), 10.0f, player);
  frames(1);  // still called in the run that starts the nap
  int a_calls = a->calls, b_calls = b->calls;
  EXPECT_EQ(Ticker::main->napping_count(), 2u);
  // The player gets as far as 8 m from the nap's spot, still inside the radius of 10, so neither
  // node is called.
  for (int i = 0; i < 9; ++i) {
    player->set_position(Vec3(i * 1.0f, 0, 0));
    frames(1);
  }
  EXPECT_EQ(a->calls, a_calls);
  Ticker::wake(b, false);
  frames(1);
  EXPECT_EQ(b->calls, b_calls + 1);
  EXPECT_NEAR(b->last_dt, DT, 1e-9) << "one step's time, not the length of the nap";
  EXPECT_EQ(a->calls, a_calls);
  // 10.5 m is past the radius, and the nap ends in the same run that sees it.
  player->set_position(Vec3(10.5f, 0, 0));
  frames(1);
  EXPECT_EQ(a->calls, a_calls + 1);
  EXPECT_NEAR(a->last_dt, DT, 1e-9);
  EXPECT_EQ(Ticker::main->napping_count(), 0u);
}

TEST_F(TickerTest, FreedAndReenteringObjectsAndTheOwnersSwitch) {
  camera();
  Ticked* gone = add(Vec3(0), 10.0f);
  Ticked* pooled = add(Vec3(0), 10.0f);
  Ticked* disabled = add(Vec3(0), 10.0f);
  frames(2);
  gone->queue_free();
  // Held outside the tree, the node stays alive and keeps its entry; dropping the pointer would
  // free it.
  auto held = tree.root()->remove_child(pooled);
  disabled->set_process_mode(ProcessMode::Disabled);
  int disabled_calls = disabled->calls;
  frames(3);
  EXPECT_EQ(disabled->calls, disabled_calls);
  // The pooled and the disabled node remain: neither leaving the tree nor being disabled removes
  // an entry.
  EXPECT_EQ(Ticker::main->entry_count(), 2u) << "the freed one is dropped";
  int pooled_calls = pooled->calls;
  tree.root()->add_child(std::move(held));
  frames(1);
  EXPECT_EQ(pooled->calls, pooled_calls + 1);
  EXPECT_GT(pooled->last_dt, 0.0);
  // Three frames outside plus the one of the return give at most 4 * DT.
  EXPECT_LE(pooled->last_dt, 4 * DT + 1e-9);
}

// A trader stands far from its node's origin: its own spot decides, not the origin.
struct Trader : Ticked, TickedNode {
  Vec3 ground;
  Trader(Vec3 at, Vec3 g) : Ticked(at), ground(g) {}
  Vec3 ticker_spot() const override { return ground; }
};

TEST_F(TickerTest, TickerSpotDecidesTheDistance) {
  camera();
  // The two traders swap origin and spot, so measuring from the origin would turn both results
  // round.
  Trader* near_spot = tree.root()->create_child<Trader>(Vec3(500, 0, 0), Vec3(1, 0, 0));
  Trader* far_spot = tree.root()->create_child<Trader>(Vec3(1, 0, 0), Vec3(500, 0, 0));
  Ticker::adopt(near_spot, 10.0f);
  Ticker::adopt(far_spot, 10.0f);
  Ticked* origin = add(Vec3(500, 0, 0), 10.0f);
  // Adopting again with a spot callback makes the node at 500 m count as 2 m away.
  Ticker::adopt(origin, 10.0f, false, nullptr, []() { return Vec3(2, 0, 0); });
  frames(2);
  EXPECT_EQ(Ticker::main->near_count(), 2u);
  EXPECT_EQ(Ticker::main->far_count(), 1u);
  int before = near_spot->calls, origin_before = origin->calls;
  frames(3);
  EXPECT_EQ(near_spot->calls, before + 3);
  EXPECT_EQ(origin->calls, origin_before + 3);
}

TEST_F(TickerTest, FixedRateListRunsApartWithItsOwnBudget) {
  camera();
  std::vector<Ticked*> all;
  for (int i = 0; i < 20; ++i) {
    Ticked* t = tree.root()->create_child<Ticked>(Vec3(30, 0, 0));
    // The third argument picks the fixed-rate list, which takes over physics_process and leaves
    // process on.
    Ticker::adopt(t, 1.0f, true);
    all.push_back(t);
  }
  frames(1);
  EXPECT_FALSE(all[0]->is_physics_processing());
  EXPECT_TRUE(all[0]->is_processing());
  frames(4);  // 60 Hz physics: one step a frame, 10 far calls a step
  int total = 0;
  for (Ticked* t : all) total += t->phys_calls;
  // 4 steps of 10 calls; with 20 nodes that is two calls for each on average.
  EXPECT_EQ(total, 40);
  EXPECT_EQ(Ticker::main->far_count(true), 20u);
  EXPECT_EQ(Ticker::main->entry_count(false), 0u);
}

TEST_F(TickerTest, SwitchedOffTickerAdoptsNothing) {
  Args::set({"--ab-off=grass, ticker"});
  // Needed after the new arguments, and before the first adoption, for the switch to count.
  PerfAB::reset();
  Ticked* t = add(Vec3(0), 1.0f);
  EXPECT_EQ(Ticker::main, nullptr);
  EXPECT_TRUE(t->is_processing());
  Node3D* player = tree.root()->create_child<Node3D>("p");
  // With no service, nap and wake must leave the node alone: the tree still calls it in all 3
  // frames.
  Ticker::nap(t, Vec3(0), 5.0f, player);
  Ticker::wake(t);
  frames(3);
  EXPECT_EQ(t->calls, 3);
}

}  // namespace
