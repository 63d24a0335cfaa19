// A contact sheet of the ore, bar, gem and treasure models, seen from the icon side (+z) and a little
// above, into <build>/pictures/items/; checked to draw the items in many colours.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/render/mesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "tools/shot/shot.h"
#include "ui/item_models.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

TEST(MineralPictures, ContactSheetShowsEveryMineral) {
  std::vector<std::string> ids;
  for (const auto& [id, row] : ItemModels::ORE) ids.push_back(id);
  for (const auto& [id, row] : ItemModels::INGOT) ids.push_back(id);
  for (const auto& [id, row] : ItemModels::GEM) ids.push_back(id);
  for (const auto& [id, row] : ItemModels::SPECIAL) ids.push_back(id);

  Shot shot;
  if (!shot.begin({1000, 640})) GTEST_SKIP() << "no offscreen GL here";
  auto sheet = std::make_unique<Node3D>();
  const int columns = 5;
  const float step = 1.35f;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::optional<MeshData> mesh = ItemModels::mineral(ids[i]);
    ASSERT_TRUE(mesh) << ids[i];
    // The flat look reads vertex alpha as opacity, not as the item shader's finish flag.
    for (MeshArrays& surface : mesh->surfaces)
      for (Color& c : surface.colors) c.a = 1.0f;
    auto* mi = sheet->create_child<MeshInstance3D>(ids[i]);
    mi->set_mesh(Mesh::create(std::move(*mesh)));
    int col = int(i) % columns, row = int(i) / columns;
    mi->set_position(Vec3((float(col) - (columns - 1) * 0.5f) * step, -float(row) * step, 0));
  }
  shot.add(std::move(sheet));
  shot.look(Vec3(0, 1.2f, 7.2f), Vec3(0, -step, 0));
  Image img = shot.render();
  ASSERT_FALSE(img.empty());
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "items";
  fs::create_directories(dir);
  img.save_png((dir / "minerals.png").string());
  EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.12f);
  EXPECT_GE(Shot::colour_count(img, Shot::SKY), 10);
}

}  // namespace
}  // namespace vt
