/*
 * Draws many lamps and posts as two instanced meshes and lets a small set of real point lights
 * serve the lamps nearest the camera. Callers first fill the mount, post and spot lists, then call
 * build once; after that each frame moves brightness toward its goals, and at a slower beat lamps
 * are chosen again and the night level follows the day. mounts and spots run in parallel, as do
 * lights, serves and levels, and lamp positions are in this node's own coordinates.
 */
#include "world/lights/lanterns.h"

#include <algorithm>
#include <cmath>

#include "engine/core/camera3d.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/core/os.h"
#include "engine/core/text.h"
#include "engine/core/viewport.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "game/core/perf_ab.h"
#include "world/sky/day_night.h"

namespace vt {
namespace {

struct PaintRow {
  const char* fragment;
  Color colour;
};
// Later rows win when a name holds several fragments.
constexpr PaintRow PAINT[] = {
    {"lanter", Color(0.16f, 0.13f, 0.1f, 1.0f)},
    {"glowybit", Color(1.0f, 0.62f, 0.2f, 0.0f)},
    {"cable", Color(0.05f, 0.05f, 0.05f, 1.0f)},
};

void box_into(MeshArrays& a, const Vec3& size, const Vec3& centre, const Color& c) {
  MeshArrays b = PrimitiveMeshes::box(size);
  uint32_t base = uint32_t(a.positions.size());
  for (size_t i = 0; i < b.positions.size(); ++i) {
    a.positions.push_back(b.positions[i] + centre);
    a.normals.push_back(b.normals[i]);
    a.colors.push_back(c);
  }
  for (uint32_t i : b.indices) a.indices.push_back(base + i);
}

// Centimetre grid for comparing points that were computed in two ways: 1.004 and 0.996 both become
// 100.
Vec3 snap(const Vec3& p) { return glm::round(p * 100.0f); }

}  // namespace

Lanterns::Lanterns(std::string name) : Node3D(std::move(name)) {
  pool = PerfAB::off("lanterns") ? 64 : Os::is_mobile() ? 2 : 4;
  set_process(true);
}

Lanterns::~Lanterns() = default;

// A name that matches no fragment gets the first row's colour. "Lanter_Cable" matches two rows and
// ends with the cable colour.
Color Lanterns::paint(const std::string& material_name) {
  std::string low = text_lower(material_name);
  Color c = PAINT[0].colour;
  for (const PaintRow& r : PAINT)
    if (low.find(r.fragment) != std::string::npos) c = r.colour;
  return c;
}

void Lanterns::add_post(const Vec3& foot, float yaw) {
  Basis rot = Basis::from_axis_angle(Vec3(0, 1, 0), yaw);
  posts.push_back(Transform3D(rot, foot));
  add_hanging(foot + Vec3(0, POST_H, 0) + rot.xform(Vec3(0, 0, ARM)), yaw);
}

void Lanterns::add_hanging(const Vec3& mount, float yaw) {
  Basis rot = Basis::from_axis_angle(Vec3(0, 1, 0), yaw);
  mounts.push_back(Transform3D(rot * Basis::from_scale(Vec3(SIZE)), mount));
  // Light and pool centre, 3.5 model units below the hook; it is pushed together with the mount so
  // that index i means the same lamp in both lists.
  spots.push_back(mount + Vec3(0, -3.5f * SIZE, 0));
}

// Flattens the model's first mesh into a single surface, with the paint colours stored per vertex,
// so that one material can draw lamps of several colours in one instanced call. The result is
// shared by every Lanterns in the process, and a failure is remembered as null, so model_file
// counts only at the first call.
std::shared_ptr<Mesh> Lanterns::_lantern_mesh() {
  static std::shared_ptr<Mesh> mesh;
  static bool tried = false;
  if (tried) return mesh;
  tried = true;
  auto model = ModelScene::load(model_file);
  if (!model) {
    log_warn("Lanterns: the lantern model " + model_file + " is missing; lamps are left out");
    return nullptr;
  }
  MeshInstance3D* mi = nullptr;
  Node3D* mount = nullptr;
  model->walk([&](Node* n) {
    if (!mi) mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mount && n != model.get() && n->name().rfind("Mount", 0) == 0) mount = dynamic_cast<Node3D*>(n);
  });
  if (!mi || !mi->mesh()) {
    log_warn("Lanterns: the lantern model " + model_file + " holds no mesh; lamps are left out");
    return nullptr;
  }
  Vec3 offset = mount ? -mount->global_position() : Vec3(0, -3.5f, 0);
  const Transform3D xf = mi->global_transform();
  const Basis nb = xf.basis.inverse().transposed();
  MeshArrays out;
  std::map<std::tuple<float, float, float, float, float, float, float, float, float, float>, uint32_t> seen;
  const Mesh& m = *mi->mesh();
  for (int s = 0; s < m.surface_count(); ++s) {
    const MeshArrays& a = m.surface_arrays(s);
    auto mat = m.surface_material(s);
    Color c = paint(mat && !mat->name.empty() ? mat->name : a.name);
    size_t n = a.draw_count();
    for (size_t k = 0; k < n; ++k) {
      uint32_t i = a.indices.empty() ? uint32_t(k) : a.indices[k];
      Vec3 p = xf.xform(a.positions[i]) + offset;
      Vec3 nn = i < a.normals.size() ? glm::normalize(nb.xform(a.normals[i])) : Vec3(0, 1, 0);
      // Corners merge only when position, normal and colour are all equal, which keeps hard edges
      // and colour borders sharp.
      auto key = std::make_tuple(p.x, p.y, p.z, nn.x, nn.y, nn.z, c.r, c.g, c.b, c.a);
      auto it = seen.find(key);
      if (it == seen.end()) {
        it = seen.emplace(key, uint32_t(out.positions.size())).first;
        out.positions.push_back(p);
        out.normals.push_back(nn);
        out.colors.push_back(c);
      }
      out.indices.push_back(it->second);
    }
  }
  MeshData data;
  data.name = "Lantern";
  out.name = "Lantern";
  data.add_surface(std::move(out));
  mesh = Mesh::create(std::move(data));
  return mesh;
}

