#include "world/town/ship_shop.h"

#include <cmath>

#include "engine/core/scene_tree.h"
#include "game/rules/inventory.h"
#include "game/rules/monke_height.h"
#include "game/rules/voyages.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"
#include "world/raft/raft.h"

namespace vt {

ShipShop::ShipShop(std::string name) : CardStation(std::move(name), SHOW, TIP_NEAR * CARD_SCALE) {}

void ShipShop::setup(const Vec3& at, const Vec3& face) {
  const float y = float(MonkeHeight::panel_y(CARD_SIZE.y * CARD_SCALE));
  stand(at, face, "ShipCard", CARD_SIZE, Transform3D(Basis::from_scale(Vec3(CARD_SCALE)), Vec3(0.0f, y, 0.0f)));
  if (!inventory) return;
  inventory->changed.connect(this, [this] {
    mark();
    sync_upgrades();
  });
  sync_upgrades();
  if (enabled && Voyages::has_ship())
    if (Raft* r = raft.get()) r->set_ship(true);
}

bool ShipShop::buy() {
  if (!enabled || !inventory) return false;
  ObjectRef<Raft> rr = raft;
  const bool paid = Voyages::buy_ship(inventory, [rr] {
    if (Raft* r = rr.get()) r->set_ship(true);
  });
  if (!paid) return false;
  mark();
  bought.emit();
  return true;
}

void ShipShop::sync_upgrades() {
  Raft* r = raft.get();
  if (!r || !inventory) return;
  r->set_supercharger(inventory->count("raft_supercharger") > 0);
  r->set_turbo(inventory->count("raft_turbo") > 0);
}

UiButton* ShipShop::buy_button() const {
  for (UiButton* b : shown_buttons()) return b;
  return nullptr;
}

void ShipShop::draw() {
  _card->clear_items();
  _card->text("Pirate Ship", Vec2(0.0f, 0.11f), 32);
  if (Voyages::has_ship()) {
    _card->text("She's yours, sailor!\nTake the raft out: it's\nthe ship now.", Vec2(0.0f, -0.02f), 20);
    return;
  }
  _card->text("2x the raft's speed, tight\nturns, jumps off the swell.", Vec2(0.0f, 0.04f), 18);
  const Color c = Voyages::can_buy_ship(inventory) ? FULL : BTN;
  _card->button("Buy: " + Voyages::cost_text(), Vec2(0.0f, -0.08f), Vec2(0.4f, 0.07f), c, [this] { buy(); }, 20);
}

void ShipShop::process(double) {
  if (!enabled || !head) return;
  if (const std::optional<Transform3D> h = head()) frame(h->origin);
}

}  // namespace vt
