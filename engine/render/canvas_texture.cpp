/*
 * Draws rectangles and text into an RGBA8 image in memory and uploads it to a texture. begin
 * clears the image, fill_rect and draw_text blend into it pixel by pixel through _blend, and end
 * sends the result to the texture. Drawing therefore does not reach the texture until end is
 * called. Without a begin, new drawing lands on top of the old.
 */
#include "engine/render/canvas_texture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/log.h"

namespace vt {

namespace {
// There is at least one line, even for empty text, and a final newline adds an empty one. Dropping
// '\r' makes "\r\n" a single break.
std::vector<std::vector<uint32_t>> split_lines(const std::string& text) {
  std::vector<std::vector<uint32_t>> lines(1);
  for (uint32_t cp : Font::decode_utf8(text)) {
    if (cp == '\n') lines.emplace_back();
    else if (cp != '\r') lines.back().push_back(cp);
  }
  return lines;
}

// A missing glyph adds no width, and draw_text skips it without advancing, so measured and drawn
// widths agree.
float line_width(Font& f, const std::vector<uint32_t>& line) {
  float w = 0.0f;
  for (uint32_t cp : line)
    if (const Font::Glyph* g = f.glyph(cp)) w += g->advance;
  return w;
}
}  // namespace

std::shared_ptr<CanvasTexture> CanvasTexture::create(Vec2i size, bool transparent) {
  auto c = std::shared_ptr<CanvasTexture>(new CanvasTexture());
  Vec2i s(std::clamp(size.x, 1, 8192), std::clamp(size.y, 1, 8192));
  if (s != size) log_warn(strf("Canvas: size %dx%d clamped to %dx%d", size.x, size.y, s.x, s.y));
  c->_transparent = transparent;
  c->_image = Image(s.x, s.y, Image::Format::RGBA8);
  // Clears before the texture is made, so its first contents are the cleared image.
  c->begin();
  c->_texture = Texture::from_image(c->_image, false);
  return c;
}

void CanvasTexture::begin() {
  // An opaque canvas ignores the alpha of clear_color and uses 1.
  _image.fill(_transparent ? Color(0, 0, 0, 0) : Color(clear_color.r, clear_color.g, clear_color.b, 1.0f));
}

// Draws c over one pixel and ignores positions off the canvas, so text needs no clipping of its
// own. White at alpha 0.5 over opaque black gives 0.5, stored as 128, with alpha 255. Over a fully
// clear pixel it stays pure white with alpha 128.
void CanvasTexture::_blend(int x, int y, const Color& c, float coverage) {
  int w = _image.width(), h = _image.height();
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  float a = std::clamp(c.a * coverage, 0.0f, 1.0f);
  if (a <= 0.0f) return;
  uint8_t* p = &_image.data()[(size_t(y) * size_t(w) + size_t(x)) * 4];
  float da = p[3] / 255.0f;
  float oa = a + da * (1.0f - a);
  // Straight alpha: colours weighted by their own cover.
  float rgb[3] = {c.r, c.g, c.b};
  for (int k = 0; k < 3; ++k) {
    float d = p[k] / 255.0f;
    float o = oa > 0.0f ? (rgb[k] * a + d * da * (1.0f - a)) / oa : 0.0f;
    p[k] = uint8_t(std::lround(std::clamp(o, 0.0f, 1.0f) * 255.0f));
  }
  p[3] = uint8_t(std::lround(oa * 255.0f));
}

void CanvasTexture::fill_rect(Vec2 position, Vec2 size, const Color& c) {
  // Every pixel the rectangle touches is filled in full: x 1.2 with width 2 ends at 3.2 and covers
  // pixels 1 to 3.
  int x0 = int(std::floor(position.x)), y0 = int(std::floor(position.y));
  int x1 = int(std::ceil(position.x + size.x)), y1 = int(std::ceil(position.y + size.y));
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, _image.width());
  y1 = std::min(y1, _image.height());
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) _blend(x, y, c, 1.0f);
}

float CanvasTexture::text_width(const std::string& text, const std::string& font_path, int font_size) {
  std::shared_ptr<Font> f = Font::shared(font_path, font_size);
  if (!f) return 0.0f;
  float best = 0.0f;
  for (auto& line : split_lines(text)) best = std::max(best, line_width(*f, line));
  return best;
}

