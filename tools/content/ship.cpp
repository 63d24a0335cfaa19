// The pirate ship ("assets/models/pirate_ship.glb") and its texture ("assets/textures/ship_diffuse.png"),
// the raft's switched-off second form. Its length runs along +z (the bow at +z), its beam along x, the
// keel at y 0 and a flat main deck 1.6 above it inside a low bulwark. The nodes the raft reads: "boat"
// (hull, deck, bulwark, two masts and a bowsprit in one mesh) and "cloth" (the two square sails); a
// small black "flag" flies from the mainmast. Every surface samples one texture whose four quarters
// are the hull's planks, the deck's planks, the sailcloth and the dark trim.
#include <algorithm>
#include <array>
#include <cmath>

#include "engine/math/noise.h"
#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

constexpr float DECK_Y = 1.6f, RAIL = 0.4f;
enum Quarter { HULL, DECK, SAIL, TRIM };

// The half-beam at each station from the stern (z -5) to the bow (z +5).
constexpr std::array<float, 11> BEAM{1.25f, 1.45f, 1.55f, 1.6f, 1.6f, 1.6f, 1.55f, 1.45f, 1.2f, 0.8f, 0.12f};

struct Surface {
  MeshArrays a;
  // A triangle with its texture quarter; (s, t) in 0..1 within the quarter.
  void tri(const Vec3& p0, const Vec3& p1, const Vec3& p2, Quarter q, const Vec2& s0, const Vec2& s1, const Vec2& s2) {
    // A triangle with no area (a station that narrows to a point) has no normal: it is left out.
    const Vec3 c = glm::cross(p1 - p0, p2 - p0);
    const float area = glm::length(c);
    if (!(area >= 1e-9f)) return;
    const Vec3 n = c / area;
    const Vec2 base(float(q % 2) * 0.5f, float(q / 2) * 0.5f);
    const Vec3 ps[3] = {p0, p1, p2};
    const Vec2 ss[3] = {s0, s1, s2};
    for (int k = 0; k < 3; ++k) {
      a.positions.push_back(ps[k]);
      a.normals.push_back(n);
      a.uvs.push_back(base + Vec2(0.02f, 0.02f) + glm::clamp(ss[k], Vec2(0.0f), Vec2(1.0f)) * 0.46f);
      a.indices.push_back(uint32_t(a.indices.size()));
    }
  }
  void quad(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, Quarter q, const Vec2& s0, const Vec2& s2) {
    tri(p0, p1, p2, q, s0, Vec2(s2.x, s0.y), s2);
    tri(p0, p2, p3, q, s0, s2, Vec2(s0.x, s2.y));
  }
  // A primitive placed by xf, wholly in one quarter (its own UVs squeezed into it).
  void prim(const MeshArrays& p, const Transform3D& xf, Quarter q) {
    for (size_t t = 0; t + 2 < p.indices.size(); t += 3) {
      Vec3 v[3];
      Vec2 s[3];
      for (int k = 0; k < 3; ++k) {
        const uint32_t i = p.indices[t + size_t(k)];
        v[k] = xf.xform(p.positions[i]);
        s[k] = i < p.uvs.size() ? p.uvs[i] : Vec2(0.5f);
      }
      if (glm::length(glm::cross(v[1] - v[0], v[2] - v[0])) < 1e-9f) continue;
      tri(v[0], v[1], v[2], q, s[0], s[1], s[2]);
    }
  }
};

MeshData mesh(MeshArrays a, const std::string& name) {
  a.name = name;
  MeshData m;
  m.name = name;
  MaterialDesc mat;
  mat.name = name;
  // The game dresses every surface in "ship_diffuse.png" itself; the file names no texture.
  mat.double_sided = true;
  m.add_surface(std::move(a), &mat);
  return m;
}

