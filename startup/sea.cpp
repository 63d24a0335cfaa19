#include "startup/steps.h"

#include <cmath>
#include <limits>
#include <memory>

#include "game/core/settings.h"
#include "game/core/train.h"
#include "engine/physics/kinematic_body_3d.h"
#include "engine/scene3d/label_3d.h"
#include "main_scene.h"
#include "mod/mod_menu.h"
#include "net/replication/monke_net.h"
#include "player/flat_walk.h"
#include "player/hand_grip.h"
#include "player/monke_player.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "ui/menu/monke_ui.h"
#include "ui/rewards/reward_fx.h"
#include "world/fruit/fruit.h"
#include "world/fx/blink_fade.h"
#include "world/hub/hub_map.h"
#include "world/raft/hull.h"
#include "world/raft/raft.h"
#include "world/town/role_sign.h"
#include "world/sea/sea.h"
#include "world/town/old_man.h"

namespace vt {

namespace {

constexpr float HELM_SIGHT = 0.2f;  // how near the line of sight the pole or the cord's handle must lie
constexpr float HELM_REACH = 1.6f;  // and how far along it

// A floating line by the player's head, when the reward presenter is up.
void say_near(MonkePlayer* p, const std::string& text, const Color& c) {
  if (!p || !RewardFx::main) return;
  const Transform3D h = p->head_transform();
  RewardFx::main->say(text, c, h.origin + h.basis.xform(Vec3(0.0f, -0.1f, -0.6f)));
}

Vec3 flat_view(MonkePlayer* p) {
  Vec3 f = -p->head_transform().basis.z();
  f.y = 0.0f;
  return glm::length(f) > 1e-4f ? glm::normalize(f) : Vec3(0, 0, -1);
}

// What waits on the raft elsewhere: the bag's raft item, the old man's rescue of a swimmer lost at
// sea, and the moderators' raft buttons.
void wire_raft(MainScene& m, Raft* raft) {
  ObjectRef<Raft> rr(raft);
  ObjectRef<MonkePlayer> rig(m.player);
  if (MonkeUi* ui = m.interface_root()) {
    ui->world.place_raft = [rr, rig](const Vec3& head, const Vec3& forward) {
      Raft* r = rr.get();
      const bool placed = r && r->place_near(head, forward);
      say_near(rig.get(), placed ? "Raft in the water!" : "No water close enough", placed ? Color(0.7f, 0.95f, 1.0f) : Color(1.0f, 0.7f, 0.5f));
      return placed;
    };
  }
  if (auto* man = dynamic_cast<OldMan*>(m.old_man)) {
    man->place_raft = [rr](const Vec3& at, const Vec3& facing) {
      Raft* r = rr.get();
      return r && r->place_near(at, facing);
    };
  }
  ModMenu* mm = ModMenu::local;
  if (!mm)
    for (auto& c : m.children())
      if ((mm = dynamic_cast<ModMenu*>(c.get()))) break;
  if (mm) {
    mm->seams.raft_speed = [rr]() -> std::optional<std::pair<float, float>> {
      Raft* r = rr.get();
      if (!r || !r->is_setup()) return std::nullopt;
      return std::make_pair(r->speed, r->top_speed());
    };
    mm->seams.set_ludicrous = [rr](bool on) {
      if (Raft* r = rr.get()) r->set_ludicrous(on);
    };
    mm->seams.raft_here = [rr, rig] {
      Raft* r = rr.get();
      MonkePlayer* p = rig.get();
      if (!r || !p) return;
      const bool placed = r->place_near(p->global_position(), flat_view(p));
      say_near(p, placed ? "Raft in the water" : "No water near you", placed ? Color(0.7f, 0.95f, 1.0f) : Color(1.0f, 0.7f, 0.5f));
    };
  }
}

// At the desk the grip keys' reach closes on the tiller pole or the cord's handle when the view
// passes over it, and a hand on either stays on it in the raft's frame, where the helm keys move it:
// away from the motor's side (toward the stern) opens the throttle, sideways steers.
void desk_helm(MainScene& m, Raft* raft) {
  auto* walk = dynamic_cast<FlatWalk*>(m.get_node("FlatWalk"));
  if (!walk) return;
  ObjectRef<Raft> rr(raft);
  ObjectRef<MonkePlayer> rig(m.player);
  auto before = walk->arms.seams.reach_stop;
  walk->arms.seams.reach_stop = [rr, rig, before](int h) -> std::optional<Vec3> {
    Raft* r = rr.get();
    MonkePlayer* p = rig.get();
    if (r && p && r->shown() && !r->fading() && !r->holding(h)) {
      const Transform3D head = p->head_transform();
      const Vec3 from = head.origin, dir = glm::normalize(-head.basis.z());
      // The nearest point of the pole to the line of sight, or the cord's handle.
      const Vec3 a = r->pole_point(0.0f), b = r->pole_point(1.0f);
      std::optional<Vec3> best;
      float best_d = HELM_SIGHT;
      auto consider = [&](const Vec3& q) {
        const float along = glm::dot(q - from, dir);
        if (along < 0.1f || along > HELM_REACH) return;
        const float d = glm::length(q - (from + dir * along));
        if (d < best_d) best_d = d, best = q;
      };
      for (int i = 0; i <= 10; ++i) consider(a + (b - a) * (float(i) / 10.0f));
      consider(r->cord_handle());
      if (best) return best;
    }
    return before ? before(h) : std::nullopt;
  };
  walk->arms.seams.held_control = [rr](int h) -> std::optional<FlatArms::HeldControl> {
    Raft* r = rr.get();
    if (!r || !r->holding(h)) return std::nullopt;
    // The helm frame: -z toward the stern (the throttle's way), +x to port (the way that turns right).
    FlatArms::HeldControl c;
    const Basis b = Basis::from_axis_angle(Vec3(0, 1, 0), r->_yaw + 1.5707963f);
    if (r->on_tiller(h)) {
      c.frame = Transform3D(b, r->lever_pivot());
      c.lever = true;
      c.at = r->held_point();
    } else {
      c.frame = Transform3D(b, r->cord_home());
      c.at = r->cord_handle();
    }
    return c;
  };
}

// The whole-object fade over the raft's model: three white blinks and away, back in from white.
void give_fade(Raft* raft) {
  auto fade = std::make_shared<BlinkFade>();
  ObjectRef<Raft> rr(raft);
  raft->fade_look = [fade, rr](int phase, float t) {
    Raft* r = rr.get();
    if (!r || !r->_model) return;
    if (fade->mesh_count() == 0) fade->attach(r->_model);
    if (phase == 1) fade->set_state(BlinkFade::curve_out(t));
    else if (phase == 2) fade->set_state(BlinkFade::curve_in(t));
    else fade->clear();
  };
}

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

// The deck's edge is a hold: a swimmer closes a hand on it and pulls up aboard, at the desk as in VR.
void climbable_deck(Raft* raft) {
  KinematicBody3D* b = raft->deck_body();
  if (!b) return;
  b->set_collision_layer(b->collision_layer() | HandGrip::LAYER);
  b->set_meta("climbable", true);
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
  if (auto* hub = dynamic_cast<MonkeNet*>(m.net)) {
    ObjectRef<MonkeNet> h(hub);
    raft->real_seconds = [h] {
      MonkeNet* n = h.get();
      return n && n->real_seconds ? n->real_seconds() : Time::ticks_sec();
    };
  }
  raft->setup(PARKED, 0.0f);
  climbable_deck(raft);
  raft->_show(false);
  Label3D* sign = RoleSign::add(raft, PARKED + Vec3(0.0f, SIGN_UP, 0.0f), "RAFT");
  raft->role_sign = sign;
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
    climbable_deck(raft);
    m.raft_dock = raft->global_position();
    // The owner's sign over the raft, hidden while the player rides it.
    const std::string name = Settings::get() ? Settings::get()->player_name : std::string();
    raft->role_sign = RoleSign::add(raft, raft->global_transform().xform(Vec3(0.0f, SIGN_UP, 0.0f)), MonkeNet::raft_owner_text(name));
    // Riding high on the deck is not swimming.
    if (m.player) m.player->swim.water.aboard = [rr = ObjectRef<Raft>(raft)] { return rr.valid() && rr->aboard; };
    give_fade(raft);
    wire_raft(m, raft);
    desk_helm(m, raft);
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
