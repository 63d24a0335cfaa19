// The shared node pool: a node given back returns to a fresh node's state, a node given twice is
// caught, a unit comes back whole, the spare filling is counted from what was made, and a take
// after the lock that finds no spare still makes a node and counts it late.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/node3d.h"
#include "engine/core/node_pool.h"

using namespace vt;

namespace {

// A kind with content of its own: built is a field the pool knows nothing about, so its value
// shows whether a unit came back untouched.
struct Unit : Node3D {
  std::string class_name() const override { return "TestUnit"; }
  int built = 0;
};

// The pool is shared by the whole process, so each test starts and ends with it cleared and
// defines its two kinds again. Logged errors are collected in errors, for tests that expect a
// complaint.
struct Pool : ::testing::Test {
  std::vector<std::string> errors;
  void SetUp() override {
    NodePool::clear();
    NodePool::define("Node3D", [] { return std::make_unique<Node3D>(); });
    // The final true sets this kind apart from Node3D: its nodes are kept with their children and
    // state.
    NodePool::define("TestUnit", [] { return std::make_unique<Unit>(); }, {}, true);
    set_log_echo(false);
    set_log_sink([this](LogLevel level, const std::string& msg) {
      if (level == LogLevel::Error) errors.emplace_back(msg);
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it must go before the fixture does.
    set_log_sink(nullptr);
    set_log_echo(true);
    NodePool::clear();
  }
};

}  // namespace

TEST_F(Pool, GivenNodeComesBackFresh) {
  Node3D root;
  auto n = NodePool::take_as<Node3D>("Node3D");
  ASSERT_TRUE(n);
  Node3D* raw = root.add_child(std::move(n));
  raw->set_position(Vec3(1, 2, 3));
  raw->set_visible(false);
  raw->set_top_level(true);
  raw->set_meta("surface", std::string("wood"));
  raw->add_to_group("torches");
  // Groups whose name starts with an underscore outlive the return to the pool; the plain group
  // "torches" does not.
  raw->add_to_group("_engine");
  raw->set_name("Lamp");
  NodePool::give(raw);
  EXPECT_EQ(root.child_count(), 0u);
  EXPECT_EQ(NodePool::free_count("Node3D"), 1u);
  auto again = NodePool::take_as<Node3D>("Node3D");
  // The same object comes back, so raw points at the node whose state is checked below.
  ASSERT_EQ(again.get(), raw);
  EXPECT_EQ(again->position(), Vec3(0.0f));
  EXPECT_TRUE(again->visible());
  EXPECT_FALSE(again->top_level());
  EXPECT_FALSE(again->has_meta("surface"));
  EXPECT_FALSE(again->is_in_group("torches"));
  EXPECT_TRUE(again->is_in_group("_engine"));
  // "Lamp" is replaced by a name built from the object's id, which stays unique among live nodes.
  EXPECT_EQ(again->name(), "P" + std::to_string(again->object_id()));
  NodePool::Stats s = NodePool::stats();
  EXPECT_EQ(s.made, 1);
  EXPECT_EQ(s.reused, 1);
  EXPECT_EQ(s.given, 1);
}

TEST_F(Pool, GivenTwiceIsCaughtOnce) {
  Node3D root;
  Node3D* raw = root.add_child(NodePool::take_as<Node3D>("Node3D"));
  NodePool::give(raw);
  NodePool::give(raw);
  EXPECT_EQ(NodePool::stats().double_gives, 1);
  // The free list must hold the node once; a second entry would hand the same node to two takers.
  EXPECT_EQ(NodePool::free_count("Node3D"), 1u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("given twice"), std::string::npos);
}

TEST_F(Pool, SubtreesSplitAndUnitsStayWhole) {
  Node3D root;
  Node3D* chunk = root.add_child(NodePool::take_as<Node3D>("Node3D"));
  Node3D* wall = chunk->add_child(NodePool::take_as<Node3D>("Node3D"));
  wall->set_position(Vec3(4, 0, 0));
  Unit* unit = chunk->add_child(NodePool::take_as<Unit>("TestUnit"));
  unit->built = 7;
  Node3D* lid = unit->add_child(std::make_unique<Node3D>("Lid"));
  unit->set_meta("loot", 3);
  // Giving the chunk breaks its tree up: chunk and wall become two separate spares, while the unit
  // goes back as one piece. The lid stays inside it and does not count as a third Node3D.
  NodePool::give(chunk);
  EXPECT_EQ(NodePool::free_count("Node3D"), 2u);
  EXPECT_EQ(NodePool::free_count("TestUnit"), 1u);
  auto u = NodePool::take_as<Unit>("TestUnit");
  ASSERT_EQ(u.get(), unit);
  EXPECT_EQ(u->built, 7);
  EXPECT_EQ(u->child_count(), 1u);
  EXPECT_EQ(u->get_child(0), lid);
  // Metadata survives on a unit, while a plain node loses it on return.
  EXPECT_TRUE(u->has_meta("loot"));
  for (int k = 0; k < 2; ++k) {
    auto n = NodePool::take_as<Node3D>("Node3D");
    EXPECT_EQ(n->child_count(), 0u);
    EXPECT_EQ(n->position(), Vec3(0.0f));
  }
}

TEST_F(Pool, FillIsCountedFromWhatWasMadeAndLateTakesAreCounted) {
  struct Case {
    int made;
    std::vector<int> jobs;
  };
  // In these cases the spares number as many as were made, but at least 6, in jobs of at most 150:
  // 400 gives 150 + 150 + 100, 2 is raised to 6, and 151 leaves a job of 1.
  const Case cases[] = {{400, {150, 150, 100}}, {2, {6}}, {6, {6}}, {151, {150, 1}}};
  for (const Case& c : cases) {
    NodePool::clear();
    // Nodes held here stay out of the pool, so the free count below sees only what the plan
    // filled.
    std::vector<std::unique_ptr<Node>> held;
    for (int k = 0; k < c.made; ++k) held.push_back(NodePool::take("Node3D"));
    std::vector<NodePool::FillJob> plan = NodePool::fill_plan();
    ASSERT_EQ(plan.size(), c.jobs.size() + 1) << c.made;
    for (size_t k = 0; k < c.jobs.size(); ++k) {
      EXPECT_EQ(plan[k].kind, "Node3D");
      EXPECT_EQ(plan[k].count, c.jobs[k]);
    }
    EXPECT_EQ(plan.back().count, 0);  // the lock comes last
    // The order matters: the spares are made before the lock, so none of them counts as late.
    for (const auto& job : plan) NodePool::run(job);
    int spares = 0;
    for (int j : c.jobs) spares += j;
    EXPECT_EQ(NodePool::free_count("Node3D"), static_cast<size_t>(spares));
    EXPECT_TRUE(NodePool::stats().locked);
    EXPECT_EQ(NodePool::stats().made_late, 0);
    // This takes exactly the spares and leaves the pool empty, so the next take has to make a
    // node.
    for (int k = 0; k < spares; ++k) held.push_back(NodePool::take("Node3D"));
    EXPECT_EQ(NodePool::stats().made_late, 0);
    held.push_back(NodePool::take("Node3D"));
    ASSERT_TRUE(held.back());
    EXPECT_EQ(NodePool::stats().made_late, 1);
  }
}
