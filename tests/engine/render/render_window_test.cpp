// Drawing into SDL windows (offscreen video driver, GL through EGL underneath): the main window
// shows the root picture, an extra window shows a sub-viewport's texture fitted to it.
#include <gtest/gtest.h>

#include <SDL.h>

#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/sub_viewport.h"
#include "engine/window/display_server.h"
#include "tests/engine/render/render_fixture.h"

namespace vt::testing {
namespace {

class RenderWindow : public RenderEnv {
 protected:
  void SetUp() override {
    // Windows that draw nowhere, asked for by name (a machine without a desktop counts as headless).
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    RenderEnv::SetUp();
  }
  void TearDown() override {
    // The display server hooks the tree's frame: it lets go before the tree is freed.
    RenderingServer::get().shutdown();
    DisplayServer::get().shutdown();
    RenderEnv::TearDown();
  }
};

TEST_F(RenderWindow, MainAndExtraWindowsReceivePictures) {
  DisplayServer& ds = DisplayServer::get();
  ASSERT_TRUE(ds.init());
  ds.attach(*tree);
  Window* main = ds.create_main_window("Vantorra", {96, 64});
  ASSERT_TRUE(main);
  ASSERT_TRUE(RenderingServer::get().init(BackendKind::WINDOW));
  ASSERT_EQ(RenderingServer::get().backend_kind(), BackendKind::WINDOW);
  RenderingServer::get().attach(*tree);
  add_camera(Vec3(0, 0, 3), Vec3(0, 0, 0));
  auto* mi = tree->root()->create_child<MeshInstance3D>();
  mi->set_mesh(Mesh::create(box_mesh()));
  mi->set_material_override(flat(Color(1, 0, 1)));
  auto* sub = tree->root()->create_child<SubViewport>("Drone", Vec2i(40, 30));
  auto* cam2 = sub->create_child<Camera3D>();
  cam2->set_position(Vec3(0, 0, 2));
  Window* extra = ds.create_window("Drone view", {80, 80});
  ASSERT_TRUE(extra);
  extra->shown_texture = sub->texture()->rid();
  for (int i = 0; i < 3; ++i) tree->step(1.0 / 60.0);
  EXPECT_EQ(RenderingServer::get().root_size(), Vec2i(96, 64)) << "the root follows the window";
  Image img = RenderingServer::get().capture();
  ASSERT_EQ(img.width(), 96);
  EXPECT_TRUE(near_color(img.get_pixel(48, 32), Color(1, 0, 1)));
  EXPECT_TRUE(near_color(sub->image().get_pixel(20, 15), Color(1, 0, 1)));
  // Resizing the window resizes the root picture.
  main->set_size({64, 48});
  tree->step(1.0 / 60.0);
  EXPECT_EQ(RenderingServer::get().capture().width(), 64);
  // Vertical sync is let go of and taken back at the next present.
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);
  RenderingServer::get().set_vsync(false);
  tree->step(1.0 / 60.0);
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
  RenderingServer::get().set_vsync(true);
  tree->step(1.0 / 60.0);
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);
}

}  // namespace
}  // namespace vt::testing
