#pragma once
// CanvasTexture: a flat 2D picture drawn on the CPU and shown as a texture, for text layers and
// letter atlases. Drawing is immediate and only happens on request: begin() clears, the draw calls
// paint, end() uploads the result. Text is a font's glyphs with an optional outline; positions are
// pixels from the top-left corner. The picture can be read back at once with image().
#include <memory>
#include <string>

#include "engine/assets/font.h"
#include "engine/assets/image.h"
#include "engine/render/texture.h"

namespace vt {

class CanvasTexture {
 public:
  enum class HAlign { LEFT, CENTER, RIGHT };
  enum class VAlign { TOP, CENTER, BOTTOM };
  struct TextStyle {
    std::string font_path;  // empty: the default font
    int font_size = 16;
    Color color{1, 1, 1, 1};
    int outline_size = 0;  // pixels around each glyph
    Color outline_color{0, 0, 0, 1};
    HAlign h_align = HAlign::LEFT;
    VAlign v_align = VAlign::TOP;
  };

  // Sizes are clamped to 1..8192 on each side.
  static std::shared_ptr<CanvasTexture> create(Vec2i size, bool transparent = true);

  Vec2i size() const { return {_image.width(), _image.height()}; }
  Color clear_color{0, 0, 0, 1};  // the background when not transparent

  void begin();
  void fill_rect(Vec2 position, Vec2 size, const Color& c);
  // Text aligned inside the box at position (a zero box size aligns on the point itself); lines
  // break at '\n'.
  void draw_text(const std::string& text, Vec2 position, Vec2 box, const TextStyle& style);
  void end();

  // Width of the widest line in pixels, as draw_text lays it out.
  static float text_width(const std::string& text, const std::string& font_path, int font_size);

  const Image& image() const { return _image; }
  std::shared_ptr<Texture> texture() const { return _texture; }
  uint64_t version() const { return _version; }

 private:
  CanvasTexture() = default;
  void _blend(int x, int y, const Color& c, float coverage);
  Image _image;
  bool _transparent = true;
  std::shared_ptr<Texture> _texture;
  uint64_t _version = 0;
};

}  // namespace vt
