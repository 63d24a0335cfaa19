#include "startup/steps.h"

#include <cmath>

#include "main_scene.h"
#include "player/monke_player.h"
#include "world/hub/hub_map.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"

namespace vt {

void install_sea_steps() {
  MainInstall::fill_default("raft", [](MainScene& m) -> Node* {
    auto* hub = dynamic_cast<HubMap*>(m.map);
    ObjectRef<HubMap> map(hub);
    // Swimming reads the one sea model: the swell and the whirlpool's funnel, and the hub's lake.
    if (m.player) {
      WaterQueries& w = m.player->swim.water;
      w.sea_height = [](const Vec3& p) { return Sea::wave(p.x, p.z, Sea::sea_time()) + Sea::vortex_dip(p); };
      w.vortex_k = [](const Vec3& p) { return Sea::vortex_k(p); };
      w.vortex_flow = [](const Vec3& p) { return Sea::vortex_flow(p); };
      w.lake_box = [map] {
        HubMap* h = map.get();
        return h && h->_has_lake() ? h->_lake.grow(1.0f) : AABB();
      };
      w.lake_y = [map](const Vec3& p) {
        HubMap* h = map.get();
        return h ? h->water_y(p) : 0.0f;
      };
    }
    auto it = m.places.find("raft");
    if (!hub || it == m.places.end()) return nullptr;
    auto* raft = m.create_child<Raft>("Raft");
    raft->water_at = [map](const Vec3& p) {
      HubMap* h = map.get();
      return h ? h->water_y(p) : Raft::SEA;
    };
    ObjectRef<MonkePlayer> rig(m.player);
    raft->player_at = [rig]() -> std::optional<Vec3> {
      MonkePlayer* p = rig.get();
      if (!p) return std::nullopt;
      return p->global_position();
    };
    // The marker faces out to sea; the raft's heading turns its bow (+x) from +x towards -z.
    const Vec3 f = it->second.facing;
    raft->setup(it->second.at, std::atan2(-f.z, f.x));
    m.raft_dock = raft->global_position();
    return raft;
  });
}

}  // namespace vt
