// The bug-hunter beetle on the real avatar's head (its tiers, where it may walk, the helmet's larger
// shape, legs that rest far from the camera) and the leave beams (fire, land, fade, the pool).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "game/avatar/armour_look.h"
#include "net/replication/bug_beetle.h"
#include "net/replication/leave_beams.h"
#include "player/monke_avatar.h"

using namespace vt;

namespace {

constexpr double DT = 1.0 / 72.0;

TEST(BugBeetle, TiersFromReportsAndFromAnyValue) {
  const std::vector<std::pair<double, int>> reports = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {9, 3},
                                                       {10, 4}, {19, 4}, {20, 5}, {500, 5}, {-4, 0},
                                                       {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (auto [n, tier] : reports) EXPECT_EQ(BugBeetle::tier_of(n), tier) << n;
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<Json, int>> values = {{Json("3"), 1}, {Json(std::nan("")), 1}, {Json(inf), 1},
                                                    {Json(-inf), 1}, {Json(2.9), 2}, {Json(0), 1}, {Json(-3), 1},
                                                    {Json(99), 5}, {Json(nullptr), 1}, {Json::array({4}), 1},
                                                    {Json(4), 4}};
  for (const auto& [v, tier] : values) EXPECT_EQ(BugBeetle::valid_tier(v), tier) << v.dump();

  BugBeetle b(7);
  auto param = [](MeshInstance3D* m, const char* name) {
    auto sm = std::dynamic_pointer_cast<ShaderMaterial>(m->active_material(0));
    return sm ? sm->get_param(name) : ShaderValue();
  };
  for (int t = 1; t <= 5; ++t) {
    SCOPED_TRACE(t);
    b.set_tier(t);
    EXPECT_EQ(b.tier, t);
    for (MeshInstance3D* m : b.shell_parts) EXPECT_EQ(m->active_material(0), BugBeetle::material(strf("shell%d", t)));
    for (MeshInstance3D* m : b.trim_parts) EXPECT_EQ(m->active_material(0), BugBeetle::material(strf("trim%d", t)));
    EXPECT_EQ(b.horns[0]->visible(), t >= 4);
    EXPECT_EQ(b.horns[1]->visible(), t >= 4);
    EXPECT_EQ(b.gem->visible(), t == 5);
  }
  // The materials carry their table's look; horns stay gold.
  ASSERT_TRUE(std::dynamic_pointer_cast<ShaderMaterial>(BugBeetle::material("shell5")));
  EXPECT_EQ(param(b.shell_parts[0], "base"), ShaderValue(Color(0.2f, 0.05f, 0.35f)));
  EXPECT_EQ(param(b.trim_parts[0], "glow"), ShaderValue(Color(0.1f, 0.9f, 0.8f)));
  EXPECT_EQ(b.horn_parts[0]->active_material(0), BugBeetle::material("trim1"));
  b.set_tier("junk");
  EXPECT_EQ(b.tier, 1);
  EXPECT_FALSE(b.gem->visible());
  // Seven balls and eighteen sticks, the sticks under ten pivots, sharing two meshes.
  int balls = 0, sticks = 0;
  std::function<void(Node*)> walk = [&](Node* n) {
    if (auto* m = dynamic_cast<MeshInstance3D*>(n)) {
      balls += m->mesh() == BugBeetle::ball() ? 1 : 0;
      sticks += m->mesh() == BugBeetle::stick() ? 1 : 0;
      EXPECT_EQ(m->cast_shadow(), ShadowCasting::OFF);
    }
    for (int i = 0; i < int(n->child_count()); ++i) walk(n->get_child(i));
  };
  walk(&b);
  EXPECT_EQ(balls, 7);
  EXPECT_EQ(sticks, 18);
}

TEST(BugBeetle, TheHeadShapeAndWhereTheBeetleMayGo) {
  for (Vec3 d : {Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, -1), glm::normalize(Vec3(1, 1, 1))}) {
    BugBeetle::SurfacePoint s = BugBeetle::surface(d);
    Vec3 p = s.point - BugBeetle::CENTER;
    Vec3 q = p / BugBeetle::RADII;
    float f = std::pow(std::fabs(q.x), 3.0f) + std::pow(std::fabs(q.y), 3.0f) + std::pow(std::fabs(q.z), 3.0f);
    EXPECT_NEAR(f, 1.0f, 1e-4f);
    EXPECT_NEAR(glm::length(s.normal), 1.0f, 1e-5f);
    EXPECT_GT(glm::dot(s.normal, d), 0.5f);
  }
  EXPECT_TRUE(BugBeetle::allowed(Vec3(0, 1, 0)));
  EXPECT_TRUE(BugBeetle::allowed(glm::normalize(Vec3(0, 0.2f, 1))));  // the back of the head
  EXPECT_FALSE(BugBeetle::allowed(glm::normalize(Vec3(0, 0.1f, -1))));  // the face
  EXPECT_FALSE(BugBeetle::allowed(Vec3(0, -1, 0)));                     // under the chin
}

// A bone's world transform on the posed avatar.
Transform3D bone_world(const MonkeAvatar& a, int bone) {
  return a.skeleton->global_transform() * a.skeleton->bone_global_pose(bone);
}

TEST(BugBeetle, ItCrawlsOverTheAvatarsHeadAndKeepsOffTheFace) {
  auto avatar = MonkeAvatar::create();
  ASSERT_TRUE(avatar);
  ASSERT_GE(avatar->head_bone(), 0);
  Transform3D head(Basis::from_axis_angle(Vec3(0, 1, 0), 0.7f), Vec3(2.0f, 1.6f, -1.0f));
  std::array<Transform3D, 2> hands = {Transform3D(Basis(), head.origin + Vec3(-0.3f, -0.4f, -0.2f)),
                                      Transform3D(Basis(), head.origin + Vec3(0.3f, -0.4f, -0.2f))};
  avatar->pose(head, hands);
  Transform3D bone = bone_world(*avatar, avatar->head_bone());
  // The bare head's box in the head bone's frame (model units), as the armour builder knows it.
  AABB box(ArmourLook::BARE_HEAD_POS, ArmourLook::BARE_HEAD_SIZE);
  Vec3 c = box.center(), half = box.size * 0.5f;
  Vec3 bone_scale = bone.basis.get_scale();

  for (uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    BugBeetle b(seed);
    double walked = 0.0;
    Vec3 last = b.dir;
    for (int i = 0; i < 72 * 60; ++i) {
      b.crawl(head, 1.0f, DT);
      ASSERT_TRUE(BugBeetle::allowed(b.dir)) << i;  // it turns away before it walks in
      walked += glm::distance(b.dir, last);
      last = b.dir;
      if (i % 97 != 0) continue;
      // On the avatar's head: inside the box widened a little, outside its inner part.
      Vec3 q = bone.affine_inverse().xform(b.global_position()) - c;
      Vec3 r = q / half;
      float outer = std::max({std::fabs(r.x), std::fabs(r.y), std::fabs(r.z)});
      EXPECT_LT(outer, 1.2f) << i;
      EXPECT_GT(outer, 0.6f) << i;
      // Standing on the head: its up is the head's outward normal there.
      Vec3 up = glm::normalize(b.global_transform().basis.y());
      EXPECT_GT(glm::dot(up, glm::normalize(b.global_position() - head.xform(BugBeetle::CENTER))), 0.5f) << i;
    }
    EXPECT_GT(walked, 0.5);  // it moves about, not stuck in one place
    EXPECT_NEAR(glm::length(b.global_transform().basis.x()), BugBeetle::SIZE, 1e-3f);
  }
  (void)bone_scale;
}

TEST(BugBeetle, OnTheFaceItIsNudgedUpAndBackEveryStep) {
  BugBeetle b(11);
  b.dir = glm::normalize(Vec3(0.0f, -0.1f, -1.0f));
  b.heading = Vec3(0, -1, 0);  // walking down the face
  b.heading = glm::normalize(b.heading - glm::dot(b.heading, b.dir) * b.dir);
  int steps = 0;
  Vec3 was = b.dir;
  while (!BugBeetle::allowed(b.dir) && steps < 20) {
    b.crawl(Transform3D(), 1.0f, DT);
    EXPECT_GT(b.dir.y, was.y);
    EXPECT_GT(b.dir.z, was.z);
    was = b.dir;
    ++steps;
  }
  EXPECT_TRUE(BugBeetle::allowed(b.dir));
  EXPECT_LE(steps, 12);
}

TEST(BugBeetle, WithAHelmetItWalksOnTheHelmetsLargerShape) {
  BugBeetle::HeadShape helmet;
  for (const ArmourSetRow& row : ArmourLook::SETS)
    if (helmet.empty) helmet = ArmourLook::beetle_shape(std::string(row.set) + "_helmet");
  ASSERT_FALSE(helmet.empty);
  EXPECT_GT(helmet.half.y, BugBeetle::RADII.y);
  BugBeetle bare(5), worn(5);
  for (int i = 0; i < 300; ++i) {
    bare.crawl(Transform3D(), 1.0f, DT);
    worn.crawl(Transform3D(), 1.0f, DT, 0.0f, helmet);
  }
  Vec3 on = worn.global_position() - helmet.centre;
  float f = std::pow(std::fabs(on.x / helmet.half.x), 3.0f) + std::pow(std::fabs(on.y / helmet.half.y), 3.0f) +
            std::pow(std::fabs(on.z / helmet.half.z), 3.0f);
  EXPECT_NEAR(f, 1.0f, 0.15f);  // on the helmet's surface, lifted a little
  EXPECT_GT(glm::length(on), glm::length(bare.global_position() - BugBeetle::CENTER));
  // A body twice the size carries a beetle twice the size, twice as far out.
  BugBeetle big(5);
  for (int i = 0; i < 300; ++i) big.crawl(Transform3D(), 2.0f, DT);
  EXPECT_NEAR(glm::length(big.global_transform().basis.x()), 2.0f * BugBeetle::SIZE, 1e-3f);
  EXPECT_NEAR(glm::length(big.global_position()), 2.0f * glm::length(bare.global_position()), 1e-3f);
}

TEST(BugBeetle, LegsRestBeyondTheLegDistance) {
  BugBeetle b(3);
  for (int i = 0; i < 60; ++i) b.crawl(Transform3D(), 1.0f, DT);  // walking
  Basis far_hip = b.hips[0]->basis(), far_feeler = b.feelers[1]->basis();
  Vec3 before = b.global_position();
  for (int i = 0; i < 60; ++i) b.crawl(Transform3D(), 1.0f, DT, BugBeetle::LEG_LOD + 1.0f);
  EXPECT_EQ(b.hips[0]->basis(), far_hip);
  EXPECT_EQ(b.feelers[1]->basis(), far_feeler);
  EXPECT_NE(b.global_position(), before);  // still placed on the head every frame
  for (int i = 0; i < 10; ++i) b.crawl(Transform3D(), 1.0f, DT, 1.0f);
  EXPECT_NE(b.feelers[1]->basis(), far_feeler);
}

// ------------------------------------------------------------------ leave beams

TEST(LeaveBeams, ABeamShootsDownLandsWithAFlashAndFades) {
  const std::vector<std::tuple<double, float, float, float>> looks = {
      // age, reach, fade, colour gain
      {0.0, 0.02f, 1.0f, 1.0f},   {0.1, 0.4f, 1.0f, 1.375f},   {0.19, 0.76f, 1.0f, 2.0f},
      {0.25, 1.0f, 1.0f, 2.0f},   {0.31, 1.0f, 0.9409f, 2.0f}, {1.25, 1.0f, 0.25f, 1.0f},
      {2.25, 1.0f, 0.0f, 1.0f}};
  for (auto [age, reach, fade, gain] : looks) {
    SCOPED_TRACE(age);
    LeaveBeams::Look l = LeaveBeams::look_at(age);
    EXPECT_NEAR(l.reach, reach, 1e-3f);
    EXPECT_NEAR(l.fade, fade, 1e-3f);
    EXPECT_NEAR(std::min(l.flash, 2.0f), gain, 2e-2f);
  }

  SceneTree tree;
  auto* beams = tree.root()->create_child<LeaveBeams>();
  Vec3 foot(4.0f, 1.0f, -2.0f);
  beams->fire(foot);
  const LeaveBeams::Beam& b = beams->beams()[0];
  EXPECT_TRUE(b.core.node->visible());
  for (int i = 0; i < 9; ++i) tree.step(1.0 / 90.0);  // 0.1 s: on its way down
  EXPECT_NEAR(b.core.node->global_transform().basis.y().y, LeaveBeams::HEIGHT * 0.4f, 2.0f);
  EXPECT_NEAR(b.core.material->albedo_color.a, 1.0f, 1e-4f);
  // Its top stays HEIGHT above the foot while it reaches down.
  Transform3D x = b.core.node->global_transform();
  EXPECT_NEAR(x.origin.y + x.basis.y().y * 0.5f, foot.y + LeaveBeams::HEIGHT, 1e-2f);
  for (int i = 0; i < 14; ++i) tree.step(1.0 / 90.0);  // about 0.25 s: landed, at its brightest
  EXPECT_NEAR(b.core.material->albedo_color.r, LeaveBeams::COLOR.r * 2.0f, 0.05f);
  x = b.core.node->global_transform();
  EXPECT_NEAR(x.origin.y - x.basis.y().y * 0.5f, foot.y, 1e-2f);
  EXPECT_NEAR(x.origin.x, foot.x, 1e-4f);
  EXPECT_NEAR(b.halo.material->albedo_color.a, LeaveBeams::HALO_ALPHA, 0.02f);
  for (int i = 0; i < 90; ++i) tree.step(1.0 / 90.0);  // fading; the halo widens
  EXPECT_LT(b.core.material->albedo_color.a, 0.5f);
  EXPECT_GT(b.halo.node->global_transform().basis.x().x, LeaveBeams::HALO_R * 1.2f);
  for (int i = 0; i < 90; ++i) tree.step(1.0 / 90.0);  // past 2.25 s: gone
  EXPECT_TRUE(b.idle());
  EXPECT_FALSE(b.core.node->visible());
  EXPECT_FALSE(b.halo.node->visible());
  EXPECT_EQ(beams->running(), 0);
}

TEST(LeaveBeams, AFifthBeamRestartsTheOldest) {
  SceneTree tree;
  auto* beams = tree.root()->create_child<LeaveBeams>();
  for (int i = 0; i < 4; ++i) {
    beams->fire(Vec3(float(i), 0.0f, 0.0f));
    tree.step(0.1);
  }
  EXPECT_EQ(beams->running(), 4);
  beams->fire(Vec3(9.0f, 0.0f, 0.0f));
  EXPECT_EQ(beams->running(), 4);
  EXPECT_EQ(beams->beams()[0].foot, Vec3(9.0f, 0.0f, 0.0f));
  EXPECT_EQ(beams->beams()[0].age, 0.0);
  EXPECT_EQ(beams->beams()[1].foot, Vec3(1.0f, 0.0f, 0.0f));
  // A point that is not finite fires nothing.
  beams->fire(Vec3(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(beams->beams()[1].foot, Vec3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(beams->beams()[0].core.node->extra_cull_margin(), LeaveBeams::CULL_MARGIN);
}

}  // namespace
