// The held weapon: taking it from the hip within the grip's grace time, the slung bow in the way,
// the hip it falls back to, the models and tool family of every kind of id, a receive with the
// grip up, the remote copy's hip codes, the lunge sword's jabs, and the swing speed (none on the
// first held frame, none for a thrust along the blade). Real avatars from the generated scene.
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/gear_stats.h"
#include "player/monke_avatar.h"
#include "sword/gear_install.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "sword/weapon_fx.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class SwordTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64});
    install_gear_models();
  }
  static void TearDownTestSuite() { uninstall_gear_models(); }

  SceneTree tree;
  PhysicsServer physics{&tree};
  MonkeAvatar* avatar = nullptr;
  MonkeSword* sword = nullptr;
  const Transform3D head{Basis(), Vec3(0.0f, 1.0f, 0.0f)};
  Transform3D hands[2] = {Transform3D(Basis(), Vec3(-0.25f, 0.7f, -0.35f)), Transform3D(Basis(), Vec3(0.25f, 0.7f, -0.35f))};

  void SetUp() override {
    GearStats::reset();
    auto a = MonkeAvatar::create();
    ASSERT_TRUE(a);
    avatar = tree.root()->add_child(std::move(a));
    pose();
    sword = tree.root()->add_child(std::make_unique<MonkeSword>());
    sword->stow_now(avatar);
  }
  void pose() { avatar->pose(head, {hands[0], hands[1]}); }
  // Puts hand i's grip point at p (the arm's reach allowing), a few passes of the arm's solve.
  void grip_at(int i, const Vec3& p) {
    for (int k = 0; k < 4; ++k) {
      pose();
      hands[i].origin += p - avatar->grip_transform(i).origin;
    }
    pose();
  }
  void tick(bool left, bool right, int frames = 1) {
    for (int f = 0; f < frames; ++f) sword->tick(avatar, {left, right}, DT);
  }
};

TEST_F(SwordTest, APressCountsForAGrabOnlyWithinItsGrace) {
  struct Case {
    int frames_before;  // the press is this many frames old when the hand reaches the hip
    bool grabs;
  };
  for (const Case& c : {Case{6, true}, Case{12, false}}) {
    SCOPED_TRACE(c.frames_before);
    sword->stow_now(avatar);
    tick(false, false);
    const Vec3 hip = sword->global_position();
    grip_at(0, hip + Vec3(-0.6f, 0.2f, -0.4f));
    tick(true, false);  // pressed away from the hip
    tick(true, false, c.frames_before - 1);
    grip_at(0, hip);
    tick(true, false);
    EXPECT_EQ(sword->holder, c.grabs ? 0 : -1);
    // A fresh press at the hip always takes it.
    tick(false, false);
    tick(true, false);
    EXPECT_EQ(sword->holder, 0);
    tick(false, false);
    EXPECT_EQ(sword->holder, -1);
  }
}

TEST_F(SwordTest, TheSlungBowNearerToTheGripKeepsTheSwordOnItsHip) {
  auto* bow = tree.root()->add_child(std::make_unique<MonkeBow>());
  bow->avatar = avatar;  // no sword given: the bow hangs on the right, as the sword does here
  bow->owned = true;
  bow->slung = true;
  sword->hip = 1;
  sword->bow = bow;
  sword->stow_now(avatar);
  tick(false, false);
  const Vec3 blade = sword->global_position(), slot = bow->back_transform().origin;
  ASSERT_LT(glm::length(blade - slot), 2.0f * MonkeSword::GRAB_RADIUS);
  // Near both, nearer the bow: the press leaves the sword.
  grip_at(1, glm::mix(blade, slot, 0.7f));
  ASSERT_LT(glm::length(avatar->grip_transform(1).origin - blade), MonkeSword::GRAB_RADIUS);
  tick(false, true);
  EXPECT_EQ(sword->holder, -1);
  // Nearer the sword: it is taken.
  tick(false, false);
  grip_at(1, glm::mix(blade, slot, 0.2f));
  tick(false, true);
  EXPECT_EQ(sword->holder, 1);
}

// Without an avatar the hips lie at the origin's frame and the weapon stays where it is put.
TEST_F(SwordTest, LetGoHalfwayItHangsOnTheLeftHip) {
  for (float x : {0.0f, 0.01f}) {
    MonkeSword free;
    free.set_global_transform(Transform3D(Basis(), Vec3(x, 0.0f, 0.0f)));
    free.tick(nullptr, {true, false}, DT);
    ASSERT_EQ(free.holder, 0);
    free.tick(nullptr, {false, false}, DT);
    EXPECT_EQ(free.holder, -1);
    EXPECT_EQ(free.hip, x == 0.0f ? 0 : 1) << x;
  }
}

