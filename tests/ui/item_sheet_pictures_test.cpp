// The contact sheet of every item: each id's mesh in its display pose in a grid cell with the id
// written under it, into <build>/pictures/items/sheet.png. Checked so that every cell shows
// something and no two ids draw the same mesh in the same materials.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/item_table.h"
#include "sword/gear_install.h"
#include "tools/shot/sheet.h"
#include "tools/shot/shot.h"
#include "ui/item_models.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

constexpr int COLUMNS = 14, CELL = 150;

// What makes two meshes look alike: the shape and each surface's material settings.
std::string look_key(const Mesh& m) {
  std::string k;
  auto num = [&](float v) { k += std::to_string(std::lround(v * 1000.0f)) + ","; };
  for (int i = 0; i < m.surface_count(); ++i) {
    const MeshArrays& s = m.surface_arrays(i);
    k += "|" + std::to_string(s.positions.size()) + ":";
    for (size_t v = 0; v < s.positions.size(); v += std::max<size_t>(1, s.positions.size() / 24))
      for (int a = 0; a < 3; ++a) num(s.positions[v][a]);
    for (size_t v = 0; v < s.colors.size(); v += std::max<size_t>(1, s.colors.size() / 24)) num(s.colors[v].r + 2 * s.colors[v].g + 4 * s.colors[v].b);
    auto mat = m.surface_material(i);
    if (!mat) continue;
    k += mat->name + ";";
    if (auto* st = dynamic_cast<StandardMaterial3D*>(mat.get())) {
      for (float v : {st->albedo_color.r, st->albedo_color.g, st->albedo_color.b, st->emission.r, st->emission.g, st->emission.b}) num(v);
    } else if (auto* sh = dynamic_cast<ShaderMaterial*>(mat.get())) {
      ShaderValue tint = sh->get_param("tint");
      if (auto* c = std::get_if<Color>(&tint)) for (float v : {c->r, c->g, c->b}) num(v);
    }
  }
  return k;
}

TEST(ItemSheetPictures, ContactSheetShowsEveryItem) {
  install_gear_models();
  std::vector<std::string> ids;
  for (const ItemRow& row : ItemTable::ITEMS()) ids.push_back(row.id);
  for (const std::string& icon : ItemModels::skill_icons())
    if (!ItemTable::has(icon)) ids.push_back(icon);

  Shot shot;
  if (!shot.begin({CELL, CELL})) GTEST_SKIP() << "no offscreen GL here";
  Sheet out({CELL, CELL}, COLUMNS, 12);
  std::map<std::string, std::vector<std::string>> by_look;
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    std::shared_ptr<Mesh> mesh = ItemModels::mesh(id);
    by_look[look_key(*mesh)].push_back(id);
    auto holder = std::make_unique<Node3D>(id);
    auto* mi = holder->create_child<MeshInstance3D>("Item");
    mi->set_mesh(mesh);
    // As the item wheel shows them: a small yaw, a tip toward the viewer, then the item's pose.
    Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), -0.35f) * Basis::from_axis_angle(Vec3(1, 0, 0), 0.32f) *
                 ItemModels::pose(id);
    mi->set_transform(Transform3D(turn, Vec3(0)));
    shot.add(std::move(holder));
    // Every item at the same scale: the unit cube seen whole from the icon side.
    shot.look(Vec3(0, 0, 3.7f), Vec3(0), 24.0f);
    Image img = shot.render();
    ASSERT_FALSE(img.empty());
    EXPECT_GT(Shot::coverage(img, Shot::SKY), 0.015f);
    out.add(img, id);
    shot.clear();
  }
  // No two ids look the same, but stand-ins of one colour (ids whose models are not built yet).
  for (const auto& [key, same] : by_look) {
    std::string names;
    bool stand_ins = true;
    for (const std::string& id : same) {
      names += id + " ";
      stand_ins = stand_ins && ItemModels::mesh(id)->data().metas.contains("placeholder");
    }
    if (!stand_ins) { EXPECT_EQ(same.size(), 1u) << "one look for " << names; }
  }
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "items";
  fs::create_directories(dir);
  out.image().save_png((dir / "sheet.png").string());
}

}  // namespace
}  // namespace vt
