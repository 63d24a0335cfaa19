/*
 * Shows what the player wears and carries for use, with the stats those items give, the running
 * potion effects and the purse. item decides what each place holds, and draw, stats_text and paint
 * all ask it afresh, so wells, figures and colours follow the bag as it is at that call.
 * draw_effects is separate from draw because its countdown depends on time, not on the bag.
 */
#include <algorithm>
#include <cmath>

#include "game/rules/item_table.h"
#include "game/rules/potions.h"
#include "ui/menu/menu_kit.h"
#include "ui/menu/menu_pages.h"
#include "ui/menu/monke_ui.h"
#include "ui/menu/three_menu.h"

namespace vt {

namespace C = menu_colour;
using namespace menu_well;

void GearCard::build(Node3D* right) {
  using M = ThreeMenu;
  auto* head = right->create_child<Node3D>("header");
  head->set_position(Vec3(0, M::H / 2 + 0.026f, 0.002f));
  add_plate(head, Vec2(0.16f, 0.055f), C::CREAM, Vec3(0), 1);
  add_text(head, "Gear", 30, Vec3(0, 0, 0.002f), C::INK);
  add_plate(right, Vec2(0.012f, 0.16f - 0.004f), darkened(C::TAN, 0.2f), Vec3(0, 0.082f, 0.002f), 1);  // the spine
  for (size_t k = 0; k < M::EQUIP.size(); ++k) {
    _wells[k] = make_well(right, M::EQ_S, M::EQUIP[k].at, int(60 + k), false);
    Color ph = C::INK;
    ph.a = 0.45f;
    if (k == 5) add_plate(_wells[k].root, Vec2(M::EQ_S * 0.9f, 0.014f), darkened(C::TAN, 0.12f), Vec3(0, 0, 0.001f), 1);
    _wells[k].placeholder = add_text(_wells[k].root, M::EQUIP[k].placeholder, 16, Vec3(0, 0, 0.003f), ph);
    _wells[k].placeholder->pixel_size = menu_well::PLACEHOLDER_PX;
  }
  float strip_top = 0.004f - M::EQ_S / 2 - 0.016f, strip_bot = -M::H / 2 + 0.06f;
  add_plate(right, Vec2(M::RW - 0.05f, strip_top - strip_bot), C::PURPLE, Vec3(0, (strip_top + strip_bot) / 2, 0.002f), 1);
  _stats = add_text(right, "", 21, Vec3(-M::RW / 2 + 0.035f, (strip_top + strip_bot) / 2, 0.004f), C::PINK,
                    Label3D::HAlign::LEFT);
  for (int r = 0; r < M::FX_ROWS; ++r) {
    // The effect rows run down the right half of the same strip that holds the stats text on its
    // left.
    float y = strip_top - 0.02f - 0.026f * r;
    _fx_swatch[size_t(r)] = add_plate(right, Vec2(0.014f, 0.014f), C::PINK, Vec3(0.02f, y, 0.004f), 2);
    _fx_text[size_t(r)] = add_text(right, "", 18, Vec3(0.032f, y, 0.004f), C::PINK, Label3D::HAlign::LEFT);
  }
  _purse = add_text(right, "", 28, Vec3(0, -M::H / 2 + 0.03f, 0.004f), C::INK);
}

// A place with an armour slot is a plain lookup. The others have no slot of their own and are
// worked out from the bag, with weapons at index 1 and tools elsewhere. A bad index or a missing
// bag gives an empty id.
std::string GearCard::item(int k) const {
  using M = ThreeMenu;
  MonkeUi* ui = m.ui;
  if (!ui || !ui->inventory || k < 0 || k >= int(M::EQUIP.size())) return "";
  const Inventory& bag = *ui->inventory;
  if (const char* slot = M::EQUIP[size_t(k)].armour) {
    auto it = bag.armour.find(slot);
    return it == bag.armour.end() ? "" : it->second;
  }
  // Tries three choices in turn: a listed item in hand, then last_weapon, then the first listed
  // item that is owned. With two listed weapons in the bag and neither held, last_weapon decides.
  // Each choice needs a count above 0, so an item that has left the bag drops out, and on_list
  // keeps last_weapon out of a place whose list lacks it.
  auto pick = [&](const auto& list) -> std::string {
    for (const char* id : list)
      if (bag.count(id) > 0 && ui->holding(id)) return id;
    if (on_list(list, ui->last_weapon) && bag.count(ui->last_weapon) > 0) return ui->last_weapon;
    for (const char* id : list)
      if (bag.count(id) > 0) return id;
    return "";
  };
  return k == 1 ? pick(M::WEAPON_LIST) : pick(M::TOOL_LIST);
}

std::string GearCard::stats_text() const {
  std::vector<std::string> ids;
  for (int k = 0; k < int(ThreeMenu::EQUIP.size()); ++k) {
    std::string id = item(k);
    // Empty places are left out, so player_stats gets only real ids.
    if (!id.empty()) ids.push_back(id);
  }
  std::string out;
  for (const auto& row : ItemTable::player_stats(ids)) {
    if (!out.empty()) out += "\n";
    out += fmt("%s  %lld  (+%lld)", row.label.c_str(), (long long)row.base, (long long)row.bonus);
  }
  return out;
}

void GearCard::draw() {
  for (int k = 0; k < int(ThreeMenu::EQUIP.size()); ++k) {
    Well& w = _wells[size_t(k)];
    std::string id = item(k);
    show_item(w, id, 1, !(m.dragging && m.drag_from == ThreeMenu::EQ + k));
    // The placeholder goes by the id and not by the drag, so it stays hidden while the well's item
    // is being dragged.
    w.placeholder->set_visible(id.empty());
  }
  _purse->text = fmt("Purse  %lld gold", (long long)m.ui->inventory->purse);
  _stats->text = stats_text();
}

void GearCard::draw_effects() {
  auto list = Potions::mine.list();
  // Effects beyond FX_ROWS are not shown.
  for (int r = 0; r < ThreeMenu::FX_ROWS; ++r) {
    bool on = size_t(r) < list.size();
    _fx_swatch[size_t(r)]->set_visible(on);
    _fx_text[size_t(r)]->set_visible(on);
    if (!on) continue;
    const EffectRow& e = list[size_t(r)];
    set_plate_colour(_fx_swatch[size_t(r)], e.color);
    // Rounding up keeps a running effect from reading 0:00 early: 0.4 s left shows 0:01 and 65.2 s
    // shows 1:06. A negative rest counts as 0.
    int secs = int(std::ceil(std::max(0.0, e.left)));
    std::string t = fmt("%s %d:%02d", e.name.c_str(), secs / 60, secs % 60);
    // Calls within the same second leave the label untouched.
    if (_fx_text[size_t(r)]->text != t) _fx_text[size_t(r)]->text = t;
  }
}

void GearCard::paint(const std::function<Color(int target, const std::string& id)>& colour) {
  // EQ + k is also the code by which drag_from, over and hover_target name this well.
  for (int k = 0; k < int(ThreeMenu::EQUIP.size()); ++k)
    set_plate_colour(_wells[size_t(k)].plate, colour(ThreeMenu::EQ + k, item(k)));
}

void GearCard::animate(double dt) {
  for (int k = 0; k < int(ThreeMenu::EQUIP.size()); ++k) {
    int code = ThreeMenu::EQ + k;
    spin(_wells[size_t(k)], m.dragging ? (m.over == code ? 0.6f : 0.0f) : (m.hover_target == code ? 1.0f : 0.0f), dt,
         clock());
  }
}

}  // namespace vt
