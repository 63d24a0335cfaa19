#include "startup/steps.h"

#include <memory>

#include "engine/core/log.h"
#include "game/rules/player_health.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "ui/menu/monke_ui.h"
#include "world/town/armour_smith.h"
#include "world/town/dropped_item.h"

namespace vt {

namespace {

// What the bag cannot take goes to the interface root's tray: never lost. A stack coming back is
// no new find, so it makes no reveal.
std::function<bool(const std::string&, int64_t)> tray_of(MonkeUi* ui) {
  ObjectRef<MonkeUi> u(ui);
  return [u](const std::string& id, int64_t n) {
    MonkeUi* r = u.get();
    if (!r) return false;
    r->seen.insert(id);
    r->give(id, n);
    return true;
  };
}

void wire_drops(MainScene& m, MonkeUi* ui) {
  ObjectRef<MainScene> mr(&m);
  ObjectRef<MonkeUi> ur(ui);
  ui->world.drop_item = [mr, ur](const std::string& id, const Vec3& at, const Vec3& velocity) {
    MainScene* ms = mr.get();
    MonkeUi* u = ur.get();
    if (!ms || !u) return;
    // A hand held low on a slope can be under the ground: the item starts on it, never inside it.
    Vec3 start = at;
    if (auto ground = ms->ground_at(at + Vec3(0.0f, 1.0f, 0.0f)))
      start.y = std::max(start.y, *ground + DroppedItem::BOX * 0.5f + 0.02f);
    DroppedItem* item = DroppedItem::spawn(ms, id, start, velocity, nullptr, u->inventory, 1);
    if (!item) return;
    item->player.reset(ms->player);
    item->tray = tray_of(u);
    item->ghosted = [] { return PlayerHealth::ghosted; };
    item->ground = [mr](const Vec3& p) -> std::optional<float> {
      MainScene* s = mr.get();
      return s ? s->ground_at(p) : std::nullopt;
    };
  };
}

Node* install_smith(MainScene& m) {
  MonkeUi* ui = m.interface_root();
  if (ui) wire_drops(m, ui);
  // The spot is the hub's: without a hub there is no table.
  auto spot = m.places.find("smith");
  if (spot == m.places.end()) return nullptr;
  auto made = std::make_unique<ArmourSmith>();
  ArmourSmith* smith = made.get();
  smith->inventory = ui ? ui->inventory : nullptr;
  ObjectRef<MonkePlayer> pr(m.player);
  smith->head = [pr]() -> std::optional<Transform3D> {
    MonkePlayer* p = pr.get();
    if (!p || !p->is_inside_tree()) return std::nullopt;
    return p->head_transform();
  };
  smith->vr = [pr] { return pr.valid() && pr->vr; };
  smith->pulse = [pr](int hand, float amp, float secs) {
    if (MonkePlayer* p = pr.get()) p->pulse(hand, amp, secs);
  };
  if (ui) {
    smith->tray = tray_of(ui);
    ObjectRef<MonkeUi> ur(ui);
    smith->give = [ur](const std::string& id, int64_t n) {
      if (MonkeUi* u = ur.get()) {
        u->seen.insert(id);
        u->give(id, n);
      }
    };
  }
  m.add_child(std::move(made));
  ObjectRef<MainScene> mr(&m);
  smith->setup(spot->second.at, spot->second.facing, [mr](const Vec3& p) -> std::optional<float> {
    MainScene* s = mr.get();
    if (!s) return std::nullopt;
    if (auto h = s->hall_floor(p)) return h;
    return s->ground_at(p);
  });
  return smith;
}

}  // namespace

void install_craft_steps() { MainInstall::fill_default("smith", [](MainScene& m) -> Node* { return install_smith(m); }); }

}  // namespace vt
