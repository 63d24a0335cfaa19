/*
 * Builds a node tree from a SceneDesc. bone_groups() first decides which skins share a skeleton
 * and which file nodes become its bones. Builder::run() then walks the nodes parent first, since a
 * child looks up what its parent became, and sets skinned meshes aside. Once the names are settled
 * it fills the skins' binds, hangs the waiting meshes and adds the animations. The two
 * instantiate() overloads differ in where meshes come from: fresh ones for a plain SceneDesc, or a
 * table of weak pointers when a shared_ptr holds the scene.
 */
#include "engine/scene3d/model_scene.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>

#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/scene3d/animation_player.h"
#include "engine/scene3d/bone_attachment_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "engine/scene3d/skin.h"

namespace vt {

namespace {

// Whole numbers that fit 32 bits come out as int and other numbers as double, so 3 gives an int
// while 3000000000 gives a double. Null, arrays and objects stay Json.
std::any json_to_any(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer())
    if (auto w = json_whole(v); w && *w >= INT32_MIN && *w <= INT32_MAX) return int(*w);
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return v.get<std::string>();
  return v;
}

std::string stem(const std::string& path) {
  std::string f = Paths::file_name(path);
  size_t dot = f.find_last_of('.');
  // "hero.v2.glb" gives "hero.v2"; a name whose only dot comes first is kept whole.
  return dot == std::string::npos || dot == 0 ? f : f.substr(0, dot);
}

// The skeletons to build: skins that share a joint become one.
struct BoneGroup {
  std::set<int> joints;
  std::vector<int> skins;
  int anchor = -1;         // the node the skeleton hangs from (-1: the model root)
  std::set<int> bones;     // joints plus the nodes between them and the anchor
  Skeleton3D* skeleton = nullptr;
  std::unordered_map<int, int> bone_of;              // node -> bone index
  std::unordered_map<int, BoneAttachment3D*> attach;  // bone index -> attachment
};

std::vector<int> ancestors(const SceneDesc& s, int n) {  // n, its parent, ..., a root
  std::vector<int> out;
  // The guard ends the climb if the parent links ever form a loop.
  for (int i = n, guard = 0; i >= 0 && guard <= int(s.nodes.size()); i = s.nodes[size_t(i)].parent, ++guard)
    out.push_back(i);
  return out;
}

std::vector<BoneGroup> bone_groups(const SceneDesc& s) {
  std::vector<BoneGroup> groups;
  for (size_t k = 0; k < s.skins.size(); ++k) {
    std::set<int> j;
    for (int n : s.skins[k].joints)
      if (n >= 0 && n < int(s.nodes.size())) j.insert(n);
    if (j.empty()) continue;
    // Merge every group that shares a joint with this skin.
    BoneGroup g;
    g.joints = j;
    g.skins = {int(k)};
    // One pass is enough: the groups so far share no joints with each other, so taking one in
    // can't create a match with one already passed. With groups {1,2} and {3,4}, a skin {2,3}
    // absorbs both.
    for (auto it = groups.begin(); it != groups.end();) {
      bool shares = std::any_of(it->joints.begin(), it->joints.end(), [&](int x) { return g.joints.count(x) != 0; });
      if (shares) {
        g.joints.insert(it->joints.begin(), it->joints.end());
        g.skins.insert(g.skins.end(), it->skins.begin(), it->skins.end());
        it = groups.erase(it);
      } else {
        ++it;
      }
    }
    groups.push_back(std::move(g));
  }
  auto place = [&](BoneGroup& g) {
    // The deepest node above (or at) every joint.
    std::vector<int> common = ancestors(s, *g.joints.begin());
    std::reverse(common.begin(), common.end());  // root first
    for (int j : g.joints) {
      std::vector<int> a = ancestors(s, j);
      std::reverse(a.begin(), a.end());
      size_t n = 0;
      while (n < common.size() && n < a.size() && common[n] == a[n]) ++n;
      common.resize(n);
    }
    int lca = common.empty() ? -1 : common.back();
    // The skeleton must hang above its bones, so when the common node is itself a joint the anchor
    // moves to its parent. If node 1 holds joints 2 and 3, the anchor is 1; if 1 is a joint too,
    // the anchor is 1's parent and 1 becomes a bone.
    g.anchor = lca >= 0 && g.joints.count(lca) ? s.nodes[size_t(lca)].parent : lca;
    g.bones.clear();
    for (int j : g.joints)
      for (int i : ancestors(s, j)) {
        // With anchor -1 this never matches, and each chain is taken up to its root.
        if (i == g.anchor) break;
        g.bones.insert(i);
      }
  };
  for (BoneGroup& g : groups) place(g);
  // Skins whose bones meet through nodes between their joints share one skeleton too.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t a = 0; a < groups.size() && !merged; ++a)
      for (size_t b = a + 1; b < groups.size() && !merged; ++b) {
        const auto& x = groups[a].bones;
        if (!std::any_of(groups[b].bones.begin(), groups[b].bones.end(), [&](int n) { return x.count(n) != 0; }))
          continue;
        groups[a].joints.insert(groups[b].joints.begin(), groups[b].joints.end());
        groups[a].skins.insert(groups[a].skins.end(), groups[b].skins.begin(), groups[b].skins.end());
        groups.erase(groups.begin() + std::ptrdiff_t(b));
        place(groups[a]);
        merged = true;
      }
  }
  return groups;
}

