// The blink fade: its two curves at the worked points, and the overlay and transparency it lays on
// every mesh under an object, down to what the renderer draws.
#include "world/fx/blink_fade.h"

#include <gtest/gtest.h>

#include "engine/render/rendering_server.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "tests/engine/render/render_fixture.h"

namespace vt {
namespace {

// Checks the blink fade first as pure arithmetic, then on live nodes. curve_out and curve_in turn
// a progress t from 0 to 1 into a pair of whiteness and opacity, which needs no scene. The later
// tests start the null renderer, build small node trees and drive a BlinkFade through attach and
// set_state. attach gathers the meshes at the moment it is called and set_state works on that
// gathered set, so attach has to come first.
TEST(BlinkFadeCurves, WorkedPoints) {
  struct Row {
    float t;
    BlinkFade::Pair out, in;
  };
  const Row rows[] = {{0.0f, {0.9f, 1.0f}, {0.5f, 0.0f}},      {0.1f, {0.0f, 1.0f}, {0.45f, 0.1f}},
                      {0.15f, {0.9f, 1.0f}, {0.425f, 0.15f}},  {0.4f, {0.5f, 1.0f}, {0.3f, 0.4f}},
                      {0.7f, {0.25f, 0.5f}, {0.15f, 0.7f}},    {1.0f, {0.0f, 0.0f}, {0.0f, 1.0f}},
                      {0.3999f, {0.0f, 1.0f}, {0.30005f, 0.3999f}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t);
    BlinkFade::Pair o = BlinkFade::curve_out(r.t), i = BlinkFade::curve_in(r.t);
    EXPECT_NEAR(o.white, r.out.white, 1e-4f);
    EXPECT_NEAR(o.opacity, r.out.opacity, 1e-4f);
    EXPECT_NEAR(i.white, r.in.white, 1e-4f);
    EXPECT_NEAR(i.opacity, r.in.opacity, 1e-4f);
  }
  // Three flashes: white while t lies in [0, 1/15), [2/15, 1/5) and [4/15, 1/3).
  int flashes = 0;
  // Starting from false makes the flash that is already lit at t = 0 count as a rising edge.
  bool was = false;
  // The scan ends at t = 0.399 because at 0.4 the white returns at 0.5 for the final fade, which
  // would count as a fourth flash.
  for (int k = 0; k < 400; ++k) {
    bool white = BlinkFade::curve_out(k * 0.001f).white > 0.0f;
    if (white && !was) ++flashes;
    was = white;
  }
  EXPECT_EQ(flashes, BlinkFade::BLINKS);
}

class BlinkFadeTest : public testing::RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    start(BackendKind::NULL_BACKEND);
  }
  // The parent owns the new mesh, so the returned pointer is only borrowed. The parent may itself
  // be a mesh.
  MeshInstance3D* mesh(Node* parent, const char* name) {
    auto* mi = parent->create_child<MeshInstance3D>(name);
    mi->set_mesh(Mesh::create(testing::box_mesh()));
    return mi;
  }
};

