// The player's stump and its furniture:
// - "art/stump/treestump.glb": one mesh "TreeStump" with a bark surface ("Bark") and the cut wood
//   ("Center": the flat floor ring of the hollow, its wall and domed ceiling, and the cut top). Model
//   units: the ground stands at -0.65, the hollow's floor at -0.6, a doorway faces -x. The site
//   scales it so the floor ring's radius is the stump's radius and projects its bark texture.
// - "assets/models/wardrobe.glb": a monke-sized wardrobe ("Cube" the body with its shelves, the doors
//   "Cube_001" and "Cube_002" hinged at the front's two ends, "Display1..3" on the shelves with
//   "ButtonSlot1..3" at their front edges, and the page arrows "Left" and "Right"). Its front faces
//   +x; it is 4 units tall about its centre.
// - the bark, grass and dirt tiles ("assets/textures/bark_128.png", "grass_128.png",
//   "dirt_128.png"): 128 x 128, tiling; the bark in greys, for the stump to colour.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/math/noise.h"
#include "engine/math/rng.h"
#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

// ------------------------------------------------------------------ the stump

constexpr int SEGS = 40;
constexpr float DOOR_ANGLE = 3.14159265f;  // the doorway's direction about +y: -x
constexpr float DOOR_HALF = 0.2f;          // radians either side
constexpr float FLOOR_Y = -0.6f, FLOOR_R = 0.9f;
constexpr float DOOR_TOP = -0.3f, WALL_TOP = -0.25f;
constexpr float TOP_Y = 0.35f, TOP_R = 1.0f;
constexpr float RAMP_OUT = 0.3f, RAMP_Y = -0.9f;  // where the threshold's ramp ends, past the bark

// Flat-shaded triangles: each face its own normal, turned to agree with the hint.
struct Tris {
  MeshArrays a;
  void tri(Vec3 p, Vec3 q, Vec3 r, const Vec3& hint) {
    Vec3 n = glm::cross(q - p, r - p);
    if (glm::length(n) < 1e-9f) return;
    n = glm::normalize(n);
    if (glm::dot(n, hint) < 0.0f) {
      std::swap(q, r);
      n = -n;
    }
    for (const Vec3& v : {p, q, r}) {
      a.positions.push_back(v);
      a.normals.push_back(n);
    }
  }
  void quad(const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& s, const Vec3& hint) {
    tri(p, q, r, hint);
    tri(p, r, s, hint);
  }
};

float seg_angle(int j) { return float(j) * 6.2831853f / float(SEGS); }
Vec3 dir_of(float a) { return Vec3(std::cos(a), 0.0f, -std::sin(a)); }
bool in_door(int j) {
  float mid = (seg_angle(j) + seg_angle(j + 1)) * 0.5f;
  float d = std::fabs(std::remainder(mid - DOOR_ANGLE, 6.2831853f));
  return d < DOOR_HALF;
}
// The bark's radius wavers about the trunk and flares at the roots.
float bark_r(float base, float a, float y) {
  float wobble = 1.0f + 0.035f * std::sin(3.0f * a + 1.0f) + 0.025f * std::sin(7.0f * a + 0.4f);
  float roots = y < -0.5f ? 0.06f * std::max(0.0f, std::sin(5.0f * a + 2.0f)) * (-0.5f - y) / 0.3f : 0.0f;
  return base * wobble + roots;
}

