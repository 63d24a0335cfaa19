/*
 * Supplies the menu pages with flat plates, text, buttons and the arithmetic for scrolling rows.
 * Plates of one size share a cached mesh, but each has its own material, so recolouring one leaves
 * the others alone. Overlapping pieces are kept in order by small z offsets and render priorities.
 */
#include "ui/menu/menu_kit.h"

#include <algorithm>
#include <map>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/text.h"
#include "game/rules/item_table.h"
#include "ui/cards/panel_3d.h"
#include "ui/item_models.h"

namespace vt {


std::shared_ptr<Mesh> plate_mesh(Vec2 size) {
  static std::map<std::pair<int, int>, std::shared_ptr<Mesh>> cache;
  // Sizes are rounded to steps of 0.0001 to make exact map keys, so 0.05 becomes 500. Sizes that
  // round to the same step share the mesh made for the first of them.
  auto key = std::make_pair(int(size.x * 10000 + 0.5f), int(size.y * 10000 + 0.5f));
  auto& m = cache[key];
  if (!m) {
    MeshData d;
    d.name = "menu_plate";
    d.add_surface(PrimitiveMeshes::quad(size));
    m = Mesh::create(std::move(d));
  }
  return m;
}

MeshInstance3D* add_plate(Node* parent, Vec2 size, const Color& c, Vec3 at, int priority) {
  auto* p = parent->create_child<MeshInstance3D>("plate");
  p->set_mesh(plate_mesh(size));
  auto mat = StandardMaterial3D::create();
  mat->unshaded = true;
  mat->albedo_color = c;
  mat->render_priority = priority;
  p->set_material_override(mat);
  p->set_cast_shadow(ShadowCasting::OFF);
  p->set_position(at);
  return p;
}

void set_plate_colour(MeshInstance3D* plate, const Color& c) {
  if (!plate) return;
  // The cast gives null when the override is missing or of another kind, and the plate is then
  // left as it is.
  auto mat = std::dynamic_pointer_cast<StandardMaterial3D>(plate->material_override());
  if (mat && !(mat->albedo_color == c)) mat->albedo_color = c;
}

Label3D* add_text(Node* parent, const std::string& text, int size, Vec3 at, const Color& c, Label3D::HAlign align,
                  float wrap_width) {
  auto* l = parent->create_child<Label3D>("text", text);
  l->font_size = size;
  l->pixel_size = MENU_PX;
  l->outline_size = 0;
  l->modulate_color = c;
  l->horizontal_alignment = align;
  l->double_sided = false;
  l->render_priority = 2;
  // The signs' pixel font reads well from its design size up; the small print keeps the default.
  if (size >= 20) Panel3D::pixel_font(l);
  if (wrap_width > 0) {
    l->autowrap = true;
    l->width = wrap_width / MENU_PX;
  }
  l->set_position(at);
  return l;
}

MenuButton::MenuButton(Vec2 sz, const std::string& text, int text_size, const Color& c)
    : UiButton("MenuButton"), size(sz) {
  setup(Vec3(sz.x, sz.y, DEPTH), text, c, text_size);
  make_card();
  // on_press is looked up at the click, so it may be set or replaced after construction.
  clicked.connect(this, [this] {
    if (on_press) on_press();
  });
}

void MenuButton::set_text(const std::string& t) {
  // Each line of a label is cut on its own (quest rows have two).
  std::string out;
  size_t at = 0;
  while (true) {
    size_t nl = t.find('\n', at);
    // The last line has no newline and runs to the end of the text; an empty text passes through
    // once and gives an empty label.
    std::string line = t.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    out += text_cut(line, MAX_TEXT);
    if (nl == std::string::npos) break;
    out += '\n';
    at = nl + 1;
  }
  if (label() != out) set_label(out);
}

void MenuButton::set_shown(bool on) {
  _shown = on;
  set_visible(on);
  // Hiding alone does not take the button out of collision queries, so its layer is cleared as
  // well.
  set_collision_layer(on ? Panel3D::UI_LAYER : 0);
}

bool MenuButton::holds(const Vec3& world, float depth_margin) const {
  if (!_shown || !is_visible_in_tree()) return false;
  // In the button's own space the test is a plain box, with depth_margin allowed both in front and
  // behind.
  Vec3 l = global_transform().xform_inv(world);
  return std::abs(l.x) <= size.x / 2 && std::abs(l.y) <= size.y / 2 && std::abs(l.z) <= depth_margin;
}

// out is how far a row lies beyond the first or last full row, and is zero or less inside them.
// With 4 visible, r = 3.25 gives out 0.25 and a fold of 0.5; from half a row outside the fold is
// 0.
double row_fold(double r, int visible) {
  double out = std::max(-r, r - (visible - 1));
  return std::clamp(1.0 - 2.0 * out, 0.0, 1.0);
}

void place_scroll_thumb(MeshInstance3D* thumb, float x, float top, float bottom, int visible, int rows, int max,
                        double scroll) {
  float L = top - bottom;
  // The thumb length follows the visible share, 4 of 10 rows giving 0.4 of the track, but is never
  // taken as less than 0.15 of it.
  float T = L * std::clamp(float(visible) / float(rows), 0.15f, 1.0f);
  // With nothing to scroll max is 0, so the division is skipped and the thumb is hidden.
  float q = max > 0 ? float(scroll / max) : 0.0f;
  thumb->set_visible(max > 0);
  // The centre travels from T / 2 below the top at q 0 to T / 2 above the bottom at q 1.
  thumb->set_position(Vec3(x, top - T / 2 - (L - T) * q, 0.005f));
}

}  // namespace vt
