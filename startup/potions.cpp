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
#include "world/islands/island_build.h"
#include "world/islands/layout.h"
#include "world/town/cauldron.h"
#include "world/town/potion.h"

namespace vt {

PotionSpawner* potion_spawner(MainScene& m) { return dynamic_cast<PotionSpawner*>(m.get_node("PotionSpawner")); }

namespace {

// Where the potion monke stands from his pot, in the frame of the pot's house (metres): toward the
// house's back, so that facing the pot his card (to his side) stands away from the house's wall.
constexpr Vec2 KEEPER_SIDE{-0.3f, 1.1f};

// The kingdom island that the specs flag builds its cauldron with the rig and the bag, on the
// island's own ground (the walkways' carving included), turned to the house's heading.
void install_cauldron(MainScene& m, Inventory* bag) {
  ObjectRef<MainScene> ms(&m);
  ObjectRef<Inventory> purse(bag);
  KingdomIsland::build_cauldron = [ms, purse](KingdomIsland& k, Node3D* parent, const Vec3& local, double yaw_deg) {
    MainScene* main = ms.get();
    if (!main || !parent) return;
    ObjectRef<KingdomIsland> island(&k);
    auto ground = [island](const Vec3& world) -> float {
      KingdomIsland* i = island.get();
      if (!i) return world.y;
      const Vec3 l = i->global_transform().affine_inverse().xform(world);
      const double h = i->layout ? i->layout->ground_at(l.x, l.z) : i->ground_at(l.x, l.z);
      return i->to_world(l.x, h, l.z).y;
    };
    Vec3 at = k.to_world(local.x, 0.0, local.z);
    at.y = ground(at);
    const Basis house = k.global_transform().basis.orthonormalized() *
                        Basis::from_axis_angle(Vec3(0, 1, 0), float(yaw_deg * M_PI / 180.0));
    // The side is given in the frame the pot has before it is turned: the island's.
    const Vec3 side_world = house.xform(Vec3(KEEPER_SIDE.x, 0.0f, KEEPER_SIDE.y));
    const Vec3 side = k.global_transform().basis.orthonormalized().inverse().xform(side_world);
    Cauldron* c = Cauldron::build(parent, at, main->player, main->avatar, dynamic_cast<MonkeSword*>(main->sword), ground,
                                  Vec2(side.x, side.z));
    if (!c) return;
    c->set_global_transform(Transform3D(house, at));
    if (c->shop) c->shop->inventory = purse;
  };
}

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
  install_cauldron(m, bag);
  return s;
}

}  // namespace

void install_potion_steps() { MainInstall::fill_default("potion spawner", install_spawner); }

}  // namespace vt
