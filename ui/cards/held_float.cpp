/*
 * Drives the chip shown while an item is dragged, and supplies the mesh, pose and motion that
 * other item icons share. build makes the child nodes once, show_item fills and shows them, place
 * sets the chip over a point, animate moves the icon, and drop hides it. The id set by show_item
 * is what animate poses by, until drop clears it.
 */
#include "ui/cards/held_float.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "game/rules/item_table.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/text_order.h"
#include "ui/item_models.h"
#include "world/look/outline.h"

namespace vt {

namespace {

void setup_chip_label(Label3D* l, int font) {
  l->pixel_size = Panel3D::PX;
  l->font_size = font;
  l->outline_size = 0;
  l->modulate_color = Panel3D::INK;
  l->double_sided = false;
  l->no_depth_test = true;
  l->set_cast_shadow(ShadowCasting::OFF);
  Panel3D::pixel_font(l);
  TextOrder::label(l, HeldFloat::ON_TOP);
}

}  // namespace

std::shared_ptr<Mesh> HeldFloat::item_mesh(const std::string& item) {
  // Ids nobody knows share the one stand-in of the empty id, so bad ids cannot grow the cache.
  if (ItemTable::has(item)) return ItemModels::mesh(item);
  const std::vector<std::string> skills = ItemModels::skill_icons();
  if (std::find(skills.begin(), skills.end(), item) != skills.end()) return ItemModels::mesh(item);
  if (!item.empty()) {
    // Said once per id (for the first few hundred), since cards redraw often.
    static std::set<std::string> told;
    // The size test comes first, so once 256 ids are held nothing more is inserted or logged.
    if (told.size() < 256 && told.insert(text_cut(item, 40)).second)
      log_info(strf("HeldFloat: no model for item \"%s\"; showing a placeholder", text_cut(item, 40).c_str()));
  }
  return ItemModels::mesh("");
}

// The product applies right to left: pose, tilt, then yaw. The index shifts the phase, so at t = 0
// icon 2 already stands turned by 1.8 rad.
Basis HeldFloat::turn(const std::string& item, float t, int i) {
  return Basis::from_axis_angle(Vec3(0, 1, 0), 1.1f * t + 0.9f * float(i)) *
         Basis::from_axis_angle(Vec3(1, 0, 0), 0.32f) * ItemModels::pose(item);
}

std::unique_ptr<MeshInstance3D> HeldFloat::icon(float s) {
  auto mi = std::make_unique<MeshInstance3D>("ItemIcon");
  mi->set_cast_shadow(ShadowCasting::OFF);
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  mi->set_position(Vec3(0, 0.08f * s, 0.45f * s));
  mi->set_scale(Vec3(0.62f * s));  // its size before the first spin
  mi->set_meta(ICON_SIZE, s);
  Outline::item(mi.get());
  return mi;
}

// Size and height come from the stored ICON_SIZE, not from the present transform, so repeated
// calls do not add up. With s = 0.1 the scale is 0.062 at k = 0 and 0.0744 at k = 1.
void HeldFloat::spin(MeshInstance3D* icon, const std::string& item, float t, int i, float k) {
  if (!icon) return;
  float s = float(icon->get_meta_number(ICON_SIZE, 0.1));
  float scale = s * 0.62f * (1.0f + 0.2f * k);
  Basis b = turn(item, t, i) * Basis::from_scale(Vec3(scale));
  Vec3 at = icon->position();
  at.y = 0.08f * s + k * (0.004f + 0.003f * std::sin(5.0f * t));
  icon->set_transform(Transform3D(b, at));
}

// May run again with another slot size: the nodes are kept and refitted. It leaves the chip
// hidden, so a caller has to show it afterwards.
void HeldFloat::build(float slot_size) {
  _slot = slot_size;
  if (!_inner) {
    _inner = create_child<Node3D>("Inner");
    _icon = _inner->add_child(icon(slot_size));
    _name = create_child<Label3D>("Name");
    _count = create_child<Label3D>("Count");
  }
  _icon->set_meta(ICON_SIZE, slot_size);
  _icon->set_position(Vec3(0, 0.08f * slot_size, 0.45f * slot_size));
  spin(_icon, id, 0.0f, 99, 1.0f);
  setup_chip_label(_name, 17);
  _name->autowrap = true;
  _name->width = slot_size / Panel3D::PX;
  _name->set_position(Vec3(0, -0.4f * slot_size, 0.002f));
  setup_chip_label(_count, 20);
  _count->set_position(Vec3(0.28f * slot_size, -0.32f * slot_size, 0.002f));
  // The number stands on its anchor, at the icon's lower corner, clear of the name below it.
  _count->vertical_alignment = Label3D::VAlign::BOTTOM;
  hide();
}

void HeldFloat::place(const Basis& b, const Vec3& point, std::optional<Vec3> eye) {
  if (!vt::is_finite(point) || !b.is_finite()) return;
  // An unusable eye counts as none given, so the camera is tried instead.
  if (eye && !vt::is_finite(*eye)) eye.reset();
  Vec3 z = b.z();
  float zl = glm::length(z);
  Vec3 pos = point + (zl > 1e-6f ? z / zl : Vec3(0, 0, 1)) * FRONT;
  if (!eye && is_inside_tree()) {
    if (Camera3D* cam = tree()->current_camera()) eye = cam->global_position();
  }
  float scale = 1.0f;
  if (eye) {
    Vec3 to = *eye - pos;
    float d = glm::length(to);
    // Moving nearer the eye would make the chip look larger, so it shrinks in proportion: at d =
    // 0.5 it moves 0.1 and scales by 0.4 / 0.5 = 0.8. Within 0.2 of the eye it stays put, which
    // also keeps a zero distance out of the divisions.
    if (d > 2.0f * PULL) {
      pos += to / d * PULL;
      scale = (d - PULL) / d;
    }
  }
  set_global_transform(Transform3D(b * Basis::from_scale(Vec3(scale)), pos));
}

void HeldFloat::show_item(const std::string& item, int count) {
  if (!_inner) build(_slot);
  id = item;
  _icon->set_mesh(item_mesh(item));
  _name->text = ItemTable::name_of(item);
  _count->text = count > 1 ? std::to_string(count) : std::string();
  show();
}

void HeldFloat::drop() {
  id.clear();
  hide();
}

void HeldFloat::animate(float t) {
  if (!_inner) return;
  // The name and count are not under _inner, so they stay still while the icon rocks.
  _inner->set_basis(Basis::from_axis_angle(Vec3(0, 0, 1), 0.07f * std::sin(22.0f * t)));
  spin(_icon, id, t, 99, 1.0f);
}

}  // namespace vt
