// The same scenes on the null renderer: nothing is drawn, but culling, statistics, skinning
// matrices and node bookkeeping behave as with a display.
#include <gtest/gtest.h>

#include <functional>

#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/bone_attachment_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/decal.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "tests/engine/scene3d/scenes.h"

namespace vt::testing {
namespace {

class SceneHeadless : public RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    start(BackendKind::NULL_BACKEND);
    ASSERT_TRUE(RenderingServer::get().is_null());
  }
  const RenderStats& frame() {
    tree->step(1.0 / 60.0);
    return RenderingServer::get().target_stats(0);
  }
};

TEST_F(SceneHeadless, CountsWhatTheCameraSees) {
  add_env(tree->root());
  auto* cam = add_camera(Vec3(0, 0, 4), Vec3(0, 0, 0));
  add_box(tree->root(), Vec3(0, 0, 0), Color(1, 0, 0));
  auto* behind = add_box(tree->root(), Vec3(0, 0, 10), Color(1, 0, 0), Vec3(1), "Behind");
  auto* layered = add_box(tree->root(), Vec3(1, 0, 0), Color(1, 0, 0), Vec3(1), "Layered");
  layered->set_layer_mask(1u << 16);
  cam->cull_mask = 1;
  EXPECT_EQ(frame().objects, 1) << "behind the camera and off the cull mask are not drawn";
  cam->cull_mask |= 1u << 16;
  EXPECT_EQ(frame().objects, 2);
  behind->hide();
  cam->look_at(Vec3(0, 0, 10));
  EXPECT_EQ(frame().objects, 0) << "hidden and out of view";
  behind->show();
  EXPECT_EQ(frame().objects, 1);
  // Freed with its node.
  behind->queue_free();
  EXPECT_EQ(frame().objects, 0);
  EXPECT_EQ(RenderingServer::get().capture().empty(), true) << "no picture without GL";
}

TEST_F(SceneHeadless, DrawnScenesRunUnchangedWithoutAPicture) {
  // The scenes the drawn suite checks by pixels, together: fog, a label, a bent skinned column and a
  // viewport shown on a screen. Without GL the same code runs and counts what would be drawn.
  std::shared_ptr<Environment> env;
  add_env(tree->root(), &env);
  env->fog_enabled = true;
  env->fog_density = 0.08f;
  add_camera(Vec3(0, 0, 6), Vec3(0, 0, 0));
  add_box(tree->root(), Vec3(0, 0, -20), Color(1, 1, 1), Vec3(60, 60, 0.1f), "Wall");
  auto* label = tree->root()->create_child<Label3D>("Label", "HI");
  label->outline_size = 8;
  SkinnedColumn col = add_skinned_column(tree->root());
  col.skeleton->set_bone_pose_rotation(col.top, glm::angleAxis(PI / 2, Vec3(0, 0, 1)));
  ViewportScene v = add_viewport_scene(tree->root());
  const RenderStats& s = frame();
  EXPECT_EQ(s.objects, 5) << "wall, label text and outline, column, screen";
  EXPECT_EQ(RenderingServer::get().target_stats(v.viewport->render_target()).objects, 1);
  EXPECT_TRUE(approx_equal(Vec3(col.mesh->skin_matrices()[1] * Vec4(0, 2, 0, 1)), Vec3(-1, 1, 0), 1e-4f));
  EXPECT_TRUE(v.viewport->image().empty()) << "no picture to read back";
  EXPECT_FALSE(RenderingServer::get().save_capture_png((dir / "none.png").string()));
}

// Whatever moves above it (the rig, its camera turning, a panel between), a drawn node's renderer
// record stands where the node stands, also through a plain node in the chain, a node added while
// the chain moves, a move while hidden and a change of camera; the drawn frame shows it there.
TEST_F(SceneHeadless, EveryMoveAboveADrawnNodeReachesItsRecord) {
  auto* rig = tree->root()->create_child<Node3D>("Rig");
  auto* cam = rig->create_child<Camera3D>("FlatCamera");
  cam->make_current();
  auto* card = cam->create_child<Node3D>("Card");
  auto* backdrop = add_box(card, Vec3(0, 0, -0.05f), Color(0, 0, 1), Vec3(2, 2, 0.01f), "Backdrop");
  auto* panel = card->create_child<Node3D>("Panel");
  panel->set_position(Vec3(0, 0, -1.6f));
  auto* fill = add_box(panel, Vec3(0, -0.15f, 0), Color(1, 1, 0), Vec3(1.1f, 0.045f, 0.01f), "Fill");
  auto* plain = panel->create_child<Node>("Plain");
  auto* beyond = add_box(plain, Vec3(0.3f, 0, 0), Color(1, 0, 0), Vec3(0.1f), "Beyond");
  std::vector<MeshInstance3D*> drawn{backdrop, fill, beyond};
  auto check = [&](const char* after) {
    SCOPED_TRACE(after);
    for (MeshInstance3D* m : drawn) {
      InstanceRecord* r = RenderingServer::get().instance_get(m->instance());
      ASSERT_NE(r, nullptr) << m->name();
      const Transform3D g = m->global_transform();
      EXPECT_LT(glm::length(r->transform.origin - g.origin), 1e-4f) << m->name();
      EXPECT_LT(glm::length(r->transform.basis.z() - g.basis.z()), 1e-4f) << m->name();
    }
  };
  frame();
  check("the first frame");
  rig->set_position(Vec3(30, 12, -4));
  check("the rig moved");
  cam->set_rotation_euler(Vec3(0.3f, 1.2f, 0.0f));
  check("the camera turned");
  fill->set_scale(Vec3(0.4f, 1, 1));
  fill->set_position(Vec3(-0.33f, -0.15f, 0.001f));
  check("the bar grew");
  drawn.push_back(add_box(card, Vec3(0, 0.2f, -1.0f), Color(0, 1, 0), Vec3(0.1f), "Late"));
  rig->set_global_position(Vec3(-5, 40, 2));
  check("a node added, then the rig dropped");
  card->hide();
  rig->set_position(Vec3(1, 2, 3));
  card->show();
  check("moved while hidden");
  auto* other = tree->root()->create_child<Camera3D>("Other");
  other->set_position(Vec3(9, 9, 9));
  card->reparent(other);
  other->make_current();
  other->set_rotation_euler(Vec3(0.0f, -0.7f, 0.0f));
  check("hung on another camera that then turned");
  for (int i = 0; i < 30; ++i) {
    rig->set_position(Vec3(float(i), 1, 0));
    other->set_position(Vec3(9, 9 - 0.2f * float(i), 9));
    frame();
  }
  check("thirty drawn frames of both moving");
  EXPECT_GE(frame().objects, 4) << "the card's parts are in view of the camera they hang on";
}

