/*
 * Runs tab 6: a paged list of collections, with a progress bar and a rung panel for the chosen
 * one. The button handlers change page, chosen and rung and then call clicked, while texts,
 * colours and visibility are worked out from those values in draw. draw also clamps the page,
 * replaces a choice that is not on the list and settles the rung. build must run first, since draw
 * uses its nodes unchecked.
 */
#include <algorithm>

#include "game/rules/collections.h"
#include "ui/menu/menu_kit.h"
#include "ui/menu/menu_pages.h"
#include "ui/menu/three_menu.h"

namespace vt {

namespace C = menu_colour;
using namespace menu_well;

void CollectionsPage::build(Node3D* centre, Node3D* left) {
  using M = ThreeMenu;
  const float W = M::W, H = M::H;
  _root = centre->create_child<Node3D>("collections");
  _crumb = add_text(_root, "", 20, Vec3(-W / 2 + 0.025f, H / 2 - 0.035f, 0.004f), C::INK, Label3D::HAlign::LEFT);
  // The handlers hold this page's address, so the page must stay in place for as long as its
  // buttons live.
  _arrows[0] = button(_root, Vec2(0.065f, 0.042f), "<", 26, C::TAN, Vec2(0.07f, H / 2 - 0.035f), [this] {
    set_page(-1, true);
    clicked();
  });
  _arrows[1] = button(_root, Vec2(0.065f, 0.042f), ">", 26, C::TAN, Vec2(0.15f, H / 2 - 0.035f), [this] {
    set_page(1, true);
    clicked();
  });
  for (int r = 0; r < M::C_ROWS; ++r) {
    float y = H / 2 - 0.09f - 0.052f * r;
    // r is the place on the page, not an item: press_row combines it with the page showing at the
    // time of the press.
    _rows[size_t(r)] = button(_root, Vec2(W - 0.05f, 0.05f), "", 22, C::CREAM, Vec2(0, y), [this, r] {
      press_row(r);
      clicked();
    });
    _rows[size_t(r)]->text_label()->horizontal_alignment = Label3D::HAlign::LEFT;
    _rows[size_t(r)]->text_label()->set_position(Vec3(-(W - 0.05f) / 2 + 0.055f, 0, UiButton::LABEL_Z));
    // The well hangs under its row button and so hides with it. Its plate is hidden because the
    // button already serves as the background.
    _models[size_t(r)] = make_well(_rows[size_t(r)], 0.001f, Vec2(-(W - 0.05f) / 2 + 0.028f, 0), 90 + r, false);
    _models[size_t(r)].plate->hide();
  }
  float after = H / 2 - 0.09f - 0.052f * 4 - 0.045f;
  _sel = add_text(_root, "", 20, Vec3(-W / 2 + 0.04f, after, 0.004f), C::INK, Label3D::HAlign::LEFT);
  float bar_y = -H / 2 + 0.122f, bar_len = W - 0.08f;
  add_plate(_root, Vec2(bar_len, 0.012f), darkened(C::TAN, 0.1f), Vec3(0, bar_y, 0.003f), 1);
  // The quad is 1 wide so that draw can use the wanted bar length directly as its X scale.
  _fill = add_plate(_root, Vec2(1, 0.012f), C::BAR_GREEN, Vec3(-bar_len / 2, bar_y, 0.004f), 2);
  _prize = add_text(_root, "", 18, Vec3(-W / 2 + 0.04f, bar_y - 0.022f, 0.004f), C::INK, Label3D::HAlign::LEFT);
  add_plate(_root, Vec2(W - 0.15f, 0.07f), C::CREAM, Vec3(0, -H / 2 + 0.045f, 0.003f), 1);
  _rung_head = add_text(_root, "", 17, Vec3(0, -H / 2 + 0.066f, 0.005f), C::INK);
  _rung_body = add_text(_root, "", 15, Vec3(0, -H / 2 + 0.036f, 0.005f), C::INK, Label3D::HAlign::CENTER, W - 0.17f);
  _rung_arrows[0] = button(_root, Vec2(0.05f, 0.07f), "<", 28, C::TAN, Vec2(-W / 2 + 0.035f, -H / 2 + 0.045f), [this] {
    step_rung(-1);
    clicked();
  });
  _rung_arrows[1] = button(_root, Vec2(0.05f, 0.07f), ">", 28, C::TAN, Vec2(W / 2 - 0.035f, -H / 2 + 0.045f), [this] {
    step_rung(1);
    clicked();
  });
  _open = button(left, Vec2(0.23f, 0.036f), "COLLECTIONS", 19, C::TAN, Vec2(0, -0.222f), [this] { m.set_tab(6); });
}

void CollectionsPage::set_page(int i, bool relative) {
  // Rounds up: at 4 rows a page, say, 9 ids give (9 + 3) / 4 = 3 pages. An empty list still counts
  // as one page, which keeps the upper bound of the clamp from falling below 0.
  int pages = std::max(1, int((collection_ids().size() + ThreeMenu::C_ROWS - 1) / ThreeMenu::C_ROWS));
  page = std::clamp(relative ? page + i : i, 0, pages - 1);
}

void CollectionsPage::press_row(int r) {
  auto ids = collection_ids();
  size_t at = size_t(page * ThreeMenu::C_ROWS + r);
  // The last page may be partly filled, and a row beyond the list changes nothing.
  if (at >= ids.size()) return;
  chosen = ids[at];
  // Zero and an empty owner make _settle_rung pick the rung afresh, even when the same row is
  // pressed again.
  rung = 0;
  rung_of.clear();
}

// A rung shown belongs to the chosen haul; a new choice starts at the rung after its level.
void CollectionsPage::_settle_rung() {
  int n = int(Collections::TIERS.size());
  if (rung_of != chosen || rung < 1) {
    // Rungs count from 1, so 0 stands for not yet set. Level 2 opens on rung 3, and at the top
    // level the min keeps it on the last rung.
    rung = std::min(n, Collections::level(chosen) + 1);
    rung_of = chosen;
  }
}

void CollectionsPage::step_rung(int dir) {
  if (chosen.empty()) return;
  // Settling first makes the step count from the chosen haul's own rung, not from one left over
  // from an earlier choice.
  _settle_rung();
  int n = int(Collections::TIERS.size());
  rung = std::clamp(rung + (dir < 0 ? -1 : 1), 1, n);
}

void CollectionsPage::_draw_rung() {
  if (chosen.empty()) return;
  _settle_rung();
  int n = int(Collections::TIERS.size());
  RungText rt = rung_text(chosen, rung);
  _rung_head->text = rt.head;
  _rung_head->modulate_color = rt.state == 0 ? Color(0.2f, 0.45f, 0.15f) : rt.state == 1 ? Color(0.6f, 0.35f, 0.05f) : C::INK;
  _rung_body->text = rt.body;
  // The darker shade only marks the end of the ladder: a press there is still taken, and the clamp
  // in step_rung leaves the rung where it is.
  _rung_arrows[0]->set_colour(rung > 1 ? C::TAN : darkened(C::TAN, 0.25f));
  _rung_arrows[1]->set_colour(rung < n ? C::TAN : darkened(C::TAN, 0.25f));
}

void CollectionsPage::draw() {
  using M = ThreeMenu;
  bool on = m.tab == 6;
  _root->set_visible(on);
  _open->set_colour(on ? C::CREAM : C::TAN);
  for (MenuButton* b : _arrows) b->set_shown(on);
  for (MenuButton* b : _rung_arrows) b->set_shown(on);
  auto ids = collection_ids();
  int pages = std::max(1, int((ids.size() + M::C_ROWS - 1) / M::C_ROWS));
  page = std::clamp(page, 0, pages - 1);
  // A missing or outdated choice falls to the first row of the current page. If the list is empty,
  // chosen stays as it was.
  if (std::find(ids.begin(), ids.end(), chosen) == ids.end() && size_t(page * M::C_ROWS) < ids.size())
    chosen = ids[size_t(page * M::C_ROWS)];
  if (!on) {
    // Hiding the root is not enough: set_shown also clears the row's collision layer and the flag
    // that rows() goes by.
    for (MenuButton* b : _rows) b->set_shown(false);
    return;
  }
  _crumb->text = fmt("COLLECTIONS - yer haul   %d / %d", page + 1, pages);
  _arrows[0]->set_colour(page > 0 ? C::TAN : darkened(C::TAN, 0.25f));
  _arrows[1]->set_colour(page < pages - 1 ? C::TAN : darkened(C::TAN, 0.25f));
  for (int r = 0; r < M::C_ROWS; ++r) {
    size_t at = size_t(page * M::C_ROWS + r);
    MenuButton* b = _rows[size_t(r)];
    bool has = at < ids.size();
    b->set_shown(has);
    if (!has) continue;
    const std::string& id = ids[at];
    b->set_text(collection_row_text(id));
    int lv = Collections::level(id);
    // The first match wins: the chosen row, then one at MINION_LEVEL or above, then any level from
    // 1 up, then the rest.
    b->set_colour(id == chosen ? C::SEL : lv >= Collections::MINION_LEVEL ? C::GOLD : lv >= 1 ? C::GREEN : C::CREAM);
    show_item(_models[size_t(r)], id, 1, true);
  }
  if (!chosen.empty()) {
    double p = collection_progress(chosen);
    bool maxed = Collections::next_goal(chosen) == 0;
    _sel->text = collection_sel_text(chosen);
    _prize->text = collection_prize_text(chosen);
    // The minimum width keeps slight progress visible, though at 0.001 or less the fill is hidden
    // altogether. The quad is centred on its origin, so it moves right by half its width to keep
    // the left end fixed: at p 0.5 its centre lies a quarter of the way along the track.
    float len = M::W - 0.08f, w = std::max(len * float(p), 0.012f);
    _fill->set_visible(p > 0.001);
    _fill->set_transform(Transform3D(Basis::from_scale(Vec3(w, 1, 1)), Vec3(-len / 2 + w / 2, -M::H / 2 + 0.122f, 0.004f)));
    set_plate_colour(_fill, maxed ? C::GOLD : C::BAR_GREEN);
    _draw_rung();
  }
}

std::vector<MenuButton*> CollectionsPage::rows() const {
  std::vector<MenuButton*> out;
  for (MenuButton* b : _rows)
    if (b && b->shown()) out.push_back(b);
  return out;
}

std::string CollectionsPage::crumb() const { return _crumb ? _crumb->text : ""; }

void CollectionsPage::animate(double dt) {
  for (auto& w : _models) spin(w, 0, dt, clock());
}

}  // namespace vt
