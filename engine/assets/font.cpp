/*
 * Turns font files into glyph quads and text widths. A load opens a FreeType face over bytes
 * shared between sizes and starts an empty atlas; glyphs then enter on first request, being
 * rasterised, packed into shelves and cached by codepoint. Measuring text takes the same path, so
 * it can also grow the atlas and raise its version. The face, the glyph cache, the shelf position
 * and the atlas belong together and are reset together by a successful load.
 */
#include "engine/assets/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <mutex>

#include "engine/core/log.h"
#include "engine/core/paths.h"

namespace vt {

namespace {

// One library for the process; FreeType faces are used from the main thread.
FT_Library library() {
  static FT_Library lib = nullptr;
  static std::once_flag once;
  // A failed start is remembered too: the lambda runs once, so later calls get null without
  // another try.
  std::call_once(once, [] {
    if (FT_Init_FreeType(&lib) != 0) {
      log_error("Font: FreeType failed to start");
      lib = nullptr;
    }
  });
  return lib;
}

// A font file's bytes, read once however many sizes of it are loaded and kept while any is.
std::shared_ptr<const std::vector<uint8_t>> file_bytes(const std::string& file) {
  static std::mutex lock;
  static std::map<std::string, std::weak_ptr<const std::vector<uint8_t>>> files;
  std::lock_guard<std::mutex> hold(lock);
  // The map holds weak pointers, so the bytes go when the last font using them does. A failed read
  // stores nothing, and the next call tries the disk again.
  if (auto kept = files[file].lock()) return kept;
  auto bytes = Paths::read_bytes(file);
  if (!bytes || bytes->empty()) return nullptr;
  auto kept = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  files[file] = kept;
  return kept;
}

constexpr int ATLAS_START = 256;
constexpr int ATLAS_MAX = 4096;

}  // namespace

Font::Font() = default;

Font::~Font() {
  // Runs before the members are destroyed, so the face closes while the bytes in _file still
  // exist.
  if (_face) FT_Done_Face(static_cast<FT_Face>(_face));
}

std::string Font::default_font_path() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

std::shared_ptr<Font> Font::shared(const std::string& path, int pixel_size) {
  static std::map<std::pair<std::string, int>, std::weak_ptr<Font>> cache;
  // Clamped just as load() does it, so sizes 0 and 1 share one font, as do 1024 and 5000.
  auto key = std::make_pair(path, std::clamp(pixel_size, 1, 1024));
  if (auto f = cache[key].lock()) return f;
  auto f = std::make_shared<Font>();
  if (!f->load(path, key.second)) return nullptr;
  cache[key] = f;
  return f;
}

bool Font::load(const std::string& path_in, int pixel_size) {
  // The old face reads from _file, so it must close before _file is replaced below. Clearing the
  // cache also invalidates every Glyph pointer handed out earlier.
  if (_face) FT_Done_Face(static_cast<FT_Face>(_face));
  _face = nullptr;
  _glyphs.clear();
  _pixel_size = std::clamp(pixel_size, 1, 1024);
  FT_Library lib = library();
  if (!lib) return false;
  std::string path = path_in.empty() ? default_font_path() : path_in;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto bytes = file_bytes(Paths::globalize(path));
    FT_Face face = nullptr;
    if (bytes) {
      // FreeType does not copy a memory face's data, so _file must hold the bytes for as long as
      // the face is open.
      _file = std::move(bytes);
      if (FT_New_Memory_Face(lib, _file->data(), FT_Long(_file->size()), 0, &face) != 0) face = nullptr;
    }
    if (face && FT_Set_Pixel_Sizes(face, 0, FT_UInt(_pixel_size)) != 0) {
      FT_Done_Face(face);
      face = nullptr;
    }
    if (face) {
      _face = face;
      _path = path;
      _ascent = float(face->size->metrics.ascender) / 64.0f;
      _line_height = float(face->size->metrics.height) / 64.0f;
      break;
    }
    // The second pass exists for the fallback; when the default font itself has failed there is
    // nothing left to try.
    if (path == default_font_path()) break;
    log_warn(strf("Font: cannot load %s, using the default font", path.c_str()));
    path = default_font_path();
  }
  if (!_face) {
    log_error(strf("Font: no usable font (tried %s)", path.c_str()));
    return false;
  }
  _atlas = Image(ATLAS_START, ATLAS_START, Image::Format::LA8);
  // White everywhere so filtering at glyph edges never darkens; coverage lives in alpha.
  _atlas.fill(Color(1, 1, 1, 0));
  _shelf_x = _shelf_y = 0;
  _shelf_h = 0;
  // Counted up rather than reset, so a reload also shows as a change to whoever compares versions.
  ++_atlas_version;
  return true;
}