TEST_F(SceneHeadless, VisibilityRangeWithHysteresis) {
  auto* cam = add_camera(Vec3(0, 0, 5), Vec3(0, 0, 0));
  auto* box = add_box(tree->root(), Vec3(0, 0, 0), Color(1, 1, 1), Vec3(1), "Box");
  box->set_visibility_range(0.0f, 10.0f, 0.0f, 2.0f);
  struct Case {
    float dist;
    bool shown;
  } cases[] = {
      {5, true}, {11, true},   // inside the margin while shown
      {12.5f, false},          // past end + margin
      {11, false},             // comes back only inside the range itself
      {9.5f, true},
  };
  for (const Case& c : cases) {
    cam->set_position(Vec3(0, 0, c.dist));
    EXPECT_EQ(frame().objects, c.shown ? 1 : 0) << "distance " << c.dist;
    EXPECT_EQ(RenderingServer::get().instance_get(box->instance())->vis_in_range, c.shown) << "distance " << c.dist;
  }
}

TEST_F(SceneHeadless, DetailTiedToAProxyShowsOnlyNearerThanTheProxyBegins) {
  auto* cam = add_camera(Vec3(0, 0, 5), Vec3(0, 0, 0));
  // Told apart by their triangle counts: the detail is a box (12), the proxy a quad (2).
  auto* detail = add_box(tree->root(), Vec3(0, 0, 0), Color(1, 1, 1), Vec3(1), "Detail");
  auto* short_detail = add_box(tree->root(), Vec3(0, 0, 0), Color(1, 1, 1), Vec3(1), "ShortDetail");
  auto* proxy = tree->root()->create_child<MeshInstance3D>("Proxy");
  proxy->set_mesh(Mesh::create(quad_mesh(4, 4)));
  proxy->set_visibility_range(10.0f, 100.0f, 2.0f, 0.0f);
  detail->set_visibility_parent(proxy);  // no range of its own
  short_detail->set_visibility_range(0.0f, 6.0f);
  short_detail->set_visibility_parent(proxy);
  struct Case {
    float dist;
    int primitives;  // what is drawn
  } cases[] = {
      {5, 24},          // both details, no proxy
      {9, 12},          // the short detail has ended on its own; still nearer than the begin
      {11, 2},          // past the begin: the proxy alone
      {9, 2},           // the proxy holds on across its begin margin
      {7.5f, 12},       // and hands back below it
      {150, 0},         // past the proxy's end nothing tied to it shows
  };
  for (const Case& c : cases) {
    cam->set_position(Vec3(0, 0, c.dist));
    EXPECT_EQ(frame().primitives, c.primitives) << "distance " << c.dist;
  }
  // The tie holds when the proxy moves to another place in the tree (a new renderer instance).
  cam->set_position(Vec3(0, 0, 50));
  auto* holder = tree->root()->create_child<Node3D>("Holder");
  proxy->reparent(holder);
  EXPECT_EQ(frame().primitives, 2) << "the proxy alone, far away";
  // A proxy tied before it joins the tree ties once it is there.
  auto later = std::make_unique<MeshInstance3D>("LaterProxy");
  later->set_mesh(Mesh::create(quad_mesh(4, 4)));
  later->set_visibility_range(10.0f, 100.0f);
  auto* late_detail = add_box(tree->root(), Vec3(0, 0, 0), Color(1, 1, 1), Vec3(1), "LateDetail");
  late_detail->set_visibility_parent(later.get());
  MeshInstance3D* later_raw = tree->root()->add_child(std::move(later));
  EXPECT_EQ(frame().primitives, 4) << "both proxies, no details";
  later_raw->queue_free();
  frame();
  late_detail->queue_free();
  // A proxy with no begin distance never hands over.
  proxy->set_visibility_range(0.0f, 100.0f);
  cam->set_position(Vec3(0, 0, 3));
  EXPECT_EQ(frame().primitives, 2);
  // A freed proxy ties nothing.
  proxy->queue_free();
  frame();
  EXPECT_EQ(frame().primitives, 24);
}

TEST_F(SceneHeadless, SkinMatricesFollowTheBone) {
  SkinnedColumn col = add_skinned_column(tree->root());
  auto* att = col.skeleton->create_child<BoneAttachment3D>("Hand", "Top");
  frame();
  ASSERT_EQ(col.mesh->skin_matrices().size(), 2u);
  EXPECT_EQ(col.mesh->skin_matrices()[1], glm::mat4(1.0f)) << "rest pose skins to the bind pose";
  col.skeleton->set_bone_pose_rotation(col.top, glm::angleAxis(PI / 2, Vec3(0, 0, 1)));
  frame();
  // A vertex at the column's top (0, 2, 0) ends at (-1, 1, 0).
  Vec4 top = col.mesh->skin_matrices()[1] * Vec4(0, 2, 0, 1);
  EXPECT_TRUE(approx_equal(Vec3(top), Vec3(-1, 1, 0), 1e-4f));
  EXPECT_TRUE(approx_equal(att->global_position(), Vec3(0, 1, 0), 1e-4f));
  // Stretching a bone scales what hangs below it; the global rest stays put.
  col.skeleton->set_bone_pose_scale(col.top, Vec3(1, 0.001f, 1));
  EXPECT_TRUE(approx_equal(col.skeleton->bone_global_rest(col.top).origin, Vec3(0, 1, 0)));
  EXPECT_EQ(col.skeleton->find_bone("Nope"), -1);
  EXPECT_EQ(col.skeleton->bone_global_pose(99), Transform3D()) << "a bad index reads as identity";
}

