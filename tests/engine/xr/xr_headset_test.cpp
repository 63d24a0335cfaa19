// The headset presenter against the real OpenXR loader, our headset-free runtime and the
// off-screen EGL renderer: what reaches each eye's image, the layer the frame ends with, and how
// presenting stops when the session does.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openxr/openxr.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <SDL.h>

#include "engine/core/log.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/window/display_server.h"
#include "engine/xr/headset_presenter.h"
#include "engine/xr/xr_camera_3d.h"
#include "engine/xr/xr_origin_3d.h"
#include "engine/xr/xr_server.h"
#include "tests/engine/render/render_fixture.h"

using namespace vt;
using namespace vt::testing;

extern "C" const char* __lsan_default_suppressions() { return "leak:libopenxr_loader.so\n"; }

namespace {

constexpr int EYE = 128;
constexpr float HEAD_Y = 1.6f;  // the runtime's head height in the room
constexpr float DIST = 0.5f;    // room metres from the head to the box

struct Runtime {
  void* lib = nullptr;
  void (*reset)() = nullptr;
  void (*eye_size)(int, int) = nullptr;
  const char* (*binding)() = nullptr;
  int (*frames_ended)() = nullptr;
  int (*layers)() = nullptr;
  int (*view_count)() = nullptr;
  void (*view)(int, float*, float*, int*, int*) = nullptr;
  int (*read)(int, unsigned char*) = nullptr;
  void (*push_state)(int) = nullptr;
  void (*lose_instance)() = nullptr;
  int (*live_chains)() = nullptr;
  void (*views_valid)(int) = nullptr;
  void (*hold_images)(int) = nullptr;
  bool open() {
    setenv("XR_RUNTIME_JSON", VT_XR_TEST_MANIFEST, 1);
    lib = dlopen(VT_XR_TEST_RUNTIME, RTLD_NOW);  // the same library the loader opens
    if (!lib) return false;
    auto sym = [&](auto& fn, const char* n) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, n)); };
    sym(reset, "xr_test_reset");
    sym(eye_size, "xr_test_set_eye_size");
    sym(binding, "xr_test_graphics_binding");
    sym(frames_ended, "xr_test_frames_ended");
    sym(layers, "xr_test_last_layer_count");
    sym(view_count, "xr_test_last_view_count");
    sym(view, "xr_test_last_view");
    sym(read, "xr_test_read_view_image");
    sym(push_state, "xr_test_push_session_state");
    sym(lose_instance, "xr_test_lose_instance");
    sym(live_chains, "xr_test_live_swapchains");
    sym(views_valid, "xr_test_set_views_valid");
    sym(hold_images, "xr_test_hold_images");
    return views_valid && hold_images && reset && eye_size && binding && frames_ended && layers && view_count && view && read && push_state &&
           lose_instance && live_chains;
  }
  ~Runtime() {
    if (lib) dlclose(lib);
  }
};

