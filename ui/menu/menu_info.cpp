/*
 * Shows one item's model, name, description and stats, or a hint when no item is given. build
 * makes both sets of nodes, and draw switches between them by whether the id is empty. The tray
 * note hangs under the bag page instead and is refreshed on each draw, with or without an item.
 */
#include "engine/core/text.h"
#include "game/rules/item_table.h"
#include "ui/menu/menu_kit.h"
#include "ui/menu/menu_pages.h"
#include "ui/menu/monke_ui.h"
#include "ui/menu/three_menu.h"

namespace vt {

namespace C = menu_colour;
using namespace menu_well;

void InfoCard::build(Node3D* card, Node3D* bag_page) {
  using M = ThreeMenu;
  _body = card->create_child<Node3D>("body");
  _well = make_well(_body, 0.1f, Vec2(-M::W / 2 + 0.07f, 0), 70, false);
  float col = -M::W / 2 + 0.135f;
  _name = add_text(_body, "", 32, Vec3(col, 0.058f, 0.004f), C::INK, Label3D::HAlign::LEFT);
  _name->outline_size = 5;
  // The outline stays INK while draw gives the letters the item's own colour.
  _name->outline_modulate = C::INK;
  _desc = add_text(_body, "", 21, Vec3(col, 0.022f, 0.004f), C::INK, Label3D::HAlign::LEFT, 0.33f);
  _strip = add_plate(_body, Vec2(0.345f, 0.05f), C::PURPLE, Vec3(col + 0.1725f, -0.05f, 0.002f), 1);
  _stats = add_text(_body, "", 20, Vec3(col + 0.008f, -0.05f, 0.004f), C::PINK, Label3D::HAlign::LEFT);
  // Hangs on the card and not on the body, so that it can show while the body is hidden.
  _hint = add_text(card, "Point at an item to see what it does", 24, Vec3(0, 0, 0.004f), C::INK);
  // Why the tray holds anything, beside the tray itself.
  _note = add_text(bag_page, "", 18, Vec3(-M::W / 2 + 0.03f, M::TRAY_AT.y, 0.005f), darkened(C::RED, 0.55f),
                   Label3D::HAlign::LEFT, 0.24f);
}

void InfoCard::draw(const std::string& id) {
  MonkeUi* ui = m.ui;
  _drawn = id;
  std::string note = ui ? ui->tray_note : "";
  if (_note->text != note) _note->text = note;
  _hint->set_visible(id.empty());
  _body->set_visible(!id.empty());
  if (id.empty()) return;
  show_item(_well, id, 1, true);
  int64_t n = ui ? ui->inventory->count(id) : 0;
  std::string name = name_or_id(id);
  // Only a count above one is shown: 3 adds x3, while 1, or 0 for an item not in the bag, leaves
  // the bare name.
  if (n > 1) name += fmt("  x%lld", (long long)n);
  _name->text = name;
  const ItemRow& row = ItemTable::info(id);
  // An id without a valid table row falls back to INK.
  _name->modulate_color = lightened(row.valid() ? row.color : C::INK, 0.15f);
  ItemDetails d = ItemTable::details(id);
  _desc->text = text_cut(d.desc, 180);
  std::string stats;
  for (const auto& [label, value] : d.stats) {
    if (!stats.empty()) stats += "\n";
    stats += label + ": " + value;
  }
  _stats->text = stats;
  // Without stats the strip would be an empty coloured band, so it is hidden.
  _strip->set_visible(!stats.empty());
}

std::string InfoCard::name_text() const { return _name ? _name->text : ""; }
std::string InfoCard::note_text() const { return _note ? _note->text : ""; }

void InfoCard::animate(double dt) { spin(_well, 0, dt, clock()); }

}  // namespace vt
