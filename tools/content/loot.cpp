// The loot containers. The treasure chest ("assets/models/chest.glb", front +z, drawn at 0.32): a
// plank box "Body" with brass corner bands and dark iron straps, a rounded "Lid" whose node sits on
// the hinge at the back top edge (it opens by a negative turn about x), and the padlock "LockBody"
// with its shackle "LockTop" hanging from the front hasp. Surfaces are named by what they are
// ("wood", "brass", "black"): the game dresses them by name. The clay vase ("world/loot/vase.glb",
// metres): a root holding "Model", which holds the whole turned vase "Vase" and the hidden pieces
// "Shard_1".. it breaks into, each a patch of the wall with its inner face, sharing the vase's
// painted clay texture and its texture coordinates.
#include <algorithm>
#include <cmath>

#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

void add_named(MeshData& m, MeshArrays a, const std::string& name) {
  MaterialDesc d;
  d.name = name;
  d.vertex_color_as_albedo = true;
  a.name = name;
  m.add_surface(std::move(a), &d);
}

// --- the chest --------------------------------------------------------------------------------------

constexpr float W = 1.8f, D = 1.2f, H = 0.9f, LID_H = 0.42f;

MeshData chest_body() {
  MeshArrays wood, brass, black;
  MeshArrays cube = PrimitiveMeshes::box();
  // A hollow box of planks: the floor and four walls, a heap of gold inside.
  constexpr float T = 0.1f;
  append(wood, cube, place(Vec3(0, T * 0.5f, 0), Vec3(W, T, D)), WOOD_LIGHT, -1, 0.01f, 30);
  append(wood, cube, place(Vec3(0, H * 0.5f, D * 0.5f - T * 0.5f), Vec3(W, H, T)), WOOD_LIGHT, -1, 0.01f, 31);
  append(wood, cube, place(Vec3(0, H * 0.5f, -D * 0.5f + T * 0.5f), Vec3(W, H, T)), WOOD_LIGHT, -1, 0.01f, 36);
  for (float x : {-W * 0.5f + T * 0.5f, W * 0.5f - T * 0.5f})
    append(wood, cube, place(Vec3(x, H * 0.5f, 0), Vec3(T, H, D - 2.0f * T)), WOOD_LIGHT, -1, 0.01f, 37);
  append(wood, cube, place(Vec3(0, H * 0.5f, 0), Vec3(W - 2.0f * T, 0.04f, D - 2.0f * T)), WOOD_DARK);
  for (int i = 0; i < 9; ++i) {
    const float x = -0.55f + 0.14f * float(i % 9), z = -0.25f + 0.22f * float((i * 5) % 3);
    append(brass, ball(7, 4), place(Vec3(x, H * 0.55f, z), Vec3(0.42f, 0.3f, 0.42f)), GOLD, -1, 0.05f, uint32_t(40 + i));
  }
  // Plank seams: thin dark grooves round the sides.
  for (float y : {0.3f, 0.6f}) append(black, cube, place(Vec3(0, y, 0), Vec3(W + 0.01f, 0.025f, D + 0.01f)), WOOD_DARK);
  // Brass corner bands and a foot rail.
  for (float x : {-W * 0.5f, W * 0.5f})
    for (float z : {-D * 0.5f, D * 0.5f}) append(brass, cube, place(Vec3(x, H * 0.5f, z), Vec3(0.16f, H + 0.02f, 0.16f)), GOLD, -1, 0.02f, 32);
  append(brass, cube, place(Vec3(0, 0.05f, 0), Vec3(W + 0.06f, 0.1f, D + 0.06f)), GOLD);
  // Iron straps over the front and back, and the hasp plate the padlock hangs from.
  // Iron straps round the outside: down the front and back and under the floor.
  for (float x : {-0.5f, 0.5f}) {
    for (float z : {D * 0.5f + 0.012f, -D * 0.5f - 0.012f}) append(black, cube, place(Vec3(x, H * 0.5f, z), Vec3(0.14f, H + 0.015f, 0.03f)), IRON_DARK);
    append(black, cube, place(Vec3(x, -0.005f, 0), Vec3(0.14f, 0.03f, D + 0.05f)), IRON_DARK);
  }
  append(brass, cube, place(Vec3(0, H - 0.09f, D * 0.5f + 0.02f), Vec3(0.26f, 0.2f, 0.05f)), GOLD);
  MeshData m;
  m.name = "ChestBody";
  add_named(m, std::move(wood), "wood");
  add_named(m, std::move(brass), "brass");
  add_named(m, std::move(black), "black");
  return m;
}