class XrHeadset : public RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    ASSERT_TRUE(rt.open());
    rt.reset();
    rt.eye_size(EYE, EYE);
  }
  void TearDown() override {
    presenter.reset();
    xr.reset();
    RenderEnv::TearDown();
  }
  // The rig's shape: an origin at `at` with `scale`, its head camera, and a narrow red box straight
  // ahead of the head, DIST room metres away.
  bool build(Vec3 at, float scale, float yaw = 0.0f) {
    if (!start(BackendKind::OFFSCREEN, {64, 64}) || RenderingServer::get().is_null()) return false;
    xr = std::make_unique<XRServer>(tree.get());
    if (!xr->initialize()) return false;
    auto* origin = tree->root()->create_child<XROrigin3D>("origin");
    origin->set_position(at);
    origin->set_rotation_euler(Vec3(0, yaw, 0));
    origin->set_world_scale(scale);
    cam = origin->create_child<XRCamera3D>("head");
    cam->make_current();
    auto* box = tree->root()->create_child<MeshInstance3D>("box");
    box->set_mesh(Mesh::create(box_mesh(Vec3(0.08f * scale, 0.08f * scale, 0.08f * scale))));
    box->set_material_override(flat(Color(1, 0, 0, 1)));
    box->set_position(origin->global_transform().xform(Vec3(0, HEAD_Y, -DIST) * scale));
    presenter = std::make_unique<HeadsetPresenter>(xr.get());
    return presenter->start(tree->root());
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) tree->step(1.0 / 72.0);
  }
  // The red pixels of view i's image: their mean column and row (rows from the bottom), and count.
  int red(int i, float& col, float& row) {
    std::vector<unsigned char> px(size_t(EYE * EYE * 4));
    if (!rt.read(i, px.data())) return -1;
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < EYE; ++y)
      for (int x = 0; x < EYE; ++x) {
        const unsigned char* p = &px[size_t((y * EYE + x) * 4)];
        if (p[0] > 200 && p[1] < 60 && p[2] < 60) {
          sx += x + 0.5;
          sy += y + 0.5;
          ++n;
        }
      }
    col = n ? float(sx / n) : -1.0f;
    row = n ? float(sy / n) : -1.0f;
    return n;
  }

  Runtime rt;
  std::unique_ptr<XRServer> xr;
  std::unique_ptr<HeadsetPresenter> presenter;
  XRCamera3D* cam = nullptr;
};

}  // namespace

TEST_F(XrHeadset, EachEyeSeesTheBoxWhereItsOwnViewPutsIt) {
  struct Case {
    Vec3 origin;
    float scale, yaw;
  };
  // A moved or turned origin and a larger world scale put the eyes elsewhere in the world; the
  // pictures stay the same because the box moves with them.
  for (Case c : {Case{Vec3(0), 1.0f, 0.0f}, Case{Vec3(5, 0, 3), 1.0f, 0.0f}, Case{Vec3(-2, 1, 0), 2.0f, 0.0f},
                 Case{Vec3(1, 0, 2), 1.0f, 1.5708f}}) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " yaw " << c.yaw);
    TearDown();
    SetUp();
    if (!build(c.origin, c.scale, c.yaw)) GTEST_SKIP() << "no GL or no runtime here";
    EXPECT_STREQ(rt.binding(), "egl");
    frames(3);
    ASSERT_TRUE(presenter->presenting());
    EXPECT_FALSE(presenter->window_vsync());
    EXPECT_GE(presenter->frames_presented(), 2u);
    EXPECT_EQ(rt.layers(), 1);
    ASSERT_EQ(rt.view_count(), 2);
    float cols[2];
    for (int i = 0; i < 2; ++i) {
      float pos[3], fov[4];
      int w = 0, h = 0;
      rt.view(i, pos, fov, &w, &h);
      EXPECT_EQ(w, EYE);
      EXPECT_EQ(h, EYE);
      // Where the box's centre falls in this eye's asymmetric frustum (room metres: the scale
      // multiplies both the eye's offset and the distance).
      float ex = 0.0f - pos[0], ey = HEAD_Y - pos[1];
      float tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
      float want_col = ((ex / DIST - tl) / (tr - tl)) * EYE;
      float want_row = ((ey / DIST - td) / (tu - td)) * EYE;
      float col = 0, row = 0;
      int n = red(i, col, row);
      ASSERT_GT(n, 40) << "eye " << i;
      EXPECT_NEAR(col, want_col, 1.5f) << "eye " << i;
      EXPECT_NEAR(row, want_row, 1.5f) << "eye " << i;
      cols[i] = col;
    }
    // The left eye sits left of the right one, so it sees the box further right.
    EXPECT_GT(cols[0] - cols[1], 5.0f);
  }
}

