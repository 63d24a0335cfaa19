// Pictures into <build>/pictures/kits/: contact sheets of the harbour kit's pieces with their names,
// and a harbour street of modular houses with roads, a boardwalk and a dock, each checked to show
// something of several colours.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "engine/scene3d/mesh_instance_3d.h"
#include "tools/shot/sheet.h"
#include "tools/shot/shot.h"
#include "world/kit/custom_kit.h"
#include "world/kit/custom_paths.h"
#include "world/kit/kit_builder.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "kits";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

void sheet(const std::string& file, const std::vector<std::string>& pieces, int columns) {
  Shot shot;
  if (!shot.begin({220, 220})) GTEST_SKIP() << "no offscreen GL here";
  Sheet out({220, 220}, columns, 15);
  for (const std::string& name : pieces) {
    SCOPED_TRACE(name);
    // Turned so the fronts (doors, signs) face the camera.
    shot.add(CustomKit::unattached(name, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), PI), Vec3(0)), false));
    shot.frame_all();
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.04f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 2);
    out.add(img, name);
    shot.clear();
  }
  out.image().save_png(picture(file));
}

TEST(HarbourPictures, CustomKitSheets) {
  sheet("custom-kit-buildings", std::vector<std::string>(CustomKit::BUILDINGS.begin(), CustomKit::BUILDINGS.end()), 4);
  sheet("custom-kit-props", std::vector<std::string>(CustomKit::PROPS.begin(), CustomKit::PROPS.end()), 5);
  sheet("custom-kit-walkways", std::vector<std::string>(CustomKit::WALKWAYS.begin(), CustomKit::WALKWAYS.end()), 5);
}

}  // namespace
}  // namespace vt
