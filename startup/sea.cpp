#include "startup/steps.h"

#include <cmath>

#include "game/core/train.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "world/fruit/fruit.h"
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
    // The player's hands on the tiller and the cord: the rig's grips and hand points, busy while
    // they hold the blade, the bow or a fruit, and let go while a knock throws the body.
    raft->hands.grip = [rig](int i) {
      MonkePlayer* p = rig.get();
      return p && i >= 0 && i < 2 && p->grip[size_t(i)];
    };
    raft->hands.grip_at = [rig](int i) {
      MonkePlayer* p = rig.get();
      return p ? p->hand_transform(i).origin : Vec3(0);
    };
    raft->hands.basis = [rig](int i) {
      MonkePlayer* p = rig.get();
      return p ? p->hand_transform(i).basis : Basis();
    };
    MainScene* scene = &m;  // the raft is its child: the scene outlives it
    raft->hands.blocked = [scene](int i) {
      if (auto* s = dynamic_cast<MonkeSword*>(scene->sword); s && s->owned && s->holder == i) return true;
      if (auto* b = dynamic_cast<MonkeBow*>(scene->bow); b && b->owned && b->holder == i) return true;
      auto* f = i >= 0 && i < 2 ? dynamic_cast<Fruit*>(Fruit::claimed[size_t(i)]) : nullptr;
      return f && !f->gone;
    };
    raft->hands.knocked = [rig] {
      MonkePlayer* p = rig.get();
      return p && p->knock_time_left > 0.0f;
    };
    // Aboard, the raft carries the rig along: its body, hands and view.
    raft->rider.hand_points = [rig] {
      MonkePlayer* p = rig.get();
      return p ? p->loco.hand_pos : std::array<Vec3, 2>{Vec3(0), Vec3(0)};
    };
    raft->rider.touching = [rig] {
      MonkePlayer* p = rig.get();
      return p ? p->loco.touching : std::array<bool, 2>{false, false};
    };
    raft->rider.carry = [rig](const Transform3D& d) {
      if (MonkePlayer* p = rig.get()) p->carry(d);
    };
    // The marker faces out to sea; the raft's heading turns its bow (+x) from +x towards -z.
    const Vec3 f = it->second.facing;
    raft->setup(it->second.at, std::atan2(-f.z, f.x));
    m.raft_dock = raft->global_position();
    // The ship form is built hidden and switched off, in the background.
    ObjectRef<Raft> built(raft);
    auto prebuild = [built] {
      if (Raft* r = built.get()) r->prebuild_ship();
    };
    if (Train* t = Train::main) t->add(raft, prebuild, std::nullopt, 0.0, "pirate ship model");
    else prebuild();
    return raft;
  });
}

}  // namespace vt