MeshData stump_mesh() {
  Tris bark, center;
  const Vec3 up(0, 1, 0);
  // Outer profile (height, radius); the door's top is a ring of its own.
  const std::vector<std::pair<float, float>> outer = {
      {-1.6f, 1.3f}, {-0.65f, 1.17f}, {-0.45f, 1.1f}, {DOOR_TOP, 1.08f}, {0.0f, 1.07f}, {0.33f, 1.05f}, {TOP_Y, 1.03f}};
  // Inner wall and ceiling (height, radius): the wall straight up past the door, then a dome.
  const std::vector<std::pair<float, float>> inner = {
      {FLOOR_Y, FLOOR_R}, {DOOR_TOP, FLOOR_R}, {WALL_TOP, FLOOR_R}, {-0.1f, 0.84f}, {0.05f, 0.68f}, {0.15f, 0.42f}, {0.2f, 0.0f}};
  auto op = [&](int j, size_t i) {
    float a = seg_angle(j % SEGS);
    return dir_of(a) * bark_r(outer[i].second, a, outer[i].first) + Vec3(0, outer[i].first, 0);
  };
  auto ramp = [&](int j) {
    const float a = seg_angle(j % SEGS);
    return dir_of(a) * (bark_r(outer[1].second, a, outer[1].first) + RAMP_OUT) + Vec3(0, RAMP_Y, 0);
  };
  auto ip = [&](int j, size_t i) { return dir_of(seg_angle(j % SEGS)) * inner[i].second + Vec3(0, inner[i].first, 0); };
  for (int j = 0; j < SEGS; ++j) {
    const bool door = in_door(j);
    const Vec3 out_hint = dir_of((seg_angle(j) + seg_angle(j + 1)) * 0.5f);
    for (size_t i = 0; i + 1 < outer.size(); ++i) {
      if (door && outer[i + 1].first <= DOOR_TOP + 1e-4f) continue;
      bark.quad(op(j, i), op(j + 1, i), op(j + 1, i + 1), op(j, i + 1), out_hint);
    }
    // The bark's rim down to the cut top's edge.
    const float a0 = seg_angle(j), a1 = seg_angle(j + 1);
    bark.quad(op(j, outer.size() - 1), op(j + 1, outer.size() - 1), dir_of(a1) * TOP_R + Vec3(0, TOP_Y, 0),
              dir_of(a0) * TOP_R + Vec3(0, TOP_Y, 0), up);
    // The cut top.
    center.tri(Vec3(0, TOP_Y, 0), dir_of(a0) * TOP_R + Vec3(0, TOP_Y, 0), dir_of(a1) * TOP_R + Vec3(0, TOP_Y, 0), up);
    // The floor.
    center.tri(Vec3(0, FLOOR_Y, 0), dir_of(a0) * FLOOR_R + Vec3(0, FLOOR_Y, 0), dir_of(a1) * FLOOR_R + Vec3(0, FLOOR_Y, 0), up);
    // Wall and ceiling, facing the axis.
    for (size_t i = 0; i + 1 < inner.size(); ++i) {
      if (door && inner[i + 1].first <= DOOR_TOP + 1e-4f) continue;
      const Vec3 mid = (ip(j, i) + ip(j + 1, i + 1)) * 0.5f;
      center.quad(ip(j, i), ip(j + 1, i), ip(j + 1, i + 1), ip(j, i + 1), Vec3(0, 0.2f, 0) - mid);
    }
    if (door) {
      // The lintel under the door's top, and the threshold: a ramp from the floor's edge out and down
      // into the ground, so a stump that stands high on a slope can still be walked into.
      bark.quad(op(j, 3), op(j + 1, 3), ip(j + 1, 1), ip(j, 1), -up);
      bark.quad(ip(j, 0), ip(j + 1, 0), ramp(j + 1), ramp(j), up);
    }
  }
  // The doorway's two jambs, from the threshold to the lintel.
  for (int j = 0; j < SEGS; ++j) {
    const bool here = in_door(j), next = in_door((j + 1) % SEGS);
    if (here == next) continue;
    const int edge = j + 1;  // the ring between segment j and j + 1
    const Vec3 side = glm::cross(up, dir_of(seg_angle(edge % SEGS))) * (here ? -1.0f : 1.0f);
    bark.quad(ip(edge, 0), op(edge, 1) + Vec3(0, -0.03f, 0), op(edge, 3), ip(edge, 1), side);
    bark.tri(ip(edge, 0), ramp(edge), op(edge, 1) + Vec3(0, -0.03f, 0), side);
  }
  MeshData m;
  m.name = "TreeStump";
  MaterialDesc bm;
  bm.name = "Bark";
  bm.albedo = BARK_DARK;
  bm.roughness = 0.9f;
  bark.a.name = "Bark";
  m.add_surface(std::move(bark.a), &bm);
  MaterialDesc cm;
  cm.name = "Center";
  cm.albedo = WOOD_LIGHT;
  cm.roughness = 0.9f;
  center.a.name = "Center";
  m.add_surface(std::move(center.a), &cm);
  return m;
}

SceneDesc stump_scene() {
  SceneDesc sc;
  sc.name = "treestump";
  int root = sc.add_node("TreeStump");
  sc.roots = {root};
  sc.nodes[size_t(root)].mesh = 0;
  sc.meshes.push_back(stump_mesh());
  return sc;
}