TEST_F(SceneHeadless, SkinnedMeshMovedToAnotherSkeletonFollowsIt) {
  SkinnedColumn a = add_skinned_column(tree->root());
  SkinnedColumn b = add_skinned_column(tree->root());
  // Both skeletons changed once, so their pose counters agree; only b's upper bone is bent.
  a.skeleton->set_bone_pose_rotation(a.top, Quat(1, 0, 0, 0));
  b.skeleton->set_bone_pose_rotation(b.top, glm::angleAxis(PI / 2, Vec3(0, 0, 1)));
  ASSERT_EQ(a.skeleton->pose_version(), b.skeleton->pose_version());
  frame();
  EXPECT_EQ(a.mesh->skin_matrices()[1], glm::mat4(1.0f));
  a.mesh->reparent(b.skeleton);
  frame();
  Vec4 top = a.mesh->skin_matrices()[1] * Vec4(0, 2, 0, 1);
  EXPECT_TRUE(approx_equal(Vec3(top), Vec3(-1, 1, 0), 1e-4f)) << "bent with its new skeleton";
}

TEST_F(SceneHeadless, SkinBindsRenamedOrMissingFollowTheirNewBone) {
  SkinnedColumn col = add_skinned_column(tree->root());
  col.skeleton->set_bone_pose_rotation(col.top, glm::angleAxis(PI / 2, Vec3(0, 0, 1)));
  frame();
  ASSERT_NE(col.mesh->skin_matrices()[1], glm::mat4(1.0f));
  // A skin edited in place after it was first drawn: its upper half now follows the root bone.
  auto skin = col.mesh->skin();
  skin->binds[1].bone = "Root";
  skin->binds[1].inverse_bind = Transform3D();
  col.skeleton->set_bone_pose_rotation(col.top, glm::angleAxis(PI / 4, Vec3(0, 0, 1)));  // a new pose to send
  frame();
  EXPECT_EQ(col.mesh->skin_matrices()[1], glm::mat4(1.0f));
  skin->binds[1].bone = "Gone";
  col.skeleton->set_bone_pose_rotation(col.top, Quat(1, 0, 0, 0));
  frame();
  EXPECT_EQ(col.mesh->skin_matrices()[1], glm::mat4(1.0f)) << "a bone the skeleton lacks stays at the bind pose";
}

TEST_F(SceneHeadless, ViewportDrawsFromItsOwnCamera) {
  add_camera(Vec3(0, 0, 1.5f), Vec3(0, 0, 0));
  ViewportScene v = add_viewport_scene(tree->root());
  frame();
  EXPECT_EQ(RenderingServer::get().target_stats(v.viewport->render_target()).objects, 1) << "the green box";
  EXPECT_EQ(RenderingServer::get().target_stats(0).objects, 1) << "the screen";
  v.viewport->update_mode = UpdateMode::ONCE;
  frame();  // the pending first picture
  uint64_t drawn = RenderingServer::get().render_target_get(v.viewport->render_target())->frames_drawn;
  frame();
  EXPECT_EQ(RenderingServer::get().render_target_get(v.viewport->render_target())->frames_drawn, drawn);
  v.viewport->request_update();
  frame();
  EXPECT_EQ(RenderingServer::get().render_target_get(v.viewport->render_target())->frames_drawn, drawn + 1);
}

TEST_F(SceneHeadless, MultiMeshIsOneDrawCall) {
  add_camera(Vec3(0, 0, 10), Vec3(0, 0, 0));
  auto mm = MultiMesh::create();
  mm->set_mesh(Mesh::create(box_mesh()));
  mm->set_instance_count(50);
  for (int i = 0; i < 50; ++i) mm->set_instance_transform(i, Transform3D(Vec3(float(i % 10) - 5, float(i / 10) - 2, 0)));
  mm->set_instance_custom(3, Vec4(1, 2, 3, 4));
  auto* mmi = tree->root()->create_child<MultiMeshInstance3D>("Many");
  mmi->set_multimesh(mm);
  EXPECT_EQ(frame().draw_calls, 1);
  EXPECT_EQ(RenderingServer::get().target_stats(0).primitives, 50 * 12);
  mm->set_visible_instance_count(10);
  EXPECT_EQ(frame().primitives, 10 * 12);
  mm->set_visible_instance_count(0);
  EXPECT_EQ(frame().draw_calls, 0);
  EXPECT_EQ(mm->instance_custom(3), Vec4(1, 2, 3, 4));
  EXPECT_EQ(mm->instance_custom(99), Vec4(0)) << "out of range reads as zero";
}

TEST_F(SceneHeadless, ParticlesLiveAndDie) {
  add_camera(Vec3(0, 0, 10), Vec3(0, 0, 0));
  auto* p = tree->root()->create_child<CPUParticles3D>("Sparks");
  p->set_mesh(Mesh::create(box_mesh(Vec3(0.1f))));
  p->set_amount(20);
  p->lifetime = 0.5f;
  p->one_shot = true;
  p->explosiveness = 1.0f;
  p->emission_shape = CPUParticles3D::EmissionShape::BOX;
  p->emission_box_extents = Vec3(1, 0.5f, 1);
  p->initial_velocity_min = 2.0f;
  p->initial_velocity_max = 4.0f;
  p->direction = Vec3(0, 1, 0);
  p->spread = 10.0f;
  p->color_ramp = {{0.0f, Color(1, 1, 1)}, {1.0f, Color(1, 0, 0)}};
  p->restart();
  int finished = 0;
  p->finished.connect([&] { ++finished; });
  frame();
  EXPECT_EQ(p->alive_count(), 20) << "an explosive burst is born at once";
  for (const auto& q : p->particles()) {
    EXPECT_LE(std::fabs(q.pos.x), 1.0f + 4.0f / 60.0f);
    EXPECT_GT(q.vel.y, 0.0f) << "upward within the spread";
  }
  for (int i = 0; i < 60 && finished == 0; ++i) frame();
  EXPECT_EQ(p->alive_count(), 0);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(frame().objects, 0) << "nothing left to draw";
}

