// The far views in the real main scene, headless: the hub's proxy stands for the hub from the sea and
// gives way to the hub itself near it.
#include <gtest/gtest.h>

#include "engine/core/camera3d.h"
#include "engine/render/render_backend.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "tests/program/hub_session.h"
#include "world/lod/island_lod.h"
#include "world/sea/sea.h"

namespace vt::testing {
namespace {

class FarIslands : public HubSession {
 protected:
  // Whether the renderer draws g from a camera at eye looking at target.
  bool drawn_from(const Vec3& eye, const Vec3& target, const GeometryInstance3D* g) {
    if (!cam) {
      cam = tree.root()->create_child<Camera3D>("TestEye");
      cam->far = 5000.0f;
    }
    cam->set_position(eye);
    cam->look_at(target);
    cam->make_current();
    steps(1);
    FrameView v;
    v.rt = RenderingServer::get().render_target_get(RenderingServer::get().root_target());
    v.has_camera = true;
    v.camera.transform = cam->global_transform();
    v.camera.projection = cam->projection(1.0f);
    v.camera.far = cam->far;
    RenderingServer::get().build_view(v);
    for (const auto* list : {&v.opaque, &v.transparent})
      for (const DrawItem& d : *list)
        if (d.instance == g->instance()) return true;
    return false;
  }
  Camera3D* cam = nullptr;
};

TEST_F(FarIslands, TheHubsProxyStandsForTheHubFromTheSea) {
  auto* proxy = dynamic_cast<MeshInstance3D*>(main->get_node(IslandLod::MAIN_NAME));
  ASSERT_NE(proxy, nullptr) << tail();
  EXPECT_TRUE(proxy->is_in_group(IslandLod::GROUP));
  EXPECT_FLOAT_EQ(proxy->visibility_range_end(), IslandLod::MAIN_END);
  EXPECT_FLOAT_EQ(proxy->visibility_range_begin(), IslandLod::dist()) << "ready at once: the hub is built";
  const MeshArrays& a = proxy->mesh()->surface_arrays(0);
  EXPECT_GT(a.vertex_count(), 200u);
  EXPECT_LE(a.vertex_count(), size_t(IslandLod::MAIN_BUDGET) + 200u) << "about the hub's budget";

  // Every terrain chunk of the hub is tied to the proxy; the sea is not.
  const Vec3 middle = proxy->global_transform().xform(proxy->mesh()->aabb().center());
  MeshInstance3D* ground = nullptr;
  float best = 1e9f;
  int chunks = 0;
  main->view->walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi || !mi->mesh()) return;
    for (Node* up = mi; up; up = up->parent())
      if (dynamic_cast<Sea*>(up)) EXPECT_NE(mi->visibility_parent(), proxy) << "the sea's " << mi->name();
    if (mi->name().rfind("Plane_Island", 0) != 0) return;
    ++chunks;
    EXPECT_EQ(mi->visibility_parent(), proxy) << mi->name();
    const Vec3 c = mi->global_transform().xform(mi->mesh()->aabb().center());
    if (glm::distance(c, middle) < best) {
      best = glm::distance(c, middle);
      ground = mi;
    }
  });
  EXPECT_GT(chunks, 10);
  ASSERT_NE(ground, nullptr) << "the hub's terrain";
  const Vec3 centre = ground->global_transform().xform(ground->mesh()->aabb().center());

  // Near: the hub itself; from 1.5 km out at sea: the proxy alone; past its end: nothing.
  EXPECT_TRUE(drawn_from(centre + Vec3(0, 60, 120), centre, ground));
  EXPECT_FALSE(drawn_from(centre + Vec3(0, 60, 120), centre, proxy));
  EXPECT_TRUE(drawn_from(centre + Vec3(0, 30, 1500), centre, proxy));
  EXPECT_FALSE(drawn_from(centre + Vec3(0, 30, 1500), centre, ground));
  EXPECT_FALSE(drawn_from(centre + Vec3(0, 30, 2600), centre, proxy));
}

}  // namespace
}  // namespace vt::testing
