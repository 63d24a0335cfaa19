/*
 * Pixels live in one tightly packed byte buffer, row after row, and the format sets how many bytes
 * each one takes. Loading decodes a file through stb and copies the result into that buffer;
 * saving encodes into a byte vector first and then writes the file in one go. Drawing and
 * conversion go through float colours, while halving works on the raw bytes. The mipmap chain is a
 * snapshot: after fill or set_pixel it stays as it was until generate_mipmaps rebuilds it.
 */
#include "engine/assets/image.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>

#include "engine/assets/file_util.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/math/vec.h"

namespace vt {

namespace {

// Rounds to nearest instead of truncating, so a byte that get_pixel turned into a float comes back
// unchanged; 0.5 gives 127.5 and becomes 128.
uint8_t to_byte(float v) { return uint8_t(std::lround(clampf(v, 0.0f, 1.0f) * 255.0f)); }

// Write callback for stb: ctx is the output vector. The encoder may deliver its output in many
// pieces, so each is appended.
void append_bytes(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  auto* p = static_cast<uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

// Images larger than this on a side are refused: a hostile header must not make us allocate gigabytes.
constexpr int MAX_SIDE = 16384;

}  // namespace

Image::Image(int width, int height, Format format) : _format(format) {
  // A refused size leaves width and height at 0 and the buffer unallocated, so empty() is how a
  // caller finds out. The largest accepted image, 16384 x 16384 in RGBA8, takes 1 GiB.
  if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE) return;
  _width = width;
  _height = height;
  _data.assign(size_t(width) * size_t(height) * size_t(channels(format)), 0);
}

int Image::channels(Format f) {
  switch (f) {
    case Format::RGB8: return 3;
    case Format::RGBA8: return 4;
    case Format::LA8: return 2;
  }
  return 4;
}

void Image::fill(const Color& c) {
  if (empty()) return;
  int ch = channels(_format);
  uint8_t px[4];
  if (_format == Format::LA8) {
    // The weights add up to 1, so white stays 255; pure red gives 0.299 * 255 = 76.2, stored as
    // 76.
    px[0] = to_byte(0.299f * c.r + 0.587f * c.g + 0.114f * c.b);
    px[1] = to_byte(c.a);
  } else {
    px[0] = to_byte(c.r);
    px[1] = to_byte(c.g);
    px[2] = to_byte(c.b);
    px[3] = to_byte(c.a);
  }
  for (size_t i = 0; i < _data.size(); i += size_t(ch)) std::copy(px, px + ch, _data.begin() + long(i));
}

void Image::set_pixel(int x, int y, const Color& c) {
  if (x < 0 || y < 0 || x >= _width || y >= _height) return;
  int ch = channels(_format);
  uint8_t* p = _data.data() + (size_t(y) * size_t(_width) + size_t(x)) * size_t(ch);
  if (_format == Format::LA8) {
    p[0] = to_byte(0.299f * c.r + 0.587f * c.g + 0.114f * c.b);
    p[1] = to_byte(c.a);
    return;
  }
  p[0] = to_byte(c.r);
  p[1] = to_byte(c.g);
  p[2] = to_byte(c.b);
  if (ch == 4) p[3] = to_byte(c.a);
}

Color Image::get_pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= _width || y >= _height) return Color(0, 0, 0, 0);
  int ch = channels(_format);
  const uint8_t* p = _data.data() + (size_t(y) * size_t(_width) + size_t(x)) * size_t(ch);
  auto f = [](uint8_t b) { return float(b) / 255.0f; };
  if (_format == Format::LA8) return Color(f(p[0]), f(p[0]), f(p[0]), f(p[1]));
  return Color(f(p[0]), f(p[1]), f(p[2]), ch == 4 ? f(p[3]) : 1.0f);
}

Image Image::halved() const {
  if (empty()) return Image();
  // A 5x3 image becomes 2x1: output x = 1 averages columns 2 and 3, and column 4 is not sampled.
  // On a side of length 1 the min() below makes both samples hit the same pixel.
  int w = std::max(1, _width / 2), h = std::max(1, _height / 2);
  Image out(w, h, _format);
  int ch = channels(_format);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int x0 = std::min(x * 2, _width - 1), x1 = std::min(x * 2 + 1, _width - 1);
      int y0 = std::min(y * 2, _height - 1), y1 = std::min(y * 2 + 1, _height - 1);
      for (int c = 0; c < ch; ++c) {
        auto at = [&](int xx, int yy) { return int(_data[(size_t(yy) * size_t(_width) + size_t(xx)) * size_t(ch) + size_t(c)]); };
        int sum = at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1);
        // Adding 2 before the division rounds to nearest: 0, 0, 1, 1 sum to 2 and give 1, where
        // plain division would give 0.
        out._data[(size_t(y) * size_t(w) + size_t(x)) * size_t(ch) + size_t(c)] = uint8_t((sum + 2) / 4);
      }
    }
  }
  out.path = path;
  out.name = name;
  return out;
}

void Image::halve() {
  Image h = halved();
  h._mipmaps.clear();
  *this = std::move(h);
}

