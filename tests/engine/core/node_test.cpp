// Objects, metadata, process modes, timers, clocks and transforms kept fresh across tree changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"

using namespace vt;

namespace {

struct Counter : Node {
  int calls = 0;
  explicit Counter(std::string n) : Node(std::move(n)) { set_process(true); }
  void process(double) override { ++calls; }
};

}  // namespace

TEST(Object, IdsLookUpLiveObjectsAndRefsExpire) {
  ObjectId id = 0;
  ObjectRef<Node> ref;
  {
    Node n("n");
    id = n.object_id();
    ref.reset(&n);
    EXPECT_EQ(Object::from_id(id), &n);
    EXPECT_TRUE(ref.valid());
    EXPECT_TRUE(ref.is(&n));
    EXPECT_EQ(n.to_string(), "<Node#" + std::to_string(id) + ">");
    Node other("o");
    EXPECT_NE(other.object_id(), id);
    EXPECT_FALSE(ref.is(&other));
  }
  EXPECT_EQ(Object::from_id(id), nullptr);
  EXPECT_FALSE(ref.valid());
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_FALSE(static_cast<bool>(ref));
}

// Many objects, made on several threads and freed out of order: every live one is found by its id,
// every freed one is gone, and an old one outlives all those made after it.
TEST(Object, IdsLookUpAcrossManyObjectsFreedOutOfOrder) {
  auto oldest = std::make_unique<Object>();
  std::vector<std::unique_ptr<Object>> objs(30000);
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t)
    makers.emplace_back([&objs, t] {
      for (size_t i = size_t(t); i < objs.size(); i += 4) objs[i] = std::make_unique<Object>();
    });
  for (std::thread& th : makers) th.join();
  std::vector<ObjectId> ids;
  for (const auto& o : objs) ids.push_back(o->object_id());
  // Free every third one, then the last half, then the first half in reverse.
  for (size_t i = 0; i < objs.size(); i += 3) objs[i].reset();
  for (size_t i = 0; i < objs.size(); ++i) EXPECT_EQ(Object::from_id(ids[i]), objs[i].get()) << i;
  for (size_t i = objs.size() / 2; i < objs.size(); ++i) objs[i].reset();
  for (size_t i = objs.size() / 2; i-- > 0;) {
    EXPECT_EQ(Object::from_id(ids[i]), objs[i].get()) << i;
    objs[i].reset();
  }
  for (ObjectId id : ids) EXPECT_EQ(Object::from_id(id), nullptr);
  EXPECT_EQ(Object::from_id(oldest->object_id()), oldest.get());
  Object later;
  EXPECT_EQ(Object::from_id(later.object_id()), &later);
  EXPECT_EQ(Object::from_id(later.object_id() + 100000), nullptr);
  EXPECT_EQ(Object::from_id(0), nullptr);
}

TEST(Object, MetadataReadsByTypeWithDefaults) {
  Node n;
  n.set_meta("slip", 0.25f);
  n.set_meta("count", 3);
  n.set_meta("climbable", true);
  n.set_meta("surface", std::string("ice"));
  n.set_meta("label", "cove");
  EXPECT_DOUBLE_EQ(n.get_meta_number("slip"), 0.25);
  EXPECT_DOUBLE_EQ(n.get_meta_number("count"), 3.0);
  EXPECT_DOUBLE_EQ(n.get_meta_number("climbable"), 1.0);
  EXPECT_DOUBLE_EQ(n.get_meta_number("surface", -1.0), -1.0);  // a text is not a number
  EXPECT_TRUE(n.get_meta_bool("climbable"));
  EXPECT_TRUE(n.get_meta_bool("count"));
  EXPECT_FALSE(n.get_meta_bool("missing"));
  EXPECT_TRUE(n.get_meta_bool("missing", true));
  EXPECT_EQ(n.get_meta_string("surface"), "ice");
  EXPECT_EQ(n.get_meta_string("label"), "cove");
  EXPECT_EQ(n.get_meta_string("slip", "none"), "none");
  EXPECT_EQ(n.get_meta<int>("count"), 3);
  EXPECT_EQ(n.get_meta<int>("slip", 7), 7);  // wrong type gives the default
  EXPECT_TRUE(n.has_meta("slip"));
  n.remove_meta("slip");
  EXPECT_FALSE(n.has_meta("slip"));
}