std::shared_ptr<Mesh> Lanterns::_post_mesh() {
  static std::shared_ptr<Mesh> mesh;
  if (mesh) return mesh;
  MeshArrays a;
  a.name = "Post";
  box_into(a, Vec3(0.13f, 2.5f, 0.13f), Vec3(0, 1.25f, 0), WOOD);
  // Centred at z 0.275 with length 0.67, the arm runs from z -0.06, inside the upright, to 0.61
  // along +z, the side that add_post turns with yaw.
  box_into(a, Vec3(0.09f, 0.09f, 0.67f), Vec3(0, 2.3f, 0.275f), WOOD);
  box_into(a, Vec3(0.3f, 0.24f, 0.3f), Vec3(0, 0.12f, 0), WOOD);
  MeshData data;
  data.name = "Post";
  data.add_surface(std::move(a));
  mesh = Mesh::create(std::move(data));
  return mesh;
}

namespace {
MultiMeshInstance3D* instanced(Node3D* parent, const std::string& name, const std::shared_ptr<Mesh>& mesh,
                               const std::vector<Transform3D>& xfs, const std::shared_ptr<Material>& mat, float view) {
  auto mm = MultiMesh::create();
  mm->set_mesh(mesh);
  mm->set_instance_count(int(xfs.size()));
  for (size_t i = 0; i < xfs.size(); ++i) mm->set_instance_transform(int(i), xfs[i]);
  auto* node = parent->create_child<MultiMeshInstance3D>(name);
  node->set_multimesh(mm);
  if (mat) node->set_material_override(mat);
  node->set_cast_shadow(ShadowCasting::OFF);
  node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  node->set_visibility_range(0.0f, view);
  return node;
}
}  // namespace