struct Builder {
  const SceneDesc& s;
  const std::vector<std::shared_ptr<Mesh>>& meshes;
  std::vector<BoneGroup> groups;
  std::vector<int> group_of;  // per node: the group it is a bone of, or -1
  std::vector<Node*> made;    // per node: what holds its children
  std::vector<std::string> target_name;  // per node: the name animation tracks use
  std::vector<std::pair<int, std::unique_ptr<MeshInstance3D>>> skinned;  // (group, node) hung later
  std::vector<std::shared_ptr<Skin>> skins;
  Node3D* root = nullptr;

  Builder(const SceneDesc& sc, const std::vector<std::shared_ptr<Mesh>>& m) : s(sc), meshes(m) {}

  std::string node_name(int i) const {
    const std::string& n = s.nodes[size_t(i)].name;
    return n.empty() ? "Node" + std::to_string(i) : n;
  }

  // The node must have been visited already, or bone_of and made hold nothing for it yet. A bone
  // is not a node, so its children need an attachment, made on first demand and reused for later
  // ones.
  Node* holder(int node) {  // where node's children go
    if (node < 0) return root;
    int g = group_of[size_t(node)];
    if (g < 0) return made[size_t(node)] ? made[size_t(node)] : root;
    BoneGroup& grp = groups[size_t(g)];
    int b = grp.bone_of[node];
    auto it = grp.attach.find(b);
    if (it != grp.attach.end()) return it->second;
    auto* a = grp.skeleton->create_child<BoneAttachment3D>(grp.skeleton->bone_name(b), grp.skeleton->bone_name(b));
    grp.attach[b] = a;
    return a;
  }

  void meta(Node* n, const SceneNodeDesc& d) {
    if (!d.extras.is_object()) return;
    for (auto& [k, v] : d.extras.items()) n->set_meta(k, json_to_any(v));
  }

  std::unique_ptr<MeshInstance3D> mesh_node(int i, const std::string& name) {
    auto mi = std::make_unique<MeshInstance3D>(name);
    int m = s.nodes[size_t(i)].mesh;
    if (m >= 0 && m < int(meshes.size())) mi->set_mesh(meshes[size_t(m)]);
    return mi;
  }

