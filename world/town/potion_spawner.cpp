#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "engine/audio/audio_player.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "enemies/combat_gear.h"
#include "game/avatar/synth_sfx.h"
#include "game/rules/inventory.h"
#include "game/rules/potions.h"
#include "mod/mod_menu.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "world/fruit/fruit.h"
#include "world/hub/hub_map.h"
#include "world/town/potion.h"

namespace vt {

PotionSpawner::PotionSpawner() : Node3D("PotionSpawner") {}

PotionSpawner::~PotionSpawner() = default;

void PotionSpawner::enter_tree() {
  add_to_group(GROUP);
  set_process_mode(ProcessMode::Pausable);
  if (!pool[0]) {
    for (int i = 0; i < POOL; ++i) {
      auto p = std::make_unique<Potion>();
      p->set_name("Potion" + std::to_string(i));
      p->player = player;
      p->sword = sword;
      p->avatar = avatar;
      p->desk_uncork = player.valid() && !player->vr;
      pool[size_t(i)] = add_child(std::move(p));
    }
    auto body = std::make_unique<PotionBody>();
    body->fx = &Potions::mine;
    body->follow = ObjectRef<Node3D>(player.get());
    add_child(std::move(body));
    auto b = std::make_unique<AudioPlayer>("Boing");
    b->set_stream(SynthSfx::boing());
    b->set_volume_db(-6.0f);
    _boing = add_child(std::move(b));
  }
  ObjectRef<PotionSpawner> me(this);
  Potions::on_drink = [me](double from) {
    if (PotionSpawner* s = me.get()) s->_on_drink(from);
  };
  set_process(true);
  set_physics_process(true);
}

void PotionSpawner::physics_process(double) {
  const CombatGear& gear = CombatGear::local();
  const int n = gear.arrows();
  _arrow_tips.resize(size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const ArrowSlot a = gear.arrow(i);
    std::optional<Vec3>& last = _arrow_tips[size_t(i)];
    if (!a.flying || !is_finite(a.tip)) {
      last.reset();
      continue;
    }
    if (last)
      for (Potion* p : pool)
        if (p && p->active && Fruit::_segment_hits(*last, a.tip, p->pos(), ARROW_HIT)) p->shatter();
    last = a.tip;
  }
}

void PotionSpawner::exit_tree() {
  // The hook is this spawner's only while no other took it over; a test of it calls the hook.
  Potions::on_drink = nullptr;
  Potions::clear();
}

Transform3D PotionSpawner::_at_hand(int hand) const {
  MonkePlayer* p = player.get();
  if (!p) return Transform3D(Basis(), global_position());
  return Transform3D(Basis(), p->hand_transform(hand & 1).origin);
}

// A bottle that lies free and would lose the player an item goes back into the bag (or the tray)
// before its slot is taken.
void PotionSpawner::_keep(const std::string& kind) {
  Inventory* bag = inventory.get();
  if (bag && bag->add(kind, 1) >= 1) return;
  if (tray && tray(kind)) return;
  log_warn("PotionSpawner: neither the bag nor the tray takes a " + kind);
}

Potion* PotionSpawner::_slot(bool for_item) {
  for (Potion* p : pool)
    if (p && !p->active) return p;
  // All four in use: first a free one nobody would miss, then (for an item only) a free kept one,
  // which goes back to the bag first. A bottle in a hand is never taken.
  for (Potion* p : pool)
    if (p && p->held < 0 && p->cork_hand < 0 && !p->kept) {
      p->deactivate();
      return p;
    }
  if (!for_item) return nullptr;
  for (Potion* p : pool)
    if (p && p->held < 0 && p->cork_hand < 0) {
      _keep(p->kind);
      p->deactivate();
      return p;
    }
  return nullptr;
}

Potion* PotionSpawner::give(const std::string& kind, int hand, bool keep) { return give_at(kind, _at_hand(hand).origin, keep); }

Potion* PotionSpawner::give_at(const std::string& kind, const Vec3& at, bool keep) {
  Potion* p = _slot(keep);
  if (!p) {
    // No slot takes it: an item stays an item.
    if (keep) _keep(kind);
    return nullptr;
  }
  p->activate(kind, Transform3D(Basis(), at), player.valid() ? player->body_scale : 1.0f);
  p->kept = keep;
  return p;
}

Potion* PotionSpawner::receive_from_friend(const std::string& kind, int hand, bool corked) {
  Potion* p = give(kind, hand, true);
  if (!p) return nullptr;
  // Uncorked, the cork stayed with the friend.
  if (!corked && p->kind != Potions::BOTTLE) p->lose_cork();
  p->hold(hand & 1);
  return p;
}

void PotionSpawner::take_back(const std::string& kind, int hand, bool corked) {
  if (!Potion::known(kind)) return;
  Potion* p = give(kind, hand, true);
  if (!p) return;
  if (!corked && p->kind != Potions::BOTTLE) p->lose_cork();
  // Into the hand only while it is still closed: an open hand would let it fall at once.
  MonkePlayer* rig = player.get();
  if (rig && rig->grip[size_t(hand & 1)]) p->hold(hand & 1);
}

Potion* PotionSpawner::spawn_at_waterfall(const std::string& kind) {
  std::string k = kind;
  if (k.empty()) k = Potions::IDS[size_t(_rng.randi() % Potions::IDS.size())];
  Potion* p = _slot(false);
  if (!p) return nullptr;
  p->activate(k, Transform3D(Basis(), waterfall_spot() + Vec3(0.0f, 0.085f, 0.0f)), 1.0f);
  return p;
}

Vec3 PotionSpawner::waterfall_spot() const {
  if (!map || !map->_fall || !map->_fall->mesh()) return (map ? map->spawn : Vec3(0.0f)) + Vec3(6.0f);
  const AABB box = map->_fall->mesh()->aabb();
  const Transform3D xf = map->_fall->global_transform();
  Vec3 sum(0.0f);
  float top = -std::numeric_limits<float>::infinity(), bottom = std::numeric_limits<float>::infinity();
  for (int c = 0; c < 8; ++c) {
    const Vec3 corner = box.position + Vec3(c & 1 ? box.size.x : 0.0f, c & 2 ? box.size.y : 0.0f, c & 4 ? box.size.z : 0.0f);
    const Vec3 w = xf.xform(corner);
    sum += w;
    top = std::max(top, w.y);
    bottom = std::min(bottom, w.y);
  }
  const Vec3 top_point(sum.x / 8.0f, top, sum.z / 8.0f);
  PhysicsServer* ps = is_inside_tree() ? PhysicsServer::get() : nullptr;
  if (!ps) return top_point;
  // Dry, level ground beside the fall at about that height, ring by ring.
  // The first surface from above the fall's top (so nothing standing over the spot hides it).
  auto beside = [&](float height, const auto& rings, float within) -> std::optional<Vec3> {
    for (float ring : rings)
      for (int k = 0; k < 8; ++k) {
        const float a = float(k) * float(M_PI) / 4.0f;
        const Vec3 at(top_point.x + std::cos(a) * ring, height, top_point.z + std::sin(a) * ring);
        RayQuery q;
        q.from = Vec3(at.x, top + 4.0f, at.z);
        q.to = at - Vec3(0.0f, 8.0f, 0.0f);
        q.mask = Potion::WORLD_MASK;
        RayResult r;
        if (!ps->ray(q, r) || !r.hit) continue;
        if (std::fabs(r.point.y - height) > within) continue;
        if (map->water_y(r.point) > r.point.y - 0.02f) continue;
        // Ground a bottle stands on and a player walks up to, not the cliff's face.
        if (r.normal.y < FLAT_ENOUGH) continue;
        return r.point;
      }
    return std::nullopt;
  };
  if (auto at = beside(top, SPOT_RINGS, 3.0f)) return *at;
  // A tall fall has no ground near its top within the rings: beside its pool at the foot, where a
  // player walks up.
  if (auto at = beside(bottom, FOOT_RINGS, FOOT_RISE)) return *at;
  return top_point;
}

std::vector<std::string> PotionSpawner::in_hand(int hand) const {
  std::vector<std::string> out;
  for (Potion* p : pool)
    if (p && p->active && p->held == hand) out.push_back(p->kind);
  return out;
}

int PotionSpawner::funsies_out(const std::string& kind) const {
  int n = 0;
  for (Potion* p : pool)
    if (p && p->active && p->funsies && p->kind == kind) ++n;
  return n;
}

void PotionSpawner::_on_drink(double) { _boing_to(Potions::scale_target()); }

void PotionSpawner::_boing_to(double target) {
  _boing_from = _scale;
  _boing_to_scale = float(target);
  _boing_t = 0.0;
  if (mod) mod->_send_fx();
  if (_boing) _boing->play();
}

std::string PotionSpawner::_signature() const {
  std::string s;
  if (Inventory* b = inventory.get())
    if (auto it = b->armour.find("gloves"); it != b->armour.end()) s = it->second;
  s += "|" + Potions::kind + "|";
  bool first = true;
  for (const auto& [id, until] : Potions::mine.until) {
    if (!Potions::mine.has(id)) continue;
    if (!first) s += ",";
    s += id;
    first = false;
  }
  return s;
}

void PotionSpawner::_watch_moves() {
  const std::string sig = _signature();
  if (_last_sig && *_last_sig == sig) return;
  const bool first = !_last_sig;
  _last_sig = sig;
  if (first && sig == "||") return;  // nothing worn, no potion: the tuning is left as it is
  if (Inventory* b = inventory.get()) Potions::glove_speed = b->speed_bonus();
  if (mod) mod->_apply_move();
}

void PotionSpawner::process(double dt) {
  MonkePlayer* p = player.get();
  if (!p) return;
  _countdown -= dt;
  if (_countdown <= 0.0) {
    _countdown = Potions::SPAWN_EVERY;
    spawn_at_waterfall();
  }
  Potions::mine.tick();
  if (Potions::tick()) _boing_to(mod ? mod->scale_factor() : 1.0);
  if (_boing_t >= 0.0) {
    _boing_t = std::min(1.0, _boing_t + dt / BOING_TIME);
    if (_boing_t >= 1.0) {
      _scale = _boing_to_scale;
      _boing_t = -1.0;
      if (mod) {
        mod->_apply_scale();
      } else {
        p->set_body_scale(_scale);
        if (MonkeAvatar* a = avatar.get()) a->set_body_scale(_scale);
      }
    } else {
      _scale = _boing_from + (_boing_to_scale - _boing_from) * float(Potions::elastic(_boing_t));
      const float s = std::clamp(_scale, float(Potions::MIN_SIZE), float(Potions::MAX_SIZE));
      p->set_body_scale(s);
      auto* a = mod ? dynamic_cast<MonkeAvatar*>(mod->_my_avatar()) : avatar.get();
      if (a) a->set_body_scale(s);
    }
  }
  _watch_moves();
}

}  // namespace vt
