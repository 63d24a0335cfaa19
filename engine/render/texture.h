#pragma once
// Texture: a renderer texture made from an Image (kept on the CPU so code can read it back), or the
// picture of an off-screen render target.
#include <memory>
#include <string>

#include "engine/assets/image.h"
#include "engine/render/shader_value.h"

namespace vt {

class Texture {
 public:
  // Null (with a log line) for an empty image.
  static std::shared_ptr<Texture> from_image(const Image& img, bool mipmaps = true);
  // Loads a PNG or JPEG file; null when it cannot be read.
  static std::shared_ptr<Texture> load(const std::string& path, bool mipmaps = true);
  // Wraps the texture of a render target (owned by the target).
  static std::shared_ptr<Texture> from_render_target(RID target);
  ~Texture();

  RID rid() const { return _rid; }
  int width() const;
  int height() const;
  // Replaces the pixels (any size); a render target's texture ignores this.
  void update(const Image& img);
  // The pixels: the stored image, or a read-back of a render target's last picture.
  Image get_image() const;
  std::string path, name;

 private:
  Texture() = default;
  RID _rid = 0;
  bool _owned = true;
};

}  // namespace vt