  void bone(int i) {
    BoneGroup& g = groups[size_t(group_of[size_t(i)])];
    // The anchor sits above the group's bones, so the walk has already passed it. It may be a bone
    // of another group, and then this skeleton hangs from an attachment there.
    if (!g.skeleton) g.skeleton = holder(g.anchor)->create_child<Skeleton3D>("Skeleton3D");
    const SceneNodeDesc& d = s.nodes[size_t(i)];
    std::string name = node_name(i);
    if (g.skeleton->find_bone(name) >= 0) {
      std::string base = name;
      // Binds and tracks find bones by name, so names must be unique: a second "Arm" becomes
      // "Arm_2", a third "Arm_3".
      for (int k = 2; g.skeleton->find_bone(name) >= 0; ++k) name = base + "_" + std::to_string(k);
      log_warn(strf("Model: %s: bone \"%s\" appears twice; the second is \"%s\"", s.path.c_str(), base.c_str(), name.c_str()));
    }
    int parent_bone = -1;
    // A file parent outside the group is not in this skeleton, so the bone becomes a root bone.
    if (d.parent >= 0 && group_of[size_t(d.parent)] == group_of[size_t(i)]) parent_bone = g.bone_of[d.parent];
    g.bone_of[i] = g.skeleton->add_bone(name, parent_bone, d.transform);
    target_name[size_t(i)] = name;
    if (d.mesh >= 0) {
      auto mi = mesh_node(i, name);
      int sg = d.skin >= 0 && d.skin < int(s.skins.size()) ? skin_group(d.skin) : -1;
      if (sg >= 0) {
        mi->set_skin(skins[size_t(d.skin)]);
        skinned.emplace_back(sg, std::move(mi));
      } else {
        // No transform is set on the mesh, as the bone's rest already carries the node's.
        holder(i)->add_child(std::move(mi));  // a rigid part that rides on its bone
      }
    }
  }

  void visit(int i) {
    const SceneNodeDesc& d = s.nodes[size_t(i)];
    if (group_of[size_t(i)] >= 0) {
      bone(i);
    } else {
      Node* parent = holder(d.parent);
      std::unique_ptr<Node3D> n;
      // A skin only means something on a node with a mesh.
      int g = d.mesh >= 0 && d.skin >= 0 && d.skin < int(s.skins.size()) ? skin_group(d.skin) : -1;
      if (d.mesh >= 0) {
        auto mi = mesh_node(i, node_name(i));
        if (g >= 0) mi->set_skin(skins[size_t(d.skin)]);
        n = std::move(mi);
      } else {
        n = std::make_unique<Node3D>(node_name(i));
      }
      meta(n.get(), d);
      // Taken before n is moved on; the node keeps its address, so children can be hung on it even
      // while it waits in skinned.
      made[size_t(i)] = n.get();
      if (g >= 0) {
        // Skinned meshes sit on their skeleton with no transform of their own, as the file's
        // joints alone place their vertices.
        skinned.emplace_back(g, std::unique_ptr<MeshInstance3D>(static_cast<MeshInstance3D*>(n.release())));
      } else {
        n->set_transform(d.transform);
        parent->add_child(std::move(n));
      }
      target_name[size_t(i)] = made[size_t(i)]->name();
    }
    for (int c : d.children) visit(c);
  }

  // Gives -1 for a skin with no usable joints, as bone_groups() makes no group for it; its mesh is
  // then built like an unskinned one.
  int skin_group(int skin) const {
    for (size_t g = 0; g < groups.size(); ++g)
      if (std::count(groups[g].skins.begin(), groups[g].skins.end(), skin)) return int(g);
    return -1;
  }