// In the lid's frame: the hinge at the origin, the lid reaching toward +z.
MeshData chest_lid() {
  MeshArrays wood, brass, black;
  MeshArrays cube = PrimitiveMeshes::box();
  constexpr float BASE = 0.2f, ARCH = LID_H - BASE;
  append(wood, cube, place(Vec3(0, BASE * 0.5f, D * 0.5f), Vec3(W, BASE, D)), WOOD_LIGHT, -1, 0.01f, 33);
  // The rounded top: half a barrel along x; its lower half is folded flat into the lid's box.
  auto barrel = [&](MeshArrays& into, float x, float len, float grow, const Color& c, uint32_t seed) {
    MeshArrays b;
    append(b, tube(0.5f, 0.5f, 14), place(Vec3(x, BASE, D * 0.5f), Vec3(ARCH * 2.0f + grow, len, D + grow), Vec3(0, 0, 90)), c, -1,
           seed ? 0.01f : 0.0f, seed);
    for (Vec3& p : b.positions) p.y = std::max(p.y, BASE);
    append(into, b, Transform3D(), c);
  };
  barrel(wood, 0.0f, W, 0.0f, WOOD_LIGHT, 34);
  for (float x : {-0.5f, 0.5f}) barrel(black, x, 0.14f, 0.03f, IRON_DARK, 0);
  for (float x : {-W * 0.5f, W * 0.5f}) barrel(brass, x, 0.14f, 0.02f, GOLD, 0);
  for (float x : {-0.5f, 0.5f}) append(black, cube, place(Vec3(x, BASE * 0.5f, D * 0.5f), Vec3(0.14f, BASE + 0.01f, D + 0.03f)), IRON_DARK);
  append(brass, cube, place(Vec3(0, 0.02f, D + 0.02f), Vec3(0.24f, 0.16f, 0.05f)), GOLD);
  MeshData m;
  m.name = "ChestLid";
  add_named(m, std::move(wood), "wood");
  add_named(m, std::move(brass), "brass");
  add_named(m, std::move(black), "black");
  return m;
}

// The padlock's body, in its own frame (the middle of its top at the origin).
MeshData lock_body() {
  MeshArrays brass, black;
  append(brass, PrimitiveMeshes::box(), place(Vec3(0, -0.16f, 0), Vec3(0.3f, 0.3f, 0.12f)), GOLD, -1, 0.03f, 35);
  append(brass, tube(0.5f, 0.5f, 10), place(Vec3(0, -0.31f, 0), Vec3(0.3f, 0.12f, 0.3f * 0.4f), Vec3(0, 0, 0)), GOLD);
  append(black, tube(0.5f, 0.5f, 8), place(Vec3(0, -0.17f, 0.065f), Vec3(0.06f, 0.02f, 0.06f), Vec3(90, 0, 0)), CHARCOAL);
  append(black, PrimitiveMeshes::box(), place(Vec3(0, -0.22f, 0.065f), Vec3(0.025f, 0.07f, 0.02f)), CHARCOAL);
  MeshData m;
  m.name = "LockBody";
  add_named(m, std::move(brass), "brass");
  add_named(m, std::move(black), "black");
  return m;
}

