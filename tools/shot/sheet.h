#pragma once
// Contact sheets: pictures laid out in a grid of equal cells, each with a caption under it, on one
// image. Used by vantorra-shot's --sheet mode and by the picture tests that show a whole family.
#include <string>
#include <vector>

#include "engine/assets/image.h"
#include "engine/math/color.h"
#include "engine/math/vec.h"

namespace vt {

class Sheet {
 public:
  // cell: the size of each picture; the caption strip below it is caption_px * 1.6 high. A caption
  // wider than its cell is drawn smaller, down to 9 px, and then cut.
  Sheet(Vec2i cell, int columns, int caption_px = 16);

  // A picture of another size is scaled to the cell (nearest pixel).
  void add(const Image& picture, const std::string& caption);
  int count() const { return int(_cells.size()); }
  // Rows as needed, on a light backing; empty when nothing was added.
  Image image() const;

  // Draws one line of text with its top-left corner at `at`, clipped to the image and cut with
  // ".." to max_width pixels (0: no limit). Returns the width drawn.
  static int text(Image& img, Vec2i at, const std::string& line, const Color& c, int px, int max_width = 0);
  static int text_width(const std::string& line, int px);

  static constexpr Color BACKING{0.93f, 0.93f, 0.9f, 1.0f};
  static constexpr Color INK{0.12f, 0.12f, 0.14f, 1.0f};

 private:
  struct Cell {
    Image picture;
    std::string caption;
  };
  Vec2i _cell;
  int _columns, _caption_px;
  std::vector<Cell> _cells;
};

}  // namespace vt
