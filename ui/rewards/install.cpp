/*
 * Builds the reward presenter, wires it to the interface root and hangs the health card when a
 * menu card is given. The callbacks hold the root weakly, so they outlast it harmlessly.
 */
#include "ui/rewards/install.h"

#include "engine/core/log.h"
#include "ui/menu/monke_ui.h"

namespace vt {

RewardsInstalled install_rewards(Node* parent, RewardsInstall with) {
  RewardsInstalled out;
  if (!parent) {
    log_error("install_rewards: no parent to hang the reward effects under");
    return out;
  }
  out.fx = parent->create_child<RewardFx>("RewardFx");
  if (MonkeUi* ui = with.ui) {
    out.fx->bag = ui->inventory;
    ObjectRef<MonkeUi> root(ui);
    out.fx->tray = [root](const std::string& id, int64_t n) {
      MonkeUi* u = root.get();
      if (!u || !u->inventory) return false;
      // Success is judged by the counts: with 3 held and 0 waiting, a rise in either after give()
      // means the items landed.
      int64_t waited = u->pending_count(id), held = u->inventory->count(id);
      // Already announced as a find: the root's own first-seen reveal would show it twice.
      u->seen.insert(id);
      u->give(id, n);
      return u->pending_count(id) > waited || u->inventory->count(id) > held;
    };
    RewardFx* fx = out.fx;
    ui->unlocked.connect(fx, [fx](std::vector<std::string> ids) { fx->unlock(ids, "", ""); });
  }
  out.fx->setup(with.rig);
  if (with.menu_card) {
    auto hud = std::make_unique<HealthHud>();
    hud->health = with.health;
    hud->player = with.rig;
    hud->pop_root = with.pop_root;
    // attach() takes over the raw pointer, so the unique pointer lets go first.
    out.health = hud.release();
    out.health->attach(with.menu_card, with.menu_card_height);
  }
  return out;
}

}  // namespace vt