// The shackle: an arch of bar over the body, through the hasp.
MeshData lock_top() {
  MeshArrays iron;
  const int N = 9;
  const float r = 0.09f, bar = 0.045f;
  for (int i = 0; i < N; ++i) {
    const float a0 = float(M_PI) * float(i) / float(N), a1 = float(M_PI) * float(i + 1) / float(N);
    const Vec3 p0(std::cos(a0) * r, std::sin(a0) * r + 0.04f, 0.0f), p1(std::cos(a1) * r, std::sin(a1) * r + 0.04f, 0.0f);
    append(iron, tube(0.5f, 0.5f, 6), along(p0, p1, bar, bar), IRON);
  }
  for (float x : {-r, r}) append(iron, tube(0.5f, 0.5f, 6), along(Vec3(x, -0.02f, 0), Vec3(x, 0.045f, 0), bar, bar), IRON);
  MeshData m;
  m.name = "LockTop";
  add_named(m, std::move(iron), "brass shackle");
  return m;
}

SceneDesc chest_model() {
  SceneDesc sc;
  sc.name = "chest";
  int root = sc.add_node("Chest");
  sc.roots = {root};
  auto mesh_node = [&](const std::string& name, const Transform3D& xf, int parent, MeshData m) {
    int n = sc.add_node(name, xf, parent);
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(std::move(m));
    return n;
  };
  mesh_node("Body", Transform3D(), root, chest_body());
  mesh_node("Lid", Transform3D(Basis(), Vec3(0, H, -D * 0.5f)), root, chest_lid());
  const Vec3 hasp(0, H - 0.12f, D * 0.5f + 0.08f);
  mesh_node("LockBody", Transform3D(Basis(), hasp), root, lock_body());
  mesh_node("LockTop", Transform3D(Basis(), hasp), root, lock_top());
  return sc;
}

// --- the vase ---------------------------------------------------------------------------------------

constexpr int SEG = 18;     // round the vase
constexpr int RINGS = 14;   // up the vase
constexpr int SHARD_SECTORS = 6;
constexpr int SHARD_BANDS = 4;
constexpr float VASE_H = 0.5f;
constexpr float WALL = 0.015f;

// The profile: radius at height fraction v (0 foot, 1 lip), a smooth curve through a foot, a round
// belly, a narrow neck and a flared lip.
float profile(float v) {
  constexpr float at[6] = {0.0f, 0.18f, 0.42f, 0.72f, 0.88f, 1.0f};
  constexpr float r[6] = {0.11f, 0.18f, 0.205f, 0.12f, 0.085f, 0.115f};
  v = std::clamp(v, 0.0f, 1.0f);
  int i = 0;
  while (i < 4 && v > at[i + 1]) ++i;
  const float u = (v - at[i]) / (at[i + 1] - at[i]);
  const float e = u * u * (3.0f - 2.0f * u);
  return r[i] + (r[i + 1] - r[i]) * e;
}

Vec3 wall_point(int seg, int ring, float inset) {
  const float a = float(seg) / float(SEG) * 2.0f * float(M_PI);
  const float v = float(ring) / float(RINGS);
  const float r = profile(v) - inset;
  return Vec3(std::cos(a) * r, v * VASE_H, std::sin(a) * r);
}

Vec2 wall_uv(int seg, int ring) { return Vec2(float(seg) / float(SEG), 1.0f - float(ring) / float(RINGS)); }

// One quad of the outer wall (and, for a shard, its inner face), appended with outward normals.
void wall_quad(MeshArrays& a, int s, int r, bool inner) {
  const float inset = inner ? WALL : 0.0f;
  const Vec3 p[4] = {wall_point(s, r, inset), wall_point(s + 1, r, inset), wall_point(s + 1, r + 1, inset), wall_point(s, r + 1, inset)};
  const Vec2 uv[4] = {wall_uv(s, r), wall_uv(s + 1, r), wall_uv(s + 1, r + 1), wall_uv(s, r + 1)};
  Vec3 n = glm::normalize(glm::cross(p[3] - p[0], p[1] - p[0]));
  if (inner) n = -n;
  const uint32_t base = uint32_t(a.positions.size());
  for (int i = 0; i < 4; ++i) {
    a.positions.push_back(p[i]);
    a.normals.push_back(n);
    a.uvs.push_back(uv[i]);
  }
  const uint32_t outer[6] = {0, 3, 1, 1, 3, 2}, in[6] = {0, 1, 3, 1, 2, 3};
  for (uint32_t k : inner ? in : outer) a.indices.push_back(base + k);
}

