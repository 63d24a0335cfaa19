#pragma once
// A TrueType font at one pixel size through FreeType. Glyphs are rasterised on first use into a
// shared LA8 atlas (white, coverage in alpha) that the renderer uploads, with mipmaps, whenever
// atlas_version changes. Every glyph has GLYPH_PAD blank pixels round it, so quads may reach that
// far past the ink and mipmaps stay clean.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/assets/image.h"
#include "engine/math/vec.h"

namespace vt {

class Font {
 public:
  struct Glyph {
    uint32_t codepoint = 0;
    Vec2i size{0};      // bitmap size in pixels
    Vec2i bearing{0};   // left and top offsets from the pen position on the baseline
    float advance = 0;  // pen advance in pixels
    Vec2i atlas_pos{0}; // top-left of the ink in the atlas
    Vec2 uv0{0}, uv1{0};
  };

  static constexpr int GLYPH_PAD = 4;

  Font();
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  static std::string default_font_path();  // DejaVu Sans
  // An empty path loads the default font. A bad file logs "Font: ..." and falls back to the default.
  bool load(const std::string& path, int pixel_size);
  // One loaded font per path and size while anyone holds it (main thread). Null only when not even
  // the default font loads.
  static std::shared_ptr<Font> shared(const std::string& path, int pixel_size);
  const std::string& path() const { return _path; }
  int pixel_size() const { return _pixel_size; }
  float ascent() const { return _ascent; }
  float line_height() const { return _line_height; }

  // Null for a codepoint the font cannot draw and that has no fallback box.
  const Glyph* glyph(uint32_t codepoint);
  // Pen advance of a UTF-8 string, kerning included; the widest line for multi-line text.
  float text_width(const std::string& utf8);
  // One glyph alone as an LA8 image (empty for blank glyphs such as space).
  Image render_glyph(uint32_t codepoint);

  const Image& atlas() const { return _atlas; }
  uint64_t atlas_version() const { return _atlas_version; }

  static std::vector<uint32_t> decode_utf8(const std::string& s);

 private:
  bool _rasterise(uint32_t cp, Image* out, Glyph& g);
  bool _place(Glyph& g, const Image& bitmap);
  void* _face = nullptr;  // FT_Face
  std::string _path;
  int _pixel_size = 16;
  float _ascent = 0, _line_height = 0;
  std::unordered_map<uint32_t, Glyph> _glyphs;
  Image _atlas;
  int _shelf_x = 0, _shelf_y = 0, _shelf_h = 0;
  uint64_t _atlas_version = 0;
  // FreeType reads from this memory; every size of one file shares one copy.
  std::shared_ptr<const std::vector<uint8_t>> _file;
};

}  // namespace vt
