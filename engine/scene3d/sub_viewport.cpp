/*
 * Ties a viewport to an offscreen render target, made on first need by texture() or on entering
 * the tree. While in the tree, a pre-draw callback runs sync(), which copies the size and settings
 * into the target's record, so plain field changes need no setter. Target and texture survive a
 * tree exit and are released by the destructor.
 */
#include "engine/scene3d/sub_viewport.h"

#include "engine/render/rendering_server.h"

namespace vt {

SubViewport::SubViewport(std::string name, Vec2i size) : Viewport(std::move(name)) {
  width = std::max(size.x, 1);
  height = std::max(size.y, 1);
}

SubViewport::~SubViewport() {
  // Dropped first, as the texture was made from the target that is freed next.
  _texture.reset();
  if (_target && RenderingServer::alive()) RenderingServer::get().free(_target);
}

void SubViewport::_ensure_target() {
  if (_target) return;
  _target = RenderingServer::get().render_target_create({width, height});
  _texture = Texture::from_render_target(_target);
}

void SubViewport::set_size(Vec2i s) {
  // A zero or negative side becomes 1, so the target always has at least one pixel.
  width = std::clamp(s.x, 1, 16384);
  height = std::clamp(s.y, 1, 16384);
  if (_target) RenderingServer::get().render_target_set_size(_target, {width, height});
}

void SubViewport::request_update() {
  if (_target) RenderingServer::get().render_target_request_update(_target);
}

std::shared_ptr<Texture> SubViewport::texture() {
  _ensure_target();
  return _texture;
}

// Does not create the target, so the image is empty until texture() or enter_tree() has done so.
Image SubViewport::image() const { return _texture ? _texture->get_image() : Image(); }

uint64_t SubViewport::frames_drawn() const {
  if (!_target || !RenderingServer::alive()) return 0;
  const RenderTargetRecord* r = RenderingServer::get().render_target_get(_target);
  return r ? r->frames_drawn : 0;
}

void SubViewport::sync() {
  RenderTargetRecord* r = RenderingServer::get().render_target_get(_target);
  if (!r) return;
  r->viewport.reset(this);
  r->size = {width, height};
  r->update = update_mode;
  r->clear = clear_mode;
  r->transparent_bg = transparent_bg;
  r->msaa = msaa;
  r->environment = environment;
  r->effects = effects_enabled;
}

void SubViewport::enter_tree() {
  _ensure_target();
  sync();
  _pre_draw = RenderingServer::get().add_pre_draw(this, [this] { sync(); });
}

void SubViewport::exit_tree() {
  RenderingServer::get().remove_pre_draw(_pre_draw);
  _pre_draw = 0;
}

}  // namespace vt
