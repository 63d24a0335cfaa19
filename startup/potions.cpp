#include "startup/steps.h"

#include <memory>

#include "engine/core/scene_tree.h"
#include "player/flat_walk.h"
#include "game/rules/inventory.h"
#include "game/save/save_game.h"
#include "main_scene.h"
#include "mod/mod_menu.h"
#include "net/replication/monke_net.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "ui/menu/monke_ui.h"
#include "world/fruit/fruit.h"
#include "world/hub/hub_map.h"
#include "world/town/potion.h"

namespace vt {

PotionSpawner* potion_spawner(MainScene& m) { return dynamic_cast<PotionSpawner*>(m.get_node("PotionSpawner")); }

namespace {

Node* install_spawner(MainScene& m) {
  auto made = std::make_unique<PotionSpawner>();
  PotionSpawner* s = made.get();
  s->player = m.player;
  s->avatar = m.avatar;
  s->sword = dynamic_cast<MonkeSword*>(m.sword);
  MonkeUi* ui = m.interface_root();
  Inventory* bag = ui ? ui->inventory : SaveGame::bag();
  s->inventory = bag;
  s->map = dynamic_cast<HubMap*>(m.map);
  auto* net = dynamic_cast<MonkeNet*>(m.net);
  s->mod = net ? ModMenu::local : nullptr;
  if (ui) {
    ObjectRef<MonkeUi> u(ui);
    s->tray = [u](const std::string& id) {
      MonkeUi* x = u.get();
      if (!x) return false;
      x->give(id, 1);
      return true;
    };
  }
  m.add_child(std::move(made));
  Potion::bag = bag;
  Potion::net = net;
  ObjectRef<PotionSpawner> sp(s);
  auto* walk = dynamic_cast<FlatWalk*>(m.get_node("FlatWalk"));
  ObjectRef<FlatWalk> fw(walk);
  if (ui) {
    ui->world.has_potion_spawner = [sp] { return sp.valid(); };
    // At the desk a bottle from the bag hangs where the right grip key closes the hand (G takes it).
    ui->world.give_potion = [sp, fw](const std::string& id) {
      PotionSpawner* x = sp.get();
      if (!x) return;
      MonkePlayer* rig = x->player.get();
      if (FlatWalk* w = fw.get(); w && rig && !rig->vr) {
        x->give_at(id, w->arms.grab_point(*rig, 1));
      } else {
        x->give(id, 1);
      }
    };
  }
  if (ModMenu* mod = ModMenu::local) {
    mod->seams.give_potion = [sp](const std::string& kind, bool fun) {
      PotionSpawner* x = sp.get();
      Potion* p = x ? x->give(kind, 1, !fun) : nullptr;
      if (p) p->funsies = fun;
      return p != nullptr;
    };
    mod->seams.fun_potions_out = [sp](const std::string& kind) { return sp.valid() ? sp->funsies_out(kind) : 0; };
  }
  if (net) {
    net->receive_potion = [sp](const std::string& kind, int hand, bool corked) {
      if (PotionSpawner* x = sp.get()) x->receive_from_friend(kind, hand, corked);
    };
    net->potion_back = [sp](const std::string& kind, int hand, bool corked) {
      if (PotionSpawner* x = sp.get()) x->take_back(kind, hand, corked);
    };
    net->potions_in_hand = [sp](int hand) { return sp.valid() ? sp->in_hand(hand) : std::vector<std::string>{}; };
  }
  // The desk hands carry a bottle as they carry a fruit: to the mouth, over the shoulder, thrown.
  if (walk) {
    auto fruit = walk->arms.seams.holds_fruit;
    walk->arms.seams.holds_fruit = [fruit](int hand) {
      if (fruit && fruit(hand)) return true;
      auto* p = hand >= 0 && hand < 2 ? dynamic_cast<Potion*>(Fruit::claimed[size_t(hand)]) : nullptr;
      return p && p->active && p->held == hand;
    };
  }
  return s;
}

}  // namespace

void install_potion_steps() { MainInstall::fill_default("potion spawner", install_spawner); }

}  // namespace vt
