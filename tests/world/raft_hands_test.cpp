// The raft's hand controls in the real physics world with the generated raft model: a hand whose
// grip closes on the tiller pole tilts the lever one to one with its swing fore and aft and steers
// with its swing sideways; the other hand takes the pole over only close to the held point, without
// a jump; a hand that strays lets go; the starter cord counts one pull per grab once it is out past
// its pull length, never comes out past its length, and the third pull always starts the motor; a
// knock-back lets go of everything; an idle motor stalls. Everything is measured in game steps.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class RaftHands : public ::testing::Test {
 protected:
  void SetUp() override {
    Sea::reset();
    tree = std::make_unique<SceneTree>();
    physics = std::make_unique<PhysicsServer>(tree.get());
    // A sandy bottom 2.5 m down: shallows without swell, so the lever's frame is the raft's.
    auto* bottom = tree->root()->create_child<StaticBody3D>("Bottom");
    bottom->set_collision_layer(1);
    bottom->set_position(Vec3(-400, -3.0f, -380));
    bottom->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(40, 1, 40)));
    raft = tree->root()->add_child(std::make_unique<Raft>());
    raft->setup(Vec3(-400, 0, -380), 0.7f);
    ASSERT_TRUE(raft->is_setup());
    // The player stands on the deck, so the raft never parks.
    raft->player_at = [this]() -> std::optional<Vec3> { return raft->global_position() + Vec3(0, 1.2f, 0); };
    raft->hands.grip = [this](int i) { return grip[size_t(i)]; };
    // The hands move with the raft as a rider's do: their points are kept in its frame.
    raft->hands.grip_at = [this](int i) { return raft->global_transform().xform(local[size_t(i)]); };
    raft->hands.blocked = [this](int i) { return blocked[size_t(i)]; };
    raft->hands.knocked = [this] { return knocked; };
    raft->starter_pulled.connect([this] { ++pulls; });
    steps(30);
  }
  void TearDown() override {
    tree.reset();
    physics.reset();
    Sea::reset();
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) tree->step(DT);
  }
  // Puts a hand at a world point now.
  void put(int i, const Vec3& p) { local[size_t(i)] = raft->global_transform().affine_inverse().xform(p); }
  Vec3 hand(int i) const { return raft->global_transform().xform(local[size_t(i)]); }
  // A hand pressed at a point: one step to close the grip there.
  void press(int i, const Vec3& p) {
    put(i, p);
    grip[size_t(i)] = true;
    steps(1);
  }
  void release(int i) {
    grip[size_t(i)] = false;
    steps(1);
  }
  Vec3 raft_axis(const Vec3& local) const { return glm::normalize(raft->global_transform().basis.xform(local)); }
  // The lever's pivot in the world.
  Vec3 pivot() const { return raft->pole_point(0.0f); }
  // Off the pole, square to it and to the raft's +z.
  Vec3 off_pole() const {
    const Vec3 along = glm::normalize(raft->pole_point(1.0f) - raft->pole_point(0.0f));
    return glm::normalize(glm::cross(along, raft_axis(Vec3(0, 0, 1))));
  }

  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<PhysicsServer> physics;
  Raft* raft = nullptr;
  std::array<bool, 2> grip{false, false}, blocked{false, false};
  std::array<Vec3, 2> local{Vec3(0), Vec3(0)};
  bool knocked = false;
  int pulls = 0;
};