bool Font::_rasterise(uint32_t cp, Image* out, Glyph& g) {
  FT_Face face = static_cast<FT_Face>(_face);
  if (!face) return false;
  FT_UInt index = FT_Get_Char_Index(face, cp);
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) return false;
  // The slot belongs to the face and the next FT_Load_Glyph overwrites it, so metrics and pixels
  // are copied out here. Its advance is in 1/64 pixel: 640 means 10 pixels.
  FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  g.codepoint = cp;
  g.size = Vec2i(int(bm.width), int(bm.rows));
  g.bearing = Vec2i(slot->bitmap_left, slot->bitmap_top);
  g.advance = float(slot->advance.x) / 64.0f;
  if (out) {
    *out = Image();
    if (bm.width > 0 && bm.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      *out = Image(int(bm.width), int(bm.rows), Image::Format::LA8);
      for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x) {
          uint8_t* p = out->data().data() + (size_t(y) * bm.width + x) * 2;
          p[0] = 255;
          // Rows are stepped by pitch, not width, since FreeType may pad them.
          p[1] = bm.buffer[long(y) * bm.pitch + long(x)];
        }
    }
  }
  return true;
}

// Shelf packing: cells go left to right on the current shelf, whose height is that of its tallest
// cell, and a new shelf opens below when the row is full. Blank bitmaps such as a space take no
// room.
bool Font::_place(Glyph& g, const Image& bitmap) {
  if (bitmap.empty()) return true;
  // Each glyph sits in a cell of blank margin, its corner on a multiple of four, so the atlas's
  // first mipmap levels never blend one glyph's ink into its neighbour's quad.
  const int w = bitmap.width(), h = bitmap.height();
  // Padding on both sides, then rounded up to a multiple of four: a 10 pixel wide glyph needs 18
  // and gets a 20 pixel cell.
  const int cw = (w + 2 * GLYPH_PAD + 3) & ~3, ch = (h + 2 * GLYPH_PAD + 3) & ~3;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int aw = _atlas.width(), ah = _atlas.height();
    // On the current shelf, else on a new one below it.
    if (_shelf_x + cw <= aw && _shelf_y + ch <= ah) break;
    // The width test matters for large sizes, where one cell can be wider than the starting atlas;
    // a new shelf would not help then, only growth does.
    if (cw <= aw && _shelf_y + _shelf_h + ch <= ah) {
      _shelf_x = 0;
      _shelf_y += _shelf_h;
      _shelf_h = 0;
      break;
    }
    // Grow the shorter side (the last shelf runs on into a wider atlas), copying what is there.
    // Growing only downwards first left a narrow atlas whose shelves held a glyph or two each.
    int nw = aw, nh = ah;
    if (nw <= nh && nw < ATLAS_MAX) nw *= 2;
    else if (nh < ATLAS_MAX) nh *= 2;
    else if (nw < ATLAS_MAX) nw *= 2;
    else {
      log_warn(strf("Font: the glyph atlas of %s at %d px is full (%dx%d); a %dx%d glyph is not drawn",
                    _path.c_str(), _pixel_size, _atlas.width(), _atlas.height(), w, h));
      return false;
    }
    Image bigger(nw, nh, Image::Format::LA8);
    bigger.fill(Color(1, 1, 1, 0));
    // Copied row by row because a wider atlas has a longer stride.
    for (int y = 0; y < _atlas.height(); ++y)
      std::copy_n(_atlas.data().data() + size_t(y) * size_t(_atlas.width()) * 2, size_t(_atlas.width()) * 2,
                  bigger.data().data() + size_t(y) * size_t(nw) * 2);
    _atlas = std::move(bigger);
    // Earlier glyphs keep their pixel positions; their UVs change with the size.
    for (auto& [cp, other] : _glyphs) {
      // For example, a glyph at x = 64 goes from u 0.25 in a 256 pixel atlas to 0.125 in a 512
      // pixel one. UVs copied out before a growth are therefore stale.
      other.uv0 = Vec2(other.atlas_pos) / Vec2(float(nw), float(nh));
      other.uv1 = Vec2(other.atlas_pos + other.size) / Vec2(float(nw), float(nh));
    }
  }
  g.atlas_pos = Vec2i(_shelf_x + GLYPH_PAD, _shelf_y + GLYPH_PAD);
  for (int y = 0; y < h; ++y)
    std::copy_n(bitmap.data().data() + size_t(y) * size_t(w) * 2, size_t(w) * 2,
                _atlas.data().data() + (size_t(g.atlas_pos.y + y) * size_t(_atlas.width()) + size_t(g.atlas_pos.x)) * 2);
  _shelf_x += cw;
  _shelf_h = std::max(_shelf_h, ch);
  Vec2 sz(float(_atlas.width()), float(_atlas.height()));
  g.uv0 = Vec2(g.atlas_pos) / sz;
  g.uv1 = Vec2(g.atlas_pos + g.size) / sz;
  ++_atlas_version;
  return true;
}

