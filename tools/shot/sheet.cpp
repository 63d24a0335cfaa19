/*
 * Every added picture is scaled to one cell size and kept with its caption, and the cells are
 * later laid out row by row on a single image. The scaled copies belong to the sheet, so building
 * the image only reads them and can be repeated as more pictures arrive. The static text helpers
 * measure and draw with the shared font of the same pixel size, so the width used for centring
 * matches the glyphs drawn.
 */
#include "tools/shot/sheet.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/font.h"

namespace vt {

Sheet::Sheet(Vec2i cell, int columns, int caption_px)
    : _cell(glm::max(cell, Vec2i(1))), _columns(std::max(columns, 1)), _caption_px(std::max(caption_px, 6)) {}

void Sheet::add(const Image& picture, const std::string& caption) {
  // Integer scaling keeps the source pixel inside the picture: for a 512 wide picture in a 192
  // wide cell, x = 191 reads column 509. An empty picture leaves a plain backing cell, so later
  // cells keep their places.
  Image p(_cell.x, _cell.y, Image::Format::RGBA8);
  p.fill(BACKING);
  if (!picture.empty())
    for (int y = 0; y < _cell.y; ++y)
      for (int x = 0; x < _cell.x; ++x)
        p.set_pixel(x, y, picture.get_pixel(x * picture.width() / _cell.x, y * picture.height() / _cell.y));
  _cells.push_back({std::move(p), caption});
}

Image Sheet::image() const {
  if (_cells.empty()) return Image();
  const int strip = int(std::lround(float(_caption_px) * 1.6f)), gap = 4;
  // Rows round up and a short sheet narrows: 7 pictures in 6 columns give 6 columns and 2 rows,
  // while 3 give 3 columns and 1 row.
  const int cols = std::min(_columns, count()), rows = (count() + _columns - 1) / _columns;
  const int w = _cell.x + gap, h = _cell.y + strip + gap;
  Image img(cols * w + gap, rows * h + gap, Image::Format::RGBA8);
  img.fill(BACKING);
  for (int i = 0; i < count(); ++i) {
    const Cell& c = _cells[size_t(i)];
    const int x0 = gap + (i % _columns) * w, y0 = gap + (i / _columns) * h;
    for (int y = 0; y < _cell.y; ++y)
      for (int x = 0; x < _cell.x; ++x) img.set_pixel(x0 + x, y0 + y, c.picture.get_pixel(x, y));
    // Centred under the picture; a long caption takes a smaller size (down to 9 px), then is cut.
    int px = _caption_px;
    while (px > 9 && text_width(c.caption, px) > _cell.x) --px;
    // The width is capped at the cell because a caption can still be too wide at 9 px, and the
    // centring offset must not go negative.
    int tw = std::min(text_width(c.caption, px), _cell.x);
    text(img, Vec2i(x0 + (_cell.x - tw) / 2, y0 + _cell.y + (strip - px) / 2), c.caption, INK, px, _cell.x);
  }
  return img;
}

int Sheet::text_width(const std::string& line, int px) {
  auto font = Font::shared("", px);
  return font ? int(std::ceil(font->text_width(line))) : 0;
}

int Sheet::text(Image& img, Vec2i at, const std::string& line, const Color& c, int px, int max_width) {
  auto font = Font::shared("", px);
  if (!font) return 0;
  std::vector<uint32_t> cps = Font::decode_utf8(line);
  if (max_width > 0 && font->text_width(line) > float(max_width)) {
    // Cut at the last glyph that still leaves room for the marks.
    const float room = float(max_width) - font->text_width("..");
    float pen = 0;
    size_t keep = 0;
    for (; keep < cps.size(); ++keep) {
      const Font::Glyph* g = font->glyph(cps[keep]);
      if (g && pen + g->advance > room) break;
      if (g) pen += g->advance;
    }
    cps.resize(keep);
    cps.push_back('.');
    cps.push_back('.');
  }
  const int base = at.y + int(std::lround(font->ascent()));
  float pen = float(at.x);
  for (uint32_t cp : cps) {
    const Font::Glyph* g = font->glyph(cp);
    // A code point without a glyph is skipped and takes no width, as in the cutting loop above.
    if (!g) continue;
    Image bm = font->render_glyph(cp);
    const int gx = int(std::lround(pen)) + g->bearing.x, gy = base - g->bearing.y;
    for (int y = 0; y < bm.height(); ++y)
      for (int x = 0; x < bm.width(); ++x) {
        float a = bm.get_pixel(x, y).a;
        if (a <= 0.0f) continue;
        Color under = img.get_pixel(gx + x, gy + y);
        img.set_pixel(gx + x, gy + y, Color(under.r + (c.r - under.r) * a, under.g + (c.g - under.g) * a,
                                            under.b + (c.b - under.b) * a, 1.0f));
      }
    pen += g->advance;
  }
  return int(std::lround(pen)) - at.x;
}

}  // namespace vt
