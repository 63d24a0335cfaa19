// Visibility distances fitted to new drawables, fades for those with their own, and the dormant
// dynamic-resolution controller.
#include <gtest/gtest.h>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/args.h"
#include "engine/core/scene_tree.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/perf_ab.h"
#include "world/look/perf_cull.h"

namespace vt {
namespace {

// Checks the distances PerfCull gives to mesh instances, and the resolution steps it makes from
// frame times. Each test gets a fresh SceneTree on the null backend, with PerfCull installed
// before the first prop exists. The fitting tests add props through prop(), change them, step the
// tree once and read the result, since the fit runs at the end of the frame. The resolution test
// leaves the tree still and feeds frame times straight to adjust_quality().
class PerfCullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Arguments and PerfAB outlive a single test, so both are cleared here and in TearDown;
    // otherwise --ab-off=cull from one test would reach the next.
    Args::set({});
    PerfAB::reset();
    RenderingServer::get().init(BackendKind::NULL_BACKEND);
    tree = std::make_unique<SceneTree>();
    PerfCull::install(*tree);
  }
  void TearDown() override {
    tree.reset();
    Args::set({});
    PerfAB::reset();
  }
  // A cube whose extent is `size` long (side size / sqrt 3).
  MeshInstance3D* prop(float size, const char* name = "Prop") {
    MeshData md;
    md.add_surface(PrimitiveMeshes::box(Vec3(size / std::sqrt(3.0f))));
    auto* mi = tree->root()->create_child<MeshInstance3D>(name);
    mi->set_mesh(Mesh::create(md));
    return mi;
  }
  std::unique_ptr<SceneTree> tree;
};

TEST_F(PerfCullTest, SmallPropsGetADistanceBySize) {
  // The expected ends agree with 90 times the size, held between 60 and 220: 1.5 gives 135, 0.5
  // would give 45 and gets 60, 3 would give 270 and gets 220.
  struct Case {
    float size;
    // 0 means the prop gets no end distance, as with the 30 m cube.
    float end;
  } cases[] = {{0.5f, 60}, {1.5f, 135}, {3.0f, 220}, {30.0f, 0}};
  std::vector<MeshInstance3D*> props;
  for (const Case& c : cases) props.push_back(prop(c.size));
  EXPECT_EQ(props[0]->visibility_range_end(), 0.0f) << "fitted at the end of the frame, not at once";
  tree->step(1.0 / 60.0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NEAR(props[i]->visibility_range_end(), cases[i].end, 1e-3f) << "size " << cases[i].size;
    if (cases[i].end > 0) {
      EXPECT_EQ(props[i]->visibility_range_end_margin(), PerfCull::MARGIN);
      EXPECT_EQ(props[i]->visibility_range_fade(), VisibilityFade::SELF);
    }
  }
  // Scale counts: a 0.5 m prop scaled by 4 is a 2 m one.
  auto* scaled = prop(0.5f);
  // Set after the mesh but before the step, so the fit sees the final scale: 2 m gives 180.
  scaled->set_scale(Vec3(4));
  auto* keep = prop(0.5f);
  keep->distance_cull = GeometryInstance3D::DistanceCull::KEEP;
  auto* wide = prop(0.5f);
  wide->set_extra_cull_margin(30.0f);
  // A custom box wins over the mesh's, even a flat one: a 30 m mesh with a 1.5 m plate.
  auto* plate = prop(30.0f);
  // The diagonal of 1.2 by 0.9 is 1.5, hence 135; the mesh's own 30 m would have given 0.
  plate->set_custom_aabb(AABB(Vec3(0), Vec3(1.2f, 0.0f, 0.9f)));
  tree->step(1.0 / 60.0);
  EXPECT_NEAR(plate->visibility_range_end(), 135.0f, 1e-3f);
  EXPECT_NEAR(scaled->visibility_range_end(), 180.0f, 1e-3f);
  EXPECT_EQ(keep->visibility_range_end(), 0.0f);
  EXPECT_EQ(wide->visibility_range_end(), 0.0f);
}

TEST_F(PerfCullTest, OwnDistancesGetAFadeUnlessTheyOptOut) {
  auto own = [&](float end, float begin = 0, bool hard = false) {
    MeshInstance3D* mi = prop(1.0f);
    // The margin of 2 is only a starting value: the prop that gets a fade ends with 10, while its
    // end distance stays as set.
    mi->set_visibility_range(begin, end, 0, 2.0f);
    if (hard) mi->distance_cull = GeometryInstance3D::DistanceCull::NO_FADE;
    return mi;
  };
  MeshInstance3D* far = own(300);
  MeshInstance3D* near = own(200);
  MeshInstance3D* hard = own(200, 0, true);
  // A range that begins away from 0 gets no fade, though its end is the same 200 as near's.
  MeshInstance3D* begun = own(200, 5);
  tree->step(1.0 / 60.0);
  EXPECT_EQ(far->visibility_range_fade(), VisibilityFade::DISABLED);
  EXPECT_EQ(far->visibility_range_end(), 300.0f);
  EXPECT_EQ(near->visibility_range_fade(), VisibilityFade::SELF);
  EXPECT_EQ(near->visibility_range_end_margin(), 10.0f);
  EXPECT_EQ(near->visibility_range_end(), 200.0f);
  EXPECT_EQ(hard->visibility_range_fade(), VisibilityFade::DISABLED);
  EXPECT_EQ(begun->visibility_range_fade(), VisibilityFade::DISABLED);
}

TEST_F(PerfCullTest, FreedInTheSameFrameAndSwitchedOff) {
  MeshInstance3D* gone = prop(1.0f);
  gone->queue_free();
  tree->step(1.0 / 60.0);  // the deferred fit finds nothing; no crash
  // PerfCull is already installed, so this shows that the switch also holds for props added later.
  Args::set({"--ab-off=cull"});
  PerfAB::reset();
  MeshInstance3D* left = prop(1.0f);
  tree->step(1.0 / 60.0);
  EXPECT_EQ(left->visibility_range_end(), 0.0f);
}

TEST_F(PerfCullTest, DynamicResolutionStepsDownAndBack) {
  PerfCull* pc = PerfCull::get();
  ASSERT_TRUE(pc);
  RenderTargetRecord* root = RenderingServer::get().render_target_get(RenderingServer::get().root_target());
  root->render_scale = 1.0f;
  const double slow = 1.0 / 90.0 * 1.2, fast = 1.0 / 90.0;
  int frames = 0;
  // Stops at the first step down. The limit of 1000 ends the loop if no step comes; about 150
  // frames of 13.3 ms make the expected two seconds.
  while (root->render_scale > 0.99f && frames < 1000) {
    pc->adjust_quality(slow);
    ++frames;
  }
  EXPECT_NEAR(root->render_scale, 0.95f, 1e-4f);
  EXPECT_NEAR(frames * slow, 2.0, slow * 1.5) << "after two seconds of slow frames";
  // 1800 frames of 1/90 s are 20 seconds of frames on target.
  for (int i = 0; i < 90 * 20; ++i) pc->adjust_quality(fast);
  EXPECT_NEAR(root->render_scale, 1.0f, 1e-4f) << "back up, never above the start";
  pc->adjust_quality(1.0 / 90.0 * 1.1);  // in between: neither counter moves
  EXPECT_EQ(pc->slow_seconds(), 0.0f);
}

}  // namespace
}  // namespace vt
