/*
 * Looks up, flattens, extends and checks a model whose nodes refer to each other by index. The
 * tree is stored twice, as each node's parent and as child lists plus roots; add_node() keeps both
 * in step and is_valid() verifies that they agree. Upward walks use the parents and downward walks
 * the child lists, with an explicit stack and a step limit.
 */
#include "engine/assets/scene_desc.h"

#include <functional>

namespace vt {

// The result indexes the skin's per-bone arrays, not SceneDesc::nodes; joints maps it to a node.
// The first of several equal names wins.
int SkinDesc::find_bone(const std::string& bone) const {
  for (size_t i = 0; i < bone_names.size(); ++i)
    if (bone_names[i] == bone) return int(i);
  return -1;
}

int SceneDesc::find_node(const std::string& node_name) const {
  // Tree order, bounded by the node count so a broken tree cannot loop.
  std::vector<int> stack(roots.rbegin(), roots.rend());
  size_t visited = 0;
  while (!stack.empty() && visited++ <= nodes.size()) {
    int i = stack.back();
    stack.pop_back();
    if (i < 0 || i >= int(nodes.size())) continue;
    if (nodes[size_t(i)].name == node_name) return i;
    const auto& ch = nodes[size_t(i)].children;
    for (auto it = ch.rbegin(); it != ch.rend(); ++it) stack.push_back(*it);
  }
  // Catches nodes that no root leads to, in index order. A reachable node of the same name has
  // already won.
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].name == node_name) return int(i);
  return -1;
}

// The pointer goes into nodes, so a later add_node() may invalidate it.
const SceneNodeDesc* SceneDesc::node_named(const std::string& node_name) const {
  int i = find_node(node_name);
  return i < 0 ? nullptr : &nodes[size_t(i)];
}

Transform3D SceneDesc::global_transform(int node) const {
  Transform3D xf;
  // Walk up at most nodes.size() steps.
  for (size_t steps = 0; node >= 0 && node < int(nodes.size()) && steps <= nodes.size(); ++steps) {
    // Parents multiply from the left: for C under B under A, xf goes from C to B * C to A * B * C.
    // An index out of range leaves the default transform.
    xf = nodes[size_t(node)].transform * xf;
    node = nodes[size_t(node)].parent;
  }
  return xf;
}

std::vector<SceneMeshInstance> SceneDesc::flat_meshes() const {
  std::vector<SceneMeshInstance> out;
  std::vector<std::pair<int, Transform3D>> stack;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, Transform3D()});
  size_t visited = 0;
  while (!stack.empty() && visited++ <= nodes.size()) {
    // Copies the pair, since pop_back() destroys the element. Each entry carries its parent's
    // global transform, so no node has to walk back up to the root.
    auto [i, parent_xf] = stack.back();
    stack.pop_back();
    if (i < 0 || i >= int(nodes.size())) continue;
    const SceneNodeDesc& n = nodes[size_t(i)];
    Transform3D g = parent_xf * n.transform;
    if (n.mesh >= 0 && n.mesh < int(meshes.size())) out.push_back({i, &meshes[size_t(n.mesh)], g, n.name});
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back({*it, g});
  }
  return out;
}

const AnimationClip* SceneDesc::find_animation(const std::string& clip) const {
  for (const AnimationClip& a : animations)
    if (a.name == clip) return &a;
  return nullptr;
}

int SceneDesc::add_node(const std::string& node_name, const Transform3D& xf, int parent) {
  SceneNodeDesc n;
  n.name = node_name;
  n.transform = xf;
  // A parent must already exist. With 3 nodes, 0 to 2 are accepted, and 3, the new node's own
  // index, makes it a root.
  n.parent = parent >= 0 && parent < int(nodes.size()) ? parent : -1;
  int index = int(nodes.size());
  nodes.push_back(std::move(n));
  if (nodes.back().parent >= 0) nodes[size_t(nodes.back().parent)].children.push_back(index);
  else roots.push_back(index);
  return index;
}

bool SceneDesc::is_valid(std::string* why) const {
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  int n = int(nodes.size());
  std::vector<int> seen(size_t(n), 0);
  for (int r : roots) {
    if (r < 0 || r >= n) return fail("root out of range");
    if (nodes[size_t(r)].parent != -1) return fail("root has a parent");
  }
  for (int i = 0; i < n; ++i) {
    const SceneNodeDesc& node = nodes[size_t(i)];
    // Only the upper bound is checked, because -1 means no mesh; the same goes for the skin.
    if (node.mesh >= int(meshes.size())) return fail("mesh out of range at " + node.name);
    if (node.skin >= int(skins.size())) return fail("skin out of range at " + node.name);
    for (int c : node.children) {
      if (c < 0 || c >= n) return fail("child out of range at " + node.name);
      if (nodes[size_t(c)].parent != i) return fail("child's parent differs at " + node.name);
      // This also catches a child listed twice by the same parent. The range checks above must
      // come before the walk below, which indexes nodes without testing.
      if (++seen[size_t(c)] > 1) return fail("node has two parents: " + nodes[size_t(c)].name);
    }
  }
  // Everything reachable from the roots exactly once means no cycles.
  std::vector<int> stack(roots.begin(), roots.end());
  std::vector<char> reached(size_t(n), 0);
  int count = 0;
  while (!stack.empty() && count <= n) {
    int i = stack.back();
    stack.pop_back();
    if (reached[size_t(i)]) return fail("cycle");
    reached[size_t(i)] = 1;
    ++count;
    for (int c : nodes[size_t(i)].children) stack.push_back(c);
  }
  // Finds loops cut off from the roots, which the walk never enters. If node 0 is the root and
  // nodes 1 and 2 are each other's child, every parent check passes, but count is 1 and n is 3.
  if (count != n) return fail("nodes unreachable from the roots");
  for (const SkinDesc& s : skins) {
    for (int j : s.joints)
      if (j < 0 || j >= n) return fail("joint out of range in " + s.name);
    if (s.inverse_binds.size() != s.joints.size()) return fail("inverse binds differ from joints in " + s.name);
  }
  return true;
}

}  // namespace vt