TEST_F(BlinkFadeTest, LaysOverlayAndTransparencyOnEveryMeshBelow) {
  auto* root = tree->root()->create_child<Node3D>("Raft");
  MeshInstance3D* hull = mesh(root, "Hull");
  auto* deck = root->create_child<Node3D>("Deck");
  MeshInstance3D* plank = mesh(deck, "Plank");
  // A mesh below a mesh: the count of 3 holds only if the search goes on down past Plank.
  MeshInstance3D* mast = mesh(plank, "Mast");

  BlinkFade fade = BlinkFade().attach(root);
  ASSERT_EQ(fade.mesh_count(), 3u);
  ASSERT_TRUE(fade.material());
  MeshInstance3D* late = mesh(root, "Late");  // added after attach: left alone

  // At t = 0.7 the pair is white 0.25 and opacity 0.5, and the nodes take the complement of the
  // opacity: 1 - 0.5 = 0.5.
  fade.set_state(BlinkFade::curve_out(0.7f));
  for (MeshInstance3D* mi : {hull, plank, mast}) {
    EXPECT_EQ(mi->material_overlay(), fade.material());
    EXPECT_FLOAT_EQ(mi->transparency(), 0.5f);
    // Reads the server's own record, so a value that stayed on the node without reaching the
    // renderer fails here.
    EXPECT_FLOAT_EQ(RenderingServer::get().instance_get(mi->instance())->transparency, 0.5f);
  }
  EXPECT_FLOAT_EQ(std::get<float>(fade.material()->get_param("white")), 0.25f);
  EXPECT_FALSE(late->material_overlay());
  EXPECT_EQ(late->transparency(), 0.0f);

  fade.set_state(0.0005f, 0.3f);  // too faint to paint: no overlay, the opacity still holds
  for (MeshInstance3D* mi : {hull, plank, mast}) {
    EXPECT_FALSE(mi->material_overlay());
    EXPECT_FLOAT_EQ(mi->transparency(), 0.7f);
  }
  EXPECT_FLOAT_EQ(fade.opacity, 0.3f);

  // queue_free takes effect during the step, and Mast goes with its parent. The next set_state
  // must therefore cope with gathered meshes that no longer exist, and plank and mast must not be
  // touched again.
  plank->queue_free();  // an owner may free a mesh mid-fade
  tree->step(0.016);
  fade.set_state(0.9f, 1.0f);
  EXPECT_EQ(hull->material_overlay(), fade.material());
  fade.clear();
  EXPECT_FALSE(hull->material_overlay());
  EXPECT_EQ(hull->transparency(), 0.0f);
  EXPECT_EQ(fade.opacity, 1.0f);
}

// The search covers what lies below the root, not the root itself. With nothing gathered,
// set_state still records the opacity.
TEST_F(BlinkFadeTest, AMeshRootWithoutMeshChildrenAttachesNothing) {
  MeshInstance3D* lone = mesh(tree->root(), "Lone");
  BlinkFade fade;
  fade.attach(lone);
  EXPECT_EQ(fade.mesh_count(), 0u);
  fade.set_state(0.9f, 0.25f);
  EXPECT_FLOAT_EQ(fade.opacity, 0.25f);
  EXPECT_FALSE(lone->material_overlay());
  EXPECT_EQ(lone->transparency(), 0.0f);
}

TEST_F(BlinkFadeTest, TheRendererDrawsTheFadeOverTheWholeMesh) {
  add_camera(Vec3(0, 0, 5), Vec3(0, 0, 0));
  auto* root = tree->root()->create_child<Node3D>("Serpent");
  mesh(root, "Body");
  BlinkFade fade = BlinkFade().attach(root);
  // Steps the tree before building the view, so that the state set just before the call has
  // reached the server. Each call starts from a fresh FrameView, so no draws carry over from the
  // last one.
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
  FrameView v = view();
  EXPECT_EQ(v.opaque.size(), 1u);
  EXPECT_TRUE(v.transparent.empty());

  // Any transparency moves the surface from the opaque list to the transparent one. The overlay
  // has to come last there, or the white would lie under the surface.
  fade.set_state(0.5f, 0.5f);  // its own surface and the white overlay, both half faded
  v = view();
  EXPECT_TRUE(v.opaque.empty());
  ASSERT_EQ(v.transparent.size(), 2u);
  for (const DrawItem& d : v.transparent) EXPECT_FLOAT_EQ(d.alpha, 0.5f);
  EXPECT_EQ(v.transparent.back().material, fade.material().get());

  fade.set_state(BlinkFade::curve_out(1.0f));  // gone
  v = view();
  EXPECT_TRUE(v.opaque.empty() && v.transparent.empty());
}

}  // namespace
}  // namespace vt
