// Frame cost while presenting to the headset: the scene drawn once per eye at the eye size given
// (square), copied into the eye images and ended as one projection layer, off-screen through EGL.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/xr/headset_presenter.h"
#include "engine/xr/xr_camera_3d.h"
#include "engine/xr/xr_origin_3d.h"
#include "engine/xr/xr_server.h"

namespace vt {
namespace {

// The benchmark library may call this several times while it settles on an iteration count, so
// each call does its own setup and teardown. The first setenv keeps a thread count already set by
// the caller, while the second replaces whatever runtime manifest was set.
void BM_HeadsetFrame(benchmark::State& state) {
  ::setenv("LP_NUM_THREADS", "4", 0);
  ::setenv("XR_RUNTIME_JSON", VT_XR_TEST_MANIFEST, 1);
  // RTLD_NOW resolves the library's functions at load, so a broken runtime fails here and not in
  // the middle of a timed frame.
  void* lib = dlopen(VT_XR_TEST_RUNTIME, RTLD_NOW);
  auto eye_size = lib ? reinterpret_cast<void (*)(int, int)>(dlsym(lib, "xr_test_set_eye_size")) : nullptr;
  if (!eye_size) {
    state.SkipWithError("the test runtime did not load");
    return;
  }
  int size = int(state.range(0));
  // Set before the XR server initializes, so the runtime already has the size when it is first
  // asked.
  eye_size(size, size);
  {
    SceneTree tree;
    RenderingServer& rs = RenderingServer::get();
    if (!rs.init(BackendKind::OFFSCREEN, {64, 64}) || rs.is_null()) {
      state.SkipWithError("OpenGL did not start");
      return;
    }
    rs.attach(tree);
    XRServer xr(&tree);
    if (!xr.initialize()) {
      state.SkipWithError("no XR runtime");
      return;
    }
    auto* origin = tree.root()->create_child<XROrigin3D>("origin");
    origin->create_child<XRCamera3D>("head")->make_current();
    tree.root()->create_child<DirectionalLight3D>("Sun")->set_rotation_euler(Vec3(-0.8f, 0.3f, 0));
    MeshData box;
    box.add_surface(PrimitiveMeshes::box(Vec3(0.3f)));
    auto mesh = Mesh::create(box);
    auto mat = StandardMaterial3D::create();
    mat->albedo_color = Color(0.8f, 0.6f, 0.3f);
    // Twenty columns by twenty rows, with depth cycling through seven steps. For i = 47 the column
    // is 7 (x = -3), the row is 2 (y = 0.4) and 47 % 7 = 5 puts the box at z = -7.
    for (int i = 0; i < 400; ++i) {
      auto* mi = tree.root()->create_child<MeshInstance3D>();
      mi->set_mesh(mesh);
      mi->set_material_override(mat);
      mi->set_position(Vec3(float(i % 20) - 10.0f, float(i / 20) * 0.2f, -2.0f - float(i % 7)));
    }
    HeadsetPresenter presenter(&xr);
    presenter.start(tree.root());
    for (int i = 0; i < 3; ++i) tree.step(1.0 / 90.0);  // session, swapchains and programs outside the timing
    if (!presenter.presenting()) {
      state.SkipWithError("the headset is not presenting");
      return;
    }
    double total_ms = 0.0;
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      tree.step(1.0 / 90.0);
      rs.capture();  // waits for the GPU to finish the frame
      total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    // The mean wall time of a pass, with zero reported when no pass ran instead of dividing by
    // zero.
    state.counters["frame_ms"] = state.iterations() ? total_ms / double(state.iterations()) : 0.0;
    state.counters["presented"] = double(presenter.frames_presented());
    // Teardown runs against the setup order: the presenter stops while the rendering server is
    // still up.
    presenter.stop();
    rs.detach();
    rs.shutdown();
  }
  // The inner block has ended, so the presenter, XR server and tree are destroyed before the
  // runtime's code is unmapped.
  dlclose(lib);
}
BENCHMARK(BM_HeadsetFrame)->Arg(512)->Arg(1024)->Arg(1832)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
