#include "startup/steps.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "enemies/combat_gear.h"
#include "player/flat_walk.h"
#include "main_scene.h"
#include "net/replication/monke_net.h"
#include "net/replication/shared_drops.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "game/save/save_game.h"
#include "ui/menu/monke_ui.h"
#include "world/fruit/fruit.h"
#include "world/fruit/fruit_basket.h"

namespace vt {

namespace {

constexpr int COCONUT_POOL = 12;
constexpr float PARK_HEIGHT = -500.0f;

// The fruit's side of the main scene: the coconut pool, the bag and the food tap once the interface
// exists, and the finger curl of a hand that holds a fruit.
class FruitKeeper : public Node3D {
 public:
  explicit FruitKeeper(MainScene* m) : Node3D("FruitKeeper"), main(m) {}
  std::string class_name() const override { return "FruitKeeper"; }
  ObjectRef<MainScene> main;
  std::vector<Fruit*> parked;
  std::vector<ObjectRef<Fruit>> baskets;  // the basket fruit in the room's order
  std::vector<std::optional<Vec3>> arrow_tips;  // each flying arrow's tip at the last step
  // The bag's fruit laid out by a food tap, and whether a hand has taken each yet.
  struct Lent {
    ObjectRef<Fruit> fruit;
    bool taken = false;
  };
  std::vector<Lent> lent;
  bool ui_wired = false;
  int made = 0;

  Fruit* make_coconut(bool pool) {
    MainScene* m = main.get();
    auto f = std::make_unique<Fruit>();
    f->set_name("Coconut" + std::to_string(made++));
    f->kind = "coconut";
    f->one_shot = true;
    f->pooled = pool;
    if (m) {
      f->player = m->player;
      f->sword = dynamic_cast<MonkeSword*>(m->sword);
      f->avatar = m->avatar;
    }
    f->set_position(Vec3(0.0f, PARK_HEIGHT, 0.0f));
    Fruit* raw = add_child(std::move(f));
    if (pool) {
      raw->parked.connect(this, [this, raw] {
        if (std::find(parked.begin(), parked.end(), raw) == parked.end()) parked.push_back(raw);
      });
      raw->park();
    }
    return raw;
  }

  Fruit* take(const Vec3& at) {
    Fruit* f = nullptr;
    if (!parked.empty()) {
      f = parked.back();
      parked.pop_back();
    } else {
      f = make_coconut(false);
    }
    f->unpark(at);
    return f;
  }

  void enter_tree() override {
    set_process(true);
    set_physics_process(true);
  }

  // The bow's flying arrows cut the fruit whose middle their tip passes: across the arrow's
  // direction and up (a fruit takes its own axis for an arrow falling straight down).
  void physics_process(double) override {
    const CombatGear& gear = CombatGear::local();
    const int n = gear.arrows();
    arrow_tips.resize(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
      const ArrowSlot a = gear.arrow(i);
      std::optional<Vec3>& last = arrow_tips[size_t(i)];
      if (!a.flying || !is_finite(a.tip)) {
        last.reset();
        continue;
      }
      if (last) {
        const std::vector<Fruit*> now = Fruit::all;
        for (Fruit* f : now) {
          if (!f || f->gone || f->_held >= 0 || !f->_body) continue;
          if (!Fruit::_segment_hits(*last, a.tip, f->body_position(), Fruit::SIZE * 0.5f + 0.01f)) continue;
          f->slice(glm::cross(safe_normalize(a.vel, Vec3(0.0f)), Vec3(0, 1, 0)), a.vel);
        }
      }
      last = a.tip;
    }
  }

