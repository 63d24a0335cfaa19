/*
 * Keeps the baked kit in one process-wide state and answers by piece name. The first `ready()` on
 * the main thread runs `load`, which reads the scene file and fills the mesh, bounds and box
 * tables, then raises an atomic flag; from then on lookups read those tables without a lock.
 * Collision shapes are the exception: `_shapes_of` makes them from the boxes on first request, so
 * that table still grows and needs the mutex. `unattached` joins mesh and shapes into a node, and
 * `put` hands that node to a parent.
 */
#include "world/kit/custom_kit.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/kit/kit_thread.h"

namespace vt {

// The position in this list is the layer number that mesh vertices carry in uv2.x, so "cobble" is
// 6 and "tile" is 8. Reordering it would disagree with a kit already baked.
const std::array<const char*, 14> CustomKit::LAYERS = {"wood",  "shingle", "stone", "clay",   "metal", "bark",  "cobble",
                                                       "plain", "tile",    "straw", "canvas", "rope",  "weave", "grass"};
const std::array<const char*, 12> CustomKit::BUILDINGS = {
    "stilt_hut",           "shanty",     "cliff_leanto", "captain_house", "tavern",     "market_stall_awning",
    "market_stall_thatch", "dock_crane", "watchtower",   "banana_shed",   "lighthouse", "shipwreck_house"};
const std::array<const char*, 10> CustomKit::PROPS = {"rum_barrel", "cargo_crate",  "rope_coil", "hanging_net", "signpost",
                                                      "banana_crate", "cannon", "anchor", "bunting", "palm_rug"};
const std::array<const char*, 19> CustomKit::WALKWAYS = {
    "path_cobble_straight", "path_cobble_curve", "path_cobble_junction", "path_cobble_end", "path_cobble_step",
    "path_cobble_slope",    "path_tile_straight", "path_tile_curve",    "path_tile_junction", "path_tile_end",
    "path_tile_step",       "path_tile_slope",    "boardwalk_straight", "boardwalk_corner",   "boardwalk_stairs",
    "dock_straight",        "dock_corner",        "dock_end",           "mooring_post"};
// `_shapes_of` gives these pieces one cylinder in place of their boxes.
const std::array<const char*, 2> CustomKit::ROUND = {"rum_barrel", "rope_coil"};
// Texture units per metre for layers whose UVs come from world position. `CustomPaths::_bake`
// multiplies x and z by these, so a cobble vertex at x = 10 gets u = 2.29.
const std::array<CustomKit::Dens, 3> CustomKit::WORLD_DENS = {{{"cobble", 0.229f}, {"tile", 0.3429f}, {"grass", 0.22f}}};

namespace {

// The tables from `meshes` to `boxes` are written before `loaded` is set and then only read, which
// is why readers take no lock. `shapes` is filled later and must be touched under `m`.
struct State {
  std::string path = CustomKit::KIT_PATH;
  std::atomic<bool> loaded{false};
  std::mutex m;  // held while loading and while the shape table fills
  std::map<std::string, std::shared_ptr<Mesh>> meshes;
  std::map<std::string, AABB> aabbs;  // from the CPU arrays: asking the mesh would reach the renderer
  std::map<std::string, std::vector<CustomKit::Box>> boxes;
  std::map<std::string, std::vector<CustomKit::ShapeRow>> shapes;
  std::vector<float> k;  // three per layer
  std::shared_ptr<ShaderMaterial> material;
};
State& state() {
  static State s;
  return s;
}

std::shared_ptr<ShaderMaterial> make_material(const std::vector<float>& k) {
  auto shader = Shader::load(CustomKit::SHADER_PATH);
  auto m = ShaderMaterial::create(shader);
  if (auto tex = Texture::load(CustomKit::TEX_PATH)) m->set_texture("tex", tex);
  if (shader) m->set_param("k", k);
  return m;
}

// Expects the caller to hold `s.m`. `ready` marks the kit loaded even when this fails, so a
// missing file is reported once and not tried again until `use_kit`.
void load(State& s) {
  auto scene = ResourceCache::get().scene(s.path);
  if (!scene || scene->roots.empty()) {
    log_error("CustomKit: run tools/bake_custom_kit (the kit " + s.path + " is missing or unreadable)");
    // A material is still made without a kit, so `material()` has something to return.
    s.material = make_material({});
    return;
  }
  // The direct children of the first root are the pieces, and their node names become the lookup
  // keys.
  const SceneNodeDesc& root = scene->nodes[size_t(scene->roots[0])];
  if (const Json* k = root.extras.is_object() && root.extras.contains("k") ? &root.extras["k"] : nullptr; k && k->is_array())
    for (const Json& v : *k)
      if (auto f = jto_vec3(v)) s.k.insert(s.k.end(), {f->x, f->y, f->z});
  s.material = make_material(s.k);
  std::vector<std::string> broken;
  for (int c : root.children) {
    const SceneNodeDesc& n = scene->nodes[size_t(c)];
    // The sign is tested before the cast; a negative index would otherwise turn into a huge
    // size_t.
    const MeshData* md = n.mesh >= 0 && size_t(n.mesh) < scene->meshes.size() ? &scene->meshes[size_t(n.mesh)] : nullptr;
    std::string why;
    if (!md || md->surfaces.empty() || md->surfaces[0].draw_count() < 3) why = "no mesh";
    else if (md->surfaces[0].uv2s.size() != md->surfaces[0].positions.size()) why = "no layers";
    if (!why.empty()) {
      broken.push_back(n.name + " (" + why + ")");
      continue;
    }
    // A copy, because the scene belongs to the resource cache and the piece keeps just its first
    // surface. The bounds are taken from it before `Mesh::create` moves it away.
    MeshData one = *md;
    one.surfaces.resize(1);
    const AABB bounds = one.aabb();
    auto mesh = Mesh::create(std::move(one));
    if (!mesh || mesh->surface_count() == 0) {
      broken.push_back(n.name + " (invalid surface)");
      continue;
    }
    mesh->set_surface_material(0, s.material);
    s.meshes[n.name] = mesh;
    s.aabbs[n.name] = bounds;
    // Indexing creates an empty list, so a piece that stops at one of the checks below stays
    // drawable and simply has no boxes.
    std::vector<CustomKit::Box>& list = s.boxes[n.name];
    const Json* bj = n.extras.is_object() && n.extras.contains("boxes") ? &n.extras["boxes"] : nullptr;
    // The bake writes metadata on every piece; a piece without "boxes" among it has no collision.
    if (!n.extras.is_object() || n.extras.empty()) {
      broken.push_back(n.name + " (no metadata; no collision)");
      continue;
    }
    if (!bj) continue;
    if (!bj->is_array()) {
      broken.push_back(n.name + " (boxes that do not read; no collision)");
      continue;
    }
    for (const Json& b : *bj) {
      CustomKit::Box box;
      if (CustomKit::box_from_json(b, box)) list.push_back(box);
      else {
        // Boxes read before the bad one stay in the list; the ones after it are not tried.
        broken.push_back(n.name + " (a box that does not read)");
        break;
      }
    }
  }
  if (!broken.empty()) {
    std::string text;
    for (const std::string& b : broken) text += (text.empty() ? "" : ", ") + b;
    log_error("CustomKit: the kit " + s.path + " has pieces that are not whole: " + text);
  }
}

// Loads on first need on the main thread; a worker that comes first gets nothing.
bool ready() {
  // The acquire load pairs with the release store below: a thread that sees the flag set also sees
  // the filled tables.
  State& s = state();
  if (s.loaded.load(std::memory_order_acquire)) return true;
  if (!kit_on_main_thread()) {
    log_error("CustomKit: asked from a worker thread before the warm-up loaded the kit; answering empty");
    return false;
  }
  std::lock_guard<std::mutex> lock(s.m);
  // Checked again under the lock, since another caller may have finished loading between the first
  // test and the lock. Relaxed is enough here because the mutex already orders the accesses.
  if (!s.loaded.load(std::memory_order_relaxed)) {
    load(s);
    s.loaded.store(true, std::memory_order_release);
  }
  return true;
}

// Returns a pointer into the map, or null. Map nodes do not move on insertion, so it holds until
// the entry is cleared, as `use_kit` does.
template <class Map>
auto find(const Map& m, const std::string& key) -> const typename Map::mapped_type* {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

int CustomKit::layer_of(const std::string& layer) {
  for (size_t i = 0; i < LAYERS.size(); ++i)
    if (layer == LAYERS[i]) return int(i);
  return -1;
}

// False means the box must not be used, though `out` may already be written: the finite check
// comes last, on the finished transform.
bool CustomKit::box_from_json(const Json& j, Box& out) {
  if (!j.is_array() || j.size() != 3 || !j[0].is_array() || j[0].size() != 12 || !j[2].is_string()) return false;
  float f[12];
  for (size_t i = 0; i < 12; ++i) {
    if (!j[0][i].is_number()) return false;
    f[i] = j[0][i].get<float>();
  }
  auto size = jto_vec3(j[1]);
  if (!size) return false;
  out.xf = Transform3D(Basis(Vec3(f[0], f[1], f[2]), Vec3(f[3], f[4], f[5]), Vec3(f[6], f[7], f[8])), Vec3(f[9], f[10], f[11]));
  out.size = *size;
  out.kind = j[2].get<std::string>();
  return out.xf.is_finite();
}

// Clearing the flag makes the next `ready` on the main thread load the new path. `CustomPaths`
// holds its own unpacked copies of the walkway pieces, which go away only with
// `CustomPaths::reset`.
void CustomKit::use_kit(const std::string& path) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  s.meshes.clear();
  s.aabbs.clear();
  s.boxes.clear();
  s.shapes.clear();
  s.k.clear();
  s.material.reset();
  s.path = path;
  s.loaded.store(false, std::memory_order_release);
}

bool CustomKit::has(const std::string& piece) { return ready() && find(state().meshes, piece); }

std::shared_ptr<Mesh> CustomKit::mesh(const std::string& piece) {
  if (!ready()) return nullptr;
  auto* m = find(state().meshes, piece);
  return m ? *m : nullptr;
}

bool CustomKit::is_prop(const std::string& piece) { return std::find(PROPS.begin(), PROPS.end(), piece) != PROPS.end(); }

AABB CustomKit::aabb(const std::string& piece) {
  if (!ready()) return AABB();
  auto* b = find(state().aabbs, piece);
  return b ? *b : AABB();
}

std::vector<CustomKit::Box> CustomKit::boxes(const std::string& piece) {
  if (!ready()) return {};
  auto* b = find(state().boxes, piece);
  return b ? *b : std::vector<Box>();
}

std::shared_ptr<ShaderMaterial> CustomKit::material() {
  // The answer of `ready` is not needed: a worker that comes before the load gets the null
  // material.
  ready();
  return state().material;
}

// `ready` must run before the lock, because it may take the same non-recursive mutex. The rows are
// returned by value, but their shapes are shared by all nodes of the piece.
std::vector<CustomKit::ShapeRow> CustomKit::_shapes_of(const std::string& piece) {
  if (!ready()) return {};
  State& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  if (auto* rows = find(s.shapes, piece)) return *rows;
  std::vector<ShapeRow> rows;
  const auto* list = find(s.boxes, piece);
  const auto* bounds = find(s.aabbs, piece);
  bool round = std::find(ROUND.begin(), ROUND.end(), piece) != ROUND.end();
  if (list && !list->empty()) {
    if (round && bounds) {
      // The cylinder stands upright in the middle of the mesh bounds and takes its radius from the
      // narrower side: bounds of 0.8 x 1.0 x 0.7 give radius 0.35 and height 1.0. The first box
      // supplies the surface kind.
      AABB b = *bounds;
      float r = std::min(b.size.x, b.size.z) / 2;
      rows.push_back({Transform3D(b.position + b.size * 0.5f), Shape3D::cylinder(r, b.size.y), list->front().kind});
    } else {
      for (const Box& bx : *list) rows.push_back({bx.xf, Shape3D::box(bx.size), bx.kind});
    }
  }
  // An empty result is stored too, so a piece without collision is worked out once.
  s.shapes[piece] = rows;
  return rows;
}

// An unknown piece still gives a node, with a "Mesh" child that has no mesh and with no bodies.
std::unique_ptr<Node3D> CustomKit::unattached(const std::string& piece, const Transform3D& xf, bool collide) {
  auto node = std::make_unique<Node3D>(piece);
  node->set_transform(xf);
  auto* mi = node->add_child(std::make_unique<MeshInstance3D>("Mesh"));
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  if (auto m = mesh(piece)) mi->set_mesh(m);
  if (is_prop(piece)) {
    mi->set_cast_shadow(ShadowCasting::OFF);
    mi->set_visibility_range(0.0f, PROP_VIEW);
  }
  if (collide) {
    // Shapes are grouped by surface kind: boxes of wood, stone and wood give two bodies, the wood
    // one holding two shapes. The kind goes on the body as "surface" metadata, so kinds cannot
    // share a body.
    std::vector<std::pair<std::string, StaticBody3D*>> bodies;
    for (ShapeRow& row : _shapes_of(piece)) {
      StaticBody3D* body = nullptr;
      for (auto& [k, b] : bodies)
        if (k == row.kind) body = b;
      if (!body) {
        body = node->add_child(std::make_unique<StaticBody3D>("Body_" + row.kind));
        body->set_meta("surface", row.kind);
        bodies.push_back({row.kind, body});
      }
      auto* cs = body->add_child(std::make_unique<CollisionShape3D>("Shape", row.shape));
      cs->set_transform(row.xf);
    }
  }
  return node;
}

// Without a parent nothing is built; otherwise the parent owns the node and the returned pointer
// is a plain reference to it.
Node3D* CustomKit::put(Node* parent, const std::string& piece, const Transform3D& xf, bool collide) {
  if (!parent) {
    log_error("CustomKit: put of " + piece + " without a parent; use unattached for a free node");
    return nullptr;
  }
  return parent->add_child(unattached(piece, xf, collide));
}

}  // namespace vt