// ------------------------------------------------------------------ the wardrobe

void box(MeshArrays& a, const Vec3& lo, const Vec3& hi, const Color& c) {
  append(a, PrimitiveMeshes::box(hi - lo), Transform3D((lo + hi) * 0.5f), c);
}

int mesh_node(SceneDesc& sc, const std::string& name, MeshData mesh, int parent, const Transform3D& xf = Transform3D()) {
  int n = sc.add_node(name, xf, parent);
  sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
  sc.meshes.push_back(std::move(mesh));
  return n;
}

SceneDesc wardrobe() {
  constexpr float D = 0.6f, W = 1.25f, H = 2.0f, T = 0.1f;  // half depth, half width, half height, board
  constexpr float SHELVES[3] = {0.95f, -0.05f, -1.05f};
  SceneDesc sc;
  sc.name = "wardrobe";
  int root = sc.add_node("Wardrobe");
  sc.roots = {root};
  MeshArrays body;
  box(body, Vec3(-D, -H, -W), Vec3(-D + T, H, W), WOOD_DARK);        // back
  box(body, Vec3(-D, -H, -W), Vec3(D, H, -W + T), WOOD_LIGHT);       // sides
  box(body, Vec3(-D, -H, W - T), Vec3(D, H, W), WOOD_LIGHT);
  box(body, Vec3(-D - 0.05f, H - T, -W - 0.05f), Vec3(D + 0.05f, H + 0.08f, W + 0.05f), WOOD_DARK);  // crown
  box(body, Vec3(-D, -H, -W), Vec3(D, -H + 0.25f, W), WOOD_DARK);   // plinth
  for (float y : SHELVES) box(body, Vec3(-D + T, y - 0.5f, -W + T), Vec3(D - 0.05f, y - 0.42f, W - T), WOOD_LIGHT);
  mesh_node(sc, "Cube", vertex_coloured(std::move(body), "Cube", "Wood"), root);
  // Doors: each hangs from its hinge at a front corner; its rest turn (-90 degrees) lays it across
  // the front, the first from +z towards the middle, the second from -z.
  const Basis rest = Basis::from_axis_angle(Vec3(0, 1, 0), -1.5707963f);
  for (int i = 0; i < 2; ++i) {
    MeshArrays door;
    const float s = i == 0 ? -1.0f : 1.0f;  // along the door's local x from the hinge
    box(door, Vec3(std::min(0.0f, s * (W - 0.02f)), -H + 0.27f, -0.04f), Vec3(std::max(0.0f, s * (W - 0.02f)), H - T - 0.02f, 0.04f),
        WOOD_LIGHT);
    // A knob near the meeting edge and a raised panel.
    box(door, Vec3(s * (W - 0.2f) - 0.05f, -0.1f, 0.04f), Vec3(s * (W - 0.2f) + 0.05f, 0.1f, 0.12f), GOLD);
    box(door, Vec3(std::min(s * 0.15f, s * (W - 0.35f)), -H + 0.5f, 0.04f), Vec3(std::max(s * 0.15f, s * (W - 0.35f)), H - 0.4f, 0.07f),
        WOOD_DARK);
    const float hinge_z = i == 0 ? W : -W;
    mesh_node(sc, i == 0 ? "Cube_001" : "Cube_002", vertex_coloured(std::move(door), "Door", "Wood"), root,
              Transform3D(rest, Vec3(D + 0.04f, 0, hinge_z)));
  }
  for (int i = 0; i < 3; ++i) {
    sc.add_node("Display" + std::to_string(i + 1), Transform3D(Vec3(-0.05f, SHELVES[i] - 0.42f, 0)), root);
    sc.add_node("ButtonSlot" + std::to_string(i + 1), Transform3D(Vec3(D + 0.02f, SHELVES[i] - 0.62f, 0)), root);
  }
  sc.add_node("Left", Transform3D(Vec3(D + 0.02f, -H + 0.12f, 0.75f)), root);
  sc.add_node("Right", Transform3D(Vec3(D + 0.02f, -H + 0.12f, -0.75f)), root);
  return sc;
}

// ------------------------------------------------------------------ tiles

Color mix(const Color& a, const Color& b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return Color(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1.0f);
}

