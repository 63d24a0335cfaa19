#pragma once
// Cliff Cove's optional art model ("art/cove.glb" in the game's data folder): a glTF scene whose
// named nodes replace the generated cove. Meshes named "Terrain..." are the drawn ground (and its
// collision unless "Collision..." meshes give one), "Wood..." the woodwork, "Bridge_planks" the
// planks the rope bridge is fitted onto; empties named "Bridge Start" / "Bridge End", "Spot_...",
// "Loot_...", "Dock" and "House_..." are the places things stand. Everything is in cove
// coordinates, relative to the model's root. Without the file the cove is generated.
#include <map>
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/math/transform3d.h"

namespace vt {

struct SceneDesc;

struct CoveArt {
  static constexpr const char* PATH = "art/cove.glb";

  struct Terrain {
    MeshData mesh;
    Transform3D xf;
    std::string name;  // the node's name, lower-case
  };
  struct Wood {
    MeshData mesh;
    Transform3D xf;
  };

  std::string path;
  std::vector<Terrain> terrain;
  std::vector<Vec3> faces;          // the ground's collision triangles, three points each
  std::vector<Vec3> terrain_faces;  // the drawn ground's triangles (the underwater base hangs from their rim)
  std::vector<Wood> wood;
  std::vector<Vec3> planks;
  std::map<std::string, Vec3> anchors;
  std::map<std::string, Transform3D> anchor_xf;
  std::map<std::string, Vec3> bridge_ends;  // "bridgestart", "bridgeend"

  // The cove is built from the model when it has terrain.
  bool on() const { return !terrain.empty(); }

  // The model at a file path: none when the file is missing (silently) or does not load (one line
  // naming it; the generated cove stands).
  static CoveArt load(const std::string& path);
  static CoveArt from_scene(const SceneDesc& scene, const std::string& path);
  // The triangles of a mesh moved by a transform, three points each.
  static std::vector<Vec3> triangles(const MeshData& mesh, const Transform3D& xf);
};

}  // namespace vt