void CanvasTexture::draw_text(const std::string& text, Vec2 position, Vec2 box, const TextStyle& st) {
  std::shared_ptr<Font> f = Font::shared(st.font_path, st.font_size);
  if (!f || text.empty()) return;
  auto lines = split_lines(text);
  std::vector<float> widths;
  for (auto& l : lines) widths.push_back(line_width(*f, l));
  float total = f->line_height() * float(lines.size());
  float top = position.y;
  if (st.v_align == VAlign::CENTER) top += (box.y - total) * 0.5f;
  else if (st.v_align == VAlign::BOTTOM) top += box.y - total;
  std::vector<float> starts;
  float minx = 1e30f, maxx = -1e30f;
  for (float w : widths) {
    float x = position.x;
    if (st.h_align == HAlign::CENTER) x += (box.x - w) * 0.5f;
    else if (st.h_align == HAlign::RIGHT) x += box.x - w;
    starts.push_back(x);
    minx = std::min(minx, x);
    maxx = std::max(maxx, x + w);
  }
  int o = std::clamp(st.outline_size, 0, 64);
  // Coverage of the whole text in a local buffer, so the outline can grow around it. Glyphs may
  // reach a little past their advance.
  int slack = o + 2 + f->pixel_size() / 4;
  // bx and by are the canvas position of the buffer's first cell; they are subtracted when glyphs
  // go in and added back when blending.
  int bx = int(std::floor(minx)) - slack;
  int by = int(std::floor(top)) - slack;
  int bw = int(std::ceil(maxx)) - bx + slack;
  int bh = int(std::ceil(top + total)) - by + slack;
  // Text needing more than 2^26 cells, 256 MiB of floats, is not drawn at all.
  if (bw <= 0 || bh <= 0 || size_t(bw) * size_t(bh) > (size_t(1) << 26)) return;
  std::vector<float> cov(size_t(bw) * size_t(bh), 0.0f);
  for (size_t li = 0; li < lines.size(); ++li) {
    float x = starts[li];
    float baseline = top + f->ascent() + f->line_height() * float(li);
    for (uint32_t cp : lines[li]) {
      const Font::Glyph* g = f->glyph(cp);
      if (!g) continue;
      const Image& atlas = f->atlas();  // may have grown for this glyph
      // Only the drawn position is rounded; x keeps its fraction, so rounding errors do not add up
      // along a line.
      int gx0 = int(std::lround(x)) + g->bearing.x - bx;
      int gy0 = int(std::lround(baseline)) - g->bearing.y - by;
      for (int gy = 0; gy < g->size.y; ++gy)
        for (int gx = 0; gx < g->size.x; ++gx) {
          int cx = gx0 + gx, cy = gy0 + gy;
          if (cx < 0 || cy < 0 || cx >= bw || cy >= bh) continue;
          float a = atlas.get_pixel(g->atlas_pos.x + gx, g->atlas_pos.y + gy).a;
          float& c = cov[size_t(cy) * size_t(bw) + size_t(cx)];
          // The maximum, not the sum, so overlapping glyphs count once and translucent text is not
          // denser there.
          c = std::max(c, a);
        }
      x += g->advance;
    }
  }
  // Spreads each covered pixel over a disc of radius o. The outline also lies under the glyphs, so
  // it is blended first and the text goes on top.
  if (o > 0) {
    std::vector<float> ring(cov.size(), 0.0f);
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        float a = cov[size_t(y) * size_t(bw) + size_t(x)];
        if (a <= 0.0f) continue;
        for (int dy = -o; dy <= o; ++dy)
          for (int dx = -o; dx <= o; ++dx) {
            // Keeps the disc round: for o = 2 the offset (1, 1) counts, as 2 <= 4, but (2, 1) does
            // not, as 5 > 4.
            if (dx * dx + dy * dy > o * o) continue;
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= bw || ny >= bh) continue;
            float& r = ring[size_t(ny) * size_t(bw) + size_t(nx)];
            r = std::max(r, a);
          }
      }
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) _blend(bx + x, by + y, st.outline_color, ring[size_t(y) * size_t(bw) + size_t(x)]);
  }
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) _blend(bx + x, by + y, st.color, cov[size_t(y) * size_t(bw) + size_t(x)]);
}

void CanvasTexture::end() {
  if (_texture) _texture->update(_image);
  // Rises on every call, whether or not anything was drawn.
  ++_version;
}

}  // namespace vt
