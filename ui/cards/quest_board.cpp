#include "ui/cards/quest_board.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/assets/font.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"

namespace vt {

namespace {

Color scaled(Color c, float k) { return Color(c.r * k, c.g * k, c.b * k, c.a); }

std::shared_ptr<Mesh> quad_mesh(Vec2 size) {
  // Few distinct sizes exist; one mesh each, keyed to a tenth of a millimetre.
  static std::map<std::pair<int, int>, std::shared_ptr<Mesh>> meshes;
  std::pair<int, int> key{int(std::lround(size.x * 10000.0f)), int(std::lround(size.y * 10000.0f))};
  auto& m = meshes[key];
  if (!m) {
    MeshData d;
    d.name = "art_quad";
    d.add_surface(PrimitiveMeshes::quad(size));
    m = Mesh::create(std::move(d));
  }
  return m;
}

}  // namespace

const std::string& QuestBoard::font() {
  static bool looked = false;
  static std::string path;
  if (!looked) {
    looked = true;
    if (Paths::exists(Paths::globalize(FONT_PATH))) {
      path = FONT_PATH;
    } else {
      log_warn(strf("QuestBoard: no pixel font at \"%s\"; labels keep the default font", FONT_PATH));
    }
  }
  return path;
}

Image QuestBoard::tile_image(int kind) {
  if (kind < PAPER || kind > DARK_WOOD) kind = PAPER;
  static constexpr Color BASE[3] = {{0.93f, 0.85f, 0.66f}, {0.55f, 0.36f, 0.2f}, {0.36f, 0.22f, 0.12f}};
  Rng rng(uint64_t(911 + kind));
  Image img(TILE, TILE, Image::Format::RGB8);
  for (int y = 0; y < TILE; ++y)
    for (int x = 0; x < TILE; ++x) {
      Color c = BASE[kind];
      if (kind == PAPER) {
        float d = rng.randf() * 0.07f;
        if (rng.randf() < 0.025f) d += 0.15f;
        c = scaled(c, 1.0f - d);
      } else {
        float grain = 0.06f * std::sin(0.9f * float(y) + 1.5f * std::sin(0.4f * float(x)));
        c = scaled(c, 1.0f - (grain + rng.randf() * 0.06f));
        if (y % 8 == 0) c = scaled(c, 0.65f);
      }
      img.set_pixel(x, y, c);
    }
  return img;
}

std::shared_ptr<Texture> QuestBoard::tile(int kind) {
  if (kind < PAPER || kind > DARK_WOOD) kind = PAPER;
  static std::shared_ptr<Texture> tiles[3];
  if (!tiles[kind]) tiles[kind] = Texture::from_image(tile_image(kind), true);
  return tiles[kind];
}

std::shared_ptr<StandardMaterial3D> QuestBoard::sheet(int kind, Vec2 rep) {
  if (kind < PAPER || kind > DARK_WOOD) kind = PAPER;
  Vec2 r(std::max(rep.x, 0.25f), std::max(rep.y, 0.25f));
  std::tuple<int, int, int> key{kind, int(std::lround(r.x * 4.0f)), int(std::lround(r.y * 4.0f))};
  static std::map<std::tuple<int, int, int>, std::shared_ptr<StandardMaterial3D>> sheets;
  auto& m = sheets[key];
  if (!m) {
    m = StandardMaterial3D::create();
    m->name = "art_sheet";
    m->unshaded = true;
    m->albedo_texture = tile(kind);
    m->texture_filter = TextureFilter::NEAREST_MIPMAP;
    m->texture_repeat = true;
    m->uv_scale = Vec3(float(std::get<1>(key)) / 4.0f, float(std::get<2>(key)) / 4.0f, 1.0f);
  }
  return m;
}

std::unique_ptr<MeshInstance3D> QuestBoard::quad(Vec2 size, int kind, bool lit) {
  auto q = std::make_unique<MeshInstance3D>("ArtQuad");
  q->set_mesh(quad_mesh(size));
  std::shared_ptr<StandardMaterial3D> m = sheet(kind, rep_for(size));
  if (lit) {
    // The lit look is a tinted copy, cached beside the plain one.
    static std::map<const Material*, std::shared_ptr<StandardMaterial3D>> lit_sheets;
    auto& l = lit_sheets[m.get()];
    if (!l) {
      l = std::static_pointer_cast<StandardMaterial3D>(m->duplicate());
      l->albedo_color = LIT_TINT;
    }
    m = l;
  }
  q->set_material_override(m);
  q->set_cast_shadow(ShadowCasting::OFF);
  return q;
}

Image QuestBoard::ptile_image(Vec2i px, Color fill, Color edge, int edge_px, int round_px, int seed, float ragged) {
  int w = std::max(px.x, 1), h = std::max(px.y, 1);
  Image img(w, h, Image::Format::RGBA8);
  Rng rng{static_cast<uint64_t>(static_cast<int64_t>(seed))};
  int r = std::clamp(round_px, 0, std::min(w, h) / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Distance into a rounded corner, measured from the corner circle's centre.
      int cx = x < r ? r - 1 - x : (x >= w - r ? x - (w - r) : -1);
      int cy = y < r ? r - 1 - y : (y >= h - r ? y - (h - r) : -1);
      bool in_corner = cx >= 0 && cy >= 0;
      float cd = in_corner ? std::sqrt(float(cx * cx + cy * cy)) : 0.0f;
      // Random draws happen for every pixel in the same order, so one seed gives one picture.
      float drop = rng.randf();
      float shade = rng.randf() * 0.07f;
      if (in_corner && cd > float(r) - 0.5f) {
        img.set_pixel(x, y, Color(0, 0, 0, 0));
        continue;
      }
      bool outer = x == 0 || y == 0 || x == w - 1 || y == h - 1 || (in_corner && cd > float(r) - 1.5f);
      if (outer && drop < ragged) {
        img.set_pixel(x, y, Color(0, 0, 0, 0));
        continue;
      }
      int border = std::min(std::min(x, y), std::min(w - 1 - x, h - 1 - y));
      bool rim = border < edge_px || (in_corner && cd > float(r) - 0.5f - float(edge_px));
      Color c = rim ? edge : fill;
      if (!rim && y == h - 1 - edge_px) c = scaled(c, 0.88f);
      c = scaled(c, 1.0f - shade);
      c.a = 1.0f;
      img.set_pixel(x, y, c);
    }
  return img;
}

std::shared_ptr<StandardMaterial3D> QuestBoard::ptile(Vec2i px, Color fill, Color edge, int edge_px, int round_px,
                                                      int seed, float ragged) {
  auto m = StandardMaterial3D::create();
  m->name = "art_patch";
  m->unshaded = true;
  m->albedo_texture = Texture::from_image(ptile_image(px, fill, edge, edge_px, round_px, seed, ragged), true);
  m->texture_filter = TextureFilter::NEAREST_MIPMAP;
  m->texture_repeat = false;
  m->transparency = Transparency::ALPHA_SCISSOR;
  m->alpha_scissor_threshold = 0.5f;
  return m;
}

std::unique_ptr<Label3D> QuestBoard::ink(const std::string& font, int px, float size, Color colour, Color outline) {
  auto l = std::make_unique<Label3D>("Ink");
  l->font_path = font;
  l->font_size = std::max(px, 1);
  l->pixel_size = size / float(std::max(px, 1));
  l->modulate_color = colour;
  l->outline_modulate = outline;
  l->outline_size = outline.a > 0.0f ? 4 : 0;
  l->double_sided = false;
  l->autowrap = false;
  l->texture_filter = TextureFilter::NEAREST;
  return l;
}

MeshInstance3D* QuestBoard::put(Node* parent, Vec2 size, Vec3 at, std::shared_ptr<Material> material) {
  if (!parent) return nullptr;
  auto* q = parent->create_child<MeshInstance3D>("ArtPut");
  q->set_mesh(quad_mesh(size));
  q->set_material_override(std::move(material));
  q->set_position(at);
  q->set_cast_shadow(ShadowCasting::OFF);
  return q;
}

std::string QuestBoard::clip(const std::string& s, int n) {
  std::vector<uint32_t> cps = Font::decode_utf8(s);
  if (int(cps.size()) <= n) return s;
  // Cut at a character boundary: the byte offset of the (n - 1)-th character.
  size_t keep = size_t(std::max(n - 1, 0)), at = 0, seen = 0;
  while (at < s.size() && seen < keep) {
    unsigned char c = static_cast<unsigned char>(s[at]);
    at += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    ++seen;
  }
  return s.substr(0, std::min(at, s.size())) + ".";
}

}  // namespace vt
