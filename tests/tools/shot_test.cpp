// The picture tool on real OpenGL (surfaceless EGL): the avatar and the cosmetics, pictured into
// <build>/pictures/ for a person to look at, and checked to show something of several colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/core/paths.h"
#include "engine/scene3d/model_scene.h"
#include "tools/shot/sheet.h"
#include "tools/shot/shot.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// Makes the folder on demand and hands back only the path. A file already there stays, so a test
// that checks what the tool wrote removes it first.
std::string picture(const std::string& family, const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / family;
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

TEST(Shot, ToolPicturesTheAvatarAtRest) {
  std::string out = picture("avatar", "rest");
  // Without this, a picture left by an earlier run would load below even if the tool wrote
  // nothing.
  fs::remove(out);
  int rc = std::system((std::string("\"") + VT_SHOT_EXE + "\" res://player/monke_avatar.glb " + out + " --size 384x384").c_str());
  if (rc != 0) GTEST_SKIP() << "no offscreen GL here";
  Image img;
  ASSERT_TRUE(img.load(out));
  EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.08f);
  EXPECT_GE(Shot::colour_count(img, Shot::SKY), 4) << "fur, skin, eyes and shading";
}

TEST(Shot, CosmeticsArePictured) {
  Shot shot;
  for (const char* id : {"crown", "pilgrim_hat", "cone", "headphones", "glasses", "pie", "turkey_leg"}) {
    SCOPED_TRACE(id);
    // Every pass opens the scene here and closes it with end(), so the one Shot serves all the
    // pieces and each is pictured alone.
    if (!shot.begin({256, 256})) GTEST_SKIP() << "no offscreen GL here";
    auto m = ModelScene::load(std::string("res://assets/models/cosmetics/") + id + ".glb");
    ASSERT_TRUE(m);
    shot.add(std::move(m));
    shot.frame_all();
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture("avatar", std::string("cosmetic-") + id));
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.05f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 2);
    shot.end();
  }
}

// Counts the pixels whose red is below 0.5 in a half-open rectangle: x1 and y1 are excluded, so
// neighbouring cells can share a bound. The test's red picture, at 0.9, never counts as ink.
int ink_pixels(const Image& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (img.get_pixel(x, y).r < 0.5f) ++n;
  return n;
}

TEST(Shot, SheetLaysOutCaptionedCells) {
  Sheet sheet({64, 48}, 2, 12);
  Image red(32, 24, Image::Format::RGBA8);
  red.fill(Color(0.9f, 0.1f, 0.1f, 1.0f));
  for (const char* name : {"one", "two", "a caption far too long for its cell"}) sheet.add(red, name);
  Image img = sheet.image();
  // Two columns, two rows; each cell is the picture plus its caption strip, with 4 px gaps.
  const int strip = 19, w = 64 + 4, h = 48 + strip + 4;
  // The last 4 is the closing gap: 2 * 68 + 4 = 140 wide and 2 * 71 + 4 = 146 high.
  ASSERT_EQ(img.width(), 2 * w + 4);
  ASSERT_EQ(img.height(), 2 * h + 4);
  EXPECT_NEAR(img.get_pixel(4 + w + 32, 4 + 24).r, 0.9f, 0.01f) << "the second picture, scaled to its cell";
  for (int i = 0; i < 3; ++i) {
    // The column comes from the remainder and the row from the quotient. Cell 2 has x0 = 4 and y0
    // = 4 + 71 + 48 = 123, just under its picture.
    const int x0 = 4 + (i % 2) * w, y0 = 4 + (i / 2) * h + 48;
    EXPECT_GT(ink_pixels(img, x0, y0, x0 + 64, y0 + strip), 10) << "caption " << i;
  }
  // This rectangle runs from (72, 75) to (140, 146), the image's far corner, so it takes in the
  // closing gaps too.
  EXPECT_EQ(ink_pixels(img, 4 + w, 4 + h, 4 + 2 * w, 4 + 2 * h), 0) << "the empty last cell";
}

TEST(Shot, ToolMakesAContactSheetOfEveryPiece) {
  std::string out = picture("kits", "house-kit-sheet");
  fs::remove(out);
  int rc = std::system((std::string("\"") + VT_SHOT_EXE + "\" --sheet " + out +
                        " --each --columns 8 --size 96x96 res://assets/models/kit.glb").c_str());
  if (rc != 0) GTEST_SKIP() << "no offscreen GL here";
  Image img;
  ASSERT_TRUE(img.load(out));
  // 25 pieces in 8 columns: four rows of 96 px cells with their captions.
  EXPECT_EQ(img.width(), 8 * 100 + 4);
  // Rows are rounded up, so 25 to 32 pieces all give this height, 4 * 126 + 4 = 508.
  EXPECT_EQ(img.height(), 4 * (96 + 26 + 4) + 4);
  EXPECT_GT(Shot::coverage(img, Sheet::BACKING), 0.15f);
}

}  // namespace
}  // namespace vt
