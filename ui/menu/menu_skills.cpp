/*
 * Draws one row per entry of Stats::DEFS, with a turning icon, a level and a progress bar. build
 * makes the rows in table order, so index k means the same skill in _rows and in Stats::DEFS
 * throughout. layout places and folds the rows for the menu's scroll, draw writes levels and bar
 * widths, and animate calls draw when the stats stamp differs from _seen, then turns the icons of
 * visible rows.
 */
#include <algorithm>
#include <cmath>

#include "game/progress/stats.h"
#include "ui/cards/held_float.h"
#include "ui/menu/menu_kit.h"
#include "ui/menu/menu_pages.h"
#include "ui/menu/three_menu.h"
#include "world/look/outline.h"

namespace vt {

namespace C = menu_colour;
using namespace menu_well;

void SkillsCard::build(Node3D* left) {
  using M = ThreeMenu;
  auto* head = left->create_child<Node3D>("header");
  head->set_position(Vec3(0, M::H / 2 + 0.026f, 0.002f));
  add_plate(head, Vec2(0.16f, 0.055f), C::CREAM, Vec3(0), 1);
  add_text(head, "Skills", 30, Vec3(0, 0, 0.002f), C::INK);
  for (size_t k = 0; k < Stats::DEFS.size(); ++k) {
    const SkillDef& d = Stats::DEFS[k];
    Row r;
    r.root = left->create_child<Node3D>("skill");
    add_plate(r.root, Vec2(0.05f, 0.05f), lightened(d.color, 0.35f), Vec3(-0.095f, 0, 0.003f), 1);
    r.chip = r.root->create_child<Node3D>("chip");
    r.chip->set_position(Vec3(-0.095f, 0, 0.02f));
    r.model = r.chip->create_child<MeshInstance3D>("model");
    r.model->set_mesh(HeldFloat::item_mesh(d.icon));
    r.model->set_cast_shadow(ShadowCasting::OFF);
    Outline::item(r.model);
    r.model->set_scale(Vec3(ICON));
    r.name = add_text(r.root, d.name, 18, Vec3(M::BAR_L, 0.014f, 0.004f), C::INK, Label3D::HAlign::LEFT);
    add_plate(r.root, Vec2(M::BAR_W, M::BAR_H), darkened(C::TAN, 0.1f), Vec3(M::BAR_L + M::BAR_W / 2, -0.012f, 0.003f), 1);
    // Made one metre wide so that draw can use the wanted width in metres directly as the x scale.
    r.fill = add_plate(r.root, Vec2(1, M::BAR_H), C::BAR_GREEN, Vec3(M::BAR_L, -0.012f, 0.004f), 2);
    r.level = add_text(r.root, "1", 22, Vec3(M::BAR_L + M::BAR_W + 0.022f, -0.012f, 0.004f), C::INK,
                       Label3D::HAlign::RIGHT);
    _rows.push_back(r);
  }
  // The track runs from half a row above the first row's centre to 5.5 rows below it, six row
  // heights in all.
  float top = M::STATS_TOP + M::ROW_H / 2, bot = M::STATS_TOP - 5.5f * M::ROW_H;
  add_plate(left, Vec2(0.014f, top - bot), darkened(C::TAN, 0.08f), Vec3(M::SBAR_X, (top + bot) / 2, 0.003f), 1);
  _bar_thumb = add_plate(left, Vec2(0.014f, (top - bot) * 0.75f), lightened(C::INK, 0.25f), Vec3(M::SBAR_X, top, 0.005f), 2);
}

void SkillsCard::layout() {
  using M = ThreeMenu;
  for (size_t k = 0; k < _rows.size(); ++k) {
    Row& r = _rows[k];
    // Rows below the top of the window, fractions included: row 3 at a scroll of 1.5 stands 1.5
    // rows down.
    double rr = double(k) - m.sscroll;
    float f = float(row_fold(rr, M::VIS_STATS));
    r.root->set_visible(f > 0.02f);
    // The height scale stops at 0.02, where the row is already hidden, so the basis never
    // collapses to zero.
    r.root->set_transform(Transform3D(Basis::from_scale(Vec3(1, std::max(f, 0.02f), 1)),
                                      Vec3(-0.01f, M::STATS_TOP - float(rr) * M::ROW_H, 0)));
  }
  float top = M::STATS_TOP + M::ROW_H / 2, bot = M::STATS_TOP - 5.5f * M::ROW_H;
  place_scroll_thumb(_bar_thumb, M::SBAR_X, top, bot, M::VIS_STATS, int(Stats::DEFS.size()), M::stats_max(), m.sscroll);
}

void SkillsCard::draw() {
  using M = ThreeMenu;
  _seen = Stats::changed_at();
  for (size_t k = 0; k < _rows.size(); ++k) {
    Row& r = _rows[k];
    const char* id = Stats::DEFS[k].id;
    std::string lv = std::to_string(Stats::level(id));
    if (r.level->text != lv) r.level->text = lv;
    double p = Stats::progress(id);
    // drawn starts at -1, so the first draw sets the bar even at zero progress; later changes
    // under 0.0001 are skipped.
    if (std::abs(p - r.drawn) >= 0.0001) {
      r.drawn = p;
      // The bar is at least as wide as it is high. Its centre sits at BAR_L + w / 2, which keeps
      // the left end fixed while the right end grows: at p = 0.5 it covers the left half of the
      // track.
      float w = std::max(M::BAR_W * float(p), M::BAR_H);
      r.fill->set_visible(p > 0.001);
      r.fill->set_transform(Transform3D(Basis::from_scale(Vec3(w, 1, 1)), Vec3(M::BAR_L + w / 2, -0.012f, 0.004f)));
    }
  }
}

void SkillsCard::animate(double) {
  if (Stats::changed_at() != _seen) draw();
  for (size_t k = 0; k < _rows.size(); ++k) {
    Row& r = _rows[k];
    if (!r.root->visible()) continue;
    float t = float(clock());
    // This replaces the whole transform, so the ICON scale given in build has to be multiplied in
    // again each time.
    r.model->set_transform(
        Transform3D(HeldFloat::turn(Stats::DEFS[k].icon, t, int(80 + k)) * Basis::from_scale(Vec3(ICON)), Vec3(0)));
  }
}

}  // namespace vt
