// The cauldron ("world/town/cauldron.glb") and its iron ("world/town/cauldron_iron.png"). The model
// is in metres, its foot at the origin, y up: "Pot" (the belly, the rim and three legs in one mesh),
// "Liquid" (the disc of the brew at the full surface, 0.54 m) and "Bubble" (one bubble, which the
// game copies). The belly is open above its widest band and an open neck rises to the rim, so the
// pot is drawn from both sides. Materials are the game's: the pot takes the iron texture, the liquid and bubbles
// the brew's colour.
#include <algorithm>
#include <cmath>

#include "engine/math/rng.h"
#include "tools/content/content.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {

constexpr float RIM_Y = 0.62f, SURFACE_Y = 0.54f;

// Hammered iron: mid grey with dents that catch the light and darker seams between the plates.
Image iron() {
  constexpr int S = 128;
  Image img(S, S, Image::Format::RGB8);
  for (int y = 0; y < S; ++y)
    for (int x = 0; x < S; ++x) {
      const float dent = float(hash_mix(hash_ints(x / 6, y / 6), 41u) & 0xffu) / 255.0f;
      const float grain = float(hash_mix(hash_ints(x, y), 43u) & 0xffu) / 255.0f;
      const float seam = (y % 32 == 0 || (x + (y / 32) * 16) % 42 == 0) ? 0.55f : 1.0f;
      const float v = (0.5f + 0.18f * dent + 0.1f * grain) * seam;
      img.set_pixel(x, y, Color(v, v, v * 1.03f, 1.0f));
    }
  return img;
}

MeshData surface(MeshArrays a, const std::string& name) {
  MeshData m;
  m.name = name;
  a.name = name;
  MaterialDesc d;
  d.name = name;
  m.add_surface(std::move(a), &d);
  return m;
}

// The belly's ball without its top band, so the brew shows; a short open neck joins it to the rim.
MeshArrays open_belly() {
  MeshArrays s = PrimitiveMeshes::sphere(0.4f, 0.64f, 8, 4);
  std::vector<uint32_t> keep;
  auto y = [&](uint32_t i) { return s.positions[i].y; };
  for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
    const uint32_t a = s.indices[t], b = s.indices[t + 1], c = s.indices[t + 2];
    if (std::min({y(a), y(b), y(c)}) > 0.15f) continue;  // the top band (its lowest ring at 0.16)
    keep.insert(keep.end(), {a, b, c});
  }
  s.indices = std::move(keep);
  return s;
}

SceneDesc cauldron() {
  MeshArrays pot;
  const Color white(1, 1, 1, 1);
  append(pot, open_belly(), place(Vec3(0, 0.34f, 0)), white);
  append(pot, PrimitiveMeshes::cylinder(0.35f, 0.35f, 0.14f, 8, 1, false, false), place(Vec3(0, 0.56f, 0)), white);
  append(pot, PrimitiveMeshes::torus(0.34f, 0.44f, 8, 4), place(Vec3(0, RIM_Y, 0)), white);
  for (int k = 0; k < 3; ++k) {
    const float a = float(k) * 2.0f * float(M_PI) / 3.0f + 0.5f;
    append(pot, PrimitiveMeshes::cylinder(0.05f, 0.035f, 0.2f, 5, 1),
           place(Vec3(std::cos(a) * 0.26f, 0.1f, std::sin(a) * 0.26f)), white);
  }
  SceneDesc sc;
  sc.name = "cauldron";
  const int root = sc.add_node("Cauldron");
  sc.roots = {root};
  auto mesh_node = [&](const char* name, MeshArrays a, const Vec3& at) {
    const int n = sc.add_node(name, Transform3D(Basis(), at), root);
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(surface(std::move(a), name));
  };
  mesh_node("Pot", std::move(pot), Vec3(0));
  mesh_node("Liquid", PrimitiveMeshes::cylinder(0.34f, 0.34f, 0.01f, 8, 1), Vec3(0, SURFACE_Y, 0));
  mesh_node("Bubble", PrimitiveMeshes::sphere(0.035f, 0.07f, 5, 3), Vec3(0, SURFACE_Y, 0));
  return sc;
}

void make(ContentOut& out) {
  out.scene("world/town/cauldron.glb", cauldron());
  out.png("world/town/cauldron_iron.png", iron());
}

const Register reg("cauldron", make);

}  // namespace
}  // namespace vt::content