// Lifetime randomness shortens each particle's life by up to its share; without it every life is the
// emitter's. Birth randomness moves births off their even spacing but keeps them in the cycle.
TEST_F(SceneHeadless, ParticlesWithRandomLivesAndBirths) {
  struct Case {
    float life_random, birth_random;
  };
  for (const Case& c : {Case{0.0f, 0.0f}, Case{0.3f, 0.0f}, Case{0.3f, 0.3f}}) {
    auto* p = tree->root()->create_child<CPUParticles3D>("Puffs");
    p->set_mesh(Mesh::create(box_mesh(Vec3(0.1f))));
    p->set_amount(40);
    p->lifetime = 1.0f;
    p->lifetime_randomness = c.life_random;
    p->randomness = c.birth_random;
    p->restart();
    float lo = 2.0f, hi = 0.0f;
    int seen = 0;
    for (int i = 0; i < 90; ++i) {
      frame();
      for (const auto& q : p->particles())
        if (q.alive) lo = std::min(lo, q.life), hi = std::max(hi, q.life), ++seen;
    }
    ASSERT_GT(seen, 0);
    EXPECT_GE(lo, 1.0f - c.life_random - 1e-5f) << c.life_random;
    EXPECT_LE(hi, 1.0f + 1e-5f);
    if (c.life_random > 0.0f) EXPECT_LT(lo, 0.95f) << "lives differ";
    else EXPECT_FLOAT_EQ(lo, 1.0f);
    p->queue_free();
    frame();
  }
}

TEST_F(SceneHeadless, ParticlesLiveTheirWholeLifetimeInTheirSpace) {
  auto make = [&](bool local) {
    auto* p = tree->root()->create_child<CPUParticles3D>(local ? "Local" : "World");
    p->set_mesh(Mesh::create(box_mesh(Vec3(0.1f))));
    p->set_amount(10);
    p->lifetime = 0.5f;
    p->one_shot = true;
    p->explosiveness = 1.0f;
    p->local_coords = local;
    p->gravity = Vec3(0);
    p->direction = Vec3(1, 0, 0);
    p->spread = 45.0f;
    p->flatness = 1.0f;
    p->initial_velocity_min = p->initial_velocity_max = 2.0f;
    p->restart();
    return p;
  };
  CPUParticles3D* world = make(false);
  CPUParticles3D* local = make(true);
  for (int i = 0; i < 29; ++i) frame();  // 0.483 s of a 0.5 s life
  EXPECT_EQ(world->alive_count(), 10) << "alive until the lifetime is spent, not a frame early";
  for (const auto& q : world->particles()) {
    EXPECT_NEAR(glm::length(q.pos), 2.0f * 29.0f / 60.0f, 1e-3f) << "moved for exactly its age";
    EXPECT_NEAR(q.vel.y, 0.0f, 1e-4f) << "flatness keeps the spread in the x-z plane";
  }
  // Moving the emitter leaves world-space particles where they are and carries local ones.
  world->set_position(Vec3(0, 5, 0));
  local->set_position(Vec3(0, 5, 0));
  frame();
  EXPECT_EQ(world->alive_count(), 0);
  EXPECT_EQ(local->alive_count(), 0);
  world->restart();
  local->restart();
  frame();
  world->set_position(Vec3(0, 0, 0));
  local->set_position(Vec3(0, 0, 0));
  frame();
  Vec3 w = world->multimesh()->instance_transform(0).origin;  // relative to the emitter
  Vec3 l = local->multimesh()->instance_transform(0).origin;
  EXPECT_NEAR(w.y, 5.0f, 1e-3f) << "born at y=5 in the world, drawn there after the emitter left";
  EXPECT_NEAR(l.y, 0.0f, 1e-3f) << "local particles ride along";
}

TEST_F(SceneHeadless, ParticleShapesAndColourOverLife) {
  struct Case {
    CPUParticles3D::EmissionShape shape;
    Vec3 bound;  // largest offset from the emitter per axis
  } cases[] = {
      {CPUParticles3D::EmissionShape::POINT, Vec3(0)},
      {CPUParticles3D::EmissionShape::SPHERE, Vec3(2)},
      {CPUParticles3D::EmissionShape::BOX, Vec3(1, 0.5f, 3)},
  };
  for (const Case& c : cases) {
    auto* p = tree->root()->create_child<CPUParticles3D>("Puff");
    p->set_position(Vec3(5, 0, 0));
    p->set_amount(200);
    p->explosiveness = 1.0f;
    p->gravity = Vec3(0);
    p->emission_shape = c.shape;
    p->emission_sphere_radius = 2.0f;
    p->emission_box_extents = Vec3(1, 0.5f, 3);
    p->color_ramp = {{0.0f, Color(1, 0, 0)}, {1.0f, Color(0, 0, 1)}};
    p->restart();
    p->step(0.25);  // one step is capped at 0.25 s
    p->step(0.25);
    ASSERT_EQ(p->alive_count(), 200);
    Vec3 widest(0);
    for (const auto& q : p->particles()) {
      Vec3 off = q.pos - Vec3(5, 0, 0);
      EXPECT_TRUE(glm::all(glm::lessThanEqual(glm::abs(off), c.bound + Vec3(1e-4f))));
      if (c.shape == CPUParticles3D::EmissionShape::SPHERE) {
        EXPECT_LE(glm::length(off), 2.0f + 1e-4f);
      }
      widest = glm::max(widest, glm::abs(off));
    }
    EXPECT_TRUE(glm::all(glm::greaterThanEqual(widest, c.bound * 0.7f))) << "births fill the shape";
    Color mid = p->multimesh()->instance_color(0);
    EXPECT_TRUE(near_color(mid, Color(0.5f, 0, 0.5f), 0.02f)) << "halfway through life, halfway along the ramp";
    p->queue_free();
    tree->step(0.0);
  }
}