Image clay_texture() {
  Image img(64, 64, Image::Format::RGB8);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const float v = 1.0f - float(y) / 63.0f;
      Color c = lightened(COPPER, 0.12f);
      // A dark band round the belly with a row of cream dots, and a pale lip.
      if (v > 0.52f && v < 0.6f) c = CHARCOAL;
      if (v > 0.54f && v < 0.58f && (x / 4) % 3 == 0) c = CRUST;
      if (v > 0.3f && v < 0.33f) c = CLAY;
      if (v > 0.93f) c = CLAY;
      const float grain = 0.94f + 0.06f * float((x * 7 + y * 13) % 5) / 4.0f;
      img.set_pixel(x, y, Color(c.r * grain, c.g * grain, c.b * grain, 1.0f));
    }
  return img;
}

SceneDesc vase_scene() {
  SceneDesc sc;
  sc.name = "vase";
  int root = sc.add_node("VaseScene");
  sc.roots = {root};
  int model = sc.add_node("Model", Transform3D(), root);
  MaterialDesc clay;
  clay.name = "Clay";
  clay.albedo_image = std::make_shared<Image>(clay_texture());
  clay.albedo_image->name = "vase_clay";
  // The whole vase: the outer wall, a floor disc and the lip's rim down into the mouth.
  MeshArrays whole;
  for (int r = 0; r < RINGS; ++r)
    for (int s = 0; s < SEG; ++s) wall_quad(whole, s, r, false);
  for (int s = 0; s < SEG; ++s) wall_quad(whole, s, RINGS - 1, true);
  {
    const uint32_t c = uint32_t(whole.positions.size());
    whole.positions.push_back(Vec3(0.0f));
    whole.normals.push_back(Vec3(0, -1, 0));
    whole.uvs.push_back(Vec2(0.5f, 1.0f));
    for (int s = 0; s <= SEG; ++s) {
      whole.positions.push_back(wall_point(s % SEG, 0, 0.0f));
      whole.normals.push_back(Vec3(0, -1, 0));
      whole.uvs.push_back(wall_uv(s, 0));
    }
    for (int s = 0; s < SEG; ++s)
      for (uint32_t k : {c, c + 1 + uint32_t(s), c + 2 + uint32_t(s)}) whole.indices.push_back(k);
  }
  whole.name = "Clay";
  MeshData wm;
  wm.name = "Vase";
  wm.add_surface(std::move(whole), &clay);
  int w = sc.add_node("Vase", Transform3D(), model);
  sc.nodes[size_t(w)].mesh = int(sc.meshes.size());
  sc.meshes.push_back(std::move(wm));
  // The pieces: sectors round and bands up, each with its inner face.
  int k = 0;
  const int per_s = SEG / SHARD_SECTORS, per_r = (RINGS + SHARD_BANDS - 1) / SHARD_BANDS;
  for (int b = 0; b < SHARD_BANDS; ++b)
    for (int sct = 0; sct < SHARD_SECTORS; ++sct) {
      MeshArrays a;
      // Neighbouring bands are offset by half a sector, so the breaks do not line up.
      const int s0 = sct * per_s + (b % 2) * (per_s / 2);
      for (int r = b * per_r; r < std::min(RINGS, (b + 1) * per_r); ++r)
        for (int s = s0; s < s0 + per_s; ++s) {
          wall_quad(a, s % SEG, r, false);
          wall_quad(a, s % SEG, r, true);
        }
      a.name = "Clay";
      MeshData sm;
      sm.name = "Shard_" + std::to_string(++k);
      sm.add_surface(std::move(a), &clay);
      int n = sc.add_node("Shard_" + std::to_string(k), Transform3D(), model);
      sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
      sc.meshes.push_back(std::move(sm));
    }
  return sc;
}

void make(ContentOut& out) {
  out.scene("assets/models/chest.glb", chest_model());
  out.scene("world/loot/vase.glb", vase_scene());
}

const Register reg("loot", make);

}  // namespace
}  // namespace vt::content
