/*
 * Builds the quests page once, then redraws it from the menu's quest rows. build makes the three
 * page buttons and a fixed set of row buttons; draw fetches the current rows into _shown and
 * recolours, relabels, shows or hides those buttons to match. press_row looks its row up by index
 * in _shown, so a press acts on what was last drawn. build has to run before draw, which uses the
 * nodes without testing them.
 */
#include <algorithm>

#include "game/rules/quest_book.h"
#include "game/rules/voyages.h"
#include "ui/menu/menu_kit.h"
#include "ui/menu/menu_pages.h"
#include "ui/menu/monke_ui.h"
#include "ui/menu/three_menu.h"

namespace vt {

namespace C = menu_colour;
using menu_well::fmt;

void QuestsPage::build(Node3D* centre) {
  using M = ThreeMenu;
  _root = centre->create_child<Node3D>("quests");
  _crumb = add_text(_root, "", 26, Vec3(-M::W / 2 + 0.025f, M::H / 2 - 0.035f, 0.004f), C::INK, Label3D::HAlign::LEFT);
  for (int k = 0; k < 3; ++k)
    _pages[size_t(k)] = button(_root, Vec2(0.15f, 0.05f), M::Q_PAGES[size_t(k)], 24, C::TAN,
                               Vec2(-0.16f + 0.16f * k, M::H / 2 - 0.085f), [this, k] {
                                 set_page(k);
                                 clicked();
                               });
  for (int r = 0; r < M::Q_ROWS; ++r) {
    _rows[size_t(r)] = button(_root, Vec2(M::W - 0.05f, 0.062f), "", 24, C::CREAM,
                              Vec2(0, M::H / 2 - 0.155f - 0.068f * r), [this, r] { press_row(r); });
    _rows[size_t(r)]->text_label()->horizontal_alignment = Label3D::HAlign::LEFT;
    _rows[size_t(r)]->text_label()->set_position(Vec3(-(M::W - 0.05f) / 2 + 0.012f, 0, UiButton::LABEL_Z));
  }
  _goal = add_text(_root, "", 20, Vec3(0, -M::H / 2 + 0.03f, 0.004f), C::INK);
}

void QuestsPage::set_page(int i) { page = std::clamp(i, 0, 2); }

void QuestsPage::press_row(int r) {
  // The cast turns a negative r into a huge index, so it fails this test just as an index past the
  // end does.
  if (size_t(r) < _shown.size()) {
    const MenuRow& row = _shown[size_t(r)];
    if (!row.id.empty()) {
      if (page == QuestBook::TODO) QuestBook::track(row.id);
      if (page == QuestBook::NEW) QuestBook::accept(row.id);
    }
  }
  // Stands outside the block that holds the row reference, because the redraw it brings replaces
  // _shown and would leave that reference dangling.
  clicked();
}

void QuestsPage::draw() {
  using M = ThreeMenu;
  bool on = m.tab == 1;
  _root->set_visible(on);
  for (MenuButton* b : _pages) b->set_shown(on);
  auto counts = quest_counts();
  for (int k = 0; k < 3; ++k) {
    _pages[size_t(k)]->set_text(fmt("%s %d", M::Q_PAGES[size_t(k)], counts[size_t(k)]));
    _pages[size_t(k)]->set_colour(k == page ? C::GOLD : C::TAN);
  }
  _shown = m.ui->rows("QUESTS");
  _crumb->text = fmt("QUESTS > %s", M::Q_PAGES[size_t(page)]);
  _goal->text = "Next: " + Voyages::next_goal();
  for (int r = 0; r < M::Q_ROWS; ++r) {
    MenuButton* b = _rows[size_t(r)];
    bool has = on && size_t(r) < _shown.size();
    b->set_shown(has);
    if (!has) continue;
    const MenuRow& row = _shown[size_t(r)];
    b->set_text(row.label);
    // The order decides: a row that is on is green even though it has an id, other rows with an id
    // are cream, and one without an id, which a press does not act on, is tan.
    b->set_colour(row.on ? C::GREEN : (!row.id.empty() ? C::CREAM : C::TAN));
  }
}

std::vector<MenuButton*> QuestsPage::rows() const {
  std::vector<MenuButton*> out;
  for (MenuButton* b : _rows)
    if (b && b->shown()) out.push_back(b);
  return out;
}

MenuButton* QuestsPage::page_button(int k) const { return k >= 0 && k < 3 ? _pages[size_t(k)] : nullptr; }
std::string QuestsPage::crumb() const { return _crumb ? _crumb->text : ""; }

}  // namespace vt
