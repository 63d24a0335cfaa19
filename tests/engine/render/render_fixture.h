/*
 * Gives each renderer test its own temporary user folder and a new SceneTree, plus builders for
 * small meshes and plain-coloured materials. A test calls start() to bring up the shared
 * RenderingServer and attach the tree, adds a camera and objects, then compares pixels with
 * near_color. The server is a singleton that outlives the fixture, so TearDown must unhook it from
 * this test's tree.
 */
#pragma once
// Shared helpers for renderer tests: a fresh user folder, a scene tree with a camera, simple meshes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "engine/assets/primitive_meshes.h"
#include "engine/render/standard_material_3d.h"
#include "engine/core/camera3d.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"

namespace vt::testing {

// One-surface meshes from the primitive builders, optionally painted one vertex colour.
inline MeshData one_surface(MeshArrays a, const std::string& name) {
  MeshData m;
  m.name = name;
  m.add_surface(std::move(a));
  return m;
}
inline MeshData box_mesh(Vec3 s = Vec3(1)) { return one_surface(PrimitiveMeshes::box(s), "box"); }
inline MeshData quad_mesh(float w = 1, float h = 1) { return one_surface(PrimitiveMeshes::quad(Vec2(w, h)), "quad"); }

inline std::shared_ptr<StandardMaterial3D> flat(Color c) {
  auto m = StandardMaterial3D::create();
  m->albedo_color = c;
  m->unshaded = true;
  return m;
}

// Compares each channel separately and ignores alpha. The default tolerance is about 15 steps of
// 255, so 0.50 matches 0.55 but not 0.57.
inline bool near_color(const Color& a, const Color& b, float tol = 0.06f) {
  return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol;
}

class RenderEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes running in parallel out of each other's
    // folders.
    dir = std::filesystem::temp_directory_path() / ("vt_render_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    ::setenv("VANTORRA_USER_DIR", dir.c_str(), 1);
    Paths::reset();
    tree = std::make_unique<SceneTree>();
  }
  void TearDown() override {
    // Detach comes first because the server was attached to this tree by reference, and the next
    // line destroys it.
    RenderingServer::get().detach();
    tree.reset();
    RenderingServer::get().set_environment(nullptr);
    std::filesystem::remove_all(dir);
  }
  // Starts the renderer; returns false (and the test skips) only if GL cannot start here.
  bool start(BackendKind kind, Vec2i size = {64, 64}) {
    bool ok = RenderingServer::get().init(kind, size);
    RenderingServer::get().attach(*tree);
    // The null backend counts as started whatever init returned.
    return ok || kind == BackendKind::NULL_BACKEND;
  }
  Camera3D* add_camera(Vec3 pos, Vec3 target) {
    auto* cam = tree->root()->create_child<Camera3D>("Cam");
    cam->set_position(pos);
    cam->look_at(target);
    cam->make_current();
    return cam;
  }
  Color pixel(const Image& img, int x, int y) const { return img.get_pixel(x, y); }

  std::filesystem::path dir;
  std::unique_ptr<SceneTree> tree;
};

}  // namespace vt::testing
