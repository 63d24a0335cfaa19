#pragma once
// CPU-side 8-bit image with an optional mipmap chain; PNG and JPEG through stb.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/math/color.h"

namespace vt {

class Image {
 public:
  enum class Format { RGB8, RGBA8, LA8 };

  Image() = default;
  Image(int width, int height, Format format);  // zero-filled

  static int channels(Format f);
  int width() const { return _width; }
  int height() const { return _height; }
  Format format() const { return _format; }
  bool empty() const { return _width <= 0 || _height <= 0; }
  const std::vector<uint8_t>& data() const { return _data; }
  std::vector<uint8_t>& data() { return _data; }

  void fill(const Color& c);
  // Out-of-range coordinates are ignored on set and read as transparent black.
  // Channels map as: RGB8 drops alpha, LA8 stores luminance and alpha.
  void set_pixel(int x, int y, const Color& c);
  Color get_pixel(int x, int y) const;

  // Box-filtered half size (each side rounded down, at least 1).
  Image halved() const;
  void halve();
  // Level 1.. down to 1x1; level 0 is the image itself.
  void generate_mipmaps();
  bool has_mipmaps() const { return !_mipmaps.empty(); }
  int mipmap_count() const { return int(_mipmaps.size()); }
  const Image& mipmap(int level) const;  // level >= 1

  Image converted(Format f) const;

  // Format by content (PNG or JPEG). A bad file logs "Image: ..." and leaves the image empty.
  bool load(const std::string& path);
  bool load_from_memory(const uint8_t* bytes, size_t size, const std::string& what = "memory");
  bool save_png(const std::string& path) const;
  bool save_jpeg(const std::string& path, int quality = 90) const;
  std::vector<uint8_t> png_bytes() const;

  bool same_pixels(const Image& o) const {
    return _width == o._width && _height == o._height && _format == o._format && _data == o._data;
  }

  std::string path;  // where it was loaded from
  std::string name;

 private:
  int _width = 0, _height = 0;
  Format _format = Format::RGBA8;
  std::vector<uint8_t> _data;
  std::vector<Image> _mipmaps;
};

}  // namespace vt
