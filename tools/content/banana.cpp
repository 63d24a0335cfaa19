// The banana: the whole fruit ("assets/models/banana.glb") and the same fruit already split in two
// ("assets/models/banana_split.glb", halves under "HalfA" and "HalfB"). A five-sided curved body
// along x that bends up in the middle, with dark tips and a stem; surface 0 is the peel and
// surface 1 the flesh (the stem's cut end on the whole fruit, the cut faces on the halves).
#include <algorithm>
#include <cmath>

#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

constexpr int ALONG = 16, AROUND = 5;
constexpr float LENGTH = 1.6f;

Vec3 spine(float s) {
  float u = 2.0f * s - 1.0f;
  return Vec3(-0.5f * LENGTH + LENGTH * s, 0.28f * (1.0f - u * u), 0);
}
float radius(float s) { return 0.02f + 0.16f * std::pow(std::sin(PI * s), 0.55f); }

// The ring frame at s: the spine's direction and two sideways axes.
void frame(float s, Vec3& d, Vec3& side, Vec3& up) {
  d = glm::normalize(spine(std::min(s + 0.01f, 1.0f)) - spine(std::max(s - 0.01f, 0.0f)));
  side = Vec3(0, 0, 1);
  up = glm::cross(side, d);
}

// The peel from s0 to s1 with closed ends; the flesh a disc at every cut end listed in cuts.
void body(float s0, float s1, bool stem, std::vector<float> cuts, MeshArrays& peel, MeshArrays& flesh) {
  int n = std::max(2, int(std::round(float(ALONG) * (s1 - s0))));
  uint32_t base = uint32_t(peel.positions.size());
  for (int i = 0; i <= n; ++i) {
    float s = s0 + (s1 - s0) * float(i) / float(n);
    Vec3 d, side, up;
    frame(s, d, side, up);
    bool tip = s < 0.07f || s > 0.93f;
    for (int j = 0; j < AROUND; ++j) {
      float a = TAU * float(j) / float(AROUND);
      Vec3 out = up * std::cos(a) + side * std::sin(a);
      peel.positions.push_back(spine(s) + out * radius(s));
      peel.normals.push_back(out);
      peel.colors.push_back(tip ? BANANA_TIP : BANANA_PEEL);
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < AROUND; ++j) {
      uint32_t a = base + uint32_t(i * AROUND + j), b = base + uint32_t(i * AROUND + (j + 1) % AROUND);
      uint32_t c = a + AROUND, e = b + AROUND;
      for (uint32_t v : {a, e, c, a, b, e}) peel.indices.push_back(v);
    }
  auto cap = [&](MeshArrays& into, float s, float facing, const Color& colour) {
    Vec3 d, side, up;
    frame(s, d, side, up);
    uint32_t c0 = uint32_t(into.positions.size());
    into.positions.push_back(spine(s));
    into.normals.push_back(d * facing);
    into.colors.push_back(colour);
    for (int j = 0; j < AROUND; ++j) {
      float a = TAU * float(j) / float(AROUND);
      into.positions.push_back(spine(s) + (up * std::cos(a) + side * std::sin(a)) * radius(s));
      into.normals.push_back(d * facing);
      into.colors.push_back(colour);
    }
    for (int j = 0; j < AROUND; ++j) {
      uint32_t p = c0 + 1 + uint32_t(j), q = c0 + 1 + uint32_t((j + 1) % AROUND);
      if (facing > 0) for (uint32_t v : {c0, p, q}) into.indices.push_back(v);
      else for (uint32_t v : {c0, q, p}) into.indices.push_back(v);
    }
  };
  for (float s : {s0, s1}) {
    bool is_cut = std::find(cuts.begin(), cuts.end(), s) != cuts.end();
    cap(is_cut ? flesh : peel, s, s == s0 ? -1.0f : 1.0f, is_cut ? BANANA_FLESH : BANANA_TIP);
  }
  if (stem) {
    // A short stem bending on from the upper end, its cut end pale.
    Vec3 d, side, up;
    frame(1.0f, d, side, up);
    Vec3 a = spine(1.0f), b = a + glm::normalize(d + Vec3(0, 0.6f, 0)) * 0.14f;
    append(peel, tube(0.5f, 0.5f, 5), along(a, b, 0.07f, 0.07f), BANANA_TIP);
    append(flesh, ball(5, 3), place(b, Vec3(0.07f, 0.02f, 0.07f)), BANANA_FLESH);
  }
}

MeshData mesh_of(const std::string& name, MeshArrays peel, MeshArrays flesh) {
  MeshData m = vertex_coloured(std::move(peel), name, "Peel");
  MaterialDesc fm;
  fm.name = "Flesh";
  fm.vertex_color_as_albedo = true;
  flesh.uvs.clear();
  flesh.tangents.clear();
  flesh.name = "Flesh";
  m.add_surface(std::move(flesh), &fm);
  return m;
}

SceneDesc whole() {
  MeshArrays peel, flesh;
  body(0.0f, 1.0f, true, {}, peel, flesh);
  SceneDesc sc;
  sc.name = "banana";
  int n = sc.add_node("Banana");
  sc.roots = {n};
  sc.nodes[size_t(n)].mesh = 0;
  sc.meshes.push_back(mesh_of("Banana", std::move(peel), std::move(flesh)));
  return sc;
}

SceneDesc split() {
  SceneDesc sc;
  sc.name = "banana_split";
  int root = sc.add_node("BananaSplit");
  sc.roots = {root};
  const struct { const char* name; float s0, s1; bool stem; } halves[2] = {{"HalfA", 0.0f, 0.5f, false}, {"HalfB", 0.5f, 1.0f, true}};
  for (const auto& h : halves) {
    MeshArrays peel, flesh;
    body(h.s0, h.s1, h.stem, {0.5f}, peel, flesh);
    int n = sc.add_node(h.name, Transform3D(), root);
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(mesh_of(h.name, std::move(peel), std::move(flesh)));
  }
  return sc;
}

void make(ContentOut& out) {
  out.scene("assets/models/banana.glb", whole());
  out.scene("assets/models/banana_split.glb", split());
}

const Register reg("banana", make);

}  // namespace
}  // namespace vt::content