// Order matters: a missing lamp model empties mounts and spots before the later steps read them,
// so posts and extra pools can still appear without lamps. A second call would append another set
// of nodes and lights.
void Lanterns::build() {
  if (auto shader = Shader::load(SHADER)) {
    _mat = ShaderMaterial::create(shader);
    _mat->set_param("night", 0.0f);
  } else {
    log_error(std::string("Lanterns: the lantern shader ") + SHADER + " is missing");
  }
  std::shared_ptr<Mesh> lamp = mounts.empty() ? nullptr : _lantern_mesh();
  if (!lamp && !mounts.empty()) {
    // Without the model there are no lamps: nothing hangs, nothing lights and nothing pools there.
    mounts.clear();
    spots.clear();
  }
  if (!mounts.empty()) instanced(this, "Lanterns", lamp, mounts, _mat, VIEW);
  if (!posts.empty()) instanced(this, "Posts", _post_mesh(), posts, _mat, VIEW);
  if (solid && (!mounts.empty() || !posts.empty())) _build_body();
  if (pool_ground && (!spots.empty() || !extra_pools.empty())) {
    std::vector<Vec3> arm_ends;
    // This repeats add_post's sum for the lamp's hook; a lamp found at an arm end gets POOL_R and
    // one hung elsewhere gets GATE_POOL_R.
    for (const Transform3D& p : posts) arm_ends.push_back(snap(p.xform(Vec3(0, POST_H, ARM))));
    std::vector<LightPool> list;
    for (size_t i = 0; i < spots.size(); ++i) {
      bool on_post = std::find(arm_ends.begin(), arm_ends.end(), snap(mounts[i].origin)) != arm_ends.end();
      list.push_back({spots[i], on_post ? POOL_R : GATE_POOL_R, pool_strength, pool_hue});
    }
    // An extra pool's strength is a factor, so 0.5 with a pool_strength of 0.8 gives 0.4, and its
    // own colour is replaced.
    for (const LightPool& e : extra_pools) list.push_back({e.centre, e.radius, e.strength * pool_strength, pool_hue});
    LightPools::Accum acc = LightPools::start();
    // Fourteen pools go in as batches of 6, 6 and 2, gathered into one node by finish.
    for (size_t i = 0; i < list.size(); i += 6)
      LightPools::add(acc, std::vector<LightPool>(list.begin() + long(i), list.begin() + long(std::min(list.size(), i + 6))), pool_ground);
    if (auto node = LightPools::finish(acc)) pools = add_child(std::move(node));
  }
  int n = std::min(pool, int(spots.size()));
  for (int i = 0; i < n; ++i) {
    auto* l = create_child<OmniLight3D>(strf("Light%d", i));
    l->range = RANGE;
    l->attenuation = ATTENUATION;
    l->color = LIGHT_COLOUR;
    l->energy = 0.0f;
    l->shadow_enabled = false;
    l->specular = 0.0f;
    l->hide();
    lights.push_back(l);
    serves.push_back(-1);
    levels.push_back(0.0f);
  }
}

void Lanterns::_build_body() {
  body = create_child<StaticBody3D>("LanternBodies");
  body->set_collision_layer(1);
  body->set_meta("surface", std::string("metal"));
  auto lamp = Shape3D::box(LAMP_BOX);
  auto post = Shape3D::box(Vec3(POST_W, POST_H + 0.2f, POST_W));
  auto arm = Shape3D::box(Vec3(ARM_W, ARM_W, ARM + 0.12f));
  for (const Transform3D& m : mounts) {
    // The mount's basis carries the SIZE scale; LAMP_BOX is used as it is, so only the rotation is
    // kept.
    Basis rot = m.basis.orthonormalized();
    body->create_child<CollisionShape3D>("Lamp", lamp)->set_transform(Transform3D(rot, m.origin + Vec3(0, LAMP_MID, 0)));
  }
  for (const Transform3D& p : posts) {
    body->create_child<CollisionShape3D>("Post", post)->set_transform(p * Transform3D(Basis(), Vec3(0, 1.25f, 0)));
    body->create_child<CollisionShape3D>("Arm", arm)->set_transform(p * Transform3D(Basis(), Vec3(0, POST_H, ARM / 2)));
  }
}

