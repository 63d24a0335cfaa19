#pragma once
// A loaded model as plain data: a node tree with transforms, meshes, skins and animation clips.
// glTF files read into it and the asset generators write from it.
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/core/json.h"
#include "engine/math/transform3d.h"

namespace vt {

struct SceneNodeDesc {
  std::string name;
  Transform3D transform;  // relative to the parent
  int parent = -1;
  std::vector<int> children;
  int mesh = -1;  // into SceneDesc::meshes
  int skin = -1;  // into SceneDesc::skins
  Json extras = Json::object();
};

struct SkinDesc {
  std::string name;
  std::vector<int> joints;                 // node indices, one per bone
  std::vector<std::string> bone_names;     // the joint nodes' names
  std::vector<int> bone_parents;           // bone index of each bone's parent, -1 for a root
  std::vector<Transform3D> inverse_binds;  // one per bone
  std::vector<Transform3D> rests;          // the joint nodes' own transforms
  int skeleton = -1;                       // optional root node

  int find_bone(const std::string& bone) const;
};

enum class TrackPath { TRANSLATION, ROTATION, SCALE };
enum class TrackInterpolation { LINEAR, STEP, CUBIC };

struct AnimationTrack {
  int node = -1;
  std::string node_name;
  TrackPath path = TrackPath::TRANSLATION;
  TrackInterpolation interpolation = TrackInterpolation::LINEAR;
  std::vector<float> times;
  // Translation and scale use xyz; rotation is a quaternion (x, y, z, w).
  // Cubic tracks hold three values per key: in-tangent, value, out-tangent.
  std::vector<Vec4> values;
};

struct AnimationClip {
  std::string name;
  float length = 0.0f;
  std::vector<AnimationTrack> tracks;
};

struct SceneMeshInstance {
  int node = -1;
  const MeshData* mesh = nullptr;
  Transform3D transform;  // global
  std::string name;
};

struct SceneDesc {
  std::string path;
  std::string name;
  std::vector<SceneNodeDesc> nodes;
  std::vector<int> roots;
  std::vector<MeshData> meshes;
  std::vector<SkinDesc> skins;
  std::vector<AnimationClip> animations;

  bool empty() const { return nodes.empty(); }
  // First node with that name in tree order; -1 when absent.
  int find_node(const std::string& node_name) const;
  const SceneNodeDesc* node_named(const std::string& node_name) const;
  Transform3D global_transform(int node) const;
  // Every node that has a mesh, with its global transform, in tree order.
  std::vector<SceneMeshInstance> flat_meshes() const;
  const AnimationClip* find_animation(const std::string& clip) const;
  // Adds a node under parent (-1: a root) and returns its index.
  int add_node(const std::string& node_name, const Transform3D& xf = Transform3D(), int parent = -1);
  // Structural checks: indices in range, parents and children agree, no cycles.
  bool is_valid(std::string* why = nullptr) const;
};

}  // namespace vt
