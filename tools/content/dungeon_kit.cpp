// The dungeon kit ("world/kit/dungeon_kit.glb"): eight props of the pyramid's rooms in metres, each
// a root node with a one-surface mesh: a sandstone pillar, half a heap of rubble, two barrels, two
// boxes, a table and a stool. The wooden pieces carry texture coordinates for the shared timber
// texture ("world/kit/dungeon_texture.png", also made here); stone is drawn untextured.
#include <algorithm>
#include <cmath>

#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

constexpr float UV_PER_METRE = 1.6f;

// Texture coordinates on each face's own plane, so planks run along the longest side of a part.
void planar_uvs(MeshArrays& a) {
  a.uvs.resize(a.positions.size());
  for (size_t v = 0; v < a.positions.size(); ++v) {
    Vec3 n = a.normals[v];
    Vec3 across = std::fabs(n.y) > 0.7f ? Vec3(1, 0, 0) : safe_normalize(glm::cross(Vec3(0, 1, 0), n));
    Vec3 up = glm::cross(n, across);
    a.uvs[v] = Vec2(glm::dot(a.positions[v], across), glm::dot(a.positions[v], up)) * UV_PER_METRE;
  }
}

void box(MeshArrays& m, const Vec3& at, const Vec3& s, const Color& c, const Vec3& euler = Vec3(0)) {
  append(m, PrimitiveMeshes::box(s), place(at, Vec3(1), euler), c);
}

MeshArrays barrel(float h, float r) {
  MeshArrays m;
  // Staves bulging at the middle, with rims; iron hoops are darker bands in the texture's grain.
  append(m, PrimitiveMeshes::cylinder(r, r * 0.85f, h * 0.5f, 12, 1, false, true), place(Vec3(0, h * 0.25f, 0)), WOOD_LIGHT);
  append(m, PrimitiveMeshes::cylinder(r * 0.85f, r, h * 0.5f, 12, 1, true, false), place(Vec3(0, h * 0.75f, 0)), WOOD_LIGHT);
  for (float y : {0.14f, 0.86f})
    append(m, PrimitiveMeshes::cylinder(r * 0.92f, r * 0.92f, h * 0.06f, 12, 1, false, false), place(Vec3(0, h * y, 0), Vec3(1.03f, 1, 1.03f)),
           WOOD_DARK);
  return m;
}

MeshArrays crate(float s) {
  MeshArrays m;
  box(m, Vec3(0, s / 2, 0), Vec3(s * 0.92f), WOOD_LIGHT);
  const float e = s * 0.1f;
  for (float x : {-1.0f, 1.0f})
    for (float z : {-1.0f, 1.0f}) box(m, Vec3(x * (s / 2 - e / 2), s / 2, z * (s / 2 - e / 2)), Vec3(e, s, e), WOOD_DARK);
  for (float y : {e / 2, s - e / 2}) {
    for (float z : {-1.0f, 1.0f}) box(m, Vec3(0, y, z * (s / 2 - e / 2)), Vec3(s, e, e), WOOD_DARK);
    for (float x : {-1.0f, 1.0f}) box(m, Vec3(x * (s / 2 - e / 2), y, 0), Vec3(e, e, s), WOOD_DARK);
  }
  return m;
}

MeshArrays table() {
  MeshArrays m;
  box(m, Vec3(0, 0.76f, 0), Vec3(1.6f, 0.08f, 0.9f), WOOD_LIGHT);
  for (float x : {-0.7f, 0.7f})
    for (float z : {-0.35f, 0.35f}) box(m, Vec3(x, 0.36f, z), Vec3(0.09f, 0.72f, 0.09f), WOOD_DARK);
  for (float z : {-0.35f, 0.35f}) box(m, Vec3(0, 0.2f, z), Vec3(1.4f, 0.06f, 0.05f), WOOD_DARK);
  return m;
}

MeshArrays stool() {
  MeshArrays m;
  append(m, PrimitiveMeshes::cylinder(0.2f, 0.2f, 0.06f, 10, 1, true, true), place(Vec3(0, 0.45f, 0)), WOOD_LIGHT);
  for (int k = 0; k < 3; ++k) {
    float a = 2 * PI * float(k) / 3.0f;
    Vec3 top(std::cos(a) * 0.12f, 0.43f, std::sin(a) * 0.12f), foot(std::cos(a) * 0.19f, 0.0f, std::sin(a) * 0.19f);
    append(m, PrimitiveMeshes::cylinder(0.5f, 0.5f, 1.0f, 6, 1, true, true), along(foot, top, 0.05f, 0.05f), WOOD_DARK);
  }
  return m;
}

