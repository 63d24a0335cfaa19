// The sea's dressing: the gull flocks' fixed layout (seed 7, fixed draw order, a V behind each
// leader) as one instanced draw on the gull shader, and the splash pool's turn-taking, its sea-level
// splashes and its bus.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "engine/audio/audio_player_3d.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "world/sea/seagulls.h"
#include "world/sea/splash_fx.h"

namespace vt {
namespace {

// Calls layout() twice and compares the two results bird by bird, so a draw that depended on
// outside state or on an earlier call would fail here.
TEST(Seagulls, SameFlocksEveryRunInAVBehindEachLeader) {
  const auto a = Seagulls::layout();
  const auto b = Seagulls::layout();
  std::set<float> starts;
  for (int f = 0; f < Seagulls::FLOCKS; ++f) {
    // The stride of 9 is written out and has to match PER_FLOCK; a larger PER_FLOCK would make the
    // inner loop read into the next flock's birds.
    const Vec4 flock = a[size_t(f * 9)].flock;
    starts.insert(flock.x);
    EXPECT_GE(flock.x, 0.0f);
    // 6.2832 is 2π rounded up, so the accepted range is one full turn.
    EXPECT_LT(flock.x, 6.2832f);
    EXPECT_GE(flock.y, 520.0f);
    EXPECT_LE(flock.y, 900.0f);
    EXPECT_GE(flock.z, 70.0f);
    EXPECT_LE(flock.z, 150.0f);
    EXPECT_GE(flock.w, 6.0f);
    EXPECT_LE(flock.w, 11.0f);
    for (int bird = 0; bird < Seagulls::PER_FLOCK; ++bird) {
      const auto& g = a[size_t(f * 9 + bird)];
      EXPECT_EQ(g.flock, flock) << "a flock flies as one";
      EXPECT_EQ(g.offset, b[size_t(f * 9 + bird)].offset) << "the same birds every run";
      EXPECT_EQ(g.flock, b[size_t(f * 9 + bird)].flock);
      // Birds pair up behind the leader: 1 and 2 get rank 1, 7 and 8 get rank 4. Odd birds go to
      // +x and even ones to -x, so bird 3 (rank 2) sits at x 6.4, z -5.2 and bird 8 at x -12.8, z
      // -10.4.
      const int rank = (bird + 1) / 2;
      const float side = bird == 0 ? 0.0f : (bird % 2 ? 1.0f : -1.0f);
      EXPECT_FLOAT_EQ(g.offset.x, side * float(rank) * 3.2f) << "flock " << f << " bird " << bird;
      EXPECT_FLOAT_EQ(g.offset.z, -float(rank) * 2.6f);
      EXPECT_LE(std::fabs(g.offset.y), 0.4f);
    }
  }
  // The set drops equal values, so its size reaches FLOCKS only if no two flocks share a start.
  EXPECT_EQ(starts.size(), size_t(Seagulls::FLOCKS)) << "six flocks, each its own start";
}

TEST(Seagulls, OneInstancedDrawNeverCulled) {
  SceneTree tree;
  auto* gulls = tree.root()->add_child(std::make_unique<Seagulls>());
  tree.step(1.0 / 60.0);
  const auto& mm = gulls->multimesh();
  ASSERT_TRUE(mm);
  ASSERT_EQ(mm->instance_count(), 54);
  const auto birds = Seagulls::layout();
  for (int i = 0; i < 54; ++i) {
    // Each instance carries its place in the V as its origin and its flock's four values as custom
    // data, in layout() order.
    EXPECT_EQ(mm->instance_transform(i).origin, birds[size_t(i)].offset);
    EXPECT_EQ(mm->instance_transform(i).basis, Basis()) << "no turn: the shader flies them";
    EXPECT_EQ(mm->instance_custom(i), birds[size_t(i)].flock);
  }
  auto mat = std::dynamic_pointer_cast<ShaderMaterial>(mm->mesh()->surface_material(0));
  ASSERT_TRUE(mat) << "the gull shader from our sources";
  EXPECT_TRUE(mat->shader && mat->shader->has_deform());
  EXPECT_EQ(gulls->cast_shadow(), ShadowCasting::OFF);
  // The instance origins stay within about 13 m of the node while the shader moves the birds far
  // beyond them, so bounds taken from the instances would be too small; the node carries a wide
  // box of its own.
  const AABB box = gulls->custom_aabb();
  EXPECT_FLOAT_EQ(box.position.x, -1500.0f);
  EXPECT_FLOAT_EQ(box.end().z, 1500.0f);
  EXPECT_FLOAT_EQ(box.end().y, 400.0f);
}

TEST(SplashFx, TakesItsSlotsInTurnAtSeaLevel) {
  SceneTree tree;
  SplashFx early;
  early.play(Vec3(1, 2, 3));  // before its pool exists: nothing, and no slot taken
  EXPECT_EQ(early.next_slot(), 0);

  auto* fx = tree.root()->add_child(std::make_unique<SplashFx>());
  ASSERT_TRUE(fx->built());
  // exact picks the call: play() keeps x and z but puts y at 0, while play_at() uses the point
  // unchanged.
  struct Case {
    Vec3 at;
    bool big, exact;
    Vec3 want;
    float db, radius, speed;
  };
  const Case cases[] = {
      {Vec3(4, 3, -2), false, false, Vec3(4, 0, -2), -15.0f, 0.35f, 4.0f},  // 3 m above the water: at height 0
      {Vec3(-7, 1.5f, 9), true, false, Vec3(-7, 0, 9), -10.0f, 1.0f, 6.0f},
      {Vec3(0, 2.5f, 1), true, true, Vec3(0, 2.5f, 1), -10.0f, 1.0f, 6.0f},   // play_at: exactly there
  };
  // A new pool starts at slot 0 and each call moves on by one, so this count follows next_slot()
  // through the three cases.
  int slot = 0;
  for (const Case& c : cases) {
    c.exact ? fx->play_at(c.at, c.big) : fx->play(c.at, c.big);
    AudioPlayer3D* s = fx->sound(slot);
    CPUParticles3D* b = fx->burst(slot);
    EXPECT_EQ(s->global_position(), c.want);
    EXPECT_EQ(b->global_position(), c.want);
    EXPECT_FLOAT_EQ(s->volume_db(), c.db);
    // Pitch is checked as a range; the big and small ranges don't overlap, so a splash given the
    // wrong size's pitch fails.
    const float lo = c.big ? 0.65f : 0.95f, hi = c.big ? 0.8f : 1.2f;
    EXPECT_GE(s->pitch_scale(), lo);
    EXPECT_LE(s->pitch_scale(), hi);
    EXPECT_FLOAT_EQ(b->emission_sphere_radius, c.radius);
    EXPECT_FLOAT_EQ(b->initial_velocity_max, c.speed);
    EXPECT_TRUE(b->emitting);
    ++slot;
  }
  // Eleven in quick succession: the eleventh takes the first slot again and cuts its sound.
  while (fx->next_slot() != 0) fx->play(Vec3(float(fx->next_slot()), 0, 0));
  // The three cases and the loop have used every slot once, leaving next_slot() at 0. Slot 0 still
  // holds the first case's (4, 0, -2), so finding (50, 0, 50) there shows it was taken again.
  fx->play(Vec3(50, 0, 50));
  EXPECT_EQ(fx->next_slot(), 1);
  EXPECT_EQ(fx->sound(0)->global_position(), Vec3(50, 0, 50));
  EXPECT_EQ(fx->burst(0)->global_position(), Vec3(50, 0, 50));

  // Routed to an echo bus, every slot sounds through it until it is set back.
  fx->set_bus("Echo");
  for (int i = 0; i < SplashFx::POOL; ++i) EXPECT_EQ(fx->sound(i)->bus(), "Echo");
  fx->play(Vec3(0));
  // next_slot() was 1 before this play, so slot 1 is the one just used: playing must not put its
  // bus back.
  EXPECT_EQ(fx->sound(1)->bus(), "Echo");
  fx->set_bus("Master");
  for (int i = 0; i < SplashFx::POOL; ++i) EXPECT_EQ(fx->sound(i)->bus(), "Master");
}

}  // namespace
}  // namespace vt
