#include "startup/steps.h"

#include <algorithm>
#include <memory>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object_3d.h"
#include "engine/physics/static_body_3d.h"
#include "player/flat_walk.h"
#include "game/core/slice.h"
#include "game/core/train.h"
#include "game/progress/quest_state.h"
#include "game/progress/stats.h"
#include "game/rules/inventory.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "net/replication/monke_net.h"
#include "player/monke_player.h"
#include "sword/arrow_pool.h"
#include "sword/monke_bow.h"
#include "sword/monke_sword.h"
#include "ui/menu/monke_ui.h"
#include "ui/rewards/reward_fx.h"
#include "world/loot/chest.h"
#include "world/loot/crate.h"
#include "world/hub/hub_map.h"
#include "world/loot/vase.h"

namespace vt {

namespace {

constexpr float TOWN_CHEST_UP = 0.8f, CHEST_BUFFER = 1.0f;

Inventory* bag_of(MainScene& m) {
  if (MonkeUi* u = m.interface_root()) return u->inventory;
  return SaveGame::bag();
}

// What the bag cannot take waits in the interface's tray (kept in the save).
RewardTray tray_of(MainScene& m) {
  ObjectRef<MainScene> mr(&m);
  return [mr](const std::string& id, int64_t n) {
    MainScene* ms = mr.get();
    MonkeUi* u = ms ? ms->interface_root() : nullptr;
    if (!u || !u->inventory || n <= 0) return false;
    const int64_t waited = u->pending_count(id), held = u->inventory->count(id);
    u->seen.insert(id);
    u->give(id, n);
    return u->pending_count(id) > waited || u->inventory->count(id) > held;
  };
}

}  // namespace

void dress_chest(MainScene& m, Chest& c) {
  c.player = m.player;
  c.sword = dynamic_cast<MonkeSword*>(m.sword);
  c.inventory = bag_of(m);
  c.reward_fx = dynamic_cast<RewardFx*>(m.reward_fx);
  c.tray = tray_of(m);
}

void dress_crate(MainScene& m, Crate& c) {
  c.player = m.player;
  c.sword = dynamic_cast<MonkeSword*>(m.sword);
  c.inventory = bag_of(m);
  c.reward_fx = dynamic_cast<RewardFx*>(m.reward_fx);
  c.tray = tray_of(m);
}

namespace {

// The vase gold: into the purse with its flight and one gathering count, or the "no gold" text.
void pay_vase(MainScene& m, const Vase& v) {
  const int g = VaseGold::roll ? std::clamp(VaseGold::roll(), 0, 5) : 0;
  if (!VaseGold::roll) return;
  const Vec3 at = v.middle();
  if (g <= 0) {
    if (VaseGold::none) VaseGold::none(at);
    return;
  }
  Inventory* bag = bag_of(m);
  if (!bag) return;
  bag->add(Inventory::COIN, g);
  if (auto* fx = dynamic_cast<RewardFx*>(m.reward_fx)) fx->fly(Inventory::COIN, g, at);
  Stats::add("gathering");
}

Chest* make_chest(MainScene& m, const std::string& name, const HubPlaces::Spot& spot) {
  auto c = std::make_unique<Chest>(name);
  dress_chest(m, *c);
  const float yaw = std::atan2(spot.facing.x, spot.facing.z);
  c->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), spot.at));
  Chest* raw = m.add_child(std::move(c));
  if (!raw->is_built()) {
    raw->queue_free();
    return nullptr;
  }
  return raw;
}

// The chest's fitting waits for its place's train job; once fitted, its body is announced to the
// collider buffer as every builder's is.
void after_build(Chest* c, std::function<void(Chest&)> fit, const char* job) {
  ObjectRef<Chest> cr(c);
  auto run = [cr, fit] {
    Chest* x = cr.get();
    if (!x) return;
    fit(*x);
    ColliderBuffer::register_body(x->body ? static_cast<Node*>(x->body) : x, CHEST_BUFFER);
  };
  if (Train::main)
    Train::main->add(c, run, c->global_position(), 0.0, job);
  else
    run();
}

// The room hears every opening; another player's opening plays on the matching chest.
void wire_chests(MainScene& m) {
  if (m.get_node("LootWired")) return;
  m.add_child(std::make_unique<Node>("LootWired"));
  auto* net = dynamic_cast<MonkeNet*>(m.net);
  ObjectRef<MonkeNet> nr(net);
  Chest::net_send = [nr](const Vec3& p, int coins) {
    if (MonkeNet* n = nr.get()) n->send_chest(p, coins);
  };
  ObjectRef<MainScene> mr(&m);
  auto all = [mr] {
    std::vector<Chest*> out;
    MainScene* ms = mr.get();
    SceneTree* t = ms ? ms->tree() : nullptr;
    if (!t) return out;
    for (Node* n : t->nodes_in_group(Chest::GROUP))
      if (auto* c = dynamic_cast<Chest*>(n); c && c->is_built()) out.push_back(c);
    return out;
  };
  if (net) net->chests = [all] {
    std::vector<Vec3> out;
    for (Chest* c : all()) out.push_back(c->global_position());
    return out;
  };
  if (net) net->open_chest = [all](int index, int coins, const Vec3& head) {
    std::vector<Chest*> cs = all();
    if (index >= 0 && index < int(cs.size())) cs[size_t(index)]->remote_open(coins, head);
  };
  // A hand on the padlock is a busy hand at the desk: the mouse pulls it while the swing button is held.
  if (auto* walk = dynamic_cast<FlatWalk*>(m.get_node("FlatWalk"))) {
    auto before = walk->arms.seams.holds_fruit;
    walk->arms.seams.holds_fruit = [before, all](int hand) {
      if (before && before(hand)) return true;
      for (Chest* c : all())
        if (c->lock_held(hand) || c->lock_carried(hand)) return true;
      return false;
    };
  }
}