TEST(Node, ProcessModesFollowTheNearestSetAncestor) {
  SceneTree tree;
  Node* always = tree.root()->create_child<Node>("always");
  always->set_process_mode(ProcessMode::Always);
  auto* inherits = always->create_child<Counter>("inherits");
  auto* off = always->create_child<Counter>("off");
  off->set_process_mode(ProcessMode::Disabled);
  auto* plain = tree.root()->create_child<Counter>("plain");
  auto* when_paused = tree.root()->create_child<Counter>("when_paused");
  when_paused->set_process_mode(ProcessMode::WhenPaused);

  tree.step(0.01);
  EXPECT_EQ(inherits->calls, 1);
  EXPECT_EQ(off->calls, 0);
  EXPECT_EQ(plain->calls, 1);
  EXPECT_EQ(when_paused->calls, 0);

  tree.set_paused(true);
  tree.step(0.01);
  EXPECT_EQ(inherits->calls, 2);
  EXPECT_EQ(off->calls, 0);
  EXPECT_EQ(plain->calls, 1);
  EXPECT_EQ(when_paused->calls, 1);

  // Switching processing off by hand wins over every mode.
  inherits->set_process(false);
  tree.step(0.01);
  EXPECT_EQ(inherits->calls, 2);
}

TEST(SceneTree, TimersHonourPauseAndTimeScale) {
  SceneTree tree;
  int paused_ok = 0, pausable = 0, unscaled = 0, scaled = 0;
  tree.create_timer(0.1, true)->timeout.connect([&] { ++paused_ok; });
  tree.create_timer(0.1, false)->timeout.connect([&] { ++pausable; });
  tree.create_timer(0.1, true, true)->timeout.connect([&] { ++unscaled; });
  tree.set_paused(true);
  for (int i = 0; i < 12; ++i) tree.step(0.01);
  EXPECT_EQ(paused_ok, 1);
  EXPECT_EQ(unscaled, 1);
  EXPECT_EQ(pausable, 0);
  tree.set_paused(false);
  for (int i = 0; i < 12; ++i) tree.step(0.01);
  EXPECT_EQ(pausable, 1);
  EXPECT_EQ(paused_ok, 1);  // a timer fires once

  tree.time_scale = 0.5;
  auto slow = tree.create_timer(0.1);
  slow->timeout.connect([&] { ++scaled; });
  auto fast = tree.create_timer(0.1, true, true);
  for (int i = 0; i < 12; ++i) tree.step(0.01);
  EXPECT_TRUE(fast->fired);
  EXPECT_EQ(scaled, 0);  // 0.06 s of scaled time
  for (int i = 0; i < 10; ++i) tree.step(0.01);
  EXPECT_EQ(scaled, 1);
}

TEST(SceneTree, ReloadingTheSceneReplacesItAtTheEndOfTheFrame) {
  SceneTree tree;
  int built = 0;
  tree.set_scene_factory([&] {
    ++built;
    return std::make_unique<Node>("Main");
  });
  tree.reload_current_scene();
  EXPECT_EQ(tree.current_scene(), nullptr);
  Node* seen = nullptr;
  tree.scene_changed.connect([&](Node* n) { seen = n; });
  tree.step(0.01);
  ASSERT_NE(tree.current_scene(), nullptr);
  EXPECT_EQ(seen, tree.current_scene());
  ObjectRef<Node> first(tree.current_scene());
  tree.reload_current_scene();
  EXPECT_TRUE(first.valid());  // still there until the frame ends
  tree.step(0.01);
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(built, 2);
  EXPECT_EQ(tree.root()->child_count(), 1u);
  EXPECT_EQ(tree.current_scene()->name(), "Main");
}

