// Riding the raft in the real physics world: the real rig stands on the generated raft's deck, is
// carried along its path and turned with its heading while it sails, stays aboard a moment after it
// steps off, and the raft it left stops dead. Everything is measured in game steps.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/player/rig_world.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"

namespace vt {
namespace {

struct RaftRide : test::RigWorld {
  Raft* raft = nullptr;
  void SetUp() override {
    RigWorld::SetUp();
    Sea::reset();
    raft = tree.root()->add_child(std::make_unique<Raft>());
    raft->setup(Vec3(-400, 0, -380), 0.0f);
    ASSERT_TRUE(raft->is_setup());
    add_rig(raft->global_position() + Vec3(0, raft->deck_box().end().y + 0.6f, 0), false);
    ObjectRef<MonkePlayer> r(rig);
    raft->player_at = [r]() -> std::optional<Vec3> { return r.valid() ? std::optional<Vec3>(r->global_position()) : std::nullopt; };
    raft->rider.hand_points = [r] { return r->loco.hand_pos; };
    raft->rider.touching = [r] { return r->loco.touching; };
    raft->rider.carry = [r](const Transform3D& d) { r->carry(d); };
  }
  void TearDown() override {
    Sea::reset();
    RigWorld::TearDown();
  }
  // The rig's place in the raft's yaw-only frame.
  Vec3 on_deck() const {
    const Transform3D flat(Basis::from_axis_angle(Vec3(0, 1, 0), raft->_yaw), raft->global_position());
    return flat.affine_inverse().xform(pos());
  }
};

TEST_F(RaftRide, TheRigIsCarriedAlongAndTurnedAndTheRaftStopsWhenItStepsOff) {
  step(90);
  ASSERT_TRUE(raft->aboard) << "standing on the deck is riding";
  const Vec3 start = raft->global_position(), spot = on_deck();
  raft->pull_starter();
  raft->tilt = Raft::TILT_MAX;
  raft->steer = 0.3f;
  const float yaw0 = rig->look_yaw, raft_yaw0 = raft->_yaw;
  for (int i = 0; i < 90 * 12; ++i) {
    step();
    ASSERT_TRUE(raft->aboard) << "at step " << i;
  }
  const Vec3 flat_travel(raft->global_position().x - start.x, 0.0f, raft->global_position().z - start.z);
  EXPECT_GT(glm::length(flat_travel), 30.0f) << "it sailed";
  const Vec3 now = on_deck();
  EXPECT_LT(std::hypot(now.x - spot.x, now.z - spot.z), 0.3f) << "the rider kept their place on the deck";
  EXPECT_GT(now.y, raft->deck_box().end().y) << "on the deck, not through it";
  const float turned = raft->_yaw - raft_yaw0;
  ASSERT_GT(std::fabs(turned), 0.5f) << "it turned";
  EXPECT_NEAR(std::remainder(rig->look_yaw - yaw0 - turned, 6.2831853f), 0.0f, 0.05f) << "the view turned with it";

  // Off the side: aboard for the grace, then the floating raft stops dead with its lever upright.
  rig->teleport(raft->global_position() + raft->global_transform().basis.xform(Vec3(0, 0, 6)) + Vec3(0, 1, 0));
  step(int(0.2 / test::DT));
  EXPECT_TRUE(raft->aboard) << "the grace holds a moment";
  step(int(0.3 / test::DT));
  EXPECT_FALSE(raft->aboard);
  EXPECT_EQ(raft->speed, 0.0f);
  EXPECT_EQ(raft->tilt, 0.0f);
  const Vec3 left = raft->global_position();
  step(90);
  EXPECT_LT(std::hypot(raft->global_position().x - left.x, raft->global_position().z - left.z), 0.05f);
}

}  // namespace
}  // namespace vt
