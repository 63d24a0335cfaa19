#pragma once
// Test scenes shared by the drawn (EGL) and headless (null renderer) suites.
#include "engine/assets/surface_tool.h"
#include "engine/render/environment.h"
#include "engine/render/multimesh.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "engine/scene3d/sub_viewport.h"
#include "engine/scene3d/world_environment.h"
#include "tests/engine/render/render_fixture.h"

namespace vt::testing {

constexpr Color BG{0.0f, 0.0f, 0.4f, 1.0f};

inline WorldEnvironment* add_env(Node* root, std::shared_ptr<Environment>* out = nullptr) {
  auto env = Environment::create();
  env->background = Environment::Background::COLOR;
  env->background_color = BG;
  auto* we = root->create_child<WorldEnvironment>();
  we->set_environment(env);
  if (out) *out = env;
  return we;
}

inline MeshInstance3D* add_box(Node* parent, Vec3 pos, Color c, Vec3 size = Vec3(1), const char* name = "Box") {
  auto* mi = parent->create_child<MeshInstance3D>(name);
  mi->set_mesh(Mesh::create(box_mesh(size)));
  mi->set_material_override(flat(c));
  mi->set_position(pos);
  return mi;
}

// A column 0.4 wide and 2 tall from y=0 to y=2, its upper half bound to bone "Top" (rest at y=1)
// and its lower half to "Root". Rotating "Top" bends the column.
struct SkinnedColumn {
  Skeleton3D* skeleton = nullptr;
  MeshInstance3D* mesh = nullptr;
  int top = -1;
};

inline SkinnedColumn add_skinned_column(Node* parent) {
  SkinnedColumn s;
  s.skeleton = parent->create_child<Skeleton3D>("Skeleton");
  int root = s.skeleton->add_bone("Root");
  s.top = s.skeleton->add_bone("Top", root, Transform3D(Vec3(0, 1, 0)));
  // Two stacked boxes: the lower one follows "Root", the upper one "Top".
  MeshArrays part = PrimitiveMeshes::box(Vec3(0.4f, 1.0f, 0.4f));
  SurfaceTool st;
  st.begin();
  st.append_from(part, Transform3D(Vec3(0, 0.5f, 0)));
  size_t lower = st.vertex_count();
  st.append_from(part, Transform3D(Vec3(0, 1.5f, 0)));
  MeshArrays a = st.commit("column");
  a.bones.clear();
  a.weights.clear();
  a.bones_per_vertex = 4;
  for (size_t i = 0; i < a.positions.size(); ++i) {
    a.bones.insert(a.bones.end(), {uint16_t(i < lower ? 0 : 1), 0, 0, 0});
    a.weights.insert(a.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
  }
  auto skin = Skin::create();
  skin->add_bind("Root", Transform3D());
  skin->add_bind("Top", Transform3D(Vec3(0, -1, 0)));
  s.mesh = s.skeleton->create_child<MeshInstance3D>("Column");
  s.mesh->set_mesh(Mesh::create(one_surface(std::move(a), "column")));
  s.mesh->set_material_override(flat(Color(1, 1, 0)));
  s.mesh->set_skin(skin);
  // The bent pose leaves the bind-pose box; give it room.
  s.mesh->set_custom_aabb(AABB(Vec3(-3, -1, -3), Vec3(6, 5, 6)));
  return s;
}

// A SubViewport whose own camera sees a green box, shown on a quad in the main view.
struct ViewportScene {
  SubViewport* viewport = nullptr;
  MeshInstance3D* screen = nullptr;
};

inline ViewportScene add_viewport_scene(Node* root) {
  ViewportScene v;
  v.viewport = root->create_child<SubViewport>("Mirror", Vec2i(32, 32));
  auto* cam = v.viewport->create_child<Camera3D>("MirrorCam");
  cam->set_position(Vec3(100, 0, 3));
  cam->look_at(Vec3(100, 0, 0));
  add_box(root, Vec3(100, 0, 0), Color(0, 1, 0), Vec3(2));
  v.screen = root->create_child<MeshInstance3D>("Screen");
  v.screen->set_mesh(Mesh::create(quad_mesh(2, 2)));
  auto m = flat(Color(1, 1, 1));
  m->albedo_texture = v.viewport->texture();
  v.screen->set_material_override(m);
  return v;
}

}  // namespace vt::testing