// An arrow of the player's bow that ends its flight on a vase (its body, or up to three nodes
// above it) shatters it; the breaker announces it, as a hand's break does.
void wire_arrows(MainScene& m) {
  auto* bow = dynamic_cast<MonkeBow*>(m.bow);
  if (!bow || !bow->pool || bow->pool->get_node("VaseArrows")) return;
  Node* mark = bow->pool->add_child(std::make_unique<Node>("VaseArrows"));
  bow->pool->hit.connect(mark, [](Vec3, CollisionObject3D* what, Vec3) {
    Node* n = what;
    for (int up = 0; n && up < 4; ++up, n = n->parent())
      if (auto* v = dynamic_cast<Vase*>(n)) {
        if (v->broken) return;
        v->shatter();
        v->shattered.emit();
        return;
      }
  });
}

// The town chest's first opening gives the steel sword, once.
void steel_sword(MainScene& m) {
  if (json_truthy(QuestState::flag("sword", "steel"))) return;
  QuestState::set_flag("sword", "steel");
  QuestState::set_flag("sword", "steel_item");
  if (MonkeUi* u = m.interface_root()) u->give("steel_sword", 1);
  if (auto* s = dynamic_cast<MonkeSword*>(m.sword); s && !s->owned) {
    s->set_tool("steel_sword");
    s->set_owned(true);
  }
}

}  // namespace

std::vector<Vase*> hub_vases(MainScene& m) {
  std::vector<Vase*> out;
  Node* root = m.view ? m.view->find_child("Vases", false) : nullptr;
  if (!root) return out;
  for (size_t i = 0; i < root->child_count(); ++i)
    if (auto* v = root->get_child(i)->get_node_as<Vase>("Vase"); v && v->ready_vase()) out.push_back(v);
  return out;
}

void install_loot_steps() {
  MainInstall::fill_default("vases", [](MainScene& m) -> Node* {
    Node* root = m.view ? m.view->find_child("Vases", false) : nullptr;
    if (!root) return nullptr;
    auto* net = dynamic_cast<MonkeNet*>(m.net);
    if (net) net->vases.clear();
    ObjectRef<MainScene> mr(&m);
    ObjectRef<MonkeNet> nr(net);
    for (size_t i = 0; i < root->child_count(); ++i) {
      auto* marker = dynamic_cast<Node3D*>(root->get_child(i));
      if (!marker) continue;
      auto v = std::make_unique<Vase>("Vase");
      v->player = m.player;
      v->sword = dynamic_cast<MonkeSword*>(m.sword);
      Vase* vase = marker->add_child(std::move(v));
      const int index = int(i);
      if (!vase->ready_vase()) {
        // No vase scene (said once): nothing stands here, but the room's numbering stays whole.
        vase->queue_free();
        if (net) net->vases.push_back(NetVase{});
        continue;
      }
      vase->settle();
      if (net) {
        NetVase nv;
        nv.at = vase->middle();
        nv.size = Vase::RADIUS;
        ObjectRef<Vase> vr(vase);
        nv.shatter = [vr] {
          if (Vase* x = vr.get()) x->shatter();
        };
        net->vases.push_back(nv);
      }
      ObjectRef<Vase> vr(vase);
      vase->shattered.connect(vase, [mr, nr, vr, index] {
        if (MonkeNet* n = nr.get()) n->send_vase(index);
        MainScene* ms = mr.get();
        Vase* x = vr.get();
        if (ms && x) pay_vase(*ms, *x);
      });
    }
    if (Vase* first = hub_vases(m).empty() ? nullptr : hub_vases(m).front()) first->prewarm(m.spawn);
    return root;
  });
  MainInstall::fill_default("spawn chest", [](MainScene& m) -> Node* {
    wire_arrows(m);
    auto it = m.places.find("spawn chest");
    if (it == m.places.end()) return nullptr;
    Chest* c = make_chest(m, "SpawnChest", it->second);
    if (!c) return nullptr;
    // The ring search runs in time slices of the work train's build lane, never in one job.
    if (Train::main) {
      ObjectRef<Chest> cr(c);
      Slice::run([cr](Slice* sl) -> Task {
        co_await Chest::settle_in(cr, sl);
        if (Chest* x = cr.get()) ColliderBuffer::register_body(x->body ? static_cast<Node*>(x->body) : x, CHEST_BUFFER);
      }, c->global_position(), 0.0, "chest_settle");
    } else {
      after_build(c, [](Chest& x) { x.settle(); }, "chest_settle");
    }
    wire_chests(m);
    return c;
  });
  MainInstall::fill_default("town chest", [](MainScene& m) -> Node* {
    auto it = m.places.find("town chest");
    if (it == m.places.end()) return nullptr;
    Chest* c = make_chest(m, "TownChest", it->second);
    if (!c) return nullptr;
    after_build(c, [](Chest& x) { x.seat(TOWN_CHEST_UP); }, "town_chest_settle");
    ObjectRef<MainScene> mr(&m);
    c->broke.connect(c, [mr] {
      if (MainScene* ms = mr.get()) steel_sword(*ms);
    });
    wire_chests(m);
    return c;
  });
}

}  // namespace vt
