// The sky tutorial's island ("art/tutorial/newtut.glb"): three meshes under the root, "Terrain"
// (a rounded grassy top with banks on both sides of the path and a rocky cone beneath), "Wall" (the
// gate across the path that rises once the sword is out) and "wATER" (the stream that runs toward
// -x and drops over the edge). The game scales the model by 2 and lifts it by 2 m, so model height
// -1 is the island's floor; the path runs along the model's x axis at z = 0, the start at +x.
#include <algorithm>
#include <array>
#include <cmath>

#include "engine/math/rng.h"
#include "tools/content/content.h"

namespace vt::content {
namespace {

// Island frame (metres, floor at 0) to model units.
Vec3 M(float x, float y, float z) { return Vec3(x / 2.0f, (y - 2.0f) / 2.0f, z / 2.0f); }

constexpr float CX = -2.0f;   // the outline's centre along the path
constexpr float RX = 14.0f;   // half length: from the start's end (+12) to the waterfall edge (-16)
constexpr float RZ = 7.0f;    // half width
constexpr int SEG = 56;       // around the outline
constexpr int RINGS = 12;     // from the centre to the rim on top
constexpr float STREAM_FROM = -9.0f;
constexpr float STREAM_HALF = 1.5f;

float outline(float ang) {
  // A superellipse: nearly straight sides with rounded ends.
  const float c = std::fabs(std::cos(ang)), s = std::fabs(std::sin(ang));
  const float k = std::pow(std::pow(c / RX, 4.0f) + std::pow(s / RZ, 4.0f), -0.25f);
  return k;
}

// The top's height at an island point, f the fraction of the way to the rim.
float top_height(float x, float z, float f) {
  const float az = std::fabs(z);
  float h = 0.0f;
  // Banks on both sides of the path, highest in the middle of the island, low at its ends.
  const float along = std::clamp(1.0f - std::pow((x - CX) / (RX * 0.92f), 2.0f), 0.0f, 1.0f);
  if (az > 2.8f) h += std::min(3.4f, (az - 2.8f) * 1.5f) * along;
  // A small rise behind the start.
  if (x > 10.4f) h += (x - 10.4f) * 0.35f;
  // The stream's bed.
  if (x < STREAM_FROM && az < STREAM_HALF + 0.4f) h -= 0.12f * std::clamp((STREAM_FROM - x) / 0.8f, 0.0f, 1.0f);
  // Gentle bumps away from the path.
  h += 0.08f * std::sin(x * 1.3f) * std::sin(z * 1.7f) * std::clamp(az - 1.2f, 0.0f, 1.0f);
  // The rim comes down to the floor so the sides meet it.
  const float rim = std::clamp((1.0f - f) / 0.12f, 0.0f, 1.0f);
  return h * rim;
}

struct Tris {
  MeshArrays a;
  // Counter-clockwise seen from the side the face looks at.
  void tri(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    const Vec3 n = safe_normalize(glm::cross(p1 - p0, p2 - p0), Vec3(0, 1, 0));
    for (const Vec3& p : {p0, p1, p2}) {
      a.positions.push_back(p);
      a.normals.push_back(n);
    }
  }
  void quad(const Vec3& a0, const Vec3& a1, const Vec3& b1, const Vec3& b0) {
    tri(a0, a1, b1);
    tri(a0, b1, b0);
  }
};

MeshArrays terrain() {
  Tris t;
  t.a.name = "Terrain";
  Rng rng(3113);
  std::array<float, SEG> wobble{};
  for (float& w : wobble) w = rng.randf_range(-0.35f, 0.35f);
  auto ring_point = [&](int i, float f, float y_from_top, bool on_top) {
    const float ang = TAU * float(i % SEG) / float(SEG);
    const float r = outline(ang) * f;
    const float x = CX + std::cos(ang) * r, z = std::sin(ang) * r;
    const float y = on_top ? top_height(x, z, f) : y_from_top;
    return Vec3(x, y, z);
  };
  // The top: rings from the centre outwards, seen from above (counter-clockwise from above means
  // going round with decreasing angle in x-z, since +z points toward the viewer's bottom).
  for (int k = 0; k < RINGS; ++k) {
    const float f0 = float(k) / float(RINGS), f1 = float(k + 1) / float(RINGS);
    for (int i = 0; i < SEG; ++i) {
      const Vec3 a0 = ring_point(i, f0, 0, true), a1 = ring_point(i + 1, f0, 0, true);
      const Vec3 b0 = ring_point(i, f1, 0, true), b1 = ring_point(i + 1, f1, 0, true);
      if (k == 0) {
        t.tri(M(a0.x, a0.y, a0.z), M(b1.x, b1.y, b1.z), M(b0.x, b0.y, b0.z));
      } else {
        t.tri(M(a0.x, a0.y, a0.z), M(a1.x, a1.y, a1.z), M(b1.x, b1.y, b1.z));
        t.tri(M(a0.x, a0.y, a0.z), M(b1.x, b1.y, b1.z), M(b0.x, b0.y, b0.z));
      }
    }
  }
  // The underside: bands down to a tip, each ring a little ragged.
  struct Band {
    float f, y;
  };
  const std::array<Band, 5> bands{{{1.0f, 0.0f}, {0.97f, -1.6f}, {0.8f, -5.0f}, {0.5f, -9.5f}, {0.22f, -13.0f}}};
  auto under_point = [&](int i, int b) {
    const Band& bd = bands[size_t(b)];
    const float jag = b == 0 ? 0.0f : wobble[size_t((i + b * 7) % SEG)];
    const float ang = TAU * float(i % SEG) / float(SEG);
    const float r = outline(ang) * bd.f * (1.0f + jag * 0.08f);
    return Vec3(CX + std::cos(ang) * r, bd.y + jag, std::sin(ang) * r);
  };
  for (int b = 0; b + 1 < int(bands.size()); ++b)
    for (int i = 0; i < SEG; ++i) {
      const Vec3 a0 = under_point(i, b), a1 = under_point(i + 1, b);
      const Vec3 b0 = under_point(i, b + 1), b1 = under_point(i + 1, b + 1);
      t.tri(M(a0.x, a0.y, a0.z), M(b1.x, b1.y, b1.z), M(a1.x, a1.y, a1.z));
      t.tri(M(a0.x, a0.y, a0.z), M(b0.x, b0.y, b0.z), M(b1.x, b1.y, b1.z));
    }
  const Vec3 tip(CX + 1.0f, -17.0f, 0.6f);
  for (int i = 0; i < SEG; ++i) {
    const Vec3 a0 = under_point(i, int(bands.size()) - 1), a1 = under_point(i + 1, int(bands.size()) - 1);
    t.tri(M(a0.x, a0.y, a0.z), M(tip.x, tip.y, tip.z), M(a1.x, a1.y, a1.z));
  }
  // Make every face look outwards (up on top, away from the axis below) whatever the ring order.
  MeshArrays& a = t.a;
  for (size_t i = 0; i + 2 < a.positions.size(); i += 3) {
    const Vec3 p0 = a.positions[i], p1 = a.positions[i + 1], p2 = a.positions[i + 2];
    const Vec3 c = (p0 + p1 + p2) / 3.0f;
    const bool top = c.y > M(0, -0.5f, 0).y;
    const Vec3 want = top ? Vec3(0, 1, 0) : safe_normalize(Vec3(c.x - CX / 2.0f, 0.0f, c.z), Vec3(1, 0, 0)) + Vec3(0, -0.3f, 0);
    Vec3 n = glm::cross(p1 - p0, p2 - p0);
    if (glm::dot(n, want) < 0.0f) {
      std::swap(a.positions[i + 1], a.positions[i + 2]);
      n = -n;
    }
    n = safe_normalize(n, want);
    for (int j = 0; j < 3; ++j) a.normals[i + size_t(j)] = n;
  }
  return a;
}

// A box of the wall, faces counter-clockwise from outside.
void box(Tris& t, float x0, float x1, float y0, float y1, float z0, float z1) {
  const std::array<Vec3, 8> c{M(x0, y0, z0), M(x1, y0, z0), M(x1, y0, z1), M(x0, y0, z1),
                              M(x0, y1, z0), M(x1, y1, z0), M(x1, y1, z1), M(x0, y1, z1)};
  t.quad(c[4], c[7], c[6], c[5]);  // top
  t.quad(c[0], c[1], c[2], c[3]);  // bottom
  t.quad(c[1], c[5], c[6], c[2]);  // +x
  t.quad(c[0], c[3], c[7], c[4]);  // -x
  t.quad(c[3], c[2], c[6], c[7]);  // +z
  t.quad(c[0], c[4], c[5], c[1]);  // -z
}

MeshArrays wall() {
  // A gate across the path between the banks. Before the sword is out it shows as a slab standing
  // 2.6 m above the floor; the rest of it waits in the island: two posts reaching RISE deeper and
  // the doorway between them under the floor. Risen by RISE the posts stand on the ground and the
  // doorway opens on the path, so the risen wall is a gate to walk through, not a slab in the air.
  constexpr float RISE = 3.4f;  // how far the game raises it
  constexpr float DOOR = 1.3f;  // half the doorway's width
  Tris t;
  t.a.name = "Wall";
  const float x0 = -4.8f, x1 = -4.2f, y0 = -0.4f - RISE, y1 = 2.6f, z0 = -4.2f, z1 = 4.2f;
  box(t, x0, x1, y0, y1, z0, -DOOR);
  box(t, x0, x1, y0, y1, DOOR, z1);
  box(t, x0, x1, y1 - RISE, y1, -DOOR, DOOR);
  return t.a;
}

MeshArrays water() {
  // The stream: flat from its spring to the edge, then down the drop to about 22 m under the floor.
  Tris t;
  t.a.name = "wATER";
  const float edge = CX - RX;  // -16
  const std::array<Vec3, 6> line{Vec3(STREAM_FROM, -0.06f, 0), Vec3(-12.0f, -0.06f, 0), Vec3(edge + 0.3f, -0.08f, 0),
                                 Vec3(edge - 0.4f, -1.2f, 0), Vec3(edge - 0.6f, -8.0f, 0), Vec3(edge - 0.7f, -22.0f, 0)};
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const Vec3 a = line[i], b = line[i + 1];
    const Vec3 a0 = M(a.x, a.y, -STREAM_HALF), a1 = M(a.x, a.y, STREAM_HALF);
    const Vec3 b0 = M(b.x, b.y, -STREAM_HALF), b1 = M(b.x, b.y, STREAM_HALF);
    t.tri(a0, a1, b1);
    t.tri(a0, b1, b0);
  }
  return t.a;
}

SceneDesc island() {
  SceneDesc sc;
  sc.name = "newtut";
  MaterialDesc mat;
  mat.name = "Island";
  auto put = [&](MeshArrays arrays) {
    MeshData d;
    d.name = arrays.name;
    const std::string name = arrays.name;
    d.add_surface(std::move(arrays), &mat);
    const int n = sc.add_node(name);
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(std::move(d));
  };
  put(terrain());
  put(wall());
  put(water());
  return sc;
}

void make(ContentOut& out) { out.scene("art/tutorial/newtut.glb", island()); }

const Register reg("tutorial", make);

}  // namespace
}  // namespace vt::content