  std::unique_ptr<ModelRoot> run() {
    std::string why;
    if (!s.is_valid(&why)) {
      log_warn(strf("Model: %s cannot be built: %s", s.path.empty() ? "(memory)" : s.path.c_str(), why.c_str()));
      return nullptr;
    }
    size_t n = s.nodes.size();
    groups = bone_groups(s);
    group_of.assign(n, -1);
    for (size_t g = 0; g < groups.size(); ++g)
      for (int b : groups[g].bones) {
        if (group_of[size_t(b)] >= 0) continue;  // merged groups never overlap; keep the first
        group_of[size_t(b)] = int(g);
      }
    made.assign(n, nullptr);
    target_name.assign(n, "");
    auto out = std::make_unique<ModelRoot>(!s.name.empty() ? s.name : !s.path.empty() ? stem(s.path) : "Model");
    root = out.get();
    out->scene_file = s.path;

    skins.resize(s.skins.size());
    // Created empty so that nodes can hold them during the walk; the binds need the final bone
    // names, known only after it.
    for (size_t k = 0; k < s.skins.size(); ++k) skins[k] = Skin::create();
    std::vector<int> roots = s.roots;
    if (roots.empty())
      for (size_t i = 0; i < n; ++i)
        if (s.nodes[i].parent < 0) roots.push_back(int(i));
    for (int r : roots) visit(r);

    // Binds name bones as the skeleton spells them (duplicates were renamed).
    for (size_t k = 0; k < s.skins.size(); ++k) {
      const SkinDesc& sd = s.skins[k];
      for (size_t j = 0; j < sd.joints.size(); ++j) {
        int node = sd.joints[j];
        std::string bone = node >= 0 && size_t(node) < n ? target_name[size_t(node)] : "";
        // A joint out of range still gets a bind, since a bind's place in the list is the mesh's
        // bone index and later ones must not shift.
        skins[k]->add_bind(bone, j < sd.inverse_binds.size() ? sd.inverse_binds[j] : Transform3D());
      }
    }
    // Hung only now because the walk may reach a mesh node before the first bone of its skeleton.
    for (auto& [g, mi] : skinned) {
      BoneGroup& grp = groups[size_t(g)];
      Node* at = grp.skeleton ? static_cast<Node*>(grp.skeleton) : root;
      at->add_child(std::move(mi));
    }

    if (!s.animations.empty()) {
      auto* player = root->create_child<AnimationPlayer>("AnimationPlayer");
      for (const AnimationClip& clip : s.animations) {
        // Copied because the scene is const and may serve other instances, while the node names
        // belong to this build.
        AnimationClip named = clip;
        for (AnimationTrack& t : named.tracks)
          if (t.node >= 0 && size_t(t.node) < n) t.node_name = target_name[size_t(t.node)];
        player->add_animation(Animation::from_clip(named));
      }
    }
    return out;
  }
};

// Weak on both sides, so the table keeps neither a scene nor its meshes alive.
struct SharedMeshes {
  std::weak_ptr<const SceneDesc> scene;
  std::vector<std::weak_ptr<Mesh>> meshes;
};
std::unordered_map<const SceneDesc*, SharedMeshes>& shared_table() {
  static std::unordered_map<const SceneDesc*, SharedMeshes> t;
  return t;
}

}  // namespace

std::unique_ptr<ModelRoot> ModelScene::_build(const SceneDesc& scene, const std::vector<std::shared_ptr<Mesh>>& meshes) {
  Builder b(scene, meshes);
  return b.run();
}

std::unique_ptr<ModelRoot> ModelScene::instantiate(const SceneDesc& scene) {
  std::vector<std::shared_ptr<Mesh>> meshes;
  for (const MeshData& m : scene.meshes) meshes.push_back(Mesh::create(m));
  return _build(scene, meshes);
}

std::vector<std::shared_ptr<Mesh>> ModelScene::shared_meshes(const std::shared_ptr<const SceneDesc>& scene) {
  std::vector<std::shared_ptr<Mesh>> out;
  if (!scene) return out;
  auto& table = shared_table();
  std::erase_if(table, [](const auto& kv) { return kv.second.scene.expired(); });
  SharedMeshes& e = table[scene.get()];
  // A new entry holds no scene and fails this test too. The compare also keeps a scene from
  // getting meshes left by another that once had its address.
  if (e.scene.lock() != scene) e = SharedMeshes{scene, {}};
  e.meshes.resize(scene->meshes.size());
  for (size_t i = 0; i < scene->meshes.size(); ++i) {
    std::shared_ptr<Mesh> m = e.meshes[i].lock();
    if (!m) {
      m = Mesh::create(scene->meshes[i]);
      e.meshes[i] = m;
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::unique_ptr<ModelRoot> ModelScene::instantiate(const std::shared_ptr<const SceneDesc>& scene) {
  if (!scene) return nullptr;
  return _build(*scene, shared_meshes(scene));
}

std::unique_ptr<ModelRoot> ModelScene::load(const std::string& path) {
  std::shared_ptr<const SceneDesc> s = ResourceCache::get().scene(path);
  if (!s) {
    log_warn(strf("Model: cannot load %s", path.c_str()));
    return nullptr;
  }
  // Passing the shared_ptr picks the overload that shares meshes; passing *s would make a fresh
  // set for each load.
  return instantiate(s);
}

}  // namespace vt