// Bark: furrows that run down the tile at no regular spacing, each its own width and depth and
// wandering a little, over broad plates of lighter and darker bark and a fine fleck, in greys: the
// stump colours it with its own bark colour, so the tile gives only light and dark. The stump shows
// the tile many times over on walls and floor seen at a slant, where stripes at one spacing would
// read as rings beating against the pixels; every wave here has a whole number of periods across
// the tile, so it still tiles.
Image bark() {
  const int N = 128;
  Image img(N, N, Image::Format::RGB8);
  Rng rng(211);
  struct Furrow {
    float x, width, depth, sway, phase;
    int waves;
  };
  std::vector<Furrow> furrows;
  for (float x = 0.0f; x < float(N);) {
    Furrow f;
    f.x = x;
    f.width = rng.randf_range(1.6f, 4.2f);
    f.depth = rng.randf_range(0.12f, 0.3f);
    f.sway = rng.randf_range(1.0f, 4.0f);
    f.waves = int(rng.randi_range(1, 3));
    f.phase = rng.randf_range(0.0f, TAU);
    furrows.push_back(f);
    x += rng.randf_range(5.0f, 17.0f);
  }
  struct Wave {
    int kx, ky;
    float amp, phase;
  };
  std::vector<Wave> plates;
  while (plates.size() < 18) {
    Wave w;
    w.kx = int(rng.randi_range(-5, 5));
    w.ky = int(rng.randi_range(0, 6));
    w.amp = rng.randf_range(0.008f, 0.022f);
    w.phase = rng.randf_range(0.0f, TAU);
    if (w.kx != 0 || w.ky != 0) plates.push_back(w);
  }
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const float v = float(y) / float(N);
      float t = 0.6f;
      for (const Furrow& f : furrows) {
        const float at = f.x + f.sway * std::sin(TAU * float(f.waves) * v + f.phase);
        const float d = std::remainder(float(x) + 0.5f - at, float(N));
        const float k = d / f.width;
        t -= f.depth * std::exp(-k * k);
      }
      for (const Wave& w : plates)
        t += w.amp * std::cos(TAU * (float(w.kx * x) + float(w.ky * y)) / float(N) + w.phase);
      t += rng.randf_range(-0.04f, 0.04f);
      const float g = 0.2f + 0.6f * std::clamp(t, 0.0f, 1.0f);
      img.set_pixel(x, y, Color(g, g, g, 1.0f));
    }
  return img;
}

Image grass() {
  const int N = 128;
  Image img(N, N, Image::Format::RGB8);
  GradientNoise patch(307, 1.0f, 3), blade(311, 1.0f, 2);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const float u = TAU * float(x) / float(N), v = TAU * float(y) / float(N);
      const float p = patch.get_3d(std::cos(u) * 1.5f, std::sin(u) * 1.5f + std::cos(v), std::sin(v) * 1.5f);
      const float b = blade.get_3d(std::cos(u) * 8.0f, std::sin(u) * 8.0f, std::cos(v) * 2.0f + std::sin(v) * 8.0f);
      img.set_pixel(x, y, mix(GRASS_DARK, GRASS, 0.5f + 0.35f * p + 0.3f * b));
    }
  return img;
}

Image dirt() {
  const int N = 128;
  Image img(N, N, Image::Format::RGB8);
  GradientNoise clods(401, 1.0f, 4), pebbles(409, 1.0f, 1);
  const Color dark = hex(0x4e3826), light = hex(0x8a6a4a);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const float u = TAU * float(x) / float(N), v = TAU * float(y) / float(N);
      const float c = clods.get_3d(std::cos(u) * 2.0f, std::sin(u) * 2.0f + std::cos(v) * 0.5f, std::sin(v) * 2.0f);
      const float p = pebbles.get_3d(std::cos(u) * 6.0f, std::sin(u) * 6.0f, std::cos(v) * 6.0f + std::sin(v) * 3.0f);
      img.set_pixel(x, y, p > 0.55f ? mix(ROCK_DARK, ROCK, p) : mix(dark, light, 0.5f + 0.4f * c));
    }
  return img;
}

void make(ContentOut& out) {
  out.scene("art/stump/treestump.glb", stump_scene());
  out.scene("assets/models/wardrobe.glb", wardrobe());
  out.png("assets/textures/bark_128.png", bark());
  out.png("assets/textures/grass_128.png", grass());
  out.png("assets/textures/dirt_128.png", dirt());
}

const Register reg("stump", make);

}  // namespace
}  // namespace vt::content