// While the headset presents, one draw serves the window and the left eye: the window shows that
// eye's picture instead of drawing the scene a third time, and the eyes cost what the window's
// preset allows its view. When presenting stops, the window draws its own view again.
TEST_F(XrHeadset, TheWindowShowsTheLeftEyeAndTheEyesTakeTheWindowsCosts) {
  if (!build(Vec3(0), 1.0f)) GTEST_SKIP() << "no GL or no runtime here";
  RenderingServer& rs = RenderingServer::get();
  RenderTargetRecord* root = rs.render_target_get(rs.root_target());
  ASSERT_TRUE(root);
  root->render_scale = 0.5f;
  root->shadow_size = 512;
  root->shadow_splits_max = 1;
  root->glow_scale = 0.25f;
  root->cheap_shading = true;
  frames(2);
  ASSERT_TRUE(presenter->presenting());
  RenderTargetRecord* eye = rs.render_target_get(presenter->eye_target(0));
  ASSERT_TRUE(eye);
  EXPECT_EQ(root->show_target, presenter->eye_target(0));
  const uint64_t root_drawn = root->frames_drawn, eye_drawn = eye->frames_drawn;
  frames(3);
  EXPECT_EQ(root->frames_drawn, root_drawn) << "the window's own view is not drawn";
  EXPECT_EQ(eye->frames_drawn, eye_drawn + 3);
  for (int i = 0; i < 2; ++i) {
    const RenderTargetRecord* e = rs.render_target_get(presenter->eye_target(i));
    ASSERT_TRUE(e);
    EXPECT_FLOAT_EQ(e->render_scale, 0.5f) << i;
    EXPECT_EQ(e->shadow_size, 512) << i;
    EXPECT_EQ(e->shadow_splits_max, 1) << i;
    EXPECT_FLOAT_EQ(e->glow_scale, 0.25f) << i;
    EXPECT_TRUE(e->cheap_shading) << i;
  }
  float col = 0, row = 0;
  EXPECT_GT(red(0, col, row), 0) << "the eye still sees the box";
  presenter->stop();
  frames(2);
  EXPECT_EQ(root->show_target, 0u);
  EXPECT_GT(root->frames_drawn, root_drawn) << "the window draws its own view again";
  root->render_scale = 1.0f;
  root->shadow_size = 2048;
  root->shadow_splits_max = 4;
  root->glow_scale = 0.5f;
  root->cheap_shading = false;
}

TEST_F(XrHeadset, PresentingStopsCleanlyWhenTheSessionEnds) {
  enum class End { Stopping, Lost, Exiting, RuntimeGone };
  for (End e : {End::Stopping, End::Lost, End::Exiting, End::RuntimeGone}) {
    SCOPED_TRACE(int(e));
    TearDown();
    SetUp();
    if (!build(Vec3(0), 1.0f)) GTEST_SKIP() << "no GL or no runtime here";
    frames(2);
    ASSERT_TRUE(presenter->presenting());
    RID eye = presenter->eye_target(0);
    ASSERT_NE(RenderingServer::get().render_target_get(eye), nullptr);
    set_log_echo(false);
    if (e == End::Stopping) rt.push_state(XR_SESSION_STATE_STOPPING);
    if (e == End::Lost) rt.push_state(XR_SESSION_STATE_LOSS_PENDING);
    if (e == End::Exiting) rt.push_state(XR_SESSION_STATE_EXITING);
    if (e == End::RuntimeGone) rt.lose_instance();
    frames(1);
    set_log_echo(true);
    EXPECT_FALSE(presenter->presenting());
    EXPECT_TRUE(presenter->window_vsync());
    EXPECT_EQ(RenderingServer::get().render_target_get(eye), nullptr);
    int ended = rt.frames_ended();
    uint64_t drawn = RenderingServer::get().frames_drawn();
    frames(3);
    EXPECT_EQ(rt.frames_ended(), ended);  // no more frames go to the headset
    EXPECT_EQ(RenderingServer::get().frames_drawn(), drawn + 3);  // the flat window keeps drawing
    if (e != End::Stopping) {
      EXPECT_EQ(rt.live_chains(), 0);
    }
    if (e == End::Stopping) {
      // The headset put back on: the same session runs again and presenting resumes.
      rt.push_state(XR_SESSION_STATE_READY);
      frames(3);
      EXPECT_TRUE(presenter->presenting());
      EXPECT_EQ(rt.layers(), 1);
      EXPECT_GT(rt.frames_ended(), ended);
    }
    if (e == End::Exiting) {
      // The rig going VR again asks the runtime for a new session and presents once more.
      ASSERT_TRUE(presenter->start(tree->root()));
      frames(3);
      EXPECT_TRUE(presenter->presenting());
      EXPECT_FALSE(presenter->window_vsync());
      EXPECT_GT(rt.frames_ended(), ended);
    }
  }
}