// A square sandstone pillar with a base and a capital, 3 m high.
MeshArrays pillar() {
  MeshArrays m;
  box(m, Vec3(0, 0.12f, 0), Vec3(0.95f, 0.24f, 0.95f), SAND);
  box(m, Vec3(0, 1.5f, 0), Vec3(0.7f, 2.52f, 0.7f), SAND);
  box(m, Vec3(0, 2.88f, 0), Vec3(0.95f, 0.24f, 0.95f), SAND);
  for (int k = 0; k < 4; ++k)
    box(m, Vec3(0, 0.6f + 0.6f * float(k), 0), Vec3(0.74f, 0.05f, 0.74f), SAND);
  return m;
}

// Fallen blocks heaped against a wall on one side (the half that shows in a room's corner).
MeshArrays rubble() {
  MeshArrays m;
  struct B {
    Vec3 at, s, turn;
  };
  const B blocks[] = {{{-0.5f, 0.2f, 0.3f}, {0.6f, 0.4f, 0.5f}, {0, 12, 0}},    {{0.2f, 0.18f, 0.35f}, {0.5f, 0.36f, 0.45f}, {0, -20, 4}},
                      {{0.7f, 0.14f, 0.2f}, {0.4f, 0.28f, 0.35f}, {0, 35, 0}},   {{-0.1f, 0.5f, 0.35f}, {0.55f, 0.3f, 0.4f}, {6, 8, -10}},
                      {{-0.6f, 0.12f, -0.2f}, {0.3f, 0.24f, 0.3f}, {0, 50, 8}}, {{0.35f, 0.1f, -0.25f}, {0.25f, 0.2f, 0.22f}, {10, -30, 0}},
                      {{0.0f, 0.08f, -0.05f}, {0.2f, 0.16f, 0.2f}, {0, 15, 12}}};
  for (const B& b : blocks) append(m, PrimitiveMeshes::box(b.s), place(b.at, Vec3(1), b.turn), SAND, -1, 0.04f, 7);
  // Tilted blocks reach below the floor; the heap rests on it.
  float lo = 0.0f;
  for (const Vec3& p : m.positions) lo = std::min(lo, p.y);
  for (Vec3& p : m.positions) p.y -= lo;
  return m;
}

SceneDesc dungeon_scene() {
  SceneDesc sc;
  sc.name = "dungeon_kit";
  int root = sc.add_node("dungeon_kit");
  sc.roots = {root};
  const std::pair<const char*, MeshArrays> pieces[] = {
      {"pillar", pillar()},       {"rubble_half", rubble()}, {"barrel_large", barrel(1.2f, 0.45f)}, {"barrel_small", barrel(0.8f, 0.3f)},
      {"box_large", crate(1.0f)}, {"box_small", crate(0.6f)}, {"table_medium", table()},           {"stool", stool()},
  };
  int k = 0;
  for (const auto& [name, arrays] : pieces) {
    MeshArrays a = arrays;
    a.tangents.clear();
    const bool stone = std::string(name) == "pillar" || std::string(name) == "rubble_half";
    if (stone) a.uvs.clear();
    else planar_uvs(a);
    a.name = name;
    MaterialDesc mat;
    mat.name = stone ? "sandstone" : "timber";
    mat.vertex_color_as_albedo = true;
    mat.roughness = 1.0f;
    MeshData m;
    m.name = name;
    m.add_surface(std::move(a), &mat);
    int n = sc.add_node(name, Transform3D(Vec3(float(k++) * 2.5f, 0, 0)), root);
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(std::move(m));
  }
  return sc;
}

uint32_t noise(int x, int y) {
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}

// Warm brown planks 32 px wide with dark seams, grain and a few knots; the timber factor of the
// kit's material lifts it.
Image timber_texture() {
  Image img(128, 128, Image::Format::RGBA8);
  const Color base = hex(0x8a5a36);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      int plank = x / 32;
      float v = 0.82f + 0.1f * std::sin(float(y) * 0.21f + float(plank) * 1.7f + std::sin(float(x) * 0.4f) * 0.8f);
      v += float(noise(x, y / 3) % 9) / 100.0f;
      if (x % 32 < 2) v = 0.45f;
      if ((y + plank * 40) % 128 < 2) v = 0.5f;  // plank ends
      float kx = float(x % 32) - 16.0f, ky = float((y + plank * 37) % 64) - 30.0f;
      if (kx * kx + ky * ky * 0.5f < 6.0f) v = 0.55f;
      img.set_pixel(x, y, Color(base.r * v, base.g * v, base.b * v, 1.0f));
    }
  return img;
}

void make(ContentOut& out) {
  out.scene("world/kit/dungeon_kit.glb", dungeon_scene());
  out.png("world/kit/dungeon_texture.png", timber_texture());
}

const Register reg("dungeon_kit", make);

}  // namespace
}  // namespace vt::content