TEST_F(SwordTest, EveryIdShowsAModelAndTheFamilyDecidesTheTool) {
  struct Case {
    const char* id;
    const char* shown;
    const char* tool;
  };
  const Case cases[] = {{"bow", "sword", "sword"},         {"", "sword", "sword"},
                        {"whip", "whip", "axe"},           {"axe", "axe", "axe"},
                        {"steel_sword", "steel_sword", "sword"}, {"ruby_blade", "ruby_blade", "sword"},
                        {"cbone_pickaxe", "cbone_pickaxe", "axe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    sword->set_tool(c.id);
    EXPECT_EQ(sword->held_id, c.shown);
    EXPECT_EQ(sword->tool, c.tool);
    EXPECT_EQ(GearStats::held, c.shown);
    ASSERT_NE(sword->shown_model(), nullptr);
    EXPECT_EQ(sword->shown_model(), sword->model_of(c.shown));
    EXPECT_EQ(sword->synth.wobble, std::string(c.tool) == "axe");
    EXPECT_EQ(sword->fx->item, c.shown);
  }
}

TEST_F(SwordTest, ReceivedIntoAnOpenHandItFallsToTheHipNextFrame) {
  sword->receive(1);
  EXPECT_EQ(sword->holder, 1);
  tick(false, false);
  EXPECT_EQ(sword->holder, -1);
  sword->receive(1);
  tick(false, true);  // a hand that closes on it keeps it
  EXPECT_EQ(sword->holder, 1);
}

TEST_F(SwordTest, TheRemoteCopyFollowsTheHipCode) {
  MonkeSword* copy = tree.root()->add_child(std::make_unique<MonkeSword>(true));
  struct Case {
    int code;
    bool shown;
    int hip;
    const char* tool;
  };
  for (const Case& c : {Case{12, false, 0, "axe"}, Case{11, true, 1, "axe"}, Case{1, true, 1, "sword"}, Case{0, true, 0, "sword"}}) {
    SCOPED_TRACE(c.code);
    copy->tick_remote(avatar, -1, c.code, DT);
    EXPECT_EQ(copy->visible(), c.shown);
    EXPECT_EQ(copy->hip, c.hip);
    EXPECT_EQ(copy->tool, c.tool);
  }
  // An announced gear id of the same family is shown on the copy's own model.
  copy->net_item = "ruby_blade";
  copy->tick_remote(avatar, 1, 1, DT);
  EXPECT_EQ(copy->held_id, "ruby_blade");
  EXPECT_EQ(copy->holder, 1);
  ASSERT_NE(copy->shown_model(), nullptr);
  EXPECT_EQ(copy->shown_model()->name(), MonkeSword::NET_ITEM);
  // A family that disagrees with the code falls back to the plain model of the code.
  copy->tick_remote(avatar, 1, 11, DT);
  EXPECT_EQ(copy->held_id, "axe");
}

TEST_F(SwordTest, OnlyTheLungeSwordJabsAndAtMostOnceACoolDown) {
  for (const char* id : {"lunge_sword", "sword"}) {
    SCOPED_TRACE(id);
    int jabs = 0;
    sword->on_jab = [&](const Vec3&) { ++jabs; };
    sword->set_tool(id);
    grip_at(1, avatar->global_position() + Vec3(0.2f, 0.4f, -0.1f));
    sword->receive(1);
    tick(false, true);
    // Straight out from the body at 3 m/s, in frames of 1/300 s for 0.5 s: shorter than one
    // cool-down, so one jab however long the thrust keeps going.
    const double dt = 1.0 / 300.0;
    const Vec3 start = avatar->grip_transform(1).origin;
    for (int f = 1; f <= 150; ++f) {
      grip_at(1, start + Vec3(0.0f, 0.0f, -3.0f * float(f * dt)));
      sword->tick(avatar, {false, true}, dt);
    }
    EXPECT_EQ(jabs, std::string(id) == "lunge_sword" ? 1 : 0);
    tick(false, false);
  }
  EXPECT_TRUE(MonkeSword::is_jab(Vec3(0, 1, -0.3f), Vec3(0, 1, 0), Vec3(0, 0, -3.0f)));
  EXPECT_FALSE(MonkeSword::is_jab(Vec3(0, 1, -0.3f), Vec3(0, 1, 0), Vec3(2.5f, 0, -3.0f)));  // too much sideways
  EXPECT_FALSE(MonkeSword::is_jab(Vec3(0, 1, -0.3f), Vec3(0, 1, 0), Vec3(0, 0, -2.4f)));    // too slow
  EXPECT_FALSE(MonkeSword::is_jab(Vec3(0, 1, -0.01f), Vec3(0, 1, 0), Vec3(0, 0, -3.0f)));   // too near the body
}

TEST_F(SwordTest, SpeedIsTheTipAcrossTheBladeFromTheSecondHeldFrame) {
  struct Case {
    Vec3 velocity;  // of the whole weapon, m/s
    float speed;    // settled
  };
  for (const Case& c : {Case{Vec3(0, 3, 0), 0.0f}, Case{Vec3(3, 0, 0), 3.0f}, Case{Vec3(0, 4, 3), 3.0f}}) {
    MonkeSword free;
    free.set_global_transform(Transform3D(Basis(), Vec3(0.0f)));
    free.tick(nullptr, {true, false}, DT);
    ASSERT_EQ(free.holder, 0);
    EXPECT_EQ(free.speed, 0.0f);  // the first held frame has no motion to measure
    for (int f = 1; f <= 20; ++f) {
      free.set_global_transform(Transform3D(Basis(), c.velocity * float(f * DT)));
      free.tick(nullptr, {true, false}, DT);
    }
    EXPECT_NEAR(free.speed, c.speed, 0.05f) << c.velocity.x << " " << c.velocity.y << " " << c.velocity.z;
  }
}

}  // namespace
}  // namespace vt
