/*
 * Makes the sword, the bow and the archery target as start-up steps and connects them to the
 * network, the foes' hit tests, the desktop arms and the inventory. The connections are callbacks
 * that look their object up through a reference at each call and give a neutral answer, such as
 * holder -1 or an empty slot, once it is gone. The bow step reads the scene's sword and the target
 * step reads its bow, so each needs the earlier one to have run to be linked. The axe smash is
 * only registered here and is built when its hook is called.
 */
#include "startup/steps.h"

#include <memory>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "enemies/combat.h"
#include "enemies/combat_gear.h"
#include "enemies/foe_spawner.h"
#include "enemies/hit_target.h"
#include "world/combat/axe_smash.h"
#include "player/flat_walk.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "main_scene.h"
#include "net/replication/monke_net.h"
#include "net/replication/remote_monke.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/archery_target.h"
#include "sword/arrow_pool.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "sword/whip_crack.h"
#include "ui/menu/monke_ui.h"
#include "world/fruit/fruit.h"

namespace vt {

namespace {

constexpr const char* REMOTE_WEAPON = "HeldWeapon";

// Whether the bag holds any bow: without the old man, who gives the first one, a bow in the bag
// is what makes the player own one.
bool bag_has_bow(const Inventory& bag) {
  for (const ItemRow& r : ItemTable::ITEMS())
    if (ItemTable::base_of(r.id) == "bow" && bag.count(r.id) > 0) return true;
  return false;
}

// Each puppet's copy of its player's weapon, made on first use under its avatar.
void tick_remote_weapon(RemoteSword& rs, MonkeAvatar& avatar, int holder, int word, double dt) {
  auto* copy = avatar.get_node_as<MonkeSword>(REMOTE_WEAPON);
  if (!copy) {
    auto made = std::make_unique<MonkeSword>(true);
    made->set_name(REMOTE_WEAPON);
    copy = avatar.add_child(std::move(made));
  }
  copy->net_item = rs.net_item;
  copy->tick_remote(&avatar, holder, word, dt);
  rs.visible = copy->visible();
}

// Fills the network's questions about the local sword, sends the local bow's shots out and gives
// incoming shots a pool. Without a MonkeNet nothing is wired, and without a bow the pool for
// incoming shots is still made.
void wire_net(MainScene& m, MonkeSword* sword, MonkeBow* bow) {
  auto* net = dynamic_cast<MonkeNet*>(m.net);
  if (!net) return;
  ObjectRef<MonkeSword> s(sword);
  net->sword.exists = [s] { return s.valid(); };
  net->sword.owned = [s] { return s.valid() && s->owned; };
  net->sword.holder = [s] { return s.valid() ? s->holder : -1; };
  net->sword.hip = [s] { return s.valid() ? s->hip : 0; };
  net->sword.tool = [s] { return s.valid() ? s->tool : std::string("sword"); };
  net->sword.held_id = [s] { return s.valid() && s->held() ? s->held_id : std::string(); };
  // At most one of the two ids is filled: a held sword reports held_id and an empty hip_id, while
  // an owned sword out of the hand reports the reverse. An unowned sword out of the hand leaves
  // both empty.
  net->sword.hip_id = [s] { return s.valid() && !s->held() && s->owned ? s->held_id : std::string(); };
  net->sword.transform = [s] { return s.valid() ? s->global_transform() : Transform3D(); };
  ObjectRef<MonkeNet> n(net);
  if (bow) {
    bow->on_shot = [n](const Vec3& p, const Vec3& v, bool homing) {
      if (MonkeNet* h = n.get()) h->send_arrow(p, v, homing);
    };
    // A true answer makes the pool drop the arrow. With the network gone the answer is false and
    // the arrow flies on.
    bow->pool->player_hit = [n](const Vec3& a, const Vec3& b, const Vec3& v) {
      MonkeNet* h = n.get();
      return h && h->arrow_hit(a, b, v);
    };
  }
  // Other players' arrows fly in a pool of their own, which no foe and no target reads: only the
  // shooter's own game scores them.
  auto* others = m.add_child(std::make_unique<ArrowPool>());
  others->set_name("RemoteArrows");
  // The local player's own body is left out of the wall ray, so these arrows do not stick in it.
  if (m.player) others->exclude.push_back(m.player->body_id());
  ObjectRef<ArrowPool> op(others);
  net->fire_remote_arrow = [op](const Vec3& p, const Vec3& v, bool homing) {
    ArrowPool* pool = op.get();
    if (!pool) return;
    // The order matters: take resets the slot, including its homing flag, place points the arrow
    // along its velocity, and fire starts the flight. The homing flag set before take would be
    // lost.
    const int i = pool->take();
    pool->place(i, p, v);
    pool->fire(i, v);
    pool->homing[size_t(i)] = homing;
  };
}

// The hit tests of the foes read the held blade and the flying arrows through the combat gear.
void wire_gear(MainScene& m, MonkeSword* sword, MonkeBow* bow) {
  CombatGear& g = CombatGear::local();
  if (sword) {
    ObjectRef<MonkeSword> s(sword);
    g.blade = [s] {
      MonkeSword* w = s.get();
      if (!w) return HeldBlade{};
      return HeldBlade{w->holder, w->is_visible_in_tree(), w->global_transform()};
    };
    g.set_glow = [s](Color c, float energy) {
      if (MonkeSword* w = s.get()) w->set_glow(c, energy);
    };
    ObjectRef<MainScene> ms(&m);
    // The lunge sword's jab pushes the player forward (the spawner base's lunge).
    sword->on_jab = [ms](const Vec3& jab) {
      if (Combat* c = ms.valid() ? Combat::of(ms.get()) : nullptr) FoeSpawner::lunge(c->rig, jab);
    };
  }
  if (!bow) return;
  ObjectRef<ArrowPool> p(bow->pool);
  // With the pool gone the count is 0, so a loop over the arrows has nothing to visit.
  g.arrow_count = [p] { return p.valid() ? ArrowPool::POOL_SIZE : 0; };
  g.arrow = [p](int i) {
    ArrowPool* pool = p.get();
    // The default slot stands for an index out of range or a pool that is gone. Arrows that are
    // held or stuck are still returned, with the first field false.
    if (!pool || !pool->valid(i)) return ArrowSlot{};
    const size_t s = size_t(i);
    return ArrowSlot{pool->state[s] == ArrowPool::State::FLYING, pool->nodes[s]->global_position(), pool->tip(i), pool->vel[s]};
  };
  g.drop_arrow = [p](int i) {
    if (ArrowPool* pool = p.get()) pool->drop(i);
  };
  g.pin_arrow = [p](int i, Node3D* target, const Vec3& at) {
    if (ArrowPool* pool = p.get()) pool->pin(i, target, at);
  };
  // Homing arrows turn toward the nearest live foe.
  bow->pool->nearest_foe = [p](const Vec3& at, float range) -> std::optional<Vec3> {
    ArrowPool* pool = p.get();
    SceneTree* t = pool ? pool->tree() : nullptr;
    if (!t) return std::nullopt;
    std::optional<Vec3> best;
    // Distances are compared squared, which spares the root. With a range of 10 the limit starts
    // at 100: a foe 6 away (36) becomes the best, and one 8 away (64) is then passed over. A foe
    // exactly at the range does not count, and with none inside it the result is empty.
    float best_d = range * range;
    for (Node* n : t->nodes_in_group("enemy")) {
      auto* foe = dynamic_cast<HitTarget*>(n);
      if (!foe || !foe->alive()) continue;
      const Vec3 c = foe->center();
      const float d = glm::dot(c - at, c - at);
      if (d < best_d) {
        best_d = d;
        best = c;
      }
    }
    return best;
  };
}

// The axe smash under "Combat": it strikes through the spawner base (so a mirror forwards its hits
// to the foes' host), tells the room, and the room's smashes replay its effect here.
Node* make_smash(Combat& c) {
  auto* m = dynamic_cast<MainScene*>(c.parent());
  auto* smash = c.add_child(std::make_unique<AxeSmash>());
  smash->fx = c.fx;
  if (!m) return smash;
  smash->player = m->player;
  smash->sword = ObjectRef<MonkeSword>(dynamic_cast<MonkeSword*>(m->sword));
  ObjectRef<AxeSmash> me(smash);
  if (auto* net = dynamic_cast<MonkeNet*>(m->net)) {
    ObjectRef<MonkeNet> n(net);
    smash->on_smash = [n](const Vec3& at, float r) {
      if (MonkeNet* h = n.get()) h->send_smash(at, r);
    };
    smash->on_slam_players = [n](const Vec3& at, float radius, float scale) {
      if (MonkeNet* h = n.get()) h->slam_push(at, radius, scale);
    };
    net->smash_fx = [me](const Vec3& at, float r) {
      if (AxeSmash* s = me.get()) s->play_fx(at, r);
    };
  }
  if (MonkePlayer* p = m->player) {
    ObjectRef<MonkePlayer> pr(p);
    // The player's body scale is read at the moment of the hit, so a later change of size is
    // respected.
    p->hand_hit.connect(smash, [me, pr](int hand, Vec3 at, float speed) {
      AxeSmash* s = me.get();
      MonkePlayer* rig = pr.get();
      if (s && rig) s->slam(hand, at, speed, rig->body_scale);
    });
  }
  return smash;
}

// Lets the desktop arms ask about the weapons without holding pointers to them. A null sword or
// bow leaves the reference invalid, and the answers are then -1, empty or false.
void wire_flat(MainScene& m, MonkeSword* sword, MonkeBow* bow) {
  auto* walk = dynamic_cast<FlatWalk*>(m.get_node("FlatWalk"));
  if (!walk) return;
  ObjectRef<MonkeSword> s(sword);
  ObjectRef<MonkeBow> b(bow);
  FlatArms::Seams& seams = walk->arms.seams;
  // A stashed sword counts as held by no hand, even if its holder is still set.
  seams.blade_holder = [s] { return s.valid() && s->owned && !s->stashed ? s->holder : -1; };
  seams.blade_grip = [s]() -> std::optional<Vec3> {
    if (!s.valid() || !s->owned || s->stashed || !s->visible()) return std::nullopt;
    return s->global_position();
  };
  seams.bow_holder = [b] { return b.valid() && b->owned ? b->holder : -1; };
  seams.string_centre = [b]() -> std::optional<Vec3> {
    if (!b.valid() || b->holder < 0) return std::nullopt;
    return b->string_centre();
  };
  // The fallback +z keeps the direction at unit length when the bow is gone or its axis has no
  // length.
  seams.bow_back = [b] { return b.valid() ? safe_normalize(b->global_transform().basis.z(), Vec3(0, 0, 1)) : Vec3(0, 0, 1); };
  seams.arrow_in_hand = [b] { return b.valid() && b->arrow >= 0; };
  seams.nocked = [b] { return b.valid() && b->nocked; };
}

// A hand that holds a fruit or a bottle (its claim is set) is busy for the sword and the bow.
bool hand_claimed(int hand) { return hand >= 0 && hand < 2 && Fruit::claimed[size_t(hand)] != nullptr; }

}  // namespace

void install_weapon_steps() {
  MainInstall::fill_default("sword", [](MainScene& m) -> Node* {
    auto* sword = m.add_child(std::make_unique<MonkeSword>());
    sword->busy = hand_claimed;
    sword->set_owned(true);
    if (m.avatar) sword->stow_now(m.avatar);
    WhipCrack::add_to(&m, sword);
    RemoteSword::tick_remote = tick_remote_weapon;
    // No bow exists yet, so only the blade half is wired; the bow step wires the arrows.
    wire_gear(m, sword, nullptr);
    Combat::make_smash = make_smash;
    return sword;
  });
  MainInstall::fill_default("bow", [](MainScene& m) -> Node* {
    auto* sword = dynamic_cast<MonkeSword*>(m.sword);
    auto* bow = m.add_child(std::make_unique<MonkeBow>());
    bow->busy = hand_claimed;
    bow->player = m.player;
    bow->avatar = m.avatar;
    bow->sword = sword;
    if (sword) sword->bow = bow;
    // The arrow ray starts close to the shooter, so the shooter's own body must be left out of it.
    if (m.player) bow->pool->exclude.push_back(m.player->body_id());
    bow->slung = false;
    if (MonkeUi* ui = m.interface_root()) {
      ui->sword = sword;
      ui->bow = bow;
      if (sword) ui->inventory->sync_sword(sword->owned);
      ObjectRef<MonkeBow> b(bow);
      Inventory* bag = ui->inventory;
      // Brings the bow's ownership in line with the bag and does nothing when they already agree.
      // Losing the last bow also takes it out of the hand and off the back; gaining one only sets
      // ownership.
      auto follow = [b, bag] {
        MonkeBow* w = b.get();
        if (!w) return;
        const bool has = bag_has_bow(*bag);
        if (has == w->owned) return;
        w->owned = has;
        if (!has) {
          w->equip(-1);
          w->slung = false;
        }
      };
      // Run once by hand, since the signal reports only later changes and the bag may already hold
      // a bow.
      follow();
      bag->changed.connect(bow, follow);
    }
    // What an arrow strikes in the world and breaks or chops.
    bow->on_struck = [](Node* struck, const Vec3& dir) { return palm_struck(struck, dir); };
    wire_net(m, sword, bow);
    wire_flat(m, sword, bow);
    wire_gear(m, nullptr, bow);
    return bow;
  });
  MainInstall::fill_default("archery target", [](MainScene& m) -> Node* {
    auto it = m.places.find("archery target");
    // A map without this place gets no target.
    if (it == m.places.end()) return nullptr;
    auto* target = m.add_child(std::make_unique<ArcheryTarget>());
    target->setup(it->second.at, it->second.facing);
    target->bow = dynamic_cast<MonkeBow*>(m.bow);
    target->hit.connect(target, [](Vec3, bool bull) {
      log_info(bull ? "ArcheryTarget: a bullseye" : "ArcheryTarget: a hit");
    });
    return target;
  });
}

}  // namespace vt
