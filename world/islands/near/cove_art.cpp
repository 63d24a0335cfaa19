/*
 * Sorts the nodes of a glTF scene by name into the meshes, triangles and places that make up a
 * CoveArt. load gives an empty one when there is no usable file and otherwise passes the scene to
 * from_scene, which walks the nodes once and then derives the ground triangles from the terrain it
 * kept. Since on() looks only at terrain, a scene without such meshes counts as having no model,
 * whatever else was collected.
 */
#include "world/islands/near/cove_art.h"

#include <algorithm>
#include <cctype>

#include "engine/assets/gltf_loader.h"
#include "engine/assets/scene_desc.h"
#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"

namespace vt {

namespace {

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // non-ASCII bytes.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

std::vector<Vec3> CoveArt::triangles(const MeshData& mesh, const Transform3D& xf) {
  std::vector<Vec3> out;
  for (const MeshArrays& a : mesh.surfaces) {
    if (a.primitive != PrimitiveKind::TRIANGLES) continue;
    if (a.indices.empty()) {
      for (size_t k = 0; k + 2 < a.positions.size(); k += 3)
        for (int c = 0; c < 3; ++c) out.push_back(xf.xform(a.positions[k + size_t(c)]));
      continue;
    }
    // Stops before an incomplete last triple, so 7 indices give 2 triangles.
    for (size_t k = 0; k + 2 < a.indices.size(); k += 3) {
      const uint32_t i0 = a.indices[k], i1 = a.indices[k + 1], i2 = a.indices[k + 2];
      // One bad index drops the whole triangle, which keeps the output a multiple of three points.
      if (i0 >= a.positions.size() || i1 >= a.positions.size() || i2 >= a.positions.size()) continue;
      out.push_back(xf.xform(a.positions[i0]));
      out.push_back(xf.xform(a.positions[i1]));
      out.push_back(xf.xform(a.positions[i2]));
    }
  }
  return out;
}

CoveArt CoveArt::load(const std::string& path) {
  if (!Paths::exists(path)) return {};
  SceneDesc scene;
  if (!GltfLoader::load(path, scene)) {
    log_warn(strf("Cliff Cove: %s didn't load, using the procedural island", path.c_str()));
    return {};
  }
  return from_scene(scene, path);
}

CoveArt CoveArt::from_scene(const SceneDesc& scene, const std::string& path) {
  CoveArt art;
  art.path = path;
  std::vector<Vec3> collision;
  // Depth first from the roots; each node's transform is relative to the model's root.
  std::vector<int> stack(scene.roots.rbegin(), scene.roots.rend());
  while (!stack.empty()) {
    const int n = stack.back();
    stack.pop_back();
    if (n < 0 || size_t(n) >= scene.nodes.size()) continue;
    const SceneNodeDesc& node = scene.nodes[size_t(n)];
    // Children go on in reverse so that they come off in scene order. This happens before the mesh
    // branch's continue, so nodes below a mesh are visited too.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back(*it);
    const Transform3D xf = scene.global_transform(n);
    const std::string& name = node.name;
    if (node.mesh >= 0 && size_t(node.mesh) < scene.meshes.size()) {
      const MeshData& mesh = scene.meshes[size_t(node.mesh)];
      if (starts(name, "Collision")) {
        const std::vector<Vec3> t = triangles(mesh, xf);
        collision.insert(collision.end(), t.begin(), t.end());
      } else if (starts(name, "Terrain")) {
        art.terrain.push_back({mesh, xf, lower(name)});
      } else if (starts(name, "Wood") && name != "Wood") {
        art.wood.push_back({mesh, xf});
      } else if (starts(name, "Bridge_planks")) {
        const std::vector<Vec3> t = triangles(mesh, xf);
        art.planks.insert(art.planks.end(), t.begin(), t.end());
      }
      // A mesh node never becomes a place: a mesh named "Dock" sets no anchor.
      continue;
    }
    // An empty: a bridge end, or a named place.
    std::string key = lower(name);
    // "Bridge Start", "bridge_start" and "BridgeStart" all become "bridgestart". The other place
    // names are matched with their case and stored as written.
    key.erase(std::remove_if(key.begin(), key.end(), [](char c) { return c == ' ' || c == '_'; }), key.end());
    if (key == "bridgestart" || key == "bridgeend") {
      art.bridge_ends[key] = xf.origin;
    } else if (starts(name, "Spot_") || starts(name, "Loot_") || name == "Dock" || starts(name, "House_")) {
      // Nodes sharing a name overwrite each other, so the last one visited stays. Both maps are
      // set together and hold the same keys.
      art.anchors[name] = xf.origin;
      art.anchor_xf[name] = xf;
    }
  }
  // A model that gained one "Terrain" beside older "Terrain_*" pieces draws the one.
  const size_t exact = size_t(std::count_if(art.terrain.begin(), art.terrain.end(), [](const Terrain& t) { return t.name == "terrain"; }));
  // Has to come before the faces are gathered below, or dropped pieces would still leave their
  // triangles in terrain_faces and perhaps in the collision.
  if (exact > 0 && exact < art.terrain.size()) {
    const int dropped = int(art.terrain.size() - exact);
    art.terrain.erase(std::remove_if(art.terrain.begin(), art.terrain.end(), [](const Terrain& t) { return t.name != "terrain"; }),
                      art.terrain.end());
    log_warn(strf("Cliff Cove: %s has \"Terrain\" AND %d older Terrain_* objects: using \"Terrain\" only (delete or rename the old ones)",
                  path.c_str(), dropped));
  }
  for (const Terrain& t : art.terrain) {
    const std::vector<Vec3> f = triangles(t.mesh, t.xf);
    art.terrain_faces.insert(art.terrain_faces.end(), f.begin(), f.end());
  }
  // Collision meshes replace the drawn ground as collider completely, so they have to cover all
  // the ground that should be solid.
  art.faces = collision.empty() ? art.terrain_faces : collision;
  // Loading detail: said with the loader's own extra output, as the cove's other lines are.
  if (Args::has_user("--stream-stats"))
    print(strf("Cliff Cove: %s - %d terrain meshes, %d collider tris, %d spots, %d wood meshes, %d bridge plank tris", path.c_str(),
               int(art.terrain.size()), int(art.faces.size() / 3), int(art.anchors.size()), int(art.wood.size()),
               int(art.planks.size() / 3)));
  return art;
}

}  // namespace vt
