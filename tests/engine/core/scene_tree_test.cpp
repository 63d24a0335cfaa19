/*
 * Each test builds its own SceneTree, drives it by calling step() with chosen deltas (one test
 * uses run()), and checks what the nodes and signals observed. Recorder nodes write their
 * callbacks into a vector that the test owns, so order is compared as a plain list of strings. The
 * later tests leave the log aside and read results directly from groups, paths, global transforms
 * and the current camera.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "engine/core/camera3d.h"
#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"

using namespace vt;

namespace {
// Holds a borrowed pointer to the log, which must outlive the node. Processing is switched on in
// the constructor, so a recorder logs on a step unless its process mode or a pause stops it.
struct Recorder : Node {
  std::vector<std::string>* log;
  Recorder(std::string n, std::vector<std::string>* l, int prio = 0) : Node(std::move(n)), log(l) {
    set_process(true);
    set_process_priority(prio);
  }
  void enter_tree() override { log->push_back("enter " + name()); }
  void ready() override { log->push_back("ready " + name()); }
  void exit_tree() override { log->push_back("exit " + name()); }
  void process(double) override { log->push_back("process " + name()); }
};
}  // namespace

TEST(SceneTree, EnterTopDownReadyBottomUpExitBottomUp) {
  std::vector<std::string> log;  // outlives the tree, whose nodes log as they leave
  SceneTree tree;
  auto a = std::make_unique<Recorder>("a", &log);
  // Nothing is logged here, since "a" is not in a tree yet. Both nodes enter together when "a" is
  // added.
  a->create_child<Recorder>("b", &log);
  Node* raw = tree.root()->add_child(std::move(a));
  EXPECT_EQ(log, (std::vector<std::string>{"enter a", "enter b", "ready b", "ready a"}));
  log.clear();
  // The returned owner keeps both nodes alive to the end of the test, so the log shows that
  // leaving the tree, not destruction, triggers the exit callbacks.
  auto owned = tree.root()->remove_child(raw);
  EXPECT_EQ(log, (std::vector<std::string>{"exit b", "exit a"}));
}

TEST(SceneTree, ProcessRunsByPriorityThenTreeOrder) {
  std::vector<std::string> log;  // outlives the tree, whose nodes log as they leave
  SceneTree tree;
  // Creation order differs from the expected order, so priority has to decide: -100, then 0 and 0,
  // then 5. The two equal priorities fall back on sibling order.
  tree.root()->create_child<Recorder>("late", &log, 5);
  tree.root()->create_child<Recorder>("first", &log, -100);
  tree.root()->create_child<Recorder>("mid1", &log, 0);
  tree.root()->create_child<Recorder>("mid2", &log, 0);
  // Drops the enter and ready entries that creation logged, leaving only what the step adds.
  log.clear();
  tree.step(0.016);
  EXPECT_EQ(log, (std::vector<std::string>{"process first", "process mid1", "process mid2", "process late"}));
}

TEST(SceneTree, PauseStopsPausableButNotAlways) {
  std::vector<std::string> log;  // outlives the tree, whose nodes log as they leave
  SceneTree tree;
  // Keeps the default process mode, which the pause is expected to stop. "d" stays silent because
  // it is disabled, whether paused or not.
  tree.root()->create_child<Recorder>("p", &log);
  auto* always = tree.root()->create_child<Recorder>("a", &log);
  always->set_process_mode(ProcessMode::Always);
  auto* off = tree.root()->create_child<Recorder>("d", &log);
  off->set_process_mode(ProcessMode::Disabled);
  log.clear();
  tree.set_paused(true);
  tree.step(0.016);
  EXPECT_EQ(log, (std::vector<std::string>{"process a"}));
}

TEST(SceneTree, FixedPhysicsStepsFollowTheRate) {
  SceneTree tree;
  struct P : Node {
    int steps = 0;
    P() { set_physics_process(true); }
    void physics_process(double dt) override {
      // The delta comes from the tick rate, not from the time passed to step(): at 60 ticks it is
      // 1/60, at 90 it is 1/90.
      EXPECT_NEAR(dt, 1.0 / tree()->physics_ticks_per_second(), 1e-12);
      ++steps;
    }
  };
  auto* p = tree.root()->create_child<P>();
  for (int i = 0; i < 60; ++i) tree.step(1.0 / 60.0);
  EXPECT_EQ(p->steps, 60);
  // Each call brings half a tick. Unused time has to carry over between frames for 1/120 + 1/120
  // to make one more step.
  tree.step(1.0 / 120.0);
  tree.step(1.0 / 120.0);
  EXPECT_EQ(p->steps, 61);
  tree.set_physics_ticks_per_second(90);
  // One second at 90 ticks would owe 90 steps, so the cap decides the count.
  tree.step(1.0);  // capped so a stall does not run a hundred steps
  EXPECT_EQ(p->steps, 61 + tree.max_physics_steps_per_frame);
}

// Nothing paces a headless loop: run() does, at the physics rate, the display's rate when a window
// shows the frames and is faster, or a set cap.
TEST(SceneTree, RunPacesItsFrames) {
  SceneTree tree;
  // Zero means no window for display and no limit for cap. Without a cap the faster rate wins: 90
  // against 60 gives 90, 60 against 144 gives 144. A cap replaces both, upwards (60 becomes 120)
  // as well as downwards (144 becomes 30).
  struct Case {
    int physics, display, cap, pace;
  } cases[] = {{60, 0, 0, 60}, {90, 60, 0, 90}, {60, 144, 0, 144}, {60, 0, 120, 120}, {90, 144, 30, 30}};
  for (const Case& c : cases) {
    tree.set_physics_ticks_per_second(c.physics);
    tree.display_hz = c.display;
    tree.max_fps = c.cap;
    EXPECT_EQ(tree.frame_pace_hz(), c.pace) << c.physics << " " << c.display << " " << c.cap;
  }
  // Twenty frames paced at 100 a second take most of twenty intervals of wall time (a loaded machine
  // only makes them longer).
  tree.display_hz = 0;
  tree.max_fps = 0;
  tree.set_physics_ticks_per_second(100);
  struct Quitter : Node {
    int left = 20;
    Quitter() { set_process(true); }
    void process(double) override {
      // The twentieth frame ends the loop, and the code passed here is what run() returns.
      if (--left == 0) tree()->quit(0);
    }
  };
  tree.root()->create_child<Quitter>();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(tree.run(), 0);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Twenty intervals of 10 ms are 0.2 s. The bound sits lower to leave slack, and there is no
  // upper bound.
  EXPECT_GE(wall, 0.15);
}

TEST(SceneTree, QueueFreeAtEndOfFrameAndRefsExpire) {
  SceneTree tree;
  Node* n = tree.root()->create_child<Node>("gone");
  ObjectRef<Node> ref(n);
  bool removed_signal = false;
  // Compares addresses only, so it does not depend on how much of the node is still intact when
  // the signal fires.
  tree.node_removed.connect([&](Node* x) { removed_signal |= (x == n); });
  n->queue_free();
  // The node lives on until the step has run. After that n dangles and only ref may be asked about
  // it.
  EXPECT_TRUE(ref.valid());
  tree.step(0.01);
  EXPECT_FALSE(ref.valid());
  EXPECT_TRUE(removed_signal);
}

TEST(SceneTree, DeferredCallsSkipFreedNodes) {
  SceneTree tree;
  Node* n = tree.root()->create_child<Node>("x");
  int calls = 0;
  n->call_deferred([&] { ++calls; });
  // The returned owner is discarded, so the node dies at the end of this statement with its call
  // still queued.
  tree.root()->remove_child(n);  // destroyed now
  tree.step(0.01);
  EXPECT_EQ(calls, 0);
  // Queued on the tree itself, this call depends on no node and runs in the next step.
  tree.call_deferred([&] { ++calls; });
  tree.step(0.01);
  EXPECT_EQ(calls, 1);
}

TEST(SceneTree, GroupsAndPaths) {
  SceneTree tree;
  Node* main = tree.root()->create_child<Node>("Main");
  Node* a = main->create_child<Node>("A");
  a->add_to_group("player");
  EXPECT_EQ(tree.nodes_in_group("player").size(), 1u);
  // Plain paths start at the node asked, a leading slash starts at the top of the tree, and ".."
  // is the parent.
  EXPECT_EQ(tree.root()->get_node("Main/A"), a);
  EXPECT_EQ(a->get_node("/root/Main"), main);
  EXPECT_EQ(a->get_node(".."), main);
  EXPECT_EQ(tree.root()->find_child("A"), a);
  // Destroys "A" as well, so the pointer must not be used below.
  main->remove_child(a);
  EXPECT_TRUE(tree.nodes_in_group("player").empty());
  // Sibling names stay unique.
  Node* b1 = main->create_child<Node>("B");
  Node* b2 = main->create_child<Node>("B");
  EXPECT_NE(b1->name(), b2->name());
}

TEST(SceneTree, NodeAddedSeesEveryNode) {
  SceneTree tree;
  std::vector<std::string> added;
  tree.node_added.connect([&](Node* n) { added.push_back(n->name()); });
  auto a = std::make_unique<Node>("a");
  // Added while "a" is still outside the tree, so the signal has to report the whole subtree on
  // attachment, parent first.
  a->create_child<Node>("b");
  tree.root()->add_child(std::move(a));
  EXPECT_EQ(added, (std::vector<std::string>{"a", "b"}));
}

TEST(Node3D, GlobalTransformFollowsParentAndTopLevel) {
  SceneTree tree;
  auto* p = tree.root()->create_child<Node3D>("p");
  auto* c = p->create_child<Node3D>("c");
  p->set_position(Vec3(1, 2, 3));
  c->set_position(Vec3(0, 1, 0));
  EXPECT_TRUE(approx_equal(c->global_position(), Vec3(1, 3, 3)));
  // A quarter turn about Y takes +X to -Z, so the child's offset (1, 0, 0) becomes (0, 0, -1), and
  // (1, 2, 3) plus that is (1, 2, 2).
  p->set_basis(Basis::from_axis_angle(Vec3(0, 1, 0), PI / 2));
  c->set_position(Vec3(1, 0, 0));
  EXPECT_TRUE(approx_equal(c->global_position(), Vec3(1, 2, 2), 1e-5f));
  // The setter has to undo the parent's transform: the offset (9, -2, -3) turned back gives a
  // local position of (3, -2, 9).
  c->set_global_position(Vec3(10, 0, 0));
  EXPECT_TRUE(approx_equal(c->global_position(), Vec3(10, 0, 0), 1e-4f));
  // Going top level keeps the global position and cuts the link to the parent's transform, so the
  // move to x = 100 has no effect.
  c->set_top_level(true);
  p->set_position(Vec3(100, 0, 0));
  EXPECT_TRUE(approx_equal(c->global_position(), Vec3(10, 0, 0), 1e-4f));
  // Visibility is still inherited, even by a top level node.
  p->hide();
  EXPECT_FALSE(c->is_visible_in_tree());
}

TEST(Camera3D, FirstCameraBecomesCurrent) {
  SceneTree tree;
  EXPECT_EQ(tree.current_camera(), nullptr);
  auto* a = tree.root()->create_child<Camera3D>("a");
  auto* b = tree.root()->create_child<Camera3D>("b");
  EXPECT_EQ(tree.current_camera(), a);
  b->make_current();
  EXPECT_EQ(tree.current_camera(), b);
  // Removing the current camera leaves none; "a" does not take over by itself.
  tree.root()->remove_child(b);
  EXPECT_EQ(tree.current_camera(), nullptr);
  // The centre of a 100 by 100 view looks straight along -Z for an unrotated camera, current or
  // not.
  Vec3 ray = a->project_ray_normal(Vec2(50, 50), Vec2(100, 100));
  EXPECT_TRUE(approx_equal(ray, Vec3(0, 0, -1), 1e-4f));
}
