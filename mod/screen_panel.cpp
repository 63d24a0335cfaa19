#include "mod/screen_panel.h"

#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/view_overlay.h"

namespace vt {

ScreenPanel::ScreenPanel(std::string name) : Node3D(std::move(name)) {
  set_over_world(true);
  ViewOverlay made = make_view_overlay("screen_panel", "Picture", SHADER_PATH, PRIORITY);
  _mat = made.material;
  if (!_mat) log_error(strf("ScreenPanel: %s is missing; the overlay stays blank", SHADER_PATH));
  _quad = add_child(std::move(made.quad));
}

bool ScreenPanel::place(Vec2 at, Vec2 size, Vec2i view) {
  size = glm::max(glm::floor(size), Vec2(1.0f));
  at = glm::floor(at);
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

}  // namespace vt