const Font::Glyph* Font::glyph(uint32_t cp) {
  auto it = _glyphs.find(cp);
  if (it != _glyphs.end()) return &it->second;
  if (!_face) return nullptr;
  Glyph g;
  Image bitmap;
  if (!_rasterise(cp, &bitmap, g)) return nullptr;
  // A glyph that found no room is still cached, with no area but its advance intact, so text keeps
  // its spacing and the full-atlas warning is not repeated for this codepoint.
  if (!_place(g, bitmap)) g.size = Vec2i(0);
  // Map elements stay put when the table rehashes, so the pointer holds until the next load().
  return &_glyphs.emplace(cp, g).first->second;
}

float Font::text_width(const std::string& utf8) {
  FT_Face face = static_cast<FT_Face>(_face);
  if (!face) return 0.0f;
  float best = 0.0f, pen = 0.0f;
  FT_UInt prev = 0;
  bool kerning = FT_HAS_KERNING(face);
  for (uint32_t cp : decode_utf8(utf8)) {
    if (cp == '\n') {
      best = std::max(best, pen);
      pen = 0.0f;
      // Index 0 stands for no previous glyph, so no kerning pair spans a line break.
      prev = 0;
      continue;
    }
    const Glyph* g = glyph(cp);
    if (!g) continue;
    FT_UInt index = FT_Get_Char_Index(face, cp);
    if (kerning && prev && index) {
      FT_Vector k;
      if (FT_Get_Kerning(face, prev, index, FT_KERNING_DEFAULT, &k) == 0) pen += float(k.x) / 64.0f;
    }
    pen += g->advance;
    prev = index;
  }
  // The last line has no newline to close it, so it is compared here.
  return std::max(best, pen);
}

Image Font::render_glyph(uint32_t cp) {
  // Uses a throwaway Glyph and leaves the cache and atlas alone; a failed rasterisation gives an
  // empty image.
  Glyph g;
  Image out;
  _rasterise(cp, &out, g);
  return out;
}

std::vector<uint32_t> Font::decode_utf8(const std::string& s) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1f;
      len = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0f;
      // The lead byte gives the top bits and each following byte adds six: E2 82 AC starts as 2,
      // becomes 0x82, then 0x20AC.
      len = 3;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.push_back(0xFFFD);  // stray byte
      ++i;
      continue;
    }
    // A sequence cut off by the end of the string becomes one replacement character and ends the
    // decoding.
    if (i + len > s.size()) {
      out.push_back(0xFFFD);
      break;
    }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    out.push_back(ok ? cp : 0xFFFD);
    // After a bad sequence only the lead byte is skipped, so C3 41 yields U+FFFD and then a proper
    // "A".
    i += ok ? len : 1;
  }
  return out;
}

}  // namespace vt