TEST(Time, FakeClocksReplaceBothClocks) {
  Time::set_fake_usec(5000000);
  EXPECT_EQ(Time::ticks_usec(), 5000000u);
  EXPECT_EQ(Time::ticks_msec(), 5000u);
  Time::advance_fake_usec(1500);
  EXPECT_EQ(Time::ticks_usec(), 5001500u);
  EXPECT_DOUBLE_EQ(Time::ticks_sec(), 5.0015);
  Time::set_fake_usec(std::nullopt);
  uint64_t a = Time::ticks_usec(), b = Time::ticks_usec();
  EXPECT_LE(a, b);

  Time::set_fake_unix(1700000000.25);
  EXPECT_DOUBLE_EQ(Time::unix_time(), 1700000000.25);
  EXPECT_EQ(Time::unix_time_ms(), 1700000000250);
  Time::set_fake_unix(std::nullopt);
  EXPECT_GT(Time::unix_time(), 1600000000.0);
}

// A cached global transform must not survive a change of parent: a node read before it was added,
// or moved to another parent, answers from its new place.
TEST(Node3D, GlobalTransformIsFreshAfterEveryChangeOfParent) {
  SceneTree tree;
  auto* a = tree.root()->create_child<Node3D>("a");
  auto* b = tree.root()->create_child<Node3D>("b");
  a->set_position(Vec3(10, 0, 0));
  b->set_position(Vec3(0, 0, -20));

  auto loose = std::make_unique<Node3D>("loose");
  loose->set_position(Vec3(1, 0, 0));
  EXPECT_TRUE(approx_equal(loose->global_position(), Vec3(1, 0, 0)));  // cached while alone
  Node3D* n = a->add_child(std::move(loose));
  auto* child = n->create_child<Node3D>("child");
  child->set_position(Vec3(0, 2, 0));
  EXPECT_TRUE(approx_equal(n->global_position(), Vec3(11, 0, 0)));
  EXPECT_TRUE(approx_equal(child->global_position(), Vec3(11, 2, 0)));

  n->reparent(b);
  EXPECT_TRUE(approx_equal(n->global_position(), Vec3(1, 0, -20)));
  EXPECT_TRUE(approx_equal(child->global_position(), Vec3(1, 2, -20)));

  // Through a plain node in between, and out of the tree again.
  Node* plain = b->create_child<Node>("plain");
  n->reparent(plain);
  b->set_position(Vec3(0, 5, 0));
  EXPECT_TRUE(approx_equal(child->global_position(), Vec3(1, 7, 0)));
  std::unique_ptr<Node> out = plain->remove_child(n);
  EXPECT_TRUE(approx_equal(n->global_position(), Vec3(1, 0, 0)));
  EXPECT_TRUE(approx_equal(child->global_position(), Vec3(1, 2, 0)));
}

TEST(Node3D, VisibilityPassesThroughPlainNodesAndIsAnnounced) {
  SceneTree tree;
  auto* top = tree.root()->create_child<Node3D>("top");
  Node* mid = top->create_child<Node>("mid");
  auto* leaf = mid->create_child<Node3D>("leaf");
  int announced = 0;
  top->visibility_changed.connect([&] { ++announced; });
  EXPECT_TRUE(leaf->is_visible_in_tree());
  top->hide();
  top->hide();  // no change, no signal
  EXPECT_EQ(announced, 1);
  EXPECT_TRUE(leaf->visible());
  EXPECT_FALSE(leaf->is_visible_in_tree());
  top->show();
  EXPECT_EQ(announced, 2);
  EXPECT_TRUE(leaf->is_visible_in_tree());
}

TEST(Node3D, LookAtKeepsScaleAndFacesMinusZ) {
  SceneTree tree;
  auto* n = tree.root()->create_child<Node3D>("n");
  n->set_position(Vec3(1, 0, 1));
  n->set_scale(Vec3(2, 2, 2));
  n->look_at(Vec3(1, 0, -9));
  EXPECT_TRUE(approx_equal(n->scale(), Vec3(2, 2, 2), 1e-4f));
  Vec3 fwd = -glm::normalize(n->global_transform().basis.z());
  EXPECT_TRUE(approx_equal(fwd, Vec3(0, 0, -1), 1e-4f));
  n->look_at(Vec3(11, 0, 1));
  fwd = -glm::normalize(n->global_transform().basis.z());
  EXPECT_TRUE(approx_equal(fwd, Vec3(1, 0, 0), 1e-4f));
  EXPECT_TRUE(approx_equal(glm::normalize(n->global_transform().basis.y()), Vec3(0, 1, 0), 1e-4f));
}