TEST_F(SceneHeadless, ParticlesAtAFixedRateAndInTheirDrawingOrder) {
  auto make = [&](int fps) {
    auto* p = tree->root()->create_child<CPUParticles3D>("Ticks");
    p->set_mesh(Mesh::create(box_mesh(Vec3(0.1f))));
    p->set_amount(4);
    p->lifetime = 1.0f;
    p->explosiveness = 1.0f;
    p->gravity = Vec3(0);
    p->direction = Vec3(1, 0, 0);
    p->spread = 0.0f;
    p->initial_velocity_min = p->initial_velocity_max = 1.0f;
    p->fixed_fps = fps;
    p->restart();
    return p;
  };
  // Frames of 1/120 s: a 30-a-second emitter moves on every fourth frame only, a free one on each.
  CPUParticles3D* ticked = make(30);
  CPUParticles3D* free_run = make(0);
  struct Frame {
    int frames;      // frames of 1/120 s stepped so far
    int born;        // particles the ticked emitter holds
    float ticked_x;  // where its particles are
  } frames[] = {{1, 0, 0.0f},          {3, 0, 0.0f},          {4, 4, 1.0f / 30.0f},
                {7, 4, 1.0f / 30.0f}, {8, 4, 2.0f / 30.0f}, {116, 4, 29.0f / 30.0f}};
  int done = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.frames);
    for (; done < f.frames; ++done) {
      ticked->step(1.0 / 120.0);
      free_run->step(1.0 / 120.0);
    }
    EXPECT_EQ(ticked->alive_count(), f.born);
    for (const auto& q : ticked->particles())
      if (q.alive) {
        EXPECT_NEAR(q.pos.x, f.ticked_x, 1e-4f);
      }
    EXPECT_NEAR(free_run->particles()[0].pos.x, float(f.frames) / 120.0f, 1e-4f) << "moves on every frame";
  }
  // A frame longer than a tick runs the ticks due in it and keeps the rest for the next.
  CPUParticles3D* slow = make(30);
  slow->step(0.05);
  slow->step(0.05);
  EXPECT_NEAR(slow->particles()[0].pos.x, 3.0f / 30.0f, 1e-4f) << "0.1 s holds three ticks, none lost between frames";

  // Four slots born a quarter of a life apart; at 1.1 s slot 0 is reborn, the youngest.
  auto aged = [&](CPUParticles3D::DrawOrder order) {
    auto* p = make(0);
    p->explosiveness = 0.0f;
    p->draw_order = order;
    p->color_ramp = {{0.0f, Color(0, 0, 0)}, {1.0f, Color(1, 1, 1)}};
    p->restart();
    for (int i = 0; i < 11; ++i) p->step(0.1);
    std::vector<float> ages;
    for (int i = 0; i < p->multimesh()->visible_instance_count(); ++i) ages.push_back(p->multimesh()->instance_color(i).r);
    return ages;
  };
  const std::vector<float> by_index = aged(CPUParticles3D::DrawOrder::INDEX);
  const std::vector<float> by_life = aged(CPUParticles3D::DrawOrder::LIFETIME);
  const float want_index[] = {0.1f, 0.85f, 0.6f, 0.35f}, want_life[] = {0.85f, 0.6f, 0.35f, 0.1f};
  ASSERT_EQ(by_index.size(), 4u);
  ASSERT_EQ(by_life.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(by_index[i], want_index[i], 0.02f) << "slot order, slot " << i;
    EXPECT_NEAR(by_life[i], want_life[i], 0.02f) << "oldest first, place " << i;
  }
}

TEST_F(SceneHeadless, FixedBoxesAndMarginsDecideCulling) {
  add_camera(Vec3(0, 0, 5), Vec3(0, 0, 0));
  auto* far_box = add_box(tree->root(), Vec3(20, 0, 0), Color(1, 1, 1));
  struct Case {
    AABB custom;
    float margin;
    int drawn;
  } cases[] = {
      {AABB(), 0.0f, 0},
      {AABB(Vec3(-21, -1, -1), Vec3(42, 2, 2)), 0.0f, 1},  // bounds for vertices a shader moves
      {AABB(), 18.0f, 1},
      {AABB(Vec3(-1e6f), Vec3(2e6f)), 0.0f, 1},  // never culled
  };
  for (const Case& c : cases) {
    far_box->set_custom_aabb(c.custom);
    far_box->set_extra_cull_margin(c.margin);
    EXPECT_EQ(frame().objects, c.drawn) << "margin " << c.margin;
  }
}

TEST_F(SceneHeadless, LabelTakesTheAtlasOfItsCurrentFont) {
  add_camera(Vec3(0, 0, 2), Vec3(0, 0, 0));
  auto* label = tree->root()->create_child<Label3D>("Sign", "HI");
  auto atlas_shown = [&]() {
    InstanceRecord* rec = RenderingServer::get().instance_get(label->instance());
    auto* mat = rec ? dynamic_cast<const StandardMaterial3D*>(RenderingServer::get().material_get(rec->material_override)) : nullptr;
    return mat && mat->albedo_texture ? mat->albedo_texture->get_image() : Image();
  };
  // Two sizes that rasterise the same letters, so their atlases have been changed equally often.
  for (int size : {32, 48, 32}) {
    label->font_size = size;
    frame();
    Image shown = atlas_shown();
    const Image& own = label->font()->atlas();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.width(), own.width()) << "font size " << size;
    EXPECT_EQ(shown.height(), own.height());
    EXPECT_TRUE(shown.data() == own.data()) << "the glyphs of the font in use, at size " << size;
  }
  // Labels in one font share one glyph texture, which grows for the letters either of them needs.
  auto texture_of = [&](Label3D* l) {
    InstanceRecord* rec = RenderingServer::get().instance_get(l->instance());
    auto* mat = dynamic_cast<const StandardMaterial3D*>(RenderingServer::get().material_get(rec->material_override));
    return mat->albedo_texture;
  };
  auto* other = tree->root()->create_child<Label3D>("Other", "xyz");
  other->font_size = 32;
  frame();
  EXPECT_EQ(texture_of(label), texture_of(other));
  EXPECT_TRUE(texture_of(label)->get_image().data() == label->font()->atlas().data()) << "holds the new letters too";
  other->queue_free();
  frame();
  EXPECT_TRUE(texture_of(label)->get_image().data() == label->font()->atlas().data());
}