MeshArrays boat() {
  Surface s;
  const int N = int(BEAM.size());
  auto z_of = [](int i) { return -5.0f + float(i); };
  // Each station's profile from the port rail's top round the keel to the starboard rail's top.
  auto profile = [&](int i) {
    const float b = BEAM[size_t(i)], z = z_of(i);
    const float keel = i == N - 1 ? 0.9f : (i == N - 2 ? 0.35f : 0.0f);  // the stem rises at the bow
    return std::array<Vec3, 7>{Vec3(-b, DECK_Y + RAIL, z), Vec3(-b, DECK_Y, z), Vec3(-0.86f * b, 0.65f, z),
                               Vec3(0.0f, keel, z),       Vec3(0.86f * b, 0.65f, z), Vec3(b, DECK_Y, z),
                               Vec3(b, DECK_Y + RAIL, z)};
  };
  for (int i = 0; i + 1 < N; ++i) {
    const auto a = profile(i), b = profile(i + 1);
    const float u0 = float(i) / float(N - 1), u1 = float(i + 1) / float(N - 1);
    for (int k = 0; k + 1 < 7; ++k) {
      const float v0 = float(k) / 6.0f, v1 = float(k + 1) / 6.0f;
      // Outward: from the stern station to the bow station, round the profile.
      s.quad(a[size_t(k)], a[size_t(k + 1)], b[size_t(k + 1)], b[size_t(k)], HULL, Vec2(u0, v0), Vec2(u1, v1));
    }
    // The main deck between the rails, and the rail's inner face.
    const float bx = BEAM[size_t(i)] - 0.12f, cx = BEAM[size_t(i + 1)] - 0.12f;
    const float za = z_of(i), zb = z_of(i + 1);
    s.quad(Vec3(-bx, DECK_Y, za), Vec3(-cx, DECK_Y, zb), Vec3(cx, DECK_Y, zb), Vec3(bx, DECK_Y, za), DECK, Vec2(u0, 0), Vec2(u1, 1));
    for (float side : {-1.0f, 1.0f}) {
      s.quad(Vec3(side * bx, DECK_Y, za), Vec3(side * bx, DECK_Y + RAIL, za), Vec3(side * cx, DECK_Y + RAIL, zb),
             Vec3(side * cx, DECK_Y, zb), HULL, Vec2(u0, 0), Vec2(u1, 1));
      // The rail's cap.
      s.quad(Vec3(side * bx, DECK_Y + RAIL, za), Vec3(side * BEAM[size_t(i)], DECK_Y + RAIL, za),
             Vec3(side * BEAM[size_t(i + 1)], DECK_Y + RAIL, zb), Vec3(side * cx, DECK_Y + RAIL, zb), TRIM, Vec2(0), Vec2(1));
    }
  }
  // The transom across the stern and its rail.
  const auto st = profile(0);
  for (int k = 1; k + 2 < 7; ++k) s.tri(st[3], st[size_t(k + 1)], st[size_t(k)], HULL, Vec2(0.5f, 0), Vec2(0, 1), Vec2(1, 1));
  s.quad(st[0], st[6], st[5], st[1], HULL, Vec2(0), Vec2(1));
  const float sb = BEAM[0] - 0.12f;
  s.quad(Vec3(-sb, DECK_Y, -5.0f + 0.12f), Vec3(sb, DECK_Y, -5.0f + 0.12f), Vec3(sb, DECK_Y + RAIL, -5.0f + 0.12f),
         Vec3(-sb, DECK_Y + RAIL, -5.0f + 0.12f), HULL, Vec2(0), Vec2(1));
  // Two masts and the bowsprit.
  s.prim(tube(0.5f, 0.5f, 8), along(Vec3(0, DECK_Y, 1.0f), Vec3(0, DECK_Y + 6.6f, 1.0f), 0.26f, 0.26f), TRIM);
  s.prim(tube(0.5f, 0.5f, 8), along(Vec3(0, DECK_Y, -2.2f), Vec3(0, DECK_Y + 5.2f, -2.2f), 0.22f, 0.22f), TRIM);
  s.prim(tube(0.5f, 0.5f, 6), along(Vec3(0, DECK_Y + 0.3f, 4.6f), Vec3(0, DECK_Y + 1.3f, 7.0f), 0.14f, 0.14f), TRIM);
  // The yards the sails hang from.
  for (const Vec2& yz : {Vec2(DECK_Y + 6.0f, 1.0f), Vec2(DECK_Y + 4.7f, -2.2f)})
    s.prim(tube(0.5f, 0.5f, 6), along(Vec3(-1.7f, yz.x, yz.y), Vec3(1.7f, yz.x, yz.y), 0.1f, 0.1f), TRIM);
  return s.a;
}