TEST(Node3D, ARotationThatIsNotFiniteIsRefusedAndTheNodeKeepsItsOld) {
  std::vector<std::string> warnings;
  set_log_sink([&](LogLevel level, const std::string& s) {
    if (level == LogLevel::Warn) warnings.push_back(s);
  });
  set_log_echo(false);
  SceneTree tree;
  auto* n = tree.root()->create_child<Node3D>("n");
  n->set_scale(Vec3(2, 2, 2));
  n->set_rotation_euler(Vec3(0, deg_to_rad(90.0f), 0));
  const Basis kept = n->basis();
  for (Vec3 bad : {Vec3(0, std::nanf(""), 0), Vec3(INFINITY, 0, 0), Vec3(0, 0, -INFINITY)}) {
    n->set_rotation_euler(bad);
    EXPECT_TRUE(n->basis().is_finite());
    EXPECT_TRUE(approx_equal(n->basis().x(), kept.x(), 1e-6f) && approx_equal(n->basis().z(), kept.z(), 1e-6f));
  }
  EXPECT_LE(warnings.size(), 1u);  // said once, not once a frame
  // Later finite rotations work as before, the scale intact.
  n->set_rotation_euler(Vec3(0, deg_to_rad(180.0f), 0));
  EXPECT_TRUE(approx_equal(n->scale(), Vec3(2, 2, 2), 1e-4f));
  EXPECT_TRUE(approx_equal(-glm::normalize(n->global_transform().basis.z()), Vec3(0, 0, 1), 1e-4f));
  // A basis broken some other way starts again unscaled at the next rotation.
  Basis broken;
  broken.m[0][0] = std::nanf("");
  n->set_basis(broken);
  n->set_rotation_euler(Vec3(0, deg_to_rad(-90.0f), 0));
  EXPECT_TRUE(n->global_transform().is_finite());
  EXPECT_TRUE(approx_equal(n->scale(), Vec3(1, 1, 1), 1e-4f));
  set_log_sink(nullptr);
  set_log_echo(true);
}

TEST(Camera3D, CurrentCameraIsPerViewportAndSurvivesReentry) {
  SceneTree tree;
  auto* a = tree.root()->create_child<Camera3D>("a");
  auto* b = tree.root()->create_child<Camera3D>("b");
  b->make_current();
  EXPECT_TRUE(b->is_current());
  EXPECT_FALSE(a->is_current());
  // Leaving takes the view away; coming back into a viewport without a camera gives it back.
  std::unique_ptr<Node> held = tree.root()->remove_child(b);
  EXPECT_EQ(tree.current_camera(), nullptr);
  tree.root()->add_child_node(std::move(held));
  EXPECT_EQ(tree.current_camera(), b);
  b->clear_current();
  EXPECT_EQ(tree.current_camera(), nullptr);
  EXPECT_FALSE(b->is_current());

  // A viewport of its own has its own current camera.
  auto* vp = tree.root()->create_child<Viewport>("vp");
  auto* inner = vp->create_child<Camera3D>("inner");
  EXPECT_TRUE(inner->is_current());
  EXPECT_EQ(vp->camera(), inner);
  EXPECT_NE(tree.current_camera(), inner);

  a->make_current();
  EXPECT_EQ(tree.current_camera(), a);
  // The pixel of a point ahead of the camera is the centre, at its distance.
  a->set_position(Vec3(0, 0, 5));
  Vec3 px = a->unproject(Vec3(0, 0, 0), Vec2(200, 100));
  EXPECT_NEAR(px.x, 100.0f, 1e-3f);
  EXPECT_NEAR(px.y, 50.0f, 1e-3f);
  EXPECT_NEAR(px.z, 5.0f, 1e-3f);
  EXPECT_LT(a->unproject(Vec3(0, 0, 10), Vec2(200, 100)).z, 0.0f);  // behind
}