TEST_F(SceneHeadless, LabelLettersFollowTheAtlasWhenItGrows) {
  add_camera(Vec3(0, 0, 2), Vec3(0, 0, 0));
  auto* first = tree->root()->create_child<Label3D>("First", "HI");
  first->font_size = 40;
  frame();
  std::shared_ptr<Font> f = first->font();
  int height_before = f->atlas().height();
  // Another label in the same font needs far more letters than the atlas holds.
  std::string many;
  for (uint32_t cp = 0x41; cp < 0x41 + 26; ++cp) {
    many += char(cp);
    many += char(cp + 32);
  }
  for (uint32_t cp = 0xC0; cp < 0x100; ++cp) {
    many += char(0xC0 | (cp >> 6));
    many += char(0x80 | (cp & 0x3F));
  }
  auto* second = tree->root()->create_child<Label3D>("Second", many);
  second->font_size = 40;
  frame();
  ASSERT_GT(f->atlas().height(), height_before) << "the atlas grew";
  // The first label's quads now sample where its letters are in the grown atlas.
  auto uv_range = [&](Label3D* l) {
    const MeshRecord* m = RenderingServer::get().mesh_get(RenderingServer::get().instance_get(l->instance())->base);
    Vec2 lo(1e9f), hi(-1e9f);
    for (const Vec2& uv : m->data().surfaces[0].uvs) {
      lo = glm::min(lo, uv);
      hi = glm::max(hi, uv);
    }
    return std::pair(lo, hi);
  };
  auto [lo, hi] = uv_range(first);
  // A letter's quad reaches half the font's blank margin past its ink.
  auto reach = [&](const Font::Glyph* g) {
    Vec2 du = (g->uv1 - g->uv0) / Vec2(glm::max(g->size, Vec2i(1))) * (float(Font::GLYPH_PAD) * 0.5f);
    return std::pair(g->uv0 - du, g->uv1 + du);
  };
  auto [h0, h1] = reach(f->glyph('H'));
  auto [i0, i1] = reach(f->glyph('I'));
  Vec2 want_lo = glm::min(h0, i0), want_hi = glm::max(h1, i1);
  EXPECT_TRUE(approx_equal(Vec3(lo, 0), Vec3(want_lo, 0), 1e-5f));
  EXPECT_TRUE(approx_equal(Vec3(hi, 0), Vec3(want_hi, 0), 1e-5f));
  // And so do the second label's own, built while the atlas grew under them: every corner is a
  // corner of one of its letters as the atlas is now.
  std::vector<const Font::Glyph*> glyphs;
  for (uint32_t cp : Font::decode_utf8(many)) glyphs.push_back(f->glyph(cp));
  const MeshRecord* m2 = RenderingServer::get().mesh_get(RenderingServer::get().instance_get(second->instance())->base);
  int stray = 0;
  for (const Vec2& uv : m2->data().surfaces[0].uvs) {
    bool corner = false;
    for (const Font::Glyph* g : glyphs) {
      auto [a, b] = reach(g);
      corner = corner || ((std::fabs(uv.x - a.x) < 1e-6f || std::fabs(uv.x - b.x) < 1e-6f) &&
                          (std::fabs(uv.y - a.y) < 1e-6f || std::fabs(uv.y - b.y) < 1e-6f));
    }
    stray += corner ? 0 : 1;
  }
  EXPECT_EQ(stray, 0);
}

TEST_F(SceneHeadless, LabelMeasuresAndWraps) {
  add_camera(Vec3(0, 0, 2), Vec3(0, 0, 0));
  auto* label = tree->root()->create_child<Label3D>("Sign", "hello world again");
  label->font_size = 32;
  float w = label->text_width_pixels();
  EXPECT_GT(w, 100.0f);
  EXPECT_NEAR(label->text_width(), w * label->pixel_size, 1e-5f);
  label->autowrap = true;
  label->width = w * 0.7f;
  std::vector<std::string> lines = label->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "hello world");
  EXPECT_EQ(lines[1], "again");
  EXPECT_LE(label->text_width_pixels(), label->width);
  // Text and outline are two objects with their own priorities.
  label->render_priority = 5;
  label->outline_render_priority = 4;
  EXPECT_EQ(frame().objects, 2);
  label->outline_size = 0;
  EXPECT_EQ(frame().objects, 1);
  label->font_path = "/nonexistent/font.ttf";  // falls back to the default font, with a log line
  EXPECT_GT(label->text_width_pixels(), 0.0f);
}

TEST_F(SceneHeadless, LightsAndDecalsReachTheirObjects) {
  add_camera(Vec3(0, 0, 5), Vec3(0, 0, 0));
  add_box(tree->root(), Vec3(0, 0, 0), Color(1, 1, 1));
  auto* lamp = tree->root()->create_child<OmniLight3D>("Lamp");
  lamp->range = 3.0f;
  lamp->set_position(Vec3(0, 2, 0));
  auto* decal = tree->root()->create_child<Decal>("Stain");
  decal->cull_mask = 1u << 15;  // paints layer 16 only
  tree->step(1.0 / 60.0);
  FrameView v;
  v.rt = RenderingServer::get().render_target_get(RenderingServer::get().root_target());
  v.has_camera = true;
  v.camera.transform = tree->current_camera()->global_transform();
  v.camera.projection = tree->current_camera()->projection(1.0f);
  RenderingServer::get().build_view(v);
  ASSERT_EQ(v.opaque.size(), 1u);
  EXPECT_EQ(v.opaque[0].light_count, 1);
  EXPECT_EQ(v.opaque[0].decal_count, 0) << "the box is on layer 1";
  lamp->set_position(Vec3(0, 20, 0));
  decal->cull_mask = 1;
  tree->step(1.0 / 60.0);
  RenderingServer::get().build_view(v);
  EXPECT_EQ(v.opaque[0].light_count, 0) << "out of range";
  EXPECT_EQ(v.opaque[0].decal_count, 1);
}

