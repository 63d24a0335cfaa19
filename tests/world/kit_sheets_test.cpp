// Contact sheets of the building kits into <build>/pictures/kits/: every piece drawn through the
// kit's own meshes and materials, its name under it, each checked to show something of several
// colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/assets/primitive_meshes.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "tools/shot/sheet.h"
#include "tools/shot/shot.h"
#include "world/kit/dungeon_kit.h"
#include "world/kit/hex_kit.h"
#include "world/kit/tree_pack.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

// Draws pieces one at a time into small pictures, checks each for coverage and colours, and pastes
// them into a labelled sheet saved as a PNG. The tests hand sheet() a list of names and a function
// that turns one name into a node, so the same loop serves hex pieces, dungeon pieces, pack trees
// and whole groves. The hamlet test goes its own way, placing many pieces in one scene under a
// fixed camera. Both routes save through this helper, which makes the folder first, and skip where
// no offscreen GL can be started.
std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "kits";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

// One node holding a piece: its mesh and, placed by their transforms, its parts.
using Make = std::function<std::unique_ptr<Node3D>(const std::string&)>;

// The root owns the added nodes; add_child hands back a plain pointer for setting them up.
// Spinners need their own transform, while breakables stay at the root's origin.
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

// A pack tree in the first style that lists it.
std::unique_ptr<Node3D> pack_tree(const std::string& name) {
  // Stays the style when no style lists the name.
  std::string style = "temperate";
  for (const auto& s : TreePack::STYLES)
    if (std::find(s.models.begin(), s.models.end(), name) != s.models.end()) {
      style = s.name;
      break;
    }
  auto root = std::make_unique<Node3D>(name);
  for (auto& n : TreePack::build_now({{name, Transform3D(), 7}}, style)) root->add_child(std::move(n));
  return root;
}

// Returns void because the ASSERT and GTEST_SKIP macros need it. They leave only this function, so
// a caller with several sheets goes on to the next one, and a failed assert on one piece means the
// whole sheet is not saved.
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
    // These bounds are low because one piece may be thin or nearly plain: 0.02 of a 200 by 200
    // picture is 800 pixels.
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.02f);
    EXPECT_GE(Shot::colour_count(img, Shot::SKY), 2);
    out.add(img, name);
    // Without this the next piece would be framed and drawn together with this one.
    shot.clear();
  }
  out.image().save_png(picture(file));
}

TEST(KitSheets, HexKit) {
  std::vector<std::string> all(HexKit::PIECES.begin(), HexKit::PIECES.end());
  // The three half-open ranges meet at 31 and 53, so no piece is dropped or drawn twice. Both
  // numbers follow the order of PIECES: a piece inserted earlier in the list moves the later ones
  // across the sheet borders, and a list shorter than 53 would make the iterators invalid.
  sheet("hex-kit-buildings", std::vector<std::string>(all.begin(), all.begin() + 31), hex_piece, 7);
  sheet("hex-kit-walls-nature", std::vector<std::string>(all.begin() + 31, all.begin() + 53), hex_piece, 6);
  sheet("hex-kit-props", std::vector<std::string>(all.begin() + 53, all.end()), hex_piece, 6);
}

