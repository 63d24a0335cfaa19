// The modular house kit ("assets/models/kit.glb") and its five 128 x 128 textures
// ("assets/textures/<key>-128x128.png"). Pieces are in kit units: a cell is 1.5 wide, a storey 1.4
// high, walls 0.14 thick. Each surface's material is named by its texture key; the house builder
// projects the textures in world space, so the pieces carry no UVs.
#include <cmath>

#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

constexpr float G = 1.5f, H = 1.4f, T = 0.14f, OVER = 0.25f, OVER_END = OVER + T / 2;
constexpr float DOOR_W = 0.8f, DOOR_H = 1.0f, WIN_W = 0.6f, WIN_LO = 0.35f, WIN_HI = 0.95f;
const float TAN_PITCH = std::tan(35.0f * PI / 180.0f);

// One piece: surfaces by texture key, filled by boxes.
struct Piece {
  std::string name;
  std::vector<std::pair<std::string, MeshArrays>> parts;
  MeshArrays& of(const std::string& key) {
    for (auto& [k, a] : parts)
      if (k == key) return a;
    parts.push_back({key, MeshArrays()});
    return parts.back().second;
  }
  // A box from lo to hi.
  void box(const std::string& key, const Vec3& lo, const Vec3& hi, const Color& c) {
    append(of(key), PrimitiveMeshes::box(hi - lo), place((lo + hi) * 0.5f), c);
  }
};

Piece wall(const std::string& name) {
  Piece p{name, {}};
  const float h = T / 2;
  if (name == "wall") {
    p.box("Wood_11", Vec3(-G / 2, 0, -h), Vec3(G / 2, H, h), WALL);
  } else if (name == "wall_door") {
    p.box("Wood_11", Vec3(-G / 2, 0, -h), Vec3(-DOOR_W / 2, H, h), WALL);
    p.box("Wood_11", Vec3(DOOR_W / 2, 0, -h), Vec3(G / 2, H, h), WALL);
    p.box("Wood_11", Vec3(-DOOR_W / 2, DOOR_H, -h), Vec3(DOOR_W / 2, H, h), WALL);
    // A dark frame round the opening, standing proud on both faces.
    for (float s : {-1.0f, 1.0f})
      p.box("Wood_11", Vec3(s * DOOR_W / 2 - 0.05f, 0, -h - 0.02f), Vec3(s * DOOR_W / 2 + 0.05f, DOOR_H + 0.05f, h + 0.02f), WOOD_DARK);
    p.box("Wood_11", Vec3(-DOOR_W / 2 - 0.05f, DOOR_H, -h - 0.02f), Vec3(DOOR_W / 2 + 0.05f, DOOR_H + 0.08f, h + 0.02f), WOOD_DARK);
  } else {
    p.box("Wood_11", Vec3(-G / 2, 0, -h), Vec3(-WIN_W / 2, H, h), WALL);
    p.box("Wood_11", Vec3(WIN_W / 2, 0, -h), Vec3(G / 2, H, h), WALL);
    p.box("Wood_11", Vec3(-WIN_W / 2, 0, -h), Vec3(WIN_W / 2, WIN_LO, h), WALL);
    p.box("Wood_11", Vec3(-WIN_W / 2, WIN_HI, -h), Vec3(WIN_W / 2, H, h), WALL);
    // Shutters' frame and a metal sill, so the opening reads as a window from afar.
    p.box("Metal_03", Vec3(-WIN_W / 2 - 0.05f, WIN_LO - 0.04f, -h - 0.05f), Vec3(WIN_W / 2 + 0.05f, WIN_LO, h + 0.05f), IRON);
    for (float s : {-1.0f, 1.0f})
      p.box("Wood_11", Vec3(s * WIN_W / 2 - 0.04f, WIN_LO, -h - 0.02f), Vec3(s * WIN_W / 2 + 0.04f, WIN_HI, h + 0.02f), WOOD_DARK);
    p.box("Wood_11", Vec3(-WIN_W / 2 - 0.04f, WIN_HI, -h - 0.02f), Vec3(WIN_W / 2 + 0.04f, WIN_HI + 0.06f, h + 0.02f), WOOD_DARK);
  }
  return p;
}

float rise(int span) { return (float(span) * G / 2 - T / 2) * TAN_PITCH; }

// One cell of a roof slope: the eave along local x at z = 0, the slope climbing towards -z up to
// the ridge over the middle of the span. The marked ends reach past the gable by the end overhang.
Piece roof_side(int span, bool left, bool right, const std::string& name) {
  Piece p{name, {}};
  const float thick = 0.1f;
  const float d0 = -OVER, d1 = float(span) * G / 2;
  const float len = (d1 - d0) / std::cos(35.0f * PI / 180.0f);
  const float x0 = -G / 2 - (left ? OVER_END : 0.0f), x1 = G / 2 + (right ? OVER_END : 0.0f);
  const float dm = (d0 + d1) / 2, ym = (dm - T / 2) * TAN_PITCH + thick / 2;
  append(p.of("Roofs_18"), PrimitiveMeshes::box(Vec3(x1 - x0, thick, len)),
         place(Vec3((x0 + x1) / 2, ym, -dm), Vec3(1), Vec3(35.0f, 0, 0)), ROOF);
  return p;
}

