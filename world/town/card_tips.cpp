/*
 * Narrows fingertips from coarse to fine: far bodies are dropped by one distance test, and just
 * the remaining avatars have each tip measured.
 */
#include "world/town/card_tips.h"

#include "engine/core/scene_tree.h"
#include "player/monke_avatar.h"

namespace vt {

std::vector<Vec3> CardTips::near(Node* in_tree, const Vec3& centre, float near, bool in_vr) {
  std::vector<Vec3> tips;
  // Returning before _taken is set saves the single gathering for a call that has a tree.
  if (!in_tree || !in_tree->is_inside_tree()) return tips;
  if (!_taken) {
    _taken = true;
    for (Node* n : in_tree->tree()->nodes_in_group(MonkeAvatar::GROUP))
      if (auto* a = dynamic_cast<MonkeAvatar*>(n)) _avatars.emplace_back(a);
  }
  for (const auto& ref : _avatars) {
    MonkeAvatar* a = ref.get();
    if (!a || glm::length(a->global_position() - centre) > near + a->tip_reach()) continue;
    if (a->is_self && !in_vr) continue;
    for (int i = 0; i < 2; ++i) {
      const Vec3 tip = a->index_tip(i);
      if (glm::length(tip - centre) <= near) tips.push_back(tip);
    }
  }
  return tips;
}

}  // namespace vt
