#include "player/carried_ui.h"

#include "engine/core/scene_tree.h"

namespace vt {

void CarriedUi::join(Node* n) {
  if (n) n->add_to_group(GROUP);
}

void CarriedUi::carry_all(SceneTree& tree, const Transform3D& d) {
  // Copy first: a menu may leave the group while it follows.
  std::vector<ObjectRef<Node>> nodes;
  for (Node* n : tree.nodes_in_group(GROUP)) nodes.emplace_back(n);
  for (auto& r : nodes)
    if (auto* c = dynamic_cast<CarriedUi*>(r.get())) c->carry_follow(d);
}

}  // namespace vt
