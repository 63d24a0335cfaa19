/*
 * Checks how Signal keeps, lists and drops its listeners, then how Task coroutines suspend and
 * resume. A task runs until its first co_await, then waits until tree.step(), a signal's emit() or
 * a saved handle continues it. Progress shows in variables that the coroutines and listeners hold
 * by reference, so those must outlive every resumption. Destroying the owner of a connection or
 * task cancels what was pending.
 */
#include <gtest/gtest.h>

#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"

using namespace vt;

TEST(Signal, ConnectionsDieWithTheirOwner) {
  Signal<int> sig;
  int got = 0;
  {
    Object owner;
    sig.connect(&owner, [&](int v) { got += v; });
    sig.emit(2);
    EXPECT_EQ(sig.connection_count(), 1u);
  }
  // The owner is gone, so this emission reaches nobody and the sum stays 2 instead of becoming 7.
  sig.emit(5);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(sig.connection_count(), 0u);
}

TEST(Signal, ListsAndDropsConnectionsByOwner) {
  Signal<> sig;
  Node inside("inside"), outside("outside");
  sig.connect(&inside, [] {});
  // Connected without an owner, which the owner list shows as nullptr.
  sig.connect([] {});
  ConnectionId gone = sig.connect(&outside, [] {});
  sig.connect(&outside, [] {});
  EXPECT_EQ(sig.connection_owners(), (std::vector<const Object*>{&inside, nullptr, &outside, &outside}));
  sig.disconnect(gone);
  EXPECT_EQ(sig.connection_owners(), (std::vector<const Object*>{&inside, nullptr, &outside}));
  // Keep only the listeners owned by a chosen object (those of a subtree, say).
  sig.disconnect_if([&](const Object* o) { return o != &inside; });
  EXPECT_EQ(sig.connection_owners(), (std::vector<const Object*>{&inside}));
  sig.disconnect_owner(&inside);
  EXPECT_EQ(sig.connection_count(), 0u);
}

TEST(Signal, DisconnectDuringEmitAndOneshot) {
  Signal<> sig;
  int a = 0, b = 0, once = 0;
  // Declared ahead of the connect call because the listener captures it by reference and reads the
  // id only once an emission runs.
  ConnectionId ida = 0;
  ida = sig.connect([&] {
    ++a;
    // Removing the running listener must not make the emission skip the next one: b still counts
    // both emissions.
    sig.disconnect(ida);
  });
  sig.connect([&] { ++b; });
  sig.connect_oneshot([&] { ++once; });
  sig.emit();
  sig.emit();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(once, 1);
  // A listener connected during an emission waits for the next one.
  int late = 0;
  Signal<> s2;
  s2.connect([&] { s2.connect([&] { ++late; }); });
  s2.emit();
  EXPECT_EQ(late, 0);
}

namespace {
// The coroutine stores references, not copies, so tree and log must outlive the task. Each number
// marks a stage reached.
Task frames_then(SceneTree& tree, std::vector<int>& log) {
  log.push_back(0);
  co_await tree.next_frame();
  log.push_back(1);
  co_await tree.physics_frame();
  log.push_back(2);
  co_await tree.seconds(0.5);
  log.push_back(3);
}

Task wait_signal(Signal<int, std::string>& sig, std::string& out) {
  // The emitted arguments arrive together as the result of the await: emit(4, "x") yields "4x".
  auto [n, s] = co_await sig;
  out = std::to_string(n) + s;
}

Task child_task(Signal<>& go, int& v) {
  co_await go;
  v = 7;
}

Task parent_task(Signal<>& go, int& v, bool& after) {
  // The parent continues when the child finishes, so a single emission of go sets v and then
  // after.
  co_await child_task(go, v);
  after = true;
}
}  // namespace

TEST(Task, AwaitsFramesPhysicsAndSeconds) {
  SceneTree tree;
  std::vector<int> log;
  Node* owner = tree.root()->create_child<Node>("owner");
  owner->start(frames_then(tree, log));
  EXPECT_EQ(log, (std::vector<int>{0}));  // runs eagerly up to its first wait
  tree.step(1.0 / 60);                    // physics step happens before process: frame wait resumes
  EXPECT_EQ(log, (std::vector<int>{0, 1}));
  // The frame wait ended after the first step's physics had run, so the physics wait needs this
  // second step.
  tree.step(1.0 / 60);
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
  // The half second starts in the second step, and 29 frames of 1/60 make only about 0.483 s.
  for (int i = 0; i < 29; ++i) tree.step(1.0 / 60);
  EXPECT_EQ(log.size(), 3u);
  // The 30th frame lands on 0.5 s give or take rounding; the 31st is clearly past it.
  tree.step(1.0 / 60);
  tree.step(1.0 / 60);
  EXPECT_EQ(log.size(), 4u);
}

TEST(Task, SignalArgumentsAndNestedTasks) {
  Signal<int, std::string> sig;
  std::string out;
  Task t = wait_signal(sig, out);
  EXPECT_FALSE(t.done());
  sig.emit(4, "x");
  EXPECT_EQ(out, "4x");
  EXPECT_TRUE(t.done());

  Signal<> go;
  int v = 0;
  bool after = false;
  Task p = parent_task(go, v, after);
  EXPECT_FALSE(after);
  go.emit();
  EXPECT_EQ(v, 7);
  EXPECT_TRUE(after);
  EXPECT_TRUE(p.done());
}

TEST(Task, DestroyedOwnerIsNeverResumed) {
  SceneTree tree;
  std::vector<int> log;
  Node* owner = tree.root()->create_child<Node>("owner");
  owner->start(frames_then(tree, log));
  tree.root()->remove_child(owner);  // destroys the node and its task
  tree.step(1.0 / 60);
  tree.step(1.0 / 60);
  EXPECT_EQ(log, (std::vector<int>{0}));

  // The same rule with the Task object itself as owner: it dies while waiting, so the emission
  // finds nothing to resume.
  Signal<int, std::string> sig;
  std::string out;
  { Task t = wait_signal(sig, out); }
  sig.emit(1, "y");
  EXPECT_EQ(out, "");
}

TEST(Task, SuspendWithResumesOnce) {
  TaskHandle saved;
  int steps = 0;
  // The captures live in the lambda object, not in the coroutine's frame, so body has to stay
  // alive until the task is done.
  auto body = [&]() -> Task {
    ++steps;
    // Hands the handle out and suspends; the task then continues only when the test resumes it.
    co_await suspend_with([&](TaskHandle h) { saved = h; });
    ++steps;
  };
  Task t = body();
  EXPECT_EQ(steps, 1);
  TaskHandle copy = saved;
  saved.resume();
  copy.resume();  // done already: ignored
  EXPECT_EQ(steps, 2);
  EXPECT_TRUE(t.done());
}