// A node freed while its branch is outside the tree stays usable until the frame ends.
TEST(Node, QueueFreeOutsideTheTreeWaitsForTheEndOfTheFrame) {
  SceneTree tree;
  auto branch = std::make_unique<Node>("branch");
  Node* leaf = branch->create_child<Node>("leaf");
  ObjectRef<Node> ref(leaf);
  leaf->queue_free();
  EXPECT_TRUE(ref.valid());
  EXPECT_TRUE(leaf->is_queued_for_deletion());
  EXPECT_EQ(leaf->name(), "leaf");
  tree.step(0.01);
  EXPECT_FALSE(ref.valid());
  EXPECT_EQ(branch->child_count(), 0u);

  // A branch dropped before the frame ends takes its queued node with it, once.
  Node* other = branch->create_child<Node>("other");
  ObjectRef<Node> other_ref(other);
  other->queue_free();
  branch.reset();
  EXPECT_FALSE(other_ref.valid());
  tree.step(0.01);
}

// The player's parts rely on the order inside one physics step: guard, platforms, rig, gliding.
TEST(SceneTree, PhysicsStepRunsByItsOwnPriorityAfterWaitingTasks) {
  std::vector<std::string> log;
  SceneTree tree;
  struct Phys : Node {
    std::vector<std::string>* log;
    Phys(std::string n, int prio, std::vector<std::string>* l) : Node(std::move(n)), log(l) {
      set_physics_process(true);
      set_physics_process_priority(prio);
      set_process_priority(-prio);  // the per-frame order is kept apart
    }
    void physics_process(double) override { log->push_back(name()); }
  };
  tree.root()->create_child<Phys>("glide", 100, &log);
  tree.root()->create_child<Phys>("rig", 0, &log);
  tree.root()->create_child<Phys>("guard", -20, &log);
  tree.root()->create_child<Phys>("platform", -10, &log);
  Node* owner = tree.root()->create_child<Node>("owner");
  auto waiter = [&]() -> Task {
    co_await tree.physics_frame();
    log.push_back("task");
  };
  owner->start(waiter());
  tree.step(1.0 / 60.0);
  EXPECT_EQ(log, (std::vector<std::string>{"task", "guard", "platform", "rig", "glide"}));
}

TEST(SceneTree, DeferredCallsQueuedByDeferredCallsRunInTheSameFrame) {
  SceneTree tree;
  std::vector<int> order;
  tree.call_deferred([&] {
    order.push_back(1);
    tree.call_deferred([&] { order.push_back(3); });
  });
  tree.call_deferred([&] { order.push_back(2); });
  tree.step(0.01);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // A call that keeps deferring itself cannot hold the frame forever.
  int spins = 0;
  std::function<void()> again = [&] {
    ++spins;
    tree.call_deferred(again);
  };
  tree.call_deferred(again);
  tree.step(0.01);
  EXPECT_GT(spins, 1);
  EXPECT_LE(spins, 64);
  int before = spins;
  tree.step(0.01);
  EXPECT_GT(spins, before) << "the rest waits for the next frame";
}

// A node that builds children while it enters: each child enters and is readied once, so what it
// registers on entering (a physics body, a group) is not made twice.
TEST(Node, AChildAddedWhileItsParentEntersEntersOnce) {
  struct Child : Node {
    int entered = 0, readied = 0;
    explicit Child(std::string n) : Node(std::move(n)) {}
    void enter_tree() override { ++entered; }
    void ready() override { ++readied; }
  };
  struct Builder : Node {
    Child* made = nullptr;
    explicit Builder(std::string n) : Node(std::move(n)) {}
    void enter_tree() override {
      if (!made) made = create_child<Child>("made");
    }
  };
  SceneTree tree;
  auto* b = tree.root()->add_child(std::make_unique<Builder>("builder"));
  ASSERT_NE(b->made, nullptr);
  EXPECT_EQ(b->made->entered, 1);
  EXPECT_EQ(b->made->readied, 1);
  // Leaving and coming back enters it once more, not twice.
  Node* keep = tree.root()->create_child<Node>("keep");
  b->reparent(keep);
  EXPECT_EQ(b->made->entered, 2);
  EXPECT_EQ(b->made->readied, 1);
}