  void process(double) override {
    MainScene* m = main.get();
    if (!m) return;
    MonkeUi* ui = m->interface_root();
    if (ui && !ui_wired) {
      ui_wired = true;
      Fruit::bag = ui->inventory;
      ObjectRef<FruitKeeper> me(this);
      ui->world.fruit_kinds = [] { return std::vector<std::string>{"orange", "green", "banana"}; };
      // A food tap lays a fruit of it at the right hand, ready for that hand to close on. At the
      // desk it hangs just beyond where the right grip key closes the hand: G takes it without the
      // reaching hand running into it (which bursts a fruit), and no turn of the view swings the
      // resting hand through it.
      ui->world.spawn_fruit = [me](const std::string& kind) {
        FruitKeeper* k = me.get();
        MainScene* ms = k ? k->main.get() : nullptr;
        if (!ms || !ms->player) return;
        auto f = std::make_unique<Fruit>();
        f->set_name("Food");
        f->kind = kind;
        f->one_shot = true;
        f->player = ms->player;
        f->sword = dynamic_cast<MonkeSword*>(ms->sword);
        auto* walk = dynamic_cast<FlatWalk*>(ms->get_node("FlatWalk"));
        MonkePlayer* rig = ms->player;
        Vec3 at = rig->hand_transform(1).origin;
        if (walk && !rig->vr) {
          const Vec3 hand = walk->arms.grab_point(*rig, 1);
          at = hand + safe_normalize(hand - rig->head_transform().origin, Vec3(0, 0, -1)) * Fruit::SIZE;
        }
        f->set_position(at);
        k->lent.push_back({ObjectRef<Fruit>(k->add_child(std::move(f))), false});
      };
    }
    // The bag is the interface's; a run without an interface keeps the save game's.
    Inventory* want = ui ? ui->inventory : SaveGame::bag();
    if (want && Fruit::bag.get() != want) Fruit::bag = want;
    // A hand holding a fruit or a bottle curls round it.
    if (MonkePlayer* p = m->player)
      for (int h = 0; h < 2; ++h)
        if (Fruit::claimed[size_t(h)]) p->curl[size_t(h)].v = Fruit::HOLD_CURL;
  }
};

FruitKeeper* keeper_of(MainScene& m) { return dynamic_cast<FruitKeeper*>(m.get_node("FruitKeeper")); }

// Juice stains land on every visible mesh of the hub scene. A mesh on no layer is seen by no
// camera (a batched palm's own, which its cell draws): given the stains' layer it would be drawn
// again over its cell.
void stainable(Node* view) {
  if (!view) return;
  view->walk([](Node* n) {
    if (auto* g = dynamic_cast<GeometryInstance3D*>(n); g && g->visible() && g->layer_mask() != 0)
      g->set_layer_mask(g->layer_mask() | Fruit::WORLD_LAYER);
  });
}

}  // namespace

bool give_coconut(MainScene& m, const Vec3& at, int hand) {
  FruitKeeper* k = keeper_of(m);
  if (!k) return false;
  Fruit* f = k->take(at);
  if (hand >= 0 && f->hold(hand)) return true;
  f->drop_free();
  return false;
}

void drop_coconuts(MainScene& m, const Vec3& foot, int n) {
  FruitKeeper* k = keeper_of(m);
  if (!k) return;
  static Rng r(0xc0c0);
  for (int i = 0; i < n; ++i) {
    const float a = r.randf() * float(M_PI) * 2.0f;
    const float d = r.randf_range(0.7f, 1.4f);
    Fruit* f = k->take(foot + Vec3(std::cos(a) * d, 1.6f, std::sin(a) * d));
    f->drop_free(Vec3(std::cos(a), 0.5f, std::sin(a)) * 0.8f);
  }
}

std::vector<Fruit*> basket_fruit(MainScene& m) {
  std::vector<Fruit*> out;
  if (FruitKeeper* k = keeper_of(m))
    for (const auto& f : k->baskets) out.push_back(f.get());
  return out;
}

void install_fruit_steps() {
  MainInstall::fill_default("fruit", [](MainScene& m) -> Node* {
    auto* k = m.add_child(std::make_unique<FruitKeeper>(&m));
    ObjectRef<FruitKeeper> kr(k);
    LentFruit::out = [kr] {
      std::vector<std::string> kinds;
      FruitKeeper* keeper = kr.get();
      if (!keeper) return kinds;
      // Eaten, put back or burst, it is gone; let go after a hand took it, it was dropped or
      // thrown and belongs to the world now.
      std::erase_if(keeper->lent, [](FruitKeeper::Lent& l) {
        Fruit* f = l.fruit.get();
        if (!f || f->gone) return true;
        if (f->_held >= 0) l.taken = true;
        return l.taken && f->_held < 0;
      });
      for (const FruitKeeper::Lent& l : keeper->lent) kinds.push_back(l.fruit->kind);
      return kinds;
    };
    Fruit::prewarm(&m, m.spawn);
    Fruit::_fx_pool(&m);
    for (int i = 0; i < COCONUT_POOL; ++i) k->make_coconut(true);
    // The palms' coconuts are this pool's: a pluck puts one in the hand, a felling drops them.
    ObjectRef<MainScene> main(&m);
    PalmFruit::coconut_in_hand = [main](const Vec3& at, int hand) {
      if (MainScene* ms = main.get()) give_coconut(*ms, at, hand);
    };
    PalmFruit::drop_round_foot = [main](const Vec3& foot, int n) {
      if (MainScene* ms = main.get()) drop_coconuts(*ms, foot, n);
    };
    PalmFruit::hand_busy = [](int hand) { return hand >= 0 && hand < 2 && Fruit::claimed[size_t(hand)] != nullptr; };
    return k;
  });
  MainInstall::fill_default("fruit crates", [](MainScene& m) -> Node* {
    stainable(m.view);
    Node* markers = m.view ? m.view->find_child("FruitBaskets", false) : nullptr;
    auto* sword = dynamic_cast<MonkeSword*>(m.sword);
    // The basket fruit in the order every peer builds them: baskets in child order, fruit in spot order.
    std::vector<Fruit*> fruits;
    if (markers)
      for (size_t i = 0; i < markers->child_count(); ++i) {
        auto* marker = dynamic_cast<Node3D*>(markers->get_child(i));
        if (!marker) continue;
        auto b = std::make_unique<FruitBasket>("Basket");
        b->read_marker(*marker);
        FruitBasket* basket = marker->add_child(std::move(b));
        for (Fruit* f : basket->spawn(m.player, sword, m.avatar)) fruits.push_back(f);
      }
    if (FruitKeeper* k = keeper_of(m))
      for (Fruit* f : fruits) k->baskets.emplace_back(f);
    // A fruit won from another player's drop goes into the bag the fruit keep.
    SharedDrops::fruit_bag = [] { return Fruit::bag.get(); };
    auto* batch = m.add_child(std::make_unique<FruitBatch>());
    if (auto* walk = dynamic_cast<FlatWalk*>(m.get_node("FlatWalk")))
      walk->arms.seams.holds_fruit = [](int hand) {
        auto* f = hand >= 0 && hand < 2 ? dynamic_cast<Fruit*>(Fruit::claimed[size_t(hand)]) : nullptr;
        return f && !f->gone;
      };
    if (auto* net = dynamic_cast<MonkeNet*>(m.net)) {
      ObjectRef<MonkeNet> n(net);
      net->fruits.clear();
      for (size_t i = 0; i < fruits.size(); ++i) {
        Fruit* f = fruits[i];
        const int index = int(i);
        ObjectRef<Fruit> fr(f);
        NetFruit nf;
        nf.at = [fr]() -> std::optional<Vec3> {
          Fruit* x = fr.get();
          if (!x) return std::nullopt;
          return x->body_position();
        };
        nf.size = Fruit::SIZE;
        nf.slice = [fr](const Vec3& normal) {
          if (Fruit* x = fr.get()) x->slice(normal);
        };
        nf.smash = [fr] {
          if (Fruit* x = fr.get()) x->smash();
        };
        net->fruits.push_back(nf);
        f->cut_open.connect(net, [n, index](Vec3 normal) {
          if (MonkeNet* h = n.get()) h->send_fruit_cut(normal, index);
        });
        f->smashed.connect(net, [n, index] {
          if (MonkeNet* h = n.get()) h->send_fruit_smash(index);
        });
      }
      // Remote avatars show the kind of a fruit this player holds.
      net->fruit_in_hand = [](int hand) -> std::string {
        if (hand < 0 || hand > 1) return "";
        auto* f = dynamic_cast<Fruit*>(Fruit::claimed[size_t(hand)]);
        return f && !f->gone ? f->kind : std::string();
      };
    }
    log_info(strf("Fruit: %d baskets, %d fruit", markers ? int(markers->child_count()) : 0, int(fruits.size())));
    return batch;
  });
}

}  // namespace vt
