#include "ui/menu/menu_well.h"

#include <cmath>

#include "engine/core/text.h"
#include "game/rules/item_table.h"
#include "ui/cards/held_float.h"
#include "ui/menu/menu_kit.h"
#include "world/look/outline.h"

namespace vt::menu_well {

namespace C = menu_colour;

std::string name_or_id(const std::string& id) {
  std::string n = ItemTable::name_of(id);
  return n.empty() ? id : n;
}

Well make_well(Node* parent, float size, Vec2 at, int spin, bool labels) {
  Well w;
  w.root = parent->create_child<Node3D>("well");
  w.root->set_position(Vec3(at.x, at.y, 0.004f));
  w.plate = add_plate(w.root, Vec2(size), C::TAN, Vec3(0), 1);
  w.chip = w.root->create_child<Node3D>("chip");
  w.chip->set_position(Vec3(0, 0.004f, 0.02f));
  w.model = w.chip->create_child<MeshInstance3D>("model");
  w.model->set_cast_shadow(ShadowCasting::OFF);
  Outline::item(w.model);
  // At its size from the start: the first frame it shows comes before its first turn.
  w.model->set_scale(Vec3(ICON));
  w.model->hide();
  if (labels) {
    // One line of name along the well's foot, the count above it at the right.
    w.name = add_text(w.root, "", NAME_SIZE, Vec3(0, -size / 2 + 0.008f, 0.03f), C::INK);
    w.name->pixel_size = NAME_PX;
    w.count = add_text(w.root, "", 20, Vec3(size / 2 - 0.005f, -size / 2 + 0.025f, 0.032f), C::INK,
                       Label3D::HAlign::RIGHT);
    w.count->outline_size = 4;
    w.count->outline_modulate = C::CREAM;
  }
  w.spin = spin;
  w.size = size;
  return w;
}

std::string caption(Label3D* label, const std::string& name, float room) {
  std::string t = text_cut(name, 16);
  const std::string keep = label->text;
  // Cut a letter at a time, on whole UTF-8 characters, until the line fits.
  while (true) {
    label->text = t;
    if (label->text_width() <= room) break;
    size_t cut = t.size();
    while (cut > 0 && (static_cast<unsigned char>(t[cut - 1]) & 0xC0) == 0x80) --cut;
    if (cut <= 1) break;
    t.resize(cut - 1);
    while (!t.empty() && t.back() == ' ') t.pop_back();
  }
  label->text = keep;
  return t;
}

void show_item(Well& w, const std::string& id, int64_t n, bool visible) {
  if (id != w.shown) {
    w.shown = id;
    if (!id.empty()) w.model->set_mesh(HeldFloat::item_mesh(id));
    // One line across the well, measured once per item shown.
    w.caption = id.empty() || !w.name ? "" : caption(w.name, name_or_id(id), w.size - 0.004f);
  }
  bool on = visible && !id.empty();
  w.model->set_visible(on);
  if (w.name) {
    std::string t = on ? w.caption : "";
    if (w.name->text != t) w.name->text = t;
  }
  if (w.count) {
    std::string t = on && n > 1 ? std::to_string(n) : "";
    if (w.count->text != t) w.count->text = t;
  }
}

void spin(Well& w, float target_hover, double dt, double clock) {
  if (!w.model->visible()) return;
  w.hover += float(std::clamp(double(target_hover - w.hover), -6 * dt, 6 * dt));
  float t = float(clock);
  Basis b = HeldFloat::turn(w.shown, t, w.spin);
  float s = ICON * (1 + 0.25f * w.hover);
  w.model->set_transform(Transform3D(b * Basis::from_scale(Vec3(s)), Vec3(0, 0.004f * w.hover * std::sin(6 * t), 0)));
}

}  // namespace vt::menu_well
