// The felled palm ("assets/models/palm_cut.glb"): a stump standing from just below the ground to
// the cut at 2.38, and above it the node "PalmTree", the top that falls: the rest of the trunk, a
// crown shaft and a crown of drooping fronds. Bark is "Material_0" and fronds "Material_1", the
// names under which the game puts the procedural palm's own bark and frond materials on them; the
// fresh wood of the cut faces is vertex-coloured rings of its own.
#include <cmath>

#include "tools/content/content.h"
#include "tools/content/palette.h"

namespace vt::content {
namespace {
using namespace palette;

constexpr float CUT = 2.38f;
constexpr int AROUND = 10;
constexpr int FRONDS = 9;

MaterialDesc named(const char* name, bool vertex_colour) {
  MaterialDesc m;
  m.name = name;
  m.vertex_color_as_albedo = vertex_colour;
  m.double_sided = std::string(name) == "Material_1";
  return m;
}

float radius_at(float y) {
  // A flared foot, then a slow taper to the crown.
  const float foot = 0.11f * std::exp(-y * 2.2f);
  return 0.27f - 0.012f * y + foot;
}

// The trunk between two heights, leaning a little toward +x as it rises; ringed colour.
void trunk(MeshArrays& a, float y0, float y1, int rings) {
  const uint32_t base = uint32_t(a.positions.size());
  for (int r = 0; r <= rings; ++r) {
    const float y = y0 + (y1 - y0) * float(r) / float(rings);
    const float lean = 0.012f * y * y;
    const float band = 0.5f + 0.5f * std::sin(y * 9.0f);
    const Color c(BARK_DARK.r + (BARK_LIGHT.r - BARK_DARK.r) * (0.6f + 0.4f * band),
                  BARK_DARK.g + (BARK_LIGHT.g - BARK_DARK.g) * (0.6f + 0.4f * band),
                  BARK_DARK.b + (BARK_LIGHT.b - BARK_DARK.b) * (0.6f + 0.4f * band), 1.0f);
    for (int i = 0; i <= AROUND; ++i) {
      const float t = TAU * float(i) / float(AROUND);
      const Vec3 n(std::cos(t), 0.0f, std::sin(t));
      a.positions.push_back(Vec3(lean, y, 0.0f) + n * radius_at(y));
      a.normals.push_back(n);
      a.colors.push_back(c);
      a.uvs.emplace_back(float(i) / float(AROUND), y * 0.5f);
      a.uv2s.emplace_back(0.0f, 0.0f);
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int i = 0; i < AROUND; ++i) {
      const uint32_t p = base + uint32_t(r * (AROUND + 1) + i), q = p + AROUND + 1;
      for (uint32_t v : {p, q, p + 1, p + 1, q, q + 1}) a.indices.push_back(v);
    }
}

// A cut face at height y: rings of fresh wood, facing up (+1) or down (-1).
void cut_face(MeshArrays& a, float y, float facing) {
  const uint32_t centre = uint32_t(a.positions.size());
  const float lean = 0.012f * y * y;
  a.positions.emplace_back(lean, y, 0.0f);
  a.normals.emplace_back(0.0f, facing, 0.0f);
  a.colors.push_back(WOOD_LIGHT);
  const int RINGS = 3;
  for (int ring = 1; ring <= RINGS; ++ring) {
    const float f = float(ring) / float(RINGS);
    const Color c = ring == RINGS ? BARK_DARK : (ring % 2 ? WOOD_LIGHT : Color(0.86f, 0.68f, 0.45f, 1.0f));
    for (int i = 0; i < AROUND; ++i) {
      const float t = TAU * float(i) / float(AROUND);
      a.positions.push_back(Vec3(lean, y, 0.0f) + Vec3(std::cos(t), 0.0f, std::sin(t)) * radius_at(y) * f);
      a.normals.emplace_back(0.0f, facing, 0.0f);
      a.colors.push_back(c);
    }
  }
  auto tri = [&](uint32_t x, uint32_t y2, uint32_t z) {
    if (facing > 0) for (uint32_t v : {x, y2, z}) a.indices.push_back(v);
    else for (uint32_t v : {x, z, y2}) a.indices.push_back(v);
  };
  for (int i = 0; i < AROUND; ++i) tri(centre, centre + 1 + uint32_t((i + 1) % AROUND), centre + 1 + uint32_t(i));
  for (int ring = 1; ring < RINGS; ++ring) {
    const uint32_t in = centre + 1 + uint32_t((ring - 1) * AROUND), out = in + AROUND;
    for (int i = 0; i < AROUND; ++i) {
      const uint32_t j = uint32_t((i + 1) % AROUND);
      tri(in + uint32_t(i), in + j, out + uint32_t(i));
      tri(in + j, out + j, out + uint32_t(i));
    }
  }
}

// Drooping fronds round the crown: each a folded strip of six segments, textured as the frond
// picture (u across, v along) with the sway's flex in the second texture coordinate.
void fronds(MeshArrays& a, const Vec3& crown) {
  for (int f = 0; f < FRONDS; ++f) {
    const float yaw = TAU * float(f) / float(FRONDS) + 0.3f * std::sin(float(f) * 2.1f);
    const Vec3 out(std::cos(yaw), 0.0f, std::sin(yaw));
    const Vec3 side(-out.z, 0.0f, out.x);
    const float len = 3.0f + 0.35f * std::sin(float(f) * 1.7f);
    const float rise = 0.55f + 0.25f * std::cos(float(f) * 1.3f);
    const uint32_t base = uint32_t(a.positions.size());
    const int SEG = 6;
    for (int s = 0; s <= SEG; ++s) {
      const float t = float(s) / float(SEG);
      // Up and out, then drooping: a parabola along the frond.
      const Vec3 spine = crown + out * (len * t) + Vec3(0.0f, rise * 2.0f * t - (rise * 2.0f + 0.6f) * t * t, 0.0f);
      const float half = 0.55f * std::sin(3.14159265f * std::min(1.0f, t * 1.15f + 0.05f)) + 0.05f;
      const Color c(FROND.r * (0.85f + 0.3f * t), FROND.g * (0.9f + 0.2f * t), FROND.b, 1.0f);
      for (int k = 0; k < 3; ++k) {
        const float across = float(k - 1);  // -1 edge, 0 rib, +1 edge
        const Vec3 p = spine + side * (across * half) + Vec3(0.0f, -std::fabs(across) * half * 0.35f, 0.0f);
        a.positions.push_back(p);
        a.normals.push_back(glm::normalize(Vec3(0.0f, 1.0f, 0.0f) - out * 0.2f));
        a.colors.push_back(c);
        a.uvs.emplace_back(float(k) * 0.5f, 1.0f - t);
        a.uv2s.emplace_back(t, float(f));
      }
    }
    for (int s = 0; s < SEG; ++s)
      for (int k = 0; k < 2; ++k) {
        const uint32_t p = base + uint32_t(s * 3 + k), q = p + 3;
        for (uint32_t v : {p, q, p + 1, p + 1, q, q + 1}) a.indices.push_back(v);
      }
  }
}

SceneDesc palm_cut() {
  SceneDesc sc;
  sc.name = "palm_cut";
  const int root = sc.add_node("PalmCut");
  sc.roots = {root};

  MeshData stump;
  stump.name = "Stump";
  MeshArrays bark;
  trunk(bark, -0.3f, CUT, 6);
  const MaterialDesc bark_mat = named("Material_0", true);
  stump.add_surface(std::move(bark), &bark_mat);
  MeshArrays top_face;
  cut_face(top_face, CUT, 1.0f);
  const MaterialDesc wood_mat = named("CutWood", true);
  stump.add_surface(std::move(top_face), &wood_mat);
  const int s = sc.add_node("Stump", Transform3D(), root);
  sc.nodes[size_t(s)].mesh = int(sc.meshes.size());
  sc.meshes.push_back(std::move(stump));

  const float crown_y = 7.2f;
  MeshData top;
  top.name = "PalmTree";
  MeshArrays upper;
  trunk(upper, CUT, crown_y, 12);
  top.add_surface(std::move(upper), &bark_mat);
  MeshArrays leaves;
  fronds(leaves, Vec3(0.012f * crown_y * crown_y, crown_y + 0.1f, 0.0f));
  const MaterialDesc frond_mat = named("Material_1", true);
  top.add_surface(std::move(leaves), &frond_mat);
  MeshArrays under;
  cut_face(under, CUT, -1.0f);
  top.add_surface(std::move(under), &wood_mat);
  const int t = sc.add_node("PalmTree", Transform3D(), root);
  sc.nodes[size_t(t)].mesh = int(sc.meshes.size());
  sc.meshes.push_back(std::move(top));
  return sc;
}

void make(ContentOut& out) { out.scene("assets/models/palm_cut.glb", palm_cut()); }

const Register reg("palm_cut", make);

}  // namespace
}  // namespace vt::content