// A square sail below a yard, bellied forward (+z) in its middle.
void sail(Surface& s, float top, float bottom, float z, float half) {
  const int nx = 4, ny = 3;
  auto at = [&](int i, int j) {
    const float u = float(i) / float(nx), v = float(j) / float(ny);
    const float belly = 0.45f * std::sin(3.14159f * u) * std::sin(3.14159f * (0.15f + 0.85f * v));
    return Vec3(-half + 2.0f * half * u, top - (top - bottom) * v, z + 0.12f + belly);
  };
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      const Vec2 s0(float(i) / nx, float(j) / ny), s2(float(i + 1) / nx, float(j + 1) / ny);
      s.quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), SAIL, s0, s2);
    }
}

SceneDesc ship() {
  SceneDesc sc;
  sc.name = "pirate_ship";
  const int root = sc.add_node("pirate_ship");
  sc.roots = {root};
  auto node = [&](const std::string& name, MeshArrays a) {
    const int n = sc.add_node(name, Transform3D(), root);
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(mesh(std::move(a), name));
  };
  node("boat", boat());
  Surface cloth;
  sail(cloth, DECK_Y + 5.9f, DECK_Y + 2.1f, 1.0f, 1.6f);
  sail(cloth, DECK_Y + 4.6f, DECK_Y + 1.9f, -2.2f, 1.35f);
  node("cloth", cloth.a);
  Surface flag;
  const float fy = DECK_Y + 6.6f;
  flag.quad(Vec3(0, fy, 1.0f), Vec3(0, fy + 0.55f, 1.0f), Vec3(0, fy + 0.55f, 1.0f - 0.9f), Vec3(0, fy, 1.0f - 0.9f), TRIM,
            Vec2(0), Vec2(1));
  node("flag", flag.a);
  return sc;
}

// Four quarters: the hull's dark planks, the deck's light planks, sailcloth with a faint weave, and
// the dark trim with a gold stripe.
Image texture() {
  const int N = 128, H = N / 2;
  Image img(N, N, Image::Format::RGB8);
  GradientNoise grain(47, 1.0f, 3);
  auto mix = [](const Color& a, const Color& b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return Color(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1.0f);
  };
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const int qx = x / H, qy = y / H, lx = x % H, ly = y % H;
      const float g = grain.get_3d(float(lx) * 0.04f, float(ly) * 0.5f, float(qx + 2 * qy));
      Color c;
      if (qy == 0) {
        // Planks along u, a seam every 8 pixels.
        const Color dark = qx == 0 ? WOOD_DARK : WOOD_WEATHERED, light = qx == 0 ? WOOD_WEATHERED : WOOD_LIGHT;
        c = mix(dark, light, 0.45f + 0.35f * g + 0.08f * float((ly / 8) % 2));
        if (ly % 8 == 0) c = mix(c, CHARCOAL, 0.6f);
      } else if (qx == 0) {
        c = mix(SAILCLOTH, WHITE, 0.3f + 0.2f * g);
        if (lx % 16 == 0 || ly % 16 == 0) c = mix(c, ROPE, 0.35f);
      } else {
        c = mix(BLACK_CLOTH, CHARCOAL, 0.4f + 0.3f * g);
        if (ly >= 28 && ly < 34) c = GOLD;
      }
      img.set_pixel(x, y, c);
    }
  return img;
}

void make(ContentOut& out) {
  out.scene("assets/models/pirate_ship.glb", ship());
  out.png("assets/textures/ship_diffuse.png", texture());
}

const Register reg("ship", make);

}  // namespace
}  // namespace vt::content