// The end wall under a roof: a triangle across the span, up to the ridge, T thick.
Piece gable(int span) {
  Piece p{"roof_gable_" + std::to_string(span), {}};
  MeshArrays& m = p.of("Wood_11");
  const float w = float(span) * G / 2, top = rise(span), h = T / 2;
  const Vec3 a(-w, 0, 0), b(w, 0, 0), c(0, top, 0);
  auto tri = [&](Vec3 p0, Vec3 p1, Vec3 p2) {
    Vec3 n = safe_normalize(glm::cross(p1 - p0, p2 - p0));
    uint32_t base = uint32_t(m.positions.size());
    for (const Vec3& q : {p0, p1, p2}) {
      m.positions.push_back(q);
      m.normals.push_back(n);
      m.colors.push_back(WALL);
    }
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
  };
  auto quad = [&](Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3) { tri(p0, p1, p2), tri(p0, p2, p3); };
  const Vec3 f(0, 0, h), k(0, 0, -h);
  tri(a + f, b + f, c + f);
  tri(a + k, c + k, b + k);
  quad(a + k, b + k, b + f, a + f);
  quad(b + k, c + k, c + f, b + f);
  quad(c + k, a + k, a + f, c + f);
  return p;
}

std::vector<Piece> pieces() {
  std::vector<Piece> out;
  Piece floor{"floor", {}};
  floor.box("Tile_18", Vec3(-G / 2, 0, -G / 2), Vec3(G / 2, 0.1f, G / 2), WOOD_LIGHT);
  out.push_back(std::move(floor));
  for (const char* w : {"wall", "wall_door", "wall_window"}) out.push_back(wall(w));
  Piece stone{"corner_stone", {}};
  const float s = T / 2 + 0.04f;
  stone.box("Stone_12", Vec3(-s, 0, -s), Vec3(s, H, s), ROCK);
  out.push_back(std::move(stone));
  for (int span = 1; span <= 4; ++span) {
    const std::string base = "roof_side_" + std::to_string(span);
    out.push_back(roof_side(span, false, false, base));
    out.push_back(roof_side(span, true, false, base + "_l"));
    out.push_back(roof_side(span, false, true, base + "_r"));
    out.push_back(roof_side(span, true, true, base + "_lr"));
    out.push_back(gable(span));
  }
  Piece ridge{"roof_ridge", {}};
  ridge.box("Wood_11", Vec3(-G / 2, -0.02f, -0.09f), Vec3(G / 2, 0.12f, 0.09f), WOOD_DARK);
  out.push_back(std::move(ridge));
  return out;
}

SceneDesc kit_scene() {
  SceneDesc sc;
  sc.name = "kit";
  int root = sc.add_node("kit");
  sc.roots = {root};
  int k = 0;
  for (Piece& p : pieces()) {
    MeshData m;
    m.name = p.name;
    for (auto& [key, arrays] : p.parts) {
      arrays.uvs.clear();
      arrays.tangents.clear();
      arrays.name = key;
      MaterialDesc mat;
      mat.name = key;
      mat.vertex_color_as_albedo = true;
      mat.roughness = 0.9f;
      m.add_surface(std::move(arrays), &mat);
    }
    // Pieces sit in a row so the file opens readably in a viewer; the builder reads the meshes only.
    int n = sc.add_node(p.name, Transform3D(Vec3(float(k++) * 2.5f, 0, 0)), root);
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(std::move(m));
  }
  return sc;
}

// The five textures: light-grey patterns that the vertex colours tint.
uint32_t noise(int x, int y) {
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}
Color shade(float v) { return Color(v, v, v, 1.0f); }
float grain(int x, int y) { return noise(x, y) % 2 ? 0.0f : 0.04f; }

Image texture(int kind) {
  Image img(128, 128, Image::Format::RGBA8);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      float v = 0.92f;
      switch (kind) {
        case 0:  // planks, 16 px high, with a dark seam and grain
          v = (y % 16 == 0) ? 0.6f : 0.88f + 0.06f * std::sin(float(x) * 0.15f + float(y / 16) * 2.0f);
          break;
        case 1: {  // stone courses, offset every other row
          int row = y / 32, bx = (x + (row % 2) * 16) % 32;
          v = (y % 32 < 2 || bx < 2) ? 0.55f : 0.82f + float(noise(x / 4, y / 4) % 12) / 100.0f;
          break;
        }
        case 2: {  // roof tiles: rows of rounded tongues
          int row = y / 16, bx = (x + (row % 2) * 8) % 16;
          float dx = float(bx) - 7.5f;
          v = (float(y % 16) > 13.0f - dx * dx * 0.08f) ? 0.6f : 0.9f;
          break;
        }
        case 3:  // floor tiles, 32 px squares
          v = (x % 32 < 2 || y % 32 < 2) ? 0.65f : 0.9f;
          break;
        default:  // brushed metal
          v = 0.85f + float(noise(0, y) % 10) / 100.0f;
      }
      img.set_pixel(x, y, shade(v + grain(x, y)));
    }
  return img;
}

void make(ContentOut& out) {
  out.scene("assets/models/kit.glb", kit_scene());
  const char* keys[] = {"Wood_11", "Stone_12", "Roofs_18", "Tile_18", "Metal_03"};
  for (int k = 0; k < 5; ++k) out.png(std::string("assets/textures/") + keys[k] + "-128x128.png", texture(k));
}

const Register reg("kit", make);

}  // namespace
}  // namespace vt::content
