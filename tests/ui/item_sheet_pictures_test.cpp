// The contact sheet of every item: each id's mesh in its display pose in a grid cell with the id
// written under it, into <build>/pictures/items/sheet.png. Checked so that every cell shows
// something and no two ids draw the same mesh in the same materials.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "engine/assets/font.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/item_table.h"
#include "tools/shot/shot.h"
#include "ui/item_models.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

constexpr int COLUMNS = 14, CELL_W = 150, CELL_H = 178, LABEL_Y = 146;
constexpr float UNITS_PER_PX = 1.4f / float(CELL_W);

// Stamps text in dark grey, centred on x, its top at y.
void write(Image& img, Font& font, const std::string& text, int cx, int top) {
  int pen = cx - int(font.text_width(text) * 0.5f);
  int baseline = top + int(font.ascent());
  for (uint32_t cp : Font::decode_utf8(text)) {
    const Font::Glyph* g = font.glyph(cp);
    if (!g) continue;
    Image bm = font.render_glyph(cp);
    for (int y = 0; y < bm.height(); ++y)
      for (int x = 0; x < bm.width(); ++x) {
        float a = bm.get_pixel(x, y).a;
        if (a <= 0.0f) continue;
        int px = pen + g->bearing.x + x, py = baseline - g->bearing.y + y;
        Color under = img.get_pixel(px, py);
        const Color ink(0.1f, 0.1f, 0.12f, 1.0f);
        img.set_pixel(px, py, Color(under.r + (ink.r - under.r) * a, under.g + (ink.g - under.g) * a,
                                    under.b + (ink.b - under.b) * a, 1.0f));
      }
    pen += int(std::round(g->advance));
  }
}

// The label's lines: the id, or two halves split at the underscore nearest its middle when too wide.
std::vector<std::string> label_lines(Font& font, const std::string& id) {
  if (font.text_width(id) <= float(CELL_W - 6)) return {id};
  size_t best = std::string::npos;
  for (size_t i = id.find('_'); i != std::string::npos; i = id.find('_', i + 1))
    if (best == std::string::npos || std::abs(int(i) - int(id.size() / 2)) < std::abs(int(best) - int(id.size() / 2))) best = i;
  if (best == std::string::npos) return {id};
  return {id.substr(0, best + 1), id.substr(best + 1)};
}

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
  std::vector<std::string> ids;
  for (const ItemRow& row : ItemTable::ITEMS()) ids.push_back(row.id);
  for (const std::string& icon : ItemModels::skill_icons())
    if (!ItemTable::has(icon)) ids.push_back(icon);
  const int rows = (int(ids.size()) + COLUMNS - 1) / COLUMNS;
  const int W = COLUMNS * CELL_W, H = rows * CELL_H;

  Shot shot;
  if (!shot.begin({W, H})) GTEST_SKIP() << "no offscreen GL here";
  auto sheet = std::make_unique<Node3D>();
  std::map<std::string, std::vector<std::string>> by_look;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::shared_ptr<Mesh> mesh = ItemModels::mesh(ids[i]);
    by_look[look_key(*mesh)].push_back(ids[i]);
    auto* mi = sheet->create_child<MeshInstance3D>(ids[i]);
    mi->set_mesh(mesh);
    int col = int(i) % COLUMNS, row = int(i) / COLUMNS;
    float px = float(col * CELL_W + CELL_W / 2), py = float(row * CELL_H + LABEL_Y / 2);
    Vec3 at((px - float(W) * 0.5f) * UNITS_PER_PX, -(py - float(H) * 0.5f) * UNITS_PER_PX, 0);
    // As the item wheel shows them: a small yaw, a tip toward the viewer, then the item's pose.
    Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), -0.35f) * Basis::from_axis_angle(Vec3(1, 0, 0), 0.32f) *
                 ItemModels::pose(ids[i]);
    mi->set_transform(Transform3D(turn * Basis::from_scale(Vec3(0.8f)), at));
  }
  shot.add(std::move(sheet));
  const float fov = 8.0f;
  float distance = float(H) * 0.5f * UNITS_PER_PX / std::tan(fov * 0.5f * 3.14159265f / 180.0f);
  shot.look(Vec3(0, 0, distance), Vec3(0), fov);
  Image img = shot.render();
  ASSERT_FALSE(img.empty());

  // Every cell draws its item.
  for (size_t i = 0; i < ids.size(); ++i) {
    int col = int(i) % COLUMNS, row = int(i) / COLUMNS, drawn = 0, all = 0;
    for (int y = row * CELL_H + 4; y < row * CELL_H + LABEL_Y; y += 2)
      for (int x = col * CELL_W + 4; x < (col + 1) * CELL_W - 4; x += 2) {
        Color c = img.get_pixel(x, y);
        ++all;
        if (std::fabs(c.r - Shot::SKY.r) + std::fabs(c.g - Shot::SKY.g) + std::fabs(c.b - Shot::SKY.b) > 0.06f) ++drawn;
      }
    EXPECT_GT(float(drawn) / float(all), 0.015f) << ids[i];
  }
  // No two ids look the same, but stand-ins of one colour (ids whose models are not built yet).
  for (const auto& [key, same] : by_look) {
    std::string names;
    bool stand_ins = true;
    for (const std::string& id : same) {
      names += id + " ";
      stand_ins = stand_ins && ItemModels::mesh(id)->data().metas.contains("placeholder");
    }
    if (!stand_ins) EXPECT_EQ(same.size(), 1u) << "one look for " << names;
  }

  std::shared_ptr<Font> font = Font::shared("", 11);
  ASSERT_TRUE(font);
  for (size_t i = 0; i < ids.size(); ++i) {
    int col = int(i) % COLUMNS, row = int(i) / COLUMNS;
    std::vector<std::string> lines = label_lines(*font, ids[i]);
    for (size_t l = 0; l < lines.size(); ++l)
      write(img, *font, lines[l], col * CELL_W + CELL_W / 2, row * CELL_H + LABEL_Y + int(l) * 13);
  }
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "items";
  fs::create_directories(dir);
  img.save_png((dir / "sheet.png").string());
}

}  // namespace
}  // namespace vt