// The renderer keeps what each record's ids stand for between frames; every change a node can make
// between two frames must reach the next frame's draw lists as it is then.
TEST_F(SceneHeadless, DrawListsFollowWhatChangedBetweenFrames) {
  add_camera(Vec3(0, 0, 6), Vec3(0, 0, 0));
  auto* box = tree->root()->create_child<MeshInstance3D>("Box");
  box->set_mesh(Mesh::create(box_mesh()));
  auto many = MultiMesh::create();
  many->set_mesh(Mesh::create(box_mesh(Vec3(0.5f))));
  many->set_instance_count(3);
  for (int i = 0; i < 3; ++i) many->set_instance_transform(i, Transform3D(Vec3(float(i) - 1, -1.5f, 0)));
  auto* mmi = tree->root()->create_child<MultiMeshInstance3D>("Many");
  mmi->set_multimesh(many);
  auto view = [&] {
    tree->step(1.0 / 60.0);
    FrameView v;
    v.rt = RenderingServer::get().render_target_get(RenderingServer::get().root_target());
    v.has_camera = true;
    v.camera.transform = tree->current_camera()->global_transform();
    v.camera.projection = tree->current_camera()->projection(1.0f);
    RenderingServer::get().build_view(v);
    return v;
  };
  auto item_of = [](const FrameView& v, RID instance) -> const DrawItem* {
    for (const auto* list : {&v.opaque, &v.transparent})
      for (const DrawItem& d : *list)
        if (d.instance == instance) return &d;
    return nullptr;
  };
  auto red = flat(Color(1, 0, 0)), green = flat(Color(0, 1, 0)), blue = flat(Color(0, 0, 1));
  auto glow = flat(Color(1, 1, 1));
  std::shared_ptr<Mesh> big, kept;
  struct Step {
    const char* what;
    std::function<void()> change;
    std::function<bool(const FrameView&)> holds;
  } steps[] = {
      {"the mesh's own material is set",
       [&] { box->mesh()->set_surface_material(0, red); },
       [&](const FrameView& v) { return item_of(v, box->instance())->material == red.get(); }},
      {"an override comes",
       [&] { box->set_material_override(green); },
       [&](const FrameView& v) { return item_of(v, box->instance())->material == green.get(); }},
      {"the override goes and the mesh's material changes",
       [&] {
         box->set_material_override(nullptr);
         box->mesh()->set_surface_material(0, blue);
       },
       [&](const FrameView& v) { return item_of(v, box->instance())->material == blue.get(); }},
      {"an overlay is added",
       [&] { box->set_material_overlay(glow); },
       [&](const FrameView& v) {
         int n = 0;
         for (const DrawItem& d : v.opaque) n += d.instance == box->instance() && d.material == glow.get();
         return n == 1;
       }},
      {"the mesh is replaced and the old one freed",
       [&] {
         big = Mesh::create(box_mesh(Vec3(2)));
         box->set_mesh(big);
       },
       [&](const FrameView& v) {
         const DrawItem* d = item_of(v, box->instance());
         return d && d->mesh_rid == big->rid() && d->mesh == RenderingServer::get().mesh_get(big->rid());
       }},
      {"it moves out of view", [&] { box->set_position(Vec3(0, 0, 50)); },
       [&](const FrameView& v) { return item_of(v, box->instance()) == nullptr; }},
      {"and back", [&] { box->set_position(Vec3(0, 0, 0)); },
       [&](const FrameView& v) { return item_of(v, box->instance()) != nullptr; }},
      {"the multimesh draws another mesh, the old one kept",
       [&] {
         kept = many->mesh();
         many->set_mesh(Mesh::create(box_mesh(Vec3(0.25f))));
       },
       [&](const FrameView& v) {
         const DrawItem* d = item_of(v, mmi->instance());
         return d && d->mesh_rid == many->mesh()->rid() && d->multimesh;
       }},
      {"the multimesh goes", [&] { mmi->set_multimesh(nullptr); },
       [&](const FrameView& v) { return item_of(v, mmi->instance()) == nullptr; }},
  };
  ASSERT_NE(item_of(view(), box->instance()), nullptr);
  for (const Step& s : steps) {
    s.change();
    EXPECT_TRUE(s.holds(view())) << s.what;
    EXPECT_TRUE(s.holds(view())) << s.what << ", a frame later";
  }
}

// The skin upload runs only for a mesh with a skin, and its skeleton is the nearest one above it
// since it last entered the tree.
TEST_F(SceneHeadless, SkinGivenTakenAndMovedInTheTree) {
  SkinnedColumn col = add_skinned_column(tree->root());
  col.skeleton->set_bone_pose_rotation(col.top, glm::angleAxis(PI / 2, Vec3(0, 0, 1)));
  auto skin = col.mesh->skin();
  // A second mesh two levels below the skeleton, skinned only once it stands in the tree.
  auto* holder = col.skeleton->create_child<Node3D>("Holder");
  auto* late = holder->create_child<MeshInstance3D>("Late");
  late->set_mesh(col.mesh->mesh());
  frame();
  EXPECT_TRUE(late->skin_matrices().empty()) << "no skin, nothing sent";
  EXPECT_EQ(RenderingServer::get().instance_get(late->instance())->skeleton, 0u);
  EXPECT_EQ(late->skeleton(), col.skeleton);
  late->set_skin(skin);
  frame();
  ASSERT_EQ(late->skin_matrices().size(), 2u);
  EXPECT_TRUE(approx_equal(Vec3(late->skin_matrices()[1] * Vec4(0, 2, 0, 1)), Vec3(-1, 1, 0), 1e-4f));
  EXPECT_NE(RenderingServer::get().instance_get(late->instance())->skeleton, 0u);
  // Moved out from under any skeleton, it has none; moved back, it follows the pose again.
  holder->reparent(tree->root());
  frame();
  EXPECT_EQ(late->skeleton(), nullptr);
  holder->reparent(col.skeleton);
  col.skeleton->set_bone_pose_rotation(col.top, glm::angleAxis(-PI / 2, Vec3(0, 0, 1)));
  frame();
  EXPECT_EQ(late->skeleton(), col.skeleton);
  EXPECT_TRUE(approx_equal(Vec3(late->skin_matrices()[1] * Vec4(0, 2, 0, 1)), Vec3(1, 1, 0), 1e-4f));
  late->set_skin(nullptr);
  frame();
  EXPECT_EQ(RenderingServer::get().instance_get(late->instance())->skeleton, 0u);
}