TEST_F(XrHeadset, StoppingThePresenterEndsNoFrameTwice) {
  if (!build(Vec3(0), 1.0f)) GTEST_SKIP() << "no GL or no runtime here";
  frames(2);
  int ended = rt.frames_ended();
  presenter->stop();
  EXPECT_FALSE(presenter->presenting());
  EXPECT_TRUE(presenter->window_vsync());
  frames(2);
  EXPECT_EQ(rt.frames_ended(), ended);
  EXPECT_TRUE(xr->session_running());  // the session stays the server's
}

TEST_F(XrHeadset, FramesWithoutEyesOrImagesEndWithNoLayerAndPresentingGoesOn) {
  enum class Gap { LostViews, HeldImages };
  for (Gap g : {Gap::LostViews, Gap::HeldImages}) {
    SCOPED_TRACE(int(g));
    TearDown();
    SetUp();
    if (!build(Vec3(0), 1.0f)) GTEST_SKIP() << "no GL or no runtime here";
    frames(2);
    uint64_t shown = presenter->frames_presented();
    int ended = rt.frames_ended();
    set_log_echo(false);
    if (g == Gap::LostViews) rt.views_valid(0);
    if (g == Gap::HeldImages) rt.hold_images(1);
    frames(2);
    set_log_echo(true);
    EXPECT_EQ(rt.frames_ended(), ended + 2);  // every begun frame is ended
    EXPECT_EQ(rt.layers(), 0);
    EXPECT_EQ(presenter->frames_presented(), shown);
    EXPECT_TRUE(presenter->presenting());
    rt.views_valid(1);
    rt.hold_images(0);
    frames(2);
    EXPECT_EQ(rt.layers(), 1);
    EXPECT_GT(presenter->frames_presented(), shown);
  }
}

// The program's own path: an SDL window (offscreen driver, GL through EGL underneath) whose swap
// interval the presenter turns off while the headset paces the frames, and back on after.
TEST_F(XrHeadset, TheWindowsVerticalSyncIsOffWhilePresenting) {
  ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
  DisplayServer& ds = DisplayServer::get();
  if (!ds.init()) GTEST_SKIP() << "no SDL video here";
  ds.attach(*tree);
  Window* main = ds.create_main_window("Vantorra", {64, 48});
  ASSERT_TRUE(main);
  if (!RenderingServer::get().init(BackendKind::WINDOW) || RenderingServer::get().is_null()) {
    ds.shutdown();
    GTEST_SKIP() << "no GL window here";
  }
  RenderingServer::get().attach(*tree);
  xr = std::make_unique<XRServer>(tree.get());
  ASSERT_TRUE(xr->initialize());
  auto* origin = tree->root()->create_child<XROrigin3D>("origin");
  origin->create_child<XRCamera3D>("head")->make_current();
  presenter = std::make_unique<HeadsetPresenter>(xr.get());
  ASSERT_TRUE(presenter->start(tree->root()));
  EXPECT_STREQ(rt.binding(), "egl");
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);
  frames(2);
  EXPECT_TRUE(presenter->presenting());
  EXPECT_EQ(rt.layers(), 1);
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
  set_log_echo(false);
  rt.push_state(XR_SESSION_STATE_STOPPING);
  frames(1);
  set_log_echo(true);
  EXPECT_FALSE(presenter->presenting());
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);
  presenter.reset();
  xr.reset();
  RenderingServer::get().shutdown();
  ds.shutdown();
}
