#include "startup/steps.h"

#include <memory>
#include <random>

#include "game/rules/item_hooks.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "ui/menu/monke_ui.h"
#include "ui/menu/three_menu.h"
#include "world/town/market.h"

namespace vt {

namespace {

Node* install_market(MainScene& m) {
  Market::keep_save_section();
  // The bag's item details read the market through the item rules' slots.
  ItemHooks::tradeable = [](const std::string& id) { return Market::tradeable(id); };
  ItemHooks::market_prices = [](const std::string& id) {
    const OrderBook* book = Market::get_book();
    return MarketPrices{book->has_orders(id), book->best_bid(id), book->best_ask(id)};
  };
  auto spot = m.places.find("market");
  if (spot == m.places.end()) return nullptr;
  MonkeUi* ui = m.interface_root();
  auto made = std::make_unique<Market>();
  made->player = m.player;
  if (ui) made->inventory.reset(ui->inventory);
  Market* trader = m.add_child(std::move(made));
  ObjectRef<MainScene> mr(&m);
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
  // A smashed vase pays the market's roll; one that paid nothing says so where it stood.
  VaseGold::roll = [] {
    static std::mt19937 rng{std::random_device{}()};
    return Market::vase_gold(rng);
  };
  VaseGold::none = [tr](const Vec3& at) {
    if (Market* t = tr.get()) t->pop_gold(at, 0);
  };
  m.world_loaded.connect(trader, [tr] {
    if (Market* t = tr.get()) t->go_live();
  });
  return trader;
}

}  // namespace

void install_market_steps() {
  Market::keep_save_section();
  MainInstall::fill_default("market", [](MainScene& m) -> Node* { return install_market(m); });
}

}  // namespace vt