// Gives the nearest lamps within REACH a light each, at most as many as there are lights. With two
// lights on lamps 3 and 5 and wanted now 5 and 8, the light on 5 stays, and the one on 3 first
// fades out and then, on a later pass, moves to 8. Moving only dark lights avoids a visible jump.
void Lanterns::_assign(const Vec3& cam) {
  std::vector<std::pair<float, int>> near;
  for (size_t i = 0; i < spots.size(); ++i) {
    float d2 = glm::dot(spots[i] - cam, spots[i] - cam);
    if (d2 <= REACH * REACH) near.push_back({d2, int(i)});
  }
  std::sort(near.begin(), near.end());
  wanted.clear();
  for (size_t i = 0; i < near.size() && i < lights.size(); ++i) wanted.push_back(near[i].second);
  auto is_wanted = [&](int lamp) { return std::find(wanted.begin(), wanted.end(), lamp) != wanted.end(); };
  for (size_t li = 0; li < lights.size(); ++li) {
    if (serves[li] >= 0 && is_wanted(serves[li])) continue;
    if (levels[li] > 0.01f) continue;  // keeps fading out where it is
    serves[li] = -1;
    for (int lamp : wanted)
      if (std::find(serves.begin(), serves.end(), lamp) == serves.end()) {
        serves[li] = lamp;
        lights[li]->set_position(spots[size_t(lamp)]);
        ++stats["hops"];
        break;
      }
  }
}

void Lanterns::_update(double dt, const Vec3& cam) {
  if (lights.empty()) return;
  _since += float(dt);
  if (_since >= ASSIGN_EVERY) {
    _since = 0.0f;
    _assign(cam);
    float goal = day_night && day_night->is_night() ? 1.0f : 0.0f;
    // At most 0.1 per pass, so dusk takes about ten passes from 0 to 1; without a day_night the
    // goal stays 0.
    night_level += std::clamp(goal - night_level, -0.1f, 0.1f);
    if (_mat) _mat->set_param("night", night_level);
    // The ground pools of the place (door torches' too) share one material and brighten with it.
    if (pools)
      if (auto pm = LightPools::material()) pm->set_param("night", night_level);
  }
  for (size_t li = 0; li < lights.size(); ++li) {
    // A lamp that is no longer wanted keeps goal 0, which is what frees its light for _assign. The
    // goal also falls over the last 6 units before REACH: 3 units inside it is 0.5, so lamps fade
    // in rather than pop.
    float goal = 0.0f;
    int lamp = serves[li];
    if (lamp >= 0 && std::find(wanted.begin(), wanted.end(), lamp) != wanted.end())
      goal = std::clamp((REACH - glm::distance(spots[size_t(lamp)], cam)) / 6.0f, 0.0f, 1.0f);
    float step = FADE_RATE * float(dt);
    levels[li] += std::clamp(goal - levels[li], -step, step);
    // DAY is the share of ENERGY left in full daylight; at night_level 1 the bracket becomes 1
    // whatever DAY is.
    lights[li]->energy = ENERGY * (DAY + (1.0f - DAY) * night_level) * levels[li];
    // The same 0.01 as in _assign: a light is hidden exactly when it is dark enough to be moved.
    lights[li]->set_visible(levels[li] > 0.01f);
  }
}

void Lanterns::process(double dt) {
  if (lights.empty() || !is_visible_in_tree()) return;
  Viewport* vp = viewport();
  Camera3D* cam = vp ? vp->camera() : nullptr;
  if (!cam) return;
  // spots are local, so the camera is brought into this node's space before distances are
  // measured.
  _update(dt, global_transform().affine_inverse().xform(cam->global_position()));
}

}  // namespace vt
