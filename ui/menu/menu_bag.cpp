/*
 * Shows the bag as a scrolling grid of wells, with a tray for the pending item and a scroll bar.
 * build makes the nodes and must come first; layout folds the rows by the menu's scroll, draw
 * fills the wells from the inventory, paint colours the plates and animate moves what is visible.
 * Scroll, drag and hover state belong to the menu and are only read here.
 */
#include <algorithm>
#include <cmath>

#include "ui/menu/menu_kit.h"
#include "ui/menu/menu_pages.h"
#include "ui/menu/monke_ui.h"
#include "ui/menu/three_menu.h"

namespace vt {

namespace C = menu_colour;
using namespace menu_well;

namespace {
constexpr float BAR_TOP = 0.169f, BAR_BOT = -0.143f;
}

void BagPage::build(Node3D* centre) {
  using M = ThreeMenu;
  root = centre->create_child<Node3D>("bag_page");
  for (int i = 0; i < Inventory::SLOTS; ++i) _slots[size_t(i)] = make_well(root, M::SLOT, m.slot_pos(i), i, true);
  _tray = make_well(root, M::TRAY, M::TRAY_AT, 50, true);
  _tray_caption = add_text(root, "New!", 24, Vec3(M::TRAY_AT.x - 0.065f, M::TRAY_AT.y, 0.005f), C::INK);
  _bar_track = add_plate(root, Vec2(0.014f, BAR_TOP - BAR_BOT), darkened(C::TAN, 0.08f),
                         Vec3(M::GBAR_X, (BAR_TOP + BAR_BOT) / 2, 0.003f), 1);
  _bar_thumb = add_plate(root, Vec2(0.014f, (BAR_TOP - BAR_BOT) * 0.4f), lightened(C::INK, 0.25f),
                         Vec3(M::GBAR_X, BAR_TOP, 0.005f), 2);
}

void BagPage::layout() {
  using M = ThreeMenu;
  for (int i = 0; i < Inventory::SLOTS; ++i) {
    Well& w = _slots[size_t(i)];
    Vec2 c = m.slot_pos(i);
    // With gscroll at 1.25, row 1 lies at -0.25 and is drawn at half size, while row 0 folds to 0
    // and is hidden.
    float f = float(row_fold(i / Inventory::COLS - m.gscroll, M::VIS_ROWS));
    w.root->set_visible(f > 0.02f);
    if (f > 0.02f) w.root->set_transform(Transform3D(Basis::from_scale(Vec3(std::max(f, 0.02f))), Vec3(c.x, c.y, 0.004f)));
  }
  place_scroll_thumb(_bar_thumb, M::GBAR_X, BAR_TOP, BAR_BOT, M::VIS_ROWS, M::grid_rows(), M::grid_max(), m.gscroll);
}

void BagPage::draw() {
  MonkeUi& ui = *m.ui;
  for (int i = 0; i < Inventory::SLOTS; ++i) {
    ItemStack s = ui.inventory->slot(i);
    // A well whose stack is being dragged is drawn without its item; the inventory slot itself is
    // not touched here.
    bool lifted = m.dragging && m.drag_from == i;
    show_item(_slots[size_t(i)], s.id, s.count, !s.empty() && !lifted);
  }
  bool any = !ui.pending.empty();
  _tray.root->set_visible(any);
  _tray_caption->set_visible(any);
  if (any) {
    // Only the front entry is shown, so later ones appear as they reach the front.
    const ItemPair& e = ui.pending.front();
    show_item(_tray, e.first, e.second, !(m.dragging && m.drag_from == ThreeMenu::TRAY_ID));
  }
  root->set_visible(!m.is_card_tab());
}

void BagPage::paint(const std::function<Color(int target, const std::string& id)>& colour) {
  for (int i = 0; i < Inventory::SLOTS; ++i) set_plate_colour(_slots[size_t(i)].plate, colour(i, m.ui->inventory->slot(i).id));
  // The tray does not ask the callback: it has a fixed colour, four tenths of the way from gold to
  // tan.
  Color tray(C::GOLD.r + (C::TAN.r - C::GOLD.r) * 0.4f, C::GOLD.g + (C::TAN.g - C::GOLD.g) * 0.4f,
             C::GOLD.b + (C::TAN.b - C::GOLD.b) * 0.4f, 1);
  set_plate_colour(_tray.plate, tray);
}

void BagPage::animate(double dt) {
  for (int i = 0; i < Inventory::SLOTS; ++i) {
    Well& w = _slots[size_t(i)];
    if (!w.root->visible()) continue;
    // During a drag only the well under the dragged item stirs, at 0.6; otherwise the hovered one
    // does, at full strength.
    float h = m.dragging ? (m.over == i ? 0.6f : 0.0f) : (m.hover_target == i ? 1.0f : 0.0f);
    spin(w, h, dt, clock());
  }
  if (_tray.root->visible()) {
    spin(_tray, 0.4f, dt, clock());
    bool rock = m.ui && !m.ui->pending.empty() && !(m.dragging && m.drag_from == ThreeMenu::TRAY_ID);
    // Rocks by 0.06 rad about 3.5 times a second. The zero angle sets the chip level again once
    // its item is lifted.
    _tray.chip->set_basis(Basis::from_axis_angle(Vec3(0, 0, 1), rock ? 0.06f * std::sin(22 * float(clock())) : 0.0f));
  }
}

}  // namespace vt