void Image::generate_mipmaps() {
  _mipmaps.clear();
  if (empty()) return;
  const Image* prev = this;
  // Bounded by the side: log2(16384) + 1 levels at most.
  for (int i = 0; i < 32 && (prev->_width > 1 || prev->_height > 1); ++i) {
    // The new level is built from prev before push_back, which may move the stored levels and
    // leave prev dangling; prev is then pointed at the new last one. An 8x2 image yields 4x1, 2x1
    // and 1x1.
    Image next = prev->halved();
    next.path.clear();
    next.name.clear();
    _mipmaps.push_back(std::move(next));
    prev = &_mipmaps.back();
  }
}

const Image& Image::mipmap(int level) const {
  static const Image EMPTY;
  if (level == 0) return *this;
  if (level < 1 || level > int(_mipmaps.size())) return EMPTY;
  return _mipmaps[size_t(level - 1)];
}

Image Image::converted(Format f) const {
  if (f == _format) {
    Image copy = *this;
    copy._mipmaps.clear();
    return copy;
  }
  // Going through get_pixel and set_pixel applies the channel rules: grey spreads to r, g and b, a
  // missing alpha reads as 1, and colour turned into LA8 becomes luminance.
  Image out(_width, _height, f);
  for (int y = 0; y < _height; ++y)
    for (int x = 0; x < _width; ++x) out.set_pixel(x, y, get_pixel(x, y));
  out.path = path;
  out.name = name;
  return out;
}

bool Image::load(const std::string& p) {
  std::string real = Paths::globalize(p);
  auto bytes = Paths::read_bytes(real);
  if (!bytes) {
    log_warn(strf("Image: cannot read %s", p.c_str()));
    *this = Image();
    return false;
  }
  bool ok = load_from_memory(bytes->data(), bytes->size(), p);
  if (ok) {
    // Set after decoding, because load_from_memory starts by resetting the whole object, path and
    // name included.
    path = p;
    name = Paths::file_name(p);
  }
  return ok;
}

bool Image::load_from_memory(const uint8_t* bytes, size_t size, const std::string& what) {
  *this = Image();
  if (!bytes || size == 0 || size > size_t(INT32_MAX)) {
    log_warn(strf("Image: %s is empty or too large", what.c_str()));
    return false;
  }
  int w = 0, h = 0, n = 0;
  // The header is checked first, so an oversized image is turned down before its pixels are
  // decoded.
  if (!stbi_info_from_memory(bytes, int(size), &w, &h, &n) || w <= 0 || h <= 0 || w > MAX_SIDE || h > MAX_SIDE) {
    log_warn(strf("Image: %s is not a readable PNG or JPEG (%s)", what.c_str(), stbi_failure_reason() ? stbi_failure_reason() : "bad header"));
    return false;
  }
  Format f = Format::RGBA8;
  int want = 4;
  if (n == 3) {
    f = Format::RGB8;
    want = 3;
  } else if (n == 1 || n == 2) {
    f = Format::LA8;
    want = 2;
  }
  // stb converts to the requested channel count, so px holds w * h * want bytes whatever n says; a
  // grey file without alpha gets 255 there.
  unsigned char* px = stbi_load_from_memory(bytes, int(size), &w, &h, &n, want);
  if (!px) {
    log_warn(strf("Image: %s failed to decode (%s)", what.c_str(), stbi_failure_reason() ? stbi_failure_reason() : "unknown"));
    return false;
  }
  _width = w;
  _height = h;
  _format = f;
  _data.assign(px, px + size_t(w) * size_t(h) * size_t(want));
  stbi_image_free(px);
  return true;
}

// An encoder failure shows up as an empty vector, which is what save_png checks for.
std::vector<uint8_t> Image::png_bytes() const {
  std::vector<uint8_t> out;
  if (empty()) return out;
  int ch = channels(_format);
  stbi_write_png_to_func(append_bytes, &out, _width, _height, ch, _data.data(), _width * ch);
  return out;
}

bool Image::save_png(const std::string& p) const {
  if (empty()) {
    log_error(strf("Image: refusing to save an empty image to %s", p.c_str()));
    return false;
  }
  std::vector<uint8_t> bytes = png_bytes();
  if (bytes.empty()) {
    log_error(strf("Image: PNG encoding failed for %s", p.c_str()));
    return false;
  }
  return write_file_atomic(p, bytes, "Image");
}

bool Image::save_jpeg(const std::string& p, int quality) const {
  if (empty()) {
    log_error(strf("Image: refusing to save an empty image to %s", p.c_str()));
    return false;
  }
  // JPEG has no alpha: LA8 goes out as grey, RGBA8 drops alpha.
  Image src = _format == Format::RGBA8 ? converted(Format::RGB8) : *this;
  int ch = src._format == Format::LA8 ? 1 : 3;
  std::vector<uint8_t> plane;
  const uint8_t* data = src._data.data();
  if (src._format == Format::LA8) {
    plane.resize(size_t(_width) * size_t(_height));
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = src._data[i * 2];
    data = plane.data();
  }
  std::vector<uint8_t> out;
  if (!stbi_write_jpg_to_func(append_bytes, &out, _width, _height, ch, data, std::clamp(quality, 1, 100)) || out.empty()) {
    log_error(strf("Image: JPEG encoding failed for %s", p.c_str()));
    return false;
  }
  return write_file_atomic(p, out, "Image");
}

}  // namespace vt
