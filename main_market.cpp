/*
 * Puts the trader into the main scene and ties him to the player, the bag, the menu and the save
 * file. install_market_steps registers the save section at once and leaves install_market as the
 * step's default; that runs later with the scene and connects the signals.
 */
#include "main_market.h"

#include <memory>

#include "game/save/save_game.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "ui/menu/monke_ui.h"
#include "ui/menu/three_menu.h"
#include "world/town/market.h"

namespace vt {

namespace {

// The market's mailbox and held orders ride in the save file whether or not a trader stands.
void keep_section() {
  // Both the step's installation and the step itself come here; the flag keeps the section to one
  // registration.
  static bool kept = false;
  if (kept) return;
  kept = true;
  SaveGame::register_section("bazaar", SaveSection{[](const Json& v) { Market::load_save(v); },
                                                   [] { return Market::to_save(); }, [] { Market::drop_book(); },
                                                   nullptr});
}

Node* install_market(MainScene& m) {
  keep_section();
  auto spot = m.places.find("market");
  if (spot == m.places.end()) return nullptr;
  MonkeUi* ui = m.interface_root();
  auto made = std::make_unique<Market>();
  made->player = m.player;
  if (ui) made->inventory.reset(ui->inventory);
  Market* trader = m.add_child(std::move(made));
  ObjectRef<MainScene> mr(&m);
  // Height under a point: the hall's floor first, then the ground, and the point's own height when
  // neither answers or the scene is gone.
  trader->setup(spot->second.at, spot->second.facing, [mr](const Vec3& p) {
    MainScene* s = mr.get();
    if (!s) return p.y;
    if (auto h = s->hall_floor(p)) return *h;
    return s->ground_at(p).value_or(p.y);
  });
  // A tapped bag item shows on the card while it is open.
  if (ui && ui->menu) {
    ObjectRef<Market> tr(trader);
    ui->menu->picked.connect(trader, [tr](const std::string& id) {
      if (Market* t = tr.get(); t && t->card_visible()) t->show_item(id);
    });
  }
  ObjectRef<Market> tr(trader);
  // The trader is set up before this signal, but goes live only when it fires.
  m.world_loaded.connect(trader, [tr] {
    if (Market* t = tr.get()) t->go_live();
  });
  return trader;
}

}  // namespace

void install_market_steps() {
  keep_section();
  MainInstall::fill_default("market", [](MainScene& m) -> Node* { return install_market(m); });
}

}  // namespace vt
