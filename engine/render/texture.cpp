/*
 * Wraps a renderer texture id in a shared object whose _owned flag decides who frees it. Textures
 * made from images own their id, while one taken from a render target only borrows it. Size and
 * pixels are asked of RenderingServer on each call, so nothing here needs refreshing after an
 * update.
 */
#include "engine/render/texture.h"

#include "engine/core/log.h"
#include "engine/render/rendering_server.h"

namespace vt {

std::shared_ptr<Texture> Texture::from_image(const Image& img, bool mipmaps) {
  if (img.empty()) {
    log_warn("Render: cannot make a texture from an empty image");
    return nullptr;
  }
  auto t = std::shared_ptr<Texture>(new Texture());
  t->_rid = RenderingServer::get().texture_create(img, mipmaps);
  t->path = img.path;
  t->name = img.name;
  return t;
}

std::shared_ptr<Texture> Texture::load(const std::string& path, bool mipmaps) {
  Image img;
  if (!img.load(path)) return nullptr;
  auto t = from_image(img, mipmaps);
  // The requested path replaces whatever path the image carried.
  if (t) t->path = path;
  return t;
}

std::shared_ptr<Texture> Texture::from_render_target(RID target) {
  RID tex = RenderingServer::get().render_target_texture(target);
  if (!tex) return nullptr;
  auto t = std::shared_ptr<Texture>(new Texture());
  t->_rid = tex;
  t->_owned = false;
  return t;
}

Texture::~Texture() {
  // A texture may outlive the server, in which case there is nothing left to call.
  if (_owned && RenderingServer::alive()) RenderingServer::get().free(_rid);
}

int Texture::width() const { return RenderingServer::get().texture_size(_rid).x; }
int Texture::height() const { return RenderingServer::get().texture_size(_rid).y; }

void Texture::update(const Image& img) { RenderingServer::get().texture_update(_rid, img); }

Image Texture::get_image() const { return RenderingServer::get().texture_get_image(_rid); }

}  // namespace vt
