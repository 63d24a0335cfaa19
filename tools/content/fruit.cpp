// Half a round fruit ("assets/models/fruit.glb"): a hemisphere 1.61 units across whose flat cut
// faces -x, so a second copy turned half a turn about up closes the ball. Surface 0 is the peel,
// surface 1 the flesh; the game gives each its own material per kind of fruit.
#include <cmath>

#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

constexpr float R = 0.805f;
constexpr int AROUND = 14, DOWN = 6;

MeshData fruit_half() {
  MeshArrays peel;
  // Rings from the pole on +x to the cut at x = 0.
  auto at = [](int i, int j) {
    float t = (PI * 0.5f) * float(i) / float(DOWN), p = TAU * float(j) / float(AROUND);
    return Vec3(std::cos(t), std::sin(t) * std::cos(p), std::sin(t) * std::sin(p));
  };
  for (int i = 0; i <= DOWN; ++i)
    for (int j = 0; j <= AROUND; ++j) {
      Vec3 n = at(i, j);
      peel.positions.push_back(n * R);
      peel.normals.push_back(n);
      peel.colors.push_back(i == 0 ? FRUIT_FLESH : ORANGE_PEEL);
    }
  for (int i = 0; i < DOWN; ++i)
    for (int j = 0; j < AROUND; ++j) {
      uint32_t a = uint32_t(i * (AROUND + 1) + j), b = a + 1, c = a + uint32_t(AROUND + 1), d = c + 1;
      // Counter-clockwise seen from outside.
      for (uint32_t v : {a, c, b, b, c, d}) peel.indices.push_back(v);
    }
  MeshArrays flesh;
  flesh.positions.push_back(Vec3(0));
  flesh.normals.push_back(Vec3(-1, 0, 0));
  flesh.colors.push_back(FRUIT_FLESH);
  for (int j = 0; j <= AROUND; ++j) {
    float p = TAU * float(j) / float(AROUND);
    flesh.positions.push_back(Vec3(0, std::cos(p), std::sin(p)) * R);
    flesh.normals.push_back(Vec3(-1, 0, 0));
    flesh.colors.push_back(j % 2 ? FRUIT_FLESH : WHITE);
  }
  for (int j = 0; j < AROUND; ++j)
    for (uint32_t v : {0u, uint32_t(j + 2), uint32_t(j + 1)}) flesh.indices.push_back(v);
  MeshData m = vertex_coloured(std::move(peel), "FruitHalf", "Peel");
  MaterialDesc fm;
  fm.name = "Flesh";
  fm.vertex_color_as_albedo = true;
  flesh.name = "Flesh";
  m.add_surface(std::move(flesh), &fm);
  return m;
}

void make(ContentOut& out) {
  SceneDesc sc;
  sc.name = "fruit";
  int n = sc.add_node("FruitHalf");
  sc.roots = {n};
  sc.nodes[size_t(n)].mesh = 0;
  sc.meshes.push_back(fruit_half());
  out.scene("assets/models/fruit.glb", sc);
}

const Register reg("fruit", make);

}  // namespace
}  // namespace vt::content
