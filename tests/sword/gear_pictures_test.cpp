// The gear sheet: every gear id's model upright as the held weapon holds it, swords from their flat
// and the rest from the side, each framed alone, into
// <build>/pictures/gear/sheet.png; every cell must show the model in more than one colour.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "sword/gear_models.h"
#include "tools/shot/sheet.h"
#include "tools/shot/shot.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

constexpr int COLUMNS = 9, CELL = 200;

TEST(GearPictures, GearSheetShowsEveryModel) {
  Shot shot;
  if (!shot.begin({CELL, CELL})) GTEST_SKIP() << "no offscreen GL here";
  Sheet out({CELL, CELL}, COLUMNS, 14);
  for (const GearRow& row : GearModels::GEAR) {
    SCOPED_TRACE(row.id);
    auto holder = std::make_unique<Node3D>(row.id);
    holder->add_child(GearModels::node(row.id));
    Node3D* subject = shot.add(std::move(holder));
    // Swords show their flat, axes, bows and whips their side, all from the sunny side.
    const bool side = std::string(row.kind) != "sword";
    Vec3 dir = glm::normalize(side ? Vec3(-1.0f, 0.2f, -0.35f) : Vec3(-0.3f, 0.2f, -1.0f));
    AABB b = Shot::bounds(subject);
    float r = std::max(glm::length(b.size) * 0.5f, 0.05f);
    shot.look(b.center() + dir * (r / std::sin(deg_to_rad(15.0f))), b.center(), 30.0f);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.02f);
    EXPECT_GT(Shot::colour_count(img, Shot::SKY), 3);
    out.add(img, row.id);
    shot.clear();
  }
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "gear";
  fs::create_directories(dir);
  out.image().save_png((dir / "sheet.png").string());
}

}  // namespace
}  // namespace vt
