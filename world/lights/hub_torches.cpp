/*
 * Builds wall torches from one shared recipe, read from the torch model on first use. For the
 * village, wall collision meshes are searched for the door wall, rays find the points beside the
 * door, and those spots become instance transforms, colliders and ground pools. Spots share one
 * convention: the origin is the mount point on the wall and -z points away from it. A hand-placed
 * torch reuses the same ember, flame, wood and stick pieces but keeps its own nodes, and dresses
 * them when it becomes ready.
 */
#include "world/lights/hub_torches.h"

#include <cmath>
#include <limits>
#include <random>

#include "engine/core/log.h"
#include "engine/math/geometry.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "world/kit/kit_builder.h"
#include "world/lights/light_pools.h"

namespace vt {
namespace {

std::shared_ptr<Material> wood_material() {
  static std::shared_ptr<StandardMaterial3D> mat;
  if (mat) return mat;
  mat = StandardMaterial3D::create();
  mat->name = "TorchWood";
  mat->albedo_color = HubTorches::WOOD_TINT;
  mat->albedo_texture = Texture::load(HubTorches::WOOD_TEX, true);
  mat->texture_filter = TextureFilter::NEAREST_MIPMAP;
  return mat;
}

// A failed load is cached as null too, so a missing shader is logged once per path and callers get
// null each time.
std::shared_ptr<Shader> shader_at(const char* path) {
  static std::map<std::string, std::shared_ptr<Shader>> cache;
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  auto s = Shader::load(path);
  if (!s) log_error(std::string("HubTorches: the shader ") + path + " is missing");
  return cache[path] = s;
}

// Height range of the vertices in mesh units. An empty list leaves lo above hi, which is turned
// into 0 to 1 so that the range handed to the ember shader stays usable.
void lo_hi(const MeshArrays& a, float& lo, float& hi) {
  lo = std::numeric_limits<float>::max(), hi = -lo;
  for (const Vec3& p : a.positions) lo = std::min(lo, p.y), hi = std::max(hi, p.y);
  if (lo > hi) lo = 0.0f, hi = 1.0f;
}

template <class T>
T* named(Node* root, const std::string& name) {
  return dynamic_cast<T*>(root->find_child(name, true));
}

}  // namespace

std::shared_ptr<ShaderMaterial> HubTorches::ember(float seed) {
  auto shader = shader_at(EMBER);
  if (!shader) return nullptr;
  auto m = ShaderMaterial::create(shader);
  m->name = "Ember";
  m->set_param("seed", seed);
  return m;
}

std::shared_ptr<ShaderMaterial> HubTorches::flame(float seed) {
  auto shader = shader_at(FLAME);
  if (!shader) return nullptr;
  auto m = ShaderMaterial::create(shader);
  m->name = "Flame";
  m->transparency = Transparency::ADDITIVE;
  m->depth_write_disabled = true;
  m->cull_mode = CullMode::DISABLED;
  m->fog_disabled = true;
  m->set_param("seed", seed);
  return m;
}

std::shared_ptr<Mesh> HubTorches::flame_mesh(const Vec2& size, float lift) {
  MeshArrays a;
  a.name = "Flame";
  for (int q = 0; q < 2; ++q) {
    Vec3 across = q == 0 ? Vec3(1, 0, 0) : Vec3(0, 0, 1);
    Vec3 n = q == 0 ? Vec3(0, 0, 1) : Vec3(-1, 0, 0);
    uint32_t base = uint32_t(a.positions.size());
    for (int k = 0; k < 4; ++k) {
      float u = float(k & 1), v = float(k >> 1);
      // v runs downward from the top edge: a 0.27 by 0.45 flame with lift 0.18 spans y from -0.045
      // to 0.405, so it starts just below its base point.
      a.positions.push_back(across * ((u - 0.5f) * size.x) + Vec3(0, lift + (0.5f - v) * size.y, 0));
      a.normals.push_back(n);
      a.uvs.push_back(Vec2(u, v));
    }
    for (uint32_t i : {0u, 2u, 1u, 1u, 2u, 3u}) a.indices.push_back(base + i);
  }
  MeshData d;
  d.name = "Flame";
  d.add_surface(std::move(a));
  return Mesh::create(std::move(d));
}

// tried is set before the load, so a failed attempt is neither repeated nor warned about again; a
// null mesh is how callers see that failure. torch_file therefore has to be set before the first
// call, and later changes have no effect.
const HubTorches::Recipe& HubTorches::recipe() {
  static Recipe r;
  static bool tried = false;
  if (tried) return r;
  tried = true;
  r.wood = wood_material();
  auto model = ModelScene::load(torch_file);
  auto* cube = model ? named<MeshInstance3D>(model.get(), "Cube") : nullptr;
  if (!cube || !cube->mesh() || cube->mesh()->surface_count() < 2) {
    log_warn("HubTorches: the torch model " + torch_file + " is missing or has no two-surface \"Cube\"; no torches are built");
    return r;
  }
  if (auto* m = named<Node3D>(model.get(), "MountPoint")) r.mount = m->global_position();
  if (auto* f = named<Node3D>(model.get(), "Fire or Light Point")) r.fire = f->global_position() - Vec3(0, 0.25f, 0);
  r.cube = cube->global_transform();
  r.mesh = Mesh::create(cube->mesh()->data());
  lo_hi(r.mesh->surface_arrays(0), r.lo, r.hi);
  if (auto e = ember(3.0f)) {
    e->set_param("lo", r.lo);
    e->set_param("hi", r.hi);
    r.mesh->set_surface_material(0, e);
  }
  r.mesh->set_surface_material(1, r.wood);
  return r;
}

// Scaling about the model's origin would move the mount off the wall, so the origin is shifted
// back by the scaled mount; the model's MountPoint then lands on the spot's origin.
Transform3D HubTorches::placement(const Transform3D& spot) {
  const Recipe& r = recipe();
  return Transform3D(spot.basis * Basis::from_scale(Vec3(SCALE)), spot.xform(-r.mount * SCALE));
}

Vec3 HubTorches::flame_base(const Transform3D& spot) {
  const Recipe& r = recipe();
  return spot.xform((r.fire - r.mount) * SCALE);
}

std::shared_ptr<Shape3D> HubTorches::stick_shape(float scale) { return Shape3D::capsule(STICK_R * scale, STICK_LEN * scale); }

Transform3D HubTorches::stick_xf(const Transform3D& model) {
  return (model * recipe().cube * Transform3D(Basis(), Vec3(0, STICK_MID, 0))).orthonormalized();
}

// A house yields up to two spots, one on each side of its door wall. The door is recognised by its
// collision shape: the search relies on plain walls sharing one Shape3D, and takes the first
// ground-floor wall whose shape is used once in that house. A house without such a wall adds
// nothing.
std::vector<Transform3D> HubTorches::door_spots(Node3D* view) {
  std::vector<Transform3D> spots;
  Node* village = view ? view->find_child("Village", false) : nullptr;
  if (!village) return spots;
  // The kit builds its walls' shapes at its scale under unscaled nodes: a piece's own units are
  // the kit's scale in metres.
  const float unit = KitBuilder::SCALE;
  for (const auto& child : village->children()) {
    auto* house = dynamic_cast<Node3D*>(child.get());
    auto* body = house ? dynamic_cast<Node3D*>(house->find_child("Body", false)) : nullptr;
    if (!body) continue;
    std::vector<CollisionShape3D*> walls;
    std::map<const Shape3D*, int> uses;
    Vec3 centre(0.0f);
    for (const auto& c : body->children()) {
      auto* cs = dynamic_cast<CollisionShape3D*>(c.get());
      if (!cs || !cs->shape() || cs->shape()->kind() != Shape3D::Kind::TriangleMesh) continue;
      // Only pieces based at the body's floor level count, so upper walls affect neither the shape
      // counts nor the centre.
      if (std::abs(cs->position().y) > 0.05f) continue;
      walls.push_back(cs);
      ++uses[cs->shape().get()];
      centre += cs->position();
    }
    if (walls.empty()) continue;
    centre /= float(walls.size());
    CollisionShape3D* door = nullptr;
    for (CollisionShape3D* w : walls)
      if (uses[w->shape().get()] == 1) {
        door = w;
        break;
      }
    if (!door) continue;
    const Transform3D wall = door->transform();
    // The wall's own z may face in or out; comparing it with the direction from the centre to the
    // wall gives s, the sign that makes (0, 0, s) point outdoors.
    float s = glm::dot(wall.basis.z(), wall.origin - centre) >= 0.0f ? 1.0f : -1.0f;
    const auto& faces = door->shape()->faces();
    const Transform3D to_world = house->global_transform() * body->transform() * wall;
    for (float side : {-1.0f, 1.0f}) {
      // Start one kit unit outside and shoot inward in the wall's own coordinates, then keep the
      // nearest hit, which is the outer face rather than an inner one. dir has length 1, so the
      // hit distance is a length along it.
      Vec3 from(side * SIDE * unit, HEIGHT * unit, s * 1.0f * unit), dir(0, 0, -s);
      std::optional<float> best;
      for (size_t i = 0; i + 2 < faces.size(); i += 3)
        if (auto t = ray_triangle(from, dir, faces[i], faces[i + 1], faces[i + 2]))
          if (!best || *t < *best) best = t;
      if (!best) continue;
      Vec3 origin = to_world.xform(from + dir * *best);
      Vec3 n = glm::normalize((house->global_transform().basis * body->transform().basis * wall.basis).xform(Vec3(0, 0, s)));
      Vec3 z = -n;
      Vec3 x = glm::normalize(glm::cross(Vec3(0, 1, 0), z));
      Vec3 y = glm::cross(z, x);
      spots.push_back(Transform3D(Basis(x, y, z), origin));
    }
  }
  return spots;
}

Node3D* HubTorches::build(Node3D* view) {
  std::vector<Transform3D> spots = door_spots(view);
  if (spots.empty()) return nullptr;
  Node3D* root = build_at(view, spots);
  if (!root) return nullptr;
  // The bodies are looked up by name so that the pool rays can pass through the torches' own
  // capsules.
  if (auto p = pools(root, spots, dynamic_cast<StaticBody3D*>(root->find_child("TorchBodies", false)))) root->add_child(std::move(p));
  return root;
}

Node3D* HubTorches::build_at(Node3D* parent, const std::vector<Transform3D>& spots, StaticBody3D* body) {
  const Recipe& r = recipe();
  if (!r.mesh || !parent) return nullptr;
  auto* root = parent->create_child<Node3D>("HubTorches");
  auto torches = MultiMesh::create();
  torches->set_mesh(r.mesh);
  torches->set_instance_count(int(spots.size()));
  auto flames = MultiMesh::create();
  flames->set_mesh(flame_mesh(FLAME_SIZE, FLAME_OFF));
  flames->set_instance_count(int(spots.size()));
  for (size_t i = 0; i < spots.size(); ++i) {
    torches->set_instance_transform(int(i), placement(spots[i]) * r.cube);
    // An unrotated basis keeps a flame upright even when its torch is tilted; entry i belongs to
    // the same spot in both lists.
    flames->set_instance_transform(int(i), Transform3D(Basis(), flame_base(spots[i])));
  }
  auto dress = [&](const std::string& name, std::shared_ptr<MultiMesh> mm) {
    auto* node = root->create_child<MultiMeshInstance3D>(name);
    node->set_multimesh(std::move(mm));
    node->set_cast_shadow(ShadowCasting::OFF);
    node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    node->set_visibility_range(0.0f, VIEW);
    // Fixed bounds for culling, -200 to 200 in x and z and -20 to 60 in y around the root; torches
    // placed beyond them could vanish while still in view.
    node->set_custom_aabb(AABB(Vec3(-200, -20, -200), Vec3(400, 80, 400)));
    return node;
  };
  dress("Torches", torches);
  MultiMeshInstance3D* fl = dress("Flames", flames);
  fl->set_material_override(flame(7.0f));
  if (!body) {
    body = root->create_child<StaticBody3D>("TorchBodies");
    body->set_collision_layer(1);
    body->set_meta("surface", std::string("wood"));
  }
  auto stick = stick_shape(SCALE);
  for (const Transform3D& spot : spots) body->create_child<CollisionShape3D>("Torch", stick)->set_transform(stick_xf(placement(spot)));
  return root;
}

std::unique_ptr<MeshInstance3D> HubTorches::pools(Node3D* root, const std::vector<Transform3D>& spots, StaticBody3D* skip) {
  if (!root) return nullptr;
  ObjectRef<Node3D> at(root);
  // Only the id and an ObjectRef are captured, and the probe answers NaN when the root, the
  // physics server or a hit within 8 units is missing.
  BodyId skip_id = skip ? skip->body_id() : 0;
  PoolGround ground = [at, skip_id](float x, float z, float from_y) {
    PhysicsServer* space = PhysicsServer::get();
    Node3D* r = at.get();
    if (!space || !r) return std::numeric_limits<float>::quiet_NaN();
    const Transform3D xf = r->global_transform();
    RayQuery q;
    q.from = xf.xform(Vec3(x, from_y, z));
    q.to = xf.xform(Vec3(x, from_y - 8.0f, z));
    BodyId ex[1] = {skip_id};
    if (skip_id) q.exclude = std::span<const BodyId>(ex, 1);
    RayResult hit;
    if (!space->ray(q, hit) || !hit.hit) return std::numeric_limits<float>::quiet_NaN();
    return xf.affine_inverse().xform(hit.point).y;
  };
  std::vector<LightPool> list;
  for (const Transform3D& spot : spots) {
    Vec3 out = -spot.basis.z();
    out.y = 0.0f;
    // A spot facing straight up or down has no horizontal direction to push its pool along, and
    // normalizing a near-zero vector would give a meaningless one.
    if (glm::dot(out, out) < 1e-8f) continue;
    list.push_back({flame_base(spot) + glm::normalize(out) * POOL_OUT, POOL_R, POOL_STRENGTH, Color(1, 1, 1, 1)});
  }
  return LightPools::build(list, ground);
}

// -- the placed torch -------------------------------------------------------------------------

Torch::Torch(std::string name) : Node3D(std::move(name)) {
  static std::mt19937 gen(4242u);
  seed = std::uniform_real_distribution<float>(0.0f, 100.0f)(gen);
}

std::unique_ptr<Torch> Torch::load(const std::string& path) {
  auto scene = ModelScene::load(path);
  if (!scene) {
    log_warn("Torch: the torch scene " + path + " is missing; no torch stands there");
    return nullptr;
  }
  // Steps down through single-child wrapper nodes to the one that directly holds "Model"; a
  // branching or childless node also ends the walk.
  Node* top = scene.get();
  while (!top->find_child("Model", false) && top->child_count() == 1) top = top->get_child(0);
  auto torch = std::make_unique<Torch>();
  while (top->child_count() > 0) top->get_child(0)->reparent(torch.get());
  return torch;
}

// The flag is raised first, so a torch that becomes ready again, or that was left bare, does not
// gain a second flame, body or light.
void Torch::ready() {
  if (prepared) return;
  prepared = true;
  auto* model = dynamic_cast<Node3D*>(find_child("Model", false));
  auto* cube = model ? dynamic_cast<MeshInstance3D*>(model->find_child("Cube", true)) : nullptr;
  auto* mount = model ? dynamic_cast<Node3D*>(model->find_child("MountPoint", true)) : nullptr;
  if (!model || !cube || !cube->mesh()) {
    log_warn("Torch: " + name() + " has no \"Model\" with a \"Cube\"; it is left bare");
    return;
  }
  Vec3 mp = mount ? mount->position() : Vec3(0.0f);
  // Shifts the model so that its mount point sits on this node's origin. The mount's position is
  // relative to its parent, so MountPoint has to sit directly under "Model".
  model->set_position(-model->basis().xform(mp));
  if (cube->mesh()->surface_count() >= 2) {
    float lo, hi;
    lo_hi(cube->mesh()->surface_arrays(0), lo, hi);
    if (auto e = HubTorches::ember(seed)) {
      e->set_param("lo", lo);
      e->set_param("hi", hi);
      // Overrides belong to this instance, which lets each torch have its own ember seed without
      // changing the mesh.
      cube->set_surface_override_material(0, e);
    }
    cube->set_surface_override_material(1, wood_material());
  }
  if (auto* fire = dynamic_cast<Node3D*>(model->find_child("Fire or Light Point", true))) {
    auto* f = model->create_child<MeshInstance3D>("Flame");
    f->set_mesh(HubTorches::flame_mesh(Vec2(0.9f, 1.5f), 0.6f));
    f->set_material_override(HubTorches::flame(seed));
    f->set_cast_shadow(ShadowCasting::OFF);
    f->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    f->set_position(fire->position() - Vec3(0, 0.25f, 0));
    f->set_visibility_range(0.0f, VIEW, 0.0f, 3.0f);
  }
  auto* body = create_child<StaticBody3D>("Body");
  body->set_collision_layer(1);
  body->set_meta("surface", std::string("wood"));
  // Has to follow the shift of the model above, or the collider would stay at the unshifted place.
  Transform3D stick = (model->transform() * cube->transform() * Transform3D(Basis(), Vec3(0, HubTorches::STICK_MID, 0))).orthonormalized();
  body->create_child<CollisionShape3D>("Stick", HubTorches::stick_shape(model->basis().get_scale().x))->set_transform(stick);
  // The scene keeps its light as a marker; it becomes a real point light here.
  Node3D* marker = dynamic_cast<Node3D*>(find_child("Light", false));
  auto* light = dynamic_cast<OmniLight3D*>(marker);
  if (marker && !light) {
    auto made = std::make_unique<OmniLight3D>("Light");
    made->set_transform(marker->transform());
    made->range = float(marker->get_meta_number("range", 7.0));
    made->energy = float(marker->get_meta_number("energy", 1.6));
    std::string hex = marker->get_meta_string("colour", "ffb25e");
    unsigned v = 0xffb25e;
    // Six hex digits are split into bytes: ffb25e gives 255, 178 and 94, about (1.0, 0.70, 0.37);
    // a text of another length keeps that default.
    if (hex.size() == 6) v = unsigned(std::strtoul(hex.c_str(), nullptr, 16));
    made->color = Color(float((v >> 16) & 255) / 255.0f, float((v >> 8) & 255) / 255.0f, float(v & 255) / 255.0f, 1.0f);
    made->set_visible(marker->visible());
    remove_child(marker);  // the marker is freed here; the light takes its name
    light = add_child(std::move(made));
  }
  if (light) {
    light->shadow_enabled = false;
    light->distance_fade_enabled = true;
    light->distance_fade_begin = FADE_BEGIN;
    light->distance_fade_length = FADE_LEN;
  }
  // The flame already has its range of 45 and is left alone; parts with no limit get 55.
  model->walk([](Node* n) {
    if (auto* g = dynamic_cast<GeometryInstance3D*>(n))
      if (g->visibility_range_end() <= 0.0f) g->set_visibility_range(0.0f, HubTorches::VIEW, 0.0f, 3.0f);
  });
}

}  // namespace vt
