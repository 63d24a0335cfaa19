// Pictures of modular houses into <build>/pictures/kits/: one house close up, and a street of
// houses of different shapes, each checked to show a house in several colours.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/shot/shot.h"
#include "world/kit/kit_builder.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "kits";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

HouseSpec cottage() {
  HouseSpec h;
  h.cells = {{0, 0}, {1, 0}};
  h.doors = {{{0, 0}, "-y"}};
  h.solid = {{{0, 0}, "-x"}};
  h.roofs = {{0, 0, 1, 0, "x"}};
  return h;
}

HouseSpec tall() {
  HouseSpec h;
  h.cells = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  h.floors = 2;
  h.doors = {{{1, 0}, "-y"}};
  h.roofs = {{0, 0, 1, 1, "y"}};
  return h;
}

HouseSpec ell() {
  HouseSpec h;
  h.cells = {{0, 0}, {1, 0}, {2, 0}, {0, 1}};
  h.doors = {{{1, 0}, "-y"}};
  h.roofs = {{0, 0, 2, 0, "x"}, {0, 1, 0, 1, "y"}};
  return h;
}

TEST(KitPictures, HousesArePictured) {
  struct Case {
    const char* name;
    std::vector<std::pair<HouseSpec, Vec3>> houses;
    float depth;
  };
  const std::vector<Case> cases = {
      {"house", {{cottage(), Vec3(0)}}, -1.0f},
      {"street", {{cottage(), Vec3(-7, 0, 0)}, {tall(), Vec3(1, 0, 0)}, {ell(), Vec3(11, 0, 0)}}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shot shot;
    if (!shot.begin({768, 512})) GTEST_SKIP() << "no offscreen GL here";
    for (const auto& [spec, at] : c.houses) {
      auto b = KitBuilder::build(spec, c.depth);
      ASSERT_TRUE(b);
      // Turned so the doors (on the houses' -y sides) face the camera.
      b->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), PI) * b->transform().basis, at));
      shot.add(std::move(b));
    }
    shot.frame_all();
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture(c.name));
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.1f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 4);
    shot.end();
  }
}

}  // namespace
}  // namespace vt
