// Contact sheets of the building kits into <build>/pictures/kits/: every piece drawn through the
// kit's own meshes and materials, its name under it, each checked to show something of several
// colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/scene3d/mesh_instance_3d.h"
#include "tools/shot/sheet.h"
#include "tools/shot/shot.h"
#include "world/kit/dungeon_kit.h"
#include "world/kit/hex_kit.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "kits";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

// One node holding a piece: its mesh and, placed by their transforms, its parts.
using Make = std::function<std::unique_ptr<Node3D>(const std::string&)>;

std::unique_ptr<Node3D> hex_piece(const std::string& name) {
  auto root = std::make_unique<Node3D>(name);
  auto* mi = root->add_child(std::make_unique<MeshInstance3D>("Mesh"));
  mi->set_mesh(HexKit::mesh(name));
  for (const auto& s : HexKit::spinners(name)) {
    auto* part = root->add_child(std::make_unique<MeshInstance3D>("Spinner"));
    part->set_mesh(s.mesh);
    part->set_transform(s.transform);
  }
  for (const auto& b : HexKit::breakables(name)) root->add_child(std::make_unique<MeshInstance3D>("Breakable"))->set_mesh(b.mesh);
  return root;
}

std::unique_ptr<Node3D> dungeon_piece(const std::string& name) {
  auto root = std::make_unique<Node3D>(name);
  DungeonKit::put(root.get(), name, Transform3D());
  return root;
}

void sheet(const std::string& file, const std::vector<std::string>& pieces, const Make& make, int columns) {
  Shot shot;
  if (!shot.begin({200, 200})) GTEST_SKIP() << "no offscreen GL here";
  Sheet out({200, 200}, columns, 15);
  for (const std::string& name : pieces) {
    SCOPED_TRACE(name);
    auto node = make(name);
    ASSERT_TRUE(node);
    shot.add(std::move(node));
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

TEST(KitSheets, HexKit) {
  std::vector<std::string> all(HexKit::PIECES.begin(), HexKit::PIECES.end());
  sheet("hex-kit-buildings", std::vector<std::string>(all.begin(), all.begin() + 31), hex_piece, 7);
  sheet("hex-kit-walls-nature", std::vector<std::string>(all.begin() + 31, all.begin() + 53), hex_piece, 6);
  sheet("hex-kit-props", std::vector<std::string>(all.begin() + 53, all.end()), hex_piece, 6);
}

TEST(KitSheets, DungeonKit) {
  sheet("dungeon-kit", std::vector<std::string>(DungeonKit::PIECES.begin(), DungeonKit::PIECES.end()), dungeon_piece, 4);
}

}  // namespace
}  // namespace vt