TEST_F(RaftHands, TheTillerIsTakenWithinReachOfThePoleAndFollowsTheHand) {
  const Vec3 mid = raft->pole_point(0.5f), top = raft->pole_point(1.0f);
  ASSERT_GT(glm::distance(raft->pole_point(0.0f), top), 0.3f) << "the generated model has its tiller pole";
  struct Case {
    const char* what;
    Vec3 where;
    bool takes;
  };
  const Vec3 beyond = glm::normalize(top - mid);
  const Case cases[] = {
      {"0.12 m off the pole's middle", mid + off_pole() * 0.12f, false},
      {"0.10 m off the pole's middle", mid + off_pole() * 0.10f, true},
      {"0.13 m beyond its top", top + beyond * 0.13f, true},
      {"0.16 m beyond its top", top + beyond * 0.16f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    press(1, c.where);
    EXPECT_EQ(raft->on_tiller(1), c.takes);
    release(1);
    EXPECT_FALSE(raft->holding(1)) << "letting go of the button lets go";
  }
  // A busy hand takes nothing.
  blocked[1] = true;
  press(1, mid);
  EXPECT_FALSE(raft->holding(1));
  release(1);
  blocked[1] = false;

  // Taken at its top and swung 30 degrees towards the stern about the pivot, the lever follows one
  // to one: the point in the hand stays on the hand and the throttle opens.
  press(1, top);
  ASSERT_TRUE(raft->on_tiller(1));
  const Vec3 start = local[1];
  auto swing = [&](float deg) {
    // About the lever's pivot round the raft's +z, in the raft's frame.
    const Vec3 p = raft->global_transform().affine_inverse().xform(pivot());
    local[1] = p + Basis::from_axis_angle(Vec3(0, 0, 1), deg * Raft::DEG).xform(start - p);
  };
  for (int k = 1; k <= 30; ++k) {
    swing(float(k));
    steps(1);
  }
  EXPECT_NEAR(raft->tilt, 30.0f * Raft::DEG, 0.5f * Raft::DEG);
  EXPECT_LT(glm::distance(raft->held_point(), hand(1)), 0.01f) << "the pole stays in the hand";
  EXPECT_GT(raft->throttle(), 0.0f);
  // Swung far beyond its stop it stays at full throttle, and the hand soon strays off and lets go.
  swing(200.0f);
  steps(1);
  EXPECT_LE(raft->tilt, Raft::TILT_MAX);
  EXPECT_FALSE(raft->holding(1)) << "0.45 m from the held point breaks the grip";
  EXPECT_GT(raft->tilt, 0.0f) << "let go, the lever stays where it was";
}

TEST_F(RaftHands, SteeringHoldsStraightUntilAClearPushAndTheOtherHandTakesOverWithoutAJump) {
  const Vec3 top = raft->pole_point(1.0f);
  press(1, top);
  ASSERT_TRUE(raft->on_tiller(1));
  // Sideways about the pivot, towards starboard: a 0.9 degree swing asks 1.8 degrees of steer and
  // stays straight; 1.2 degrees asks 2.4 and leaves straight ahead.
  const Vec3 side = glm::normalize(glm::cross(raft_axis(Vec3(0, 0, 1)), top - pivot()));
  auto lean = [&](float deg) { put(1, pivot() + Basis::from_axis_angle(side, deg * Raft::DEG).xform(top - pivot())); };
  lean(0.9f);
  steps(5);
  EXPECT_EQ(raft->steer, 0.0f);
  lean(1.2f);
  steps(1);
  EXPECT_NEAR(std::fabs(raft->steer), 2.4f * Raft::DEG, 0.2f * Raft::DEG);
  lean(10.0f);
  steps(1);
  const float steer = raft->steer, tilt = raft->tilt;
  EXPECT_NEAR(std::fabs(steer), 20.0f * Raft::DEG, 1.0f * Raft::DEG) << "steering is twice the swing";
  // A push towards starboard turns to port: positive steer.
  const Vec3 from_pivot = local[1] -
                          raft->global_transform().affine_inverse().xform(pivot());
  EXPECT_GT(from_pivot.z * steer, 0.0f);

  // The left hand 8 cm from the held point does not take it; 4 cm does, and nothing moves.
  const Vec3 held = raft->held_point();
  press(0, held + off_pole() * 0.08f);
  EXPECT_TRUE(raft->on_tiller(1));
  release(0);
  press(0, held + off_pole() * 0.04f);
  EXPECT_TRUE(raft->on_tiller(0));
  EXPECT_FALSE(raft->holding(1)) << "the right hand's button is still down, but it holds nothing";
  EXPECT_FLOAT_EQ(raft->steer, steer);
  EXPECT_FLOAT_EQ(raft->tilt, tilt);
}

TEST_F(RaftHands, TheCordCountsOnePullPerGrabAndTheThirdPullAlwaysStarts) {
  const Vec3 home = raft->global_transform().affine_inverse().xform(raft->cord_home());
  ASSERT_EQ(raft->cord_handle(), raft->cord_home());
  ASSERT_FALSE(raft->running);
  const Vec3 up(0, 1, 0);
  press(0, raft->cord_home());
  ASSERT_TRUE(raft->holding(0));
  ASSERT_FALSE(raft->on_tiller(0));
  // Out to 0.29 m: no pull.
  for (int k = 1; k <= 10; ++k) {
    local[0] = home + up * (0.029f * float(k));
    steps(1);
  }
  EXPECT_EQ(pulls, 0);
  EXPECT_TRUE(raft->cord_shown());
  // Past it: one pull; farther, no second one, and the cord stops at its length.
  for (int k = 1; k <= 10; ++k) {
    local[0] = home + up * (0.3f + 0.03f * float(k));
    steps(1);
  }
  EXPECT_EQ(pulls, 1);
  EXPECT_FLOAT_EQ(raft->cord_out(), Raft::CORD_MAX);
  // Let go, the cord winds back in and its line goes.
  release(0);
  steps(30);
  EXPECT_EQ(raft->cord_out(), 0.0f);
  EXPECT_FALSE(raft->cord_shown());

  // A grab, pull and let go until it starts: at most three pulls.
  int grabs = 1;
  for (; grabs < 3 && !raft->running; ++grabs) {
    press(0, raft->cord_handle());
    ASSERT_TRUE(raft->holding(0));
    put(0, raft->cord_home() + up * 0.45f);
    steps(1);
    release(0);
    steps(30);
  }
  EXPECT_TRUE(raft->running) << "after " << grabs << " pulls";
  EXPECT_EQ(pulls, grabs);
}

// The cord's handle sits beside the pole's foot: a hand that closes within reach of both takes the
// one it is nearer, whichever way the lever stands.
TEST_F(RaftHands, AHandWithinReachOfTheCordAndThePoleTakesTheNearer) {
  const Vec3 handle = raft->cord_handle(), foot = raft->pole_point(0.0f);
  const float apart = glm::distance(handle, foot);
  ASSERT_LT(apart, 2.0f * Raft::GRAB) << "both within one hand's reach between them";
  const struct {
    float toward_foot;  // of the way from the handle to the pole's foot
    bool cord;
  } cases[] = {{0.0f, true}, {0.4f, true}, {0.6f, false}, {1.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toward_foot);
    const Vec3 at = handle + (foot - handle) * c.toward_foot;
    ASSERT_LE(std::min(glm::distance(at, handle), glm::distance(at, foot)), Raft::GRAB);
    press(0, at);
    EXPECT_EQ(raft->cord_hand() == 0, c.cord);
    EXPECT_EQ(raft->on_tiller(0), !c.cord);
    release(0);
    steps(30);
  }
}

TEST_F(RaftHands, AKnockBackLetsGoOfBothControls) {
  press(0, raft->cord_handle());
  press(1, raft->pole_point(1.0f));
  ASSERT_TRUE(raft->holding(0));
  ASSERT_TRUE(raft->on_tiller(1));
  knocked = true;
  steps(1);
  EXPECT_FALSE(raft->holding(0));
  EXPECT_FALSE(raft->holding(1));
  EXPECT_GE(raft->_thrown_t, 0.7f);
  // The buttons still down take nothing back: it takes a fresh press.
  knocked = false;
  steps(5);
  EXPECT_FALSE(raft->holding(0));
  EXPECT_FALSE(raft->holding(1));
}

TEST_F(RaftHands, AMotorLeftIdlingStallsAfterItsTimeWithOneCough) {
  raft->pull_starter();
  EXPECT_EQ(pulls, 1);
  ASSERT_TRUE(raft->running);
  steps(int(std::floor((Raft::STALL_TIME - 0.2f) / DT)));
  EXPECT_TRUE(raft->running);
  steps(int(std::ceil(0.4f / DT)));
  EXPECT_FALSE(raft->running);
  EXPECT_EQ(pulls, 2);
  steps(60);
  EXPECT_EQ(pulls, 2);
}

}  // namespace
}  // namespace vt
