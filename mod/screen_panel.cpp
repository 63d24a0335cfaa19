/*
 * Sizes and positions a CPU-drawn picture over part of the view, and builds a delayed tooltip on
 * top of it. A caller places the panel first, which creates the canvas, then draws between begin
 * and end, and finally hands the texture to the material. The tooltip runs that same sequence
 * itself once the pointer has rested long enough.
 */
#include "mod/screen_panel.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/view_overlay.h"

namespace vt {

ScreenPanel::ScreenPanel(std::string name, int priority) : Node3D(std::move(name)) {
  set_over_world(true);
  ViewOverlay made = make_view_overlay("screen_panel", "Picture", SHADER_PATH, priority);
  _mat = made.material;
  if (!_mat) log_error(strf("ScreenPanel: %s is missing; the overlay stays blank", SHADER_PATH));
  _quad = add_child(std::move(made.quad));
}

bool ScreenPanel::place(Vec2 at, Vec2 size, Vec2i view) {
  size = glm::max(glm::floor(size), Vec2(1.0f));
  at = glm::floor(at);
  // A new canvas is made just for a new size; a plain move keeps the drawn picture and updates the
  // rectangle. On true the caller must draw again.
  bool fresh = !_canvas || glm::any(glm::notEqual(size, _size));
  _at = at;
  _size = size;
  _view = view;
  if (fresh) _canvas = CanvasTexture::create(Vec2i(int(size.x), int(size.y)), true);
  if (_mat && view.x > 0 && view.y > 0)
    _mat->set_param("rect", Vec4(at.x / float(view.x), at.y / float(view.y), (at.x + size.x) / float(view.x),
                                 (at.y + size.y) / float(view.y)));
  return fresh;
}

bool ScreenPanel::contains(Vec2 p) const {
  return is_visible_in_tree() && p.x >= _at.x && p.y >= _at.y && p.x < _at.x + _size.x && p.y < _at.y + _size.y;
}

void ScreenPanel::shown_picture() {
  if (_mat && _canvas) _mat->set_texture("picture", _canvas->texture());
}

ScreenTip::ScreenTip(std::string name, int priority) : ScreenPanel(std::move(name), priority) { hide(); }

void ScreenTip::update(const std::string& tip, Vec2 pointer, Vec2i view, double dt) {
  if (tip != _tip) {
    _tip = tip;
    _rest = 0.0;
    _shown.clear();
    hide();
    return;
  }
  // Once shown, the tip stays where it appeared until the text changes; an empty tip never starts
  // the clock.
  if (tip.empty() || !_shown.empty()) return;
  _rest += std::max(dt, 0.0);
  if (_rest < DELAY) return;
  int lines = 1;
  for (char c : tip) lines += c == '\n';
  const float w = std::ceil(CanvasTexture::text_width(tip, "", FONT)) + 16.0f;
  const float h = float(lines) * float(FONT + 4) + 10.0f;
  // Below and right of the pointer, pushed back inside the view.
  Vec2 at = pointer + Vec2(14.0f, 20.0f);
  if (at.x + w > float(view.x)) at.x = std::max(0.0f, float(view.x) - w);
  // At the bottom edge the box flips above the pointer: two lines give h = 46, so a pointer at y
  // 700 in a 720 px view puts it at 648.
  if (at.y + h > float(view.y)) at.y = std::max(0.0f, pointer.y - h - 6.0f);
  place(at, Vec2(w, h), view);
  CanvasTexture* c = canvas();
  c->begin();
  c->fill_rect(Vec2(0.0f), Vec2(w, h), Color(0.75f, 0.75f, 0.78f, 0.95f));
  c->fill_rect(Vec2(1.0f), Vec2(w - 2.0f, h - 2.0f), Color(0.04f, 0.045f, 0.06f, 0.95f));
  CanvasTexture::TextStyle st;
  st.font_size = FONT;
  st.color = Color(0.94f, 0.94f, 0.94f, 1.0f);
  c->draw_text(tip, Vec2(8.0f, 5.0f), Vec2(0.0f), st);
  c->end();
  shown_picture();
  _shown = tip;
  show();
}

}  // namespace vt
