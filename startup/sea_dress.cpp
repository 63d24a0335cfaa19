#include "startup/steps.h"

#include "game/core/train.h"
#include "main_scene.h"
#include "world/raft/raft.h"
#include "world/raft/sea_ramps.h"
#include "world/town/ship_shop.h"
#include "player/monke_player.h"
#include "ui/menu/monke_ui.h"
#include "world/sea/seagulls.h"

namespace vt {

namespace {
void add_ramps(MainScene& m) {
  auto* ramps = m.create_child<SeaRamps>();
  MainScene* scene = &m;  // the ramps are its child: the scene outlives them
  ramps->raft_of = [scene] { return dynamic_cast<Raft*>(scene->raft); };
}
}  // namespace

void install_sea_dress_steps() {
  // The gull flocks circle high over the sea round the hub; they carry no state.
  MainInstall::fill_default("seagulls", [](MainScene& m) -> Node* { return m.create_child<Seagulls>(); });
  // The jump ramps on the sea lanes, made in a job of their own; they build themselves in more.
  MainInstall::fill_default("sea ramps", [](MainScene& m) -> Node* {
    if (Train* t = Train::main) {
      ObjectRef<MainScene> self(&m);
      t->add(&m, [self] {
        if (MainScene* s = self.get()) add_ramps(*s);
      }, std::nullopt, 0.0, "sea ramps");
      return nullptr;
    }
    add_ramps(m);
    return m.find_child("SeaRamps", false);
  });
  // The ship shop beside the old man: switched off, but it keeps the raft's upgrades with the bag.
  MainInstall::fill_default("ship shop", [](MainScene& m) -> Node* {
    auto it = m.places.find("ship shop");
    if (it == m.places.end()) return nullptr;
    auto* shop = m.create_child<ShipShop>();
    MonkeUi* ui = m.interface_root();
    shop->inventory = ui ? ui->inventory : nullptr;
    shop->raft = ObjectRef<Raft>(dynamic_cast<Raft*>(m.raft));
    ObjectRef<MonkePlayer> rig(m.player);
    shop->head = [rig]() -> std::optional<Transform3D> {
      MonkePlayer* p = rig.get();
      if (!p || !p->is_inside_tree()) return std::nullopt;
      return p->head_transform();
    };
    shop->vr = [rig] {
      MonkePlayer* p = rig.get();
      return p && p->vr;
    };
    shop->setup(it->second.at, it->second.facing);
    return shop;
  });
}

}  // namespace vt
