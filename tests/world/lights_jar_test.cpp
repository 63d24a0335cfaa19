// The firefly jar: dots and light by fill, scooping from a swarm, escaping fireflies, the twisted
// lid, the sticky hand, and stowing near the head (by body scale, and with the lid still held).
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/scene3d/omni_light_3d.h"
#include "world/lights/held_light.h"
#include "world/nature/ambient.h"

namespace vt {
namespace {

// Two hands and a head that the test moves by hand.
struct Hands {
  bool grip[2] = {false, false};
  Vec3 pos[2] = {Vec3(0.3f, 1.0f, 0), Vec3(-0.3f, 1.0f, 0)};
  Vec3 head{0, 1.6f, 0};
  float scale = 1.0f;
  HandProvider provider() {
    return {[this](int i) { return grip[i]; }, [this](int i) { return pos[i]; }, nullptr, [this] { return scale; },
            [this] { return head; }};
  }
};

struct Jar : ::testing::Test {
  SceneTree tree;
  Hands hands;
  HeldLight* jar = nullptr;
  std::vector<FireflySwarm*> swarms;
  // Fireflies left in the swarms.
  int swarm_left() const {
    int n = 0;
    for (const FireflySwarm* s : swarms) n += s->count;
    return n;
  }
  void SetUp() override {
    HeldLight::claimed = {nullptr, nullptr};
    jar = tree.root()->create_child<HeldLight>();
    jar->setup("jar");
    jar->py = hands.provider();
    jar->set_position(Vec3(0.3f, 0.85f, 0));
    jar->floor_y = 0.0f;
  }
  void step(double dt = 1.0 / 60.0) { jar->step(dt); }
  // The jar taken by hand 0: the grip closes near it.
  void take() {
    hands.pos[0] = jar->global_position() + Vec3(0, 0.15f, 0);
    step();
    hands.grip[0] = true;
    step();
    ASSERT_EQ(jar->holder, 0);
    step();  // seated in the hand from the next step on
  }
  // A real swarm, as the firefly field makes them.
  FireflySwarm* add_swarm(const Vec3& at) {
    auto* s = tree.root()->create_child<FireflySwarm>("Swarm");
    s->set_position(at);
    swarms.push_back(s);
    return s;
  }
};

TEST_F(Jar, DotsAndLightFollowTheFill) {
  const struct { float fill; int dots; bool lit; const char* item; } cases[] = {
      {0.0f, 0, false, "empty_jar"}, {0.05f, 1, false, "empty_jar"}, {0.125f, 1, true, "firefly_jar"},
      {0.5f, 4, true, "firefly_jar"}, {1.0f, 7, true, "firefly_jar"},
  };
  for (const auto& c : cases) {
    jar->reset_jar(c.fill);
    EXPECT_EQ(jar->dots_shown(), c.dots) << c.fill;
    EXPECT_EQ(jar->is_lit(), c.lit) << c.fill;
    EXPECT_EQ(jar->light->visible(), c.lit) << c.fill;
    EXPECT_EQ(jar->item_id(), c.item) << c.fill;
  }
  EXPECT_EQ(HeldLight::kind_of_item("firefly_jar"), "jar");
  EXPECT_EQ(HeldLight::kind_of_item("empty_jar"), "jar");
  EXPECT_EQ(HeldLight::kind_of_item("sword"), "");
  EXPECT_EQ(HeldLight::fill_of_item("firefly_jar"), 1.0f);
  EXPECT_EQ(HeldLight::fill_of_item("empty_jar"), 0.0f);
}

TEST_F(Jar, AnOpenJarSweptThroughASwarmScoopsOneFireflyAtATime) {
  // Two swarms of eight at one spot: more than a jar can hold.
  add_swarm(Vec3(0, 1.0f, 0));
  add_swarm(Vec3(0, 1.0f, 0));
  const int start = swarm_left();
  ASSERT_EQ(start, 2 * FireflySwarm::MAX);
  take();
  jar->open = true;
  // Swept back and forth at up to 1.2 m/s across the swarm: each scoop takes one firefly, at least
  // 0.25 s apart; eight make it nearly full (a few escape meanwhile) and one more fills it.
  double t = 0.0, last_catch = -1.0, min_gap = 10.0;
  int catches = 0;
  while (jar->fill < 1.0f && t < 10.0) {
    t += 1.0 / 60.0;
    hands.pos[0] = Vec3(0.3f * std::sin(float(t) * 4.0f), 1.0f, 0);
    step();
    if (start - swarm_left() > catches) {
      if (last_catch >= 0.0) min_gap = std::min(min_gap, t - last_catch);
      last_catch = t;
      if (++catches == 8) {
        EXPECT_GT(jar->fill, 0.9f);
      }
    }
  }
  EXPECT_FLOAT_EQ(jar->fill, 1.0f);
  EXPECT_EQ(catches, start - swarm_left());
  EXPECT_LE(catches, 9);
  EXPECT_GE(min_gap, 0.25 - 1e-6);
  // A jar moved slower than 0.3 m/s catches nothing.
  jar->reset_jar(0.0f);
  jar->open = true;
  for (int f = 0; f < 240; ++f) {
    hands.pos[0] += Vec3(0.2f / 60.0f, 0, 0);
    step();
  }
  EXPECT_EQ(jar->fill, 0.0f);
}

TEST_F(Jar, AJarCatchesNothingFromAHiddenEmptyOrFarSwarm) {
  const struct { const char* what; bool hidden; int count; Vec3 at; } cases[] = {
      {"hidden", true, FireflySwarm::MAX, Vec3(0, 1.0f, 0)},
      {"empty", false, 0, Vec3(0, 1.0f, 0)},
      {"beyond its reach", false, FireflySwarm::MAX, Vec3(0, 1.0f, FireflySwarm::RADIUS + 0.2f)},
  };
  take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FireflySwarm* s = add_swarm(c.at);
    s->count = c.count;
    s->set_visible(!c.hidden);
    jar->reset_jar(0.0f);
    jar->open = true;
    for (int f = 0; f < 180; ++f) {
      hands.pos[0] = Vec3(0.3f * std::sin(float(f) / 15.0f), 1.0f, 0);
      step();
    }
    EXPECT_EQ(jar->fill, 0.0f);
    EXPECT_EQ(s->count, c.count);
    s->queue_free();
    swarms.pop_back();
    tree.step(1.0 / 60.0);
  }
}

TEST_F(Jar, FirefliesEscapeFromAnOpenJarOnTheFloor) {
  jar->set_position(Vec3(0, 0, 0));
  jar->reset_jar(1.0f);
  jar->open = true;
  for (int f = 0; f < 50 * 60 + 1; ++f) step();
  EXPECT_EQ(jar->fill, 0.0f);
  EXPECT_FALSE(jar->is_lit());
  // A released jar falls to its floor.
  jar->set_position(Vec3(0, 2, 0));
  for (int f = 0; f < 120; ++f) step();
  EXPECT_FLOAT_EQ(jar->global_position().y, 0.0f);
}

TEST_F(Jar, TwistingTheLidEitherWayOpensAndClosesIt) {
  for (float dir : {1.0f, -1.0f}) {
    SCOPED_TRACE(dir);
    jar->reset_jar(0.0f);
    take();
    Vec3 lid = jar->global_transform().xform(HeldLight::LID);
    const float r = 0.05f;
    auto at = [&](float a) { return lid + Vec3(r * std::cos(a), 0, r * std::sin(a)); };
    hands.pos[1] = at(0.0f);
    step();
    hands.grip[1] = true;
    step();
    ASSERT_EQ(jar->lid_hand(), 1);
    float a = 0.0f;
    for (int k = 0; k < 16 && !jar->open; ++k) hands.pos[1] = at(a += dir * 0.1f), step();
    EXPECT_TRUE(jar->open);
    EXPECT_NEAR(std::abs(a), 1.5f, 0.11f);
    for (int k = 0; k < 16 && jar->open; ++k) hands.pos[1] = at(a += dir * 0.1f), step();
    EXPECT_FALSE(jar->open);
    EXPECT_EQ(jar->lid_hand(), 1);
    hands.grip[1] = false;
    step();
    EXPECT_EQ(jar->lid_hand(), -1);
    hands.grip[0] = false;
    hands.pos[0] = Vec3(0.3f, 0.85f, 0.8f);
    step();
    ASSERT_EQ(jar->holder, -1);
    jar->set_position(Vec3(0.3f, 0.85f, 0));
  }
}

TEST_F(Jar, AStickyJarStaysUntilItsGripIsPressedOnce) {
  jar->holder = 1;
  HeldLight::claimed[1] = jar;
  jar->sticky = true;
  for (int f = 0; f < 10; ++f) step();
  EXPECT_EQ(jar->holder, 1);
  EXPECT_EQ(jar->global_position(), hands.pos[1]);
  hands.grip[1] = true;
  step();
  hands.grip[1] = false;
  step();
  EXPECT_EQ(jar->holder, -1);
  EXPECT_EQ(HeldLight::claimed[1], nullptr);
}

TEST_F(Jar, AClosedJarLetGoNearTheHeadIsStowed) {
  const struct { float scale, off; bool stows; } cases[] = {{1.0f, 0.35f, true}, {0.5f, 0.35f, false}, {0.5f, 0.15f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    SetUp();
    hands.scale = c.scale;
    jar->reset_jar(1.0f);
    std::string got;
    jar->stowed.connect(jar, [&](std::string kind) { got = kind; });
    jar->holder = 0;
    HeldLight::claimed[0] = jar;
    hands.grip[0] = true;
    hands.pos[0] = hands.head + Vec3(c.off, 0, 0);
    step();
    hands.grip[0] = false;
    step();
    EXPECT_EQ(!got.empty(), c.stows);
    EXPECT_EQ(jar->item_id(), "firefly_jar");
    EXPECT_EQ(HeldLight::claimed[0], nullptr);
  }
}

TEST_F(Jar, StowingWithTheLidHeldFreesBothHands) {
  take();
  Vec3 lid = jar->global_transform().xform(HeldLight::LID);
  hands.pos[1] = lid;
  step();
  hands.grip[1] = true;
  step();
  ASSERT_EQ(jar->lid_hand(), 1);
  bool stowed = false;
  jar->stowed.connect(jar, [&](std::string) { stowed = true; });
  hands.pos[0] = hands.head + Vec3(0.2f, 0, 0);
  step();
  hands.grip[0] = false;
  step();
  EXPECT_TRUE(stowed);
  EXPECT_EQ(HeldLight::claimed[0], nullptr);
  EXPECT_EQ(HeldLight::claimed[1], nullptr);
  EXPECT_EQ(jar->lid_hand(), -1);
}

}  // namespace
}  // namespace vt