// A hamlet on its tiles at the callers' scales, seen from a little way off as a player would: the
// pieces must read at that distance, and the pack's trees stand beside them.
TEST(KitSheets, HexHamlet) {
  Shot shot;
  if (!shot.begin({900, 560})) GTEST_SKIP() << "no offscreen GL here";
  struct Place {
    const char* piece;
    float x, z, turn;
    bool prop;
  };
  // Positions are laid out as seen in the picture: negative x is left and negative z is far. Both
  // are negated when placed, as the camera looks towards +z, so the windmill at (-14, -8) stands
  // at (14, 0, 8).
  const Place places[] = {
      {"building_home_A_red", -7, 0, 20, false},     {"building_home_B_blue", 0, -1, 0, false},
      {"building_tavern_blue", 7.5f, 0, -15, false},  {"building_windmill_blue", -14, -8, 30, false},
      {"building_well_blue", 1, 6, 0, false},         {"wall_straight", -4, -9, 0, false},
      {"wall_straight_gate", 2.6f, -9, 0, false},     {"fence_wood_straight", 7, 6, 0, false},
      {"barrel", 4.5f, 4.5f, 0, true},                {"crate_A_big", 5.3f, 5.2f, 25, true},
      {"wheelbarrow", -3, 5, 60, true},               {"sack", 3.8f, 5.4f, 0, true},
      {"tree_single_A", 13, -6, 0, false},            {"rock_single_A", -11, 5, 0, false},
  };
  for (const Place& p : places) {
    auto n = hex_piece(p.piece);
    float s = p.prop ? HexKit::PROP_SCALE : HexKit::SCALE;
    // The pieces' fronts (their -z sides) face the camera and the sun.
    n->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(p.turn)) * Basis::from_scale(Vec3(s)),
                                 Vec3(-p.x, 0, -p.z)));
    shot.add(std::move(n));
  }
  // These positions are already in world space and are not negated like the table's.
  auto trees = TreePack::build_now({{"Tree_1", Transform3D(Vec3(10, 0, 14)), 1}, {"Pine_4", Transform3D(Vec3(-12, 0, 13)), 2},
                                    {"Tree_9", Transform3D(Vec3(-16, 0, -2)), 3}},
                                   "temperate");
  auto grove = std::make_unique<Node3D>("Grove");
  for (auto& t : trees) grove->add_child(std::move(t));
  shot.add(std::move(grove));
  MeshData field;
  MeshArrays box = PrimitiveMeshes::box(Vec3(60, 0.1f, 50));
  // One colour for each vertex, so this must follow the making of the box.
  box.colors.assign(box.positions.size(), Color(1, 1, 1, 1));
  field.add_surface(std::move(box));
  auto ground = std::make_unique<MeshInstance3D>("Ground");
  ground->set_mesh(Mesh::create(std::move(field)));
  ground->set_material_override(HexKit::material("plain", Color(0.5f, 0.7f, 0.29f, 1)));
  // Lowered by half the box's 0.1 height, to bring its top to y 0 where the pieces stand.
  ground->set_transform(Transform3D(Vec3(0, -0.05f, 0)));
  shot.add(std::move(ground));
  shot.look(Vec3(-6, 14, -30), Vec3(0, 2, 2), 50.0f);
  Image img = shot.render();
  ASSERT_FALSE(img.empty());
  img.save_png(picture("hex-hamlet"));
  EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.4f);
  EXPECT_GE(Shot::colour_count(img, Shot::SKY), 8);
}

TEST(KitSheets, TreePack) {
  sheet("tree-pack", {"Tree_1", "Tree_9", "Pine_4", "Pine_3", "DeadTree_1", "DeadTree_7"}, pack_tree, 3);
  // Each style as a grove: models picked by position, each tree in its own hue and size.
  std::vector<std::string> styles;
  for (const auto& st : TreePack::STYLES) styles.push_back(st.name);
  // Here the sheet's names are styles, so each cell shows a whole grove.
  sheet("tree-pack-styles", styles, [](const std::string& style) {
    std::vector<TreePack::Row> rows;
    for (int i = 0; i < 7; ++i) {
      // A row of four trees, then a row of three, 5 further along z and shifted by 2.7: tree 3
      // stands at x 8.5, tree 4 at x -5.3.
      Vec3 at(float(i % 4) * 5.5f + float(i / 4) * 2.7f - 8.0f, 0, float(i / 4) * 5.0f);
      // Sizes step through 0.80, 0.87, 0.94 and 1.01, then start again at tree 4.
      float size = 0.8f + 0.07f * float((i * 5) % 4);
      // The model depends on the position, so changing the layout can also change which trees
      // appear.
      rows.push_back({TreePack::pick(style, at), Transform3D(Basis::from_scale(Vec3(size)), at), i});
    }
    auto root = std::make_unique<Node3D>(style);
    for (auto& n : TreePack::build_now(rows, style)) root->add_child(std::move(n));
    return root;
  }, 2);
}

TEST(KitSheets, DungeonKit) {
  sheet("dungeon-kit", std::vector<std::string>(DungeonKit::PIECES.begin(), DungeonKit::PIECES.end()), dungeon_piece, 4);
}

}  // namespace
}  // namespace vt