// A label rebuilds nothing in a frame where nothing changed, and its outline's record follows every
// change of the label's own.
TEST_F(SceneHeadless, LabelRecordsFollowEveryChangeAndOnlyThen) {
  add_camera(Vec3(0, 0, 2), Vec3(0, 0, 0));
  auto* sign = tree->root()->create_child<Node3D>("Post");
  auto* label = sign->create_child<Label3D>("Sign", "HI");
  frame();
  RenderingServer& rs = RenderingServer::get();
  auto main = [&] { return rs.instance_get(label->instance()); };
  auto material = [&] { return dynamic_cast<const StandardMaterial3D*>(rs.material_get(main()->material_override)); };
  // The outline's record is the label's other instance: the one drawn with the outline material.
  auto outline = [&]() -> InstanceRecord* {
    tree->step(0.0);
    FrameView v;
    v.rt = rs.render_target_get(rs.root_target());
    v.has_camera = true;
    v.camera.transform = tree->current_camera()->global_transform();
    v.camera.projection = tree->current_camera()->projection(1.0f);
    rs.build_view(v);
    for (const DrawItem& d : v.transparent)
      if (d.instance != label->instance()) return rs.instance_get(d.instance);
    return nullptr;
  };
  RID built = main()->base;
  frame();
  EXPECT_EQ(main()->base, built) << "nothing changed: the same quads";
  struct Step {
    const char* what;
    std::function<void()> change;
    std::function<bool()> holds;
  } steps[] = {
      {"new text", [&] { label->text = "HELLO"; },
       [&] {
         const MeshRecord* m = rs.mesh_get(main()->base);
         return m && m->data().surfaces[0].positions.size() == 5u * 6u;  // a quad a letter
       }},
      {"a new colour", [&] { label->modulate_color = Color(1, 0, 0, 1); },
       [&] { return material()->albedo_color == Color(1, 0, 0, 1); }},
      {"the post moves", [&] { sign->set_position(Vec3(0.2f, 0.1f, 0)); },
       [&] {
         InstanceRecord* o = outline();
         return o && o->transform == label->global_transform() && main()->transform == label->global_transform();
       }},
      {"faded", [&] { label->set_transparency(0.5f); },
       [&] {
         InstanceRecord* o = outline();
         return o && o->transparency == 0.5f;
       }},
      {"the post is hidden", [&] { sign->set_visible(false); },
       [&] { return !main()->visible && outline() == nullptr; }},
      {"the post is shown", [&] { sign->set_visible(true); },
       [&] { return main()->visible && outline() != nullptr; }},
      {"no outline", [&] { label->outline_size = 0; }, [&] { return main()->visible && outline() == nullptr; }},
  };
  for (const Step& s : steps) {
    s.change();
    frame();
    EXPECT_TRUE(s.holds()) << s.what;
    built = main()->base;
    frame();
    EXPECT_TRUE(s.holds()) << s.what << ", a frame later";
    EXPECT_EQ(main()->base, built) << s.what << ": rebuilt again with nothing changed";
  }
}

// The null renderer only counts its views. What it counts is what a drawing renderer's lists hold,
// frame after frame, as records move in and out of view and the shadow's reach, hide, leave their
// range, are copied over (a label's outline) or freed, and as a mesh's bounds grow.
TEST_F(SceneHeadless, CountedViewsHoldWhatListedViewsHold) {
  RenderingServer& rs = RenderingServer::get();
  add_env(tree->root());
  add_camera(Vec3(0, 0, 4), Vec3(0, 0, 0));
  auto* sun = tree->root()->create_child<DirectionalLight3D>("Sun");
  sun->shadow_enabled = true;
  sun->set_rotation_euler(Vec3(-0.8f, 0.3f, 0));
  Node* root = tree->root();
  auto* seen = add_box(root, Vec3(0, 0, 0), Color(1, 0, 0), Vec3(1), "Seen");
  auto* behind = add_box(root, Vec3(0, 0, 10), Color(1, 0, 0), Vec3(1), "Behind");  // casts, unseen
  auto* far = add_box(root, Vec3(0, 0, 400), Color(1, 0, 0), Vec3(1), "Far");       // past the shadow too
  auto* ranged = add_box(root, Vec3(1, 0, -6), Color(0, 1, 0), Vec3(1), "Ranged");
  ranged->set_visibility_range(0, 12, 0, 4);
  auto* twice = add_box(root, Vec3(-1, 0, 0), Color(0, 0, 1), Vec3(1), "Twice");
  auto two_pass = flat(Color(0, 0, 1));
  two_pass->next_pass = flat(Color(1, 1, 1));
  twice->set_material_override(two_pass);
  auto* label = root->create_child<Label3D>("Label", "HI");
  label->outline_size = 8;
  label->set_position(Vec3(0, 1, 0));
  auto* grown = add_box(root, Vec3(0, 0, 300), Color(1, 1, 0), Vec3(1), "Grown");
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"the first frame", [] {}},
      {"a far box moved into view", [&] { far->set_position(Vec3(0, 0, -5)); }},
      {"a seen box moved out of view", [&] { seen->set_position(Vec3(0, 0, 50)); }},
      {"hidden", [&] { twice->hide(); }},
      {"shown", [&] { twice->show(); }},
      {"past its range and its margin", [&] { ranged->set_position(Vec3(1, 0, -16)); }},
      {"back within the margin only", [&] { ranged->set_position(Vec3(1, 0, -13)); }},
      {"back in range", [&] { ranged->set_position(Vec3(1, 0, -6)); }},
      {"a label's words changed", [&] { label->text = "HELLO"; }},
      {"a mesh's bounds grown into view", [&] { grown->mesh()->set_custom_aabb(AABB(Vec3(-2, -2, -310), Vec3(4, 4, 620))); }},
      {"freed", [&] { behind->queue_free(); }},
  };
  bool cast = false, drew = false;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const RenderStats counted = frame();
    rs.set_count_undrawn_views(false);
    const RenderStats listed = frame();
    rs.set_count_undrawn_views(true);
    EXPECT_EQ(counted.draw_calls, listed.draw_calls);
    EXPECT_EQ(counted.objects, listed.objects);
    EXPECT_EQ(counted.primitives, listed.primitives);
    EXPECT_EQ(counted.shadow_casters, listed.shadow_casters);
    drew = drew || listed.draw_calls > listed.objects;  // a second pass or an outline was met
    cast = cast || listed.shadow_casters > 0;
  }
  EXPECT_TRUE(drew && cast) << "the scene holds what the counting passes over";
}

}  // namespace
}  // namespace vt::testing
