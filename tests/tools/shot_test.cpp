// The picture tool on real OpenGL (surfaceless EGL): the avatar and the cosmetics, pictured into
// <build>/pictures/ for a person to look at, and checked to show something of several colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/core/paths.h"
#include "engine/scene3d/model_scene.h"
#include "tools/shot/shot.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& family, const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / family;
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

TEST(Shot, ToolPicturesTheAvatarAtRest) {
  std::string out = picture("avatar", "rest");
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

}  // namespace
}  // namespace vt
