#pragma once
// What the picture tests share: a slab of ground to stand things on, a camera aimed and a picture
// drawn, and keeping a picture under build/pictures/<folder> once it shows more than the sky.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/assets/image.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/core/camera3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "tools/shot/shot.h"

namespace vt::test {

inline constexpr Color PICTURE_SAND{0.82f, 0.74f, 0.55f, 1.0f};

// A square slab of ground, size metres across, its top at height 0, its mesh named "Sand"; solid,
// it has a box shape too, so things land on it.
inline std::unique_ptr<StaticBody3D> picture_ground(float size, Color colour = PICTURE_SAND, bool solid = true) {
  auto n = std::make_unique<StaticBody3D>("Ground");
  auto* mi = n->create_child<MeshInstance3D>("Sand");
  MeshData d;
  d.add_surface(PrimitiveMeshes::box(Vec3(size, 0.1f, size)));
  auto m = Mesh::create(std::move(d));
  auto mat = StandardMaterial3D::create();
  mat->albedo_color = colour;
  m->set_surface_material(0, mat);
  mi->set_mesh(m);
  mi->set_position(Vec3(0, -0.05f, 0));
  if (solid) n->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(size, 0.1f, size)))->set_position(Vec3(0, -0.05f, 0));
  return n;
}

// Saves the picture as build/pictures/<folder>/<name> and checks it shows something: some of it is
// not sky, in at least `colours` colours.
inline void keep_picture(const Image& img, const std::string& folder, const char* name, int colours = 3) {
  ASSERT_FALSE(img.empty());
  const std::filesystem::path dir = std::filesystem::path(VT_BUILD_DIR) / "pictures" / folder;
  std::filesystem::create_directories(dir);
  img.save_png((dir / name).string());
  EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.02f) << name;
  EXPECT_GE(Shot::colour_count(img, Shot::SKY), colours) << name;
}

// Aims the camera from eye at a point with a field of view, lets the tree run `frames` frames (so
// what moves settles and what the new view brings in fades up) and draws the picture with shot.
template <class PictureShot>
Image aimed_picture(SceneTree& tree, Camera3D* cam, PictureShot& shot, const Vec3& eye, const Vec3& at, float fov,
                    int frames = 4) {
  cam->set_position(eye);
  cam->look_at(at);
  cam->fov = fov;
  cam->make_current();
  for (int i = 0; i < frames; ++i) tree.step(1.0 / 60);
  return shot.render();
}

}  // namespace vt::test
