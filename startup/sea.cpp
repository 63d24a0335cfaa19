#include "startup/steps.h"

#include <cmath>
#include <limits>

#include "game/core/train.h"
#include "main_scene.h"
#include "net/replication/monke_net.h"
#include "engine/scene3d/label_3d.h"
#include "player/monke_player.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "ui/menu/monke_ui.h"
#include "world/fruit/fruit.h"
#include "world/hub/hub_map.h"
#include "world/raft/hull.h"
#include "world/raft/raft.h"
#include "world/town/role_sign.h"
#include "world/sea/sea.h"

namespace vt {

namespace {

// The local player as a rider of any raft, the player's own or another's copy: where the body is,
// the rig's locomotion hand points and their touch, and the carry that moves body, hands and view.
void wire_rider(Raft* raft, MonkePlayer* player) {
  ObjectRef<MonkePlayer> rig(player);
  raft->player_at = [rig]() -> std::optional<Vec3> {
    MonkePlayer* p = rig.get();
    if (!p) return std::nullopt;
    return p->global_position();
  };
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
  raft->hands.grip_at = [rig](int i) {
    MonkePlayer* p = rig.get();
    return p ? p->hand_transform(i).origin : Vec3(0);
  };
}

// How the replication hub reads a raft, the local one or a copy.
NetRaft net_raft(Raft* raft) {
  ObjectRef<Raft> ref(raft);
  NetRaft r;
  r.node = raft;
  r.visible = [ref] {
    Raft* x = ref.get();
    return x && x->shown();
  };
  r.aboard = [ref] {
    Raft* x = ref.get();
    return x && x->aboard;
  };
  r.net_state = [ref] {
    Raft* x = ref.get();
    return x ? x->net_state() : std::vector<float>(Raft::NET_SIZE, 0.0f);
  };
  r.apply_net = [ref](const std::vector<float>& d) -> const char* {
    Raft* x = ref.get();
    return x ? x->apply_net(d) : nullptr;
  };
  r.hull_pack = [ref]() -> int64_t {
    Raft* x = ref.get();
    return x && x->hull ? x->hull->pack() : 0;
  };
  r.apply_hull = [ref](int64_t v) {
    if (Raft* x = ref.get(); x && x->hull) x->hull->net_apply(v);
  };
  return r;
}

constexpr float SIGN_UP = 1.6f;
const Vec3 PARKED(0.0f, -500.0f, 0.0f);

// One pooled copy of another player's raft: a remote raft below the main scene, parked and hidden.
std::optional<NetRaft> make_copy(MainScene& m) {
  auto* raft = m.create_child<Raft>("RemoteRaft");
  raft->remote = true;
  wire_rider(raft, m.player);
  raft->setup(PARKED, 0.0f);
  raft->_show(false);
  Label3D* sign = RoleSign::add(raft, PARKED + Vec3(0.0f, SIGN_UP, 0.0f), "RAFT");
  NetRaft r = net_raft(raft);
  ObjectRef<Raft> ref(raft);
  ObjectRef<Label3D> label(sign);
  r.set_sign = [label](const std::string& text) {
    if (Label3D* l = label.get()) l->text = text;
  };
  r.put_back = [ref] {
    Raft* x = ref.get();
    if (!x) return;
    x->_show(false);
    x->set_global_transform(Transform3D(Basis(), PARKED));
    x->_net_t = std::numeric_limits<float>::infinity();
    x->_ride_t = 0.0f;
    x->aboard = false;
    x->_boarded = false;
    if (x->hull) x->hull->reset();
  };
  return r;
}

}  // namespace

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
    wire_rider(raft, m.player);
    // The player's hands on the tiller and the cord: the rig's grips and hand points, busy while
    // they hold the blade, the bow or a fruit, and let go while a knock throws the body.
    raft->hands.grip = [rig](int i) {
      MonkePlayer* p = rig.get();
      return p && i >= 0 && i < 2 && p->grip[size_t(i)];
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
    // The marker faces out to sea; the raft's heading turns its bow (+x) from +x towards -z.
    const Vec3 f = it->second.facing;
    raft->setup(it->second.at, std::atan2(-f.z, f.x));
    m.raft_dock = raft->global_position();
    // A hit on the hull of a raft the player rides is felt in both hands (in VR).
    if (auto* ui = dynamic_cast<MonkeUi*>(m.ui)) {
      ObjectRef<MonkeUi> hands(ui);
      HullDamage::fx = [hands](int hand, float amp, float secs) {
        if (MonkeUi* u = hands.get()) u->buzz(hand, amp, secs);
      };
    }
    // The room sees this raft, and every other player's raft is a pooled copy here.
    if (auto* hub = dynamic_cast<MonkeNet*>(m.net)) {
      hub->raft = net_raft(raft);
      hub->make_raft = [scene] { return make_copy(*scene); };
    }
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
