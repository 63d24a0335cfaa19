// Hand stilts (tip offset, the shared mesh and the icon) and the sword hold's settings and posture.
#include <gtest/gtest.h>

#include "engine/core/node3d.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/skeleton_3d.h"
#include "player/hand_stilts.h"
#include "player/sword_hold.h"

namespace vt {
namespace {

TEST(HandStilts, TipOffsetRunsAlongThePointingDirection) {
  EXPECT_EQ(HandStilts::tip_offset(Basis(), 0.0f), Vec3(0));
  EXPECT_EQ(HandStilts::tip_offset(Basis(), -1.0f), Vec3(0));
  EXPECT_EQ(HandStilts::tip_offset(Basis(), std::nanf("")), Vec3(0));
  EXPECT_TRUE(approx_equal(HandStilts::tip_offset(Basis(), 0.9f), Vec3(0, 0, -0.9f)));
  Basis scaled = Basis::from_axis_angle(Vec3(1, 0, 0), 0.7f) * Basis::from_scale(Vec3(3.0f));
  EXPECT_NEAR(glm::length(HandStilts::tip_offset(scaled, 1.8f)), 1.8f, 1e-5f);
}

TEST(HandStilts, OneSharedMeshAndANewIconEachTime) {
  auto a = HandStilts::mesh(), b = HandStilts::mesh();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_NE(HandStilts::icon_mesh(), HandStilts::icon_mesh());
  const MeshArrays& s = a->data().surfaces.at(0);
  // Six tubes of 6 sides, the buckle of 4, two discs of 6.
  EXPECT_EQ(s.draw_count() / 3, size_t(5 * 12 + 8 + 2 * 6));
  AABB box = s.aabb();
  EXPECT_NEAR(box.position.z, -0.89f, 1e-5f);
  EXPECT_NEAR(box.end().z, 0.07f, 1e-5f);
  EXPECT_FALSE(s.colors.empty());
  EXPECT_FALSE(s.normals.empty());
  EXPECT_EQ(HandStilts::icon_mesh()->data().surfaces.at(0).draw_count(), 2 * s.draw_count());
}

TEST(SwordHold, WristBasisTurnsRollThenPitchThenYaw) {
  SwordHold h;
  EXPECT_TRUE(approx_equal(h.wrist_basis().x(), Vec3(1, 0, 0)) && approx_equal(h.wrist_basis().z(), Vec3(0, 0, 1)));
  h.wrist_yaw = 90;
  h.wrist_roll = 90;
  // Roll first carries x onto y; the yaw then leaves y alone.
  EXPECT_TRUE(approx_equal(h.wrist_basis().xform(Vec3(1, 0, 0)), Vec3(0, 1, 0), 1e-5f));
  // Stored values outside their ranges are clamped; missing ones take the defaults.
  Node3D n;
  n.set_meta("finger_base_deg", 500.0);
  n.set_meta("thumb_deg", 12.0);
  SwordHold read = SwordHold::from_node(&n);
  EXPECT_FLOAT_EQ(read.finger_base_deg, 120.0f);
  EXPECT_FLOAT_EQ(read.thumb_deg, 12.0f);
  EXPECT_FLOAT_EQ(read.finger_tip_deg, 60.0f);
}

TEST(SwordHold, PostureHoldsTheRightHandForward) {
  auto scene = ModelScene::load("res://player/sword_hold.glb");
  ASSERT_TRUE(scene);
  auto* sk = dynamic_cast<Skeleton3D*>(scene->find_child("Skeleton3D", true));
  ASSERT_TRUE(sk);
  SwordHold().posture(*sk);
  int hand = sk->find_bone("Hand.R"), up = sk->find_bone("UpperArm.R");
  Vec3 w = sk->bone_global_pose(hand).origin, s = sk->bone_global_pose(up).origin;
  EXPECT_LT(w.z, s.z - 0.5f) << "the forearm points forward";
  EXPECT_LT(w.y, s.y) << "the upper arm hangs down";
  // The hand's fingers (its rest y axis along +x) now point forward, along -z.
  EXPECT_TRUE(approx_equal(safe_normalize(sk->bone_global_pose(hand).basis.y()), Vec3(0, 0, -1), 1e-4f));
}

}  // namespace
}  // namespace vt
