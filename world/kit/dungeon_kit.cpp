/*
 * Serves prop meshes, bounds and materials from one cache that lives as long as the process. The
 * first request for a mesh or bounds reads the kit file and turns its nodes into meshes by name;
 * later requests are map lookups. Materials are made separately on first need, so asking for one
 * does not load the kit. Placing a piece joins both paths in a new scene node.
 */
#include "world/kit/dungeon_kit.h"

#include <algorithm>
#include <map>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/render/shader_material.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "world/look/look.h"

namespace vt {

const std::array<const char*, 8> DungeonKit::PIECES = {"pillar",    "rubble_half", "barrel_large", "barrel_small",
                                                       "box_large", "box_small",   "table_medium", "stool"};
const std::array<const char*, 6> DungeonKit::WOOD = {"barrel_large", "barrel_small", "box_large",
                                                     "box_small",    "table_medium", "stool"};

namespace {

struct Caches {
  std::string path = DungeonKit::PATH;
  bool loaded = false;
  std::map<std::string, std::shared_ptr<Mesh>> meshes;
  std::shared_ptr<Material> timber, prop;
};
Caches& caches() {
  static Caches c;
  return c;
}

void load(Caches& c) {
  if (c.loaded) return;
  // Set before the attempt, so a missing file is logged once and not read again until use_kit()
  // resets the cache.
  c.loaded = true;
  auto scene = ResourceCache::get().scene(c.path);
  if (!scene || scene->roots.empty()) {
    log_error("DungeonKit: the kit file " + c.path + " is missing or unreadable; the dungeon's props are left out");
    return;
  }
  std::vector<std::string> broken;
  // Only direct children of the first root become pieces; their node transforms are not read, and
  // a repeated name keeps the last mesh.
  const SceneNodeDesc& root = scene->nodes[size_t(scene->roots[0])];
  for (int ci : root.children) {
    const SceneNodeDesc& n = scene->nodes[size_t(ci)];
    const MeshData* m = n.mesh >= 0 && size_t(n.mesh) < scene->meshes.size() ? &scene->meshes[size_t(n.mesh)] : nullptr;
    bool whole = m && m->surface_count() > 0;
    // One surface with under three vertices to draw, less than a triangle, rejects the whole
    // piece.
    if (whole)
      for (const MeshArrays& a : m->surfaces) whole = whole && a.draw_count() >= 3;
    if (n.name.empty() || !whole) {
      broken.push_back(n.name.empty() ? std::string("(unnamed)") : n.name);
      continue;
    }
    c.meshes[n.name] = Mesh::create(*m);
  }
  if (!broken.empty()) {
    std::string list;
    for (const std::string& b : broken) list += (list.empty() ? "" : ", ") + b;
    log_error("DungeonKit: the kit file " + c.path + " has pieces without a mesh, left out: " + list);
  }
}

}  // namespace

std::shared_ptr<Mesh> DungeonKit::mesh(const std::string& piece) {
  Caches& c = caches();
  load(c);
  auto it = c.meshes.find(piece);
  return it == c.meshes.end() ? nullptr : it->second;
}

AABB DungeonKit::aabb(const std::string& piece) {
  auto m = mesh(piece);
  return m ? m->aabb() : AABB();
}

std::shared_ptr<Material> DungeonKit::mat(const std::string& piece) {
  Caches& c = caches();
  // Each entry is compared with a std::string, so this matches text, not pointers.
  if (std::find(WOOD.begin(), WOOD.end(), piece) != WOOD.end()) {
    if (!c.timber) {
      auto m = ShaderMaterial::create(Look::shader());
      m->set_texture("tex", Texture::load(TEX));
      m->set_param("use_tex", true);
      m->set_param("albedo", TIMBER);
      c.timber = m;
    }
    return c.timber;
  }
  // Asked on every call and not cached, so an owner that fills the slot late still serves later
  // calls; a null result falls through to the kit's own material.
  if (prop_material)
    if (auto m = prop_material()) return m;
  if (!c.prop) {
    auto m = ShaderMaterial::create(Look::shader());
    m->set_param("albedo", Color(0.95f, 0.8f, 0.58f, 1.0f));
    m->set_texture("tex", Texture::load(TEX));
    m->set_param("use_tex", false);
    m->set_param("triplanar", 1);
    m->set_param("tri_scale", 0.9f);
    c.prop = m;
  }
  return c.prop;
}

MeshInstance3D* DungeonKit::put(Node* parent, const std::string& piece, const Transform3D& xf) {
  if (!parent) return nullptr;
  // The parent owns the node; the returned pointer is only borrowed.
  auto* mi = parent->add_child(std::make_unique<MeshInstance3D>(piece));
  if (auto m = mesh(piece)) mi->set_mesh(m);
  mi->set_material_override(mat(piece));
  mi->set_transform(xf);
  mi->set_cast_shadow(ShadowCasting::OFF);
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  return mi;
}

void DungeonKit::use_kit(const std::string& path) {
  Caches& c = caches();
  // The reset also restores the default path, so the new one must be set after it. Meshes and
  // materials already handed out live on through their shared pointers.
  c = Caches();
  c.path = path;
}

}  // namespace vt
