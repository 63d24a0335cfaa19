#include "startup/steps.h"

#include "engine/core/scene_tree.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/settings.h"
#include "main_scene.h"
#include "world/fruit/fruit_basket.h"
#include "world/lod/island_lod.h"
#include "world/nature/grass_field.h"
#include "world/trees/chop_tree.h"
#include "world/trees/tree_gen.h"

namespace vt {

namespace {

// The hub's own palms for its proxy: each standing mesh's place and its "palm_lod".
std::vector<IslandLod::HubPalm> hub_proxy_palms(SceneTree& tree) {
  std::vector<IslandLod::HubPalm> palms;
  for (Node* n : tree.nodes_in_group("chop_trees")) {
    auto* t = dynamic_cast<ChopTree*>(n);
    // The islands' own palms (keyed for the room) stand for their islands, not for the hub.
    if (!t || !t->net_key.empty() || !t->stand_mesh) continue;
    palms.push_back({t->stand_mesh->global_transform(), IslandLod::palm_info(t->stand_mesh->mesh().get())});
  }
  return palms;
}

}  // namespace

void install_island_proxy_steps() {
  MainInstall::fill_default("island proxy", [](MainScene& m) -> Node* {
    if (!m.view || !m.tree()) return nullptr;
    std::unique_ptr<MeshInstance3D> made = IslandLod::build_main(m.view, hub_proxy_palms(*m.tree()));
    if (!made) return nullptr;
    made->set_visibility_range(made->visibility_range_begin(), IslandLod::MAIN_END, IslandLod::MARGIN,
                               IslandLod::MAIN_END_MARGIN);
    auto* proxy = static_cast<MeshInstance3D*>(m.add_child(std::move(made)));
    std::vector<Node*> roots{m.view};
    if (m.old_man) roots.push_back(m.old_man);
    if (m.market) roots.push_back(m.market);
    for (const auto& c : m.children())
      if (dynamic_cast<GrassField*>(c.get()) || dynamic_cast<FruitBatch*>(c.get())) roots.push_back(c.get());
    for (auto& [mesh, group] : TreeGen::_far_groups())
      if (MultiMeshInstance3D* mmi = group.mmi.get()) roots.push_back(mmi);
    IslandLod::attach(proxy, roots);
    // The hand-off follows the view distance; the grass fields tie their new chunks again.
    if (Settings* s = Settings::get()) {
      auto last = std::make_shared<std::pair<std::string, std::string>>(s->view, s->grass);
      s->changed.connect(proxy, [last] {
        Settings* now = Settings::get();
        if (!now || (now->view == last->first && now->grass == last->second)) return;
        *last = {now->view, now->grass};
        IslandLod::refresh();
      });
    }
    return proxy;
  });
}

}  // namespace vt
