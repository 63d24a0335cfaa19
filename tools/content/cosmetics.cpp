// The cosmetics' model files ("assets/models/cosmetics/<id>.glb") and the textures their named
// surfaces take ("assets/textures/cosmetics/"). Sizes are free: the wearer fits each model to its
// own size; each model is built standing on y = 0 and facing -z. Surfaces that are re-textured when
// worn still carry their colours, so the bare model reads too.
#include <cmath>

#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

// A model of named mesh nodes under one root.
SceneDesc model(const std::string& root_name, std::vector<MeshData> parts) {
  SceneDesc sc;
  sc.name = root_name;
  int root = sc.add_node(root_name);
  sc.roots = {root};
  for (MeshData& m : parts) {
    int n = sc.add_node(m.name, Transform3D(), root);
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(std::move(m));
  }
  return sc;
}

SceneDesc crown() {
  MeshArrays s;
  append(s, tube(0.5f, 0.5f, 12, false), place(Vec3(0, 0.2f, 0), Vec3(1.0f, 0.4f, 1.0f)), GOLD);
  append(s, tube(0.5f, 0.5f, 12, false), place(Vec3(0, 0.2f, 0), Vec3(-0.9f, 0.4f, 0.9f)), GOLD);  // inner wall
  for (int k = 0; k < 6; ++k) {
    float a = TAU * float(k) / 6.0f;
    Vec3 at(std::cos(a) * 0.47f, 0.55f, std::sin(a) * 0.47f);
    append(s, cone(4), place(at, Vec3(0.2f, 0.35f, 0.2f)), GOLD);
    append(s, ball(6, 4), place(at + Vec3(0, 0.2f, 0), Vec3(0.09f)), k % 2 ? BERRY : SHALLOW);
  }
  return model("crown", {vertex_coloured(std::move(s), "Crown")});
}

SceneDesc pilgrim_hat() {
  MeshArrays s;
  append(s, tube(0.5f, 0.5f, 12), place(Vec3(0, 0.03f, 0), Vec3(1.6f, 0.06f, 1.6f)), BLACK_CLOTH);
  append(s, tube(0.44f, 0.5f, 10), place(Vec3(0, 0.5f, 0), Vec3(0.9f, 0.9f, 0.9f)), BLACK_CLOTH);
  append(s, tube(0.5f, 0.5f, 10, false), place(Vec3(0, 0.17f, 0), Vec3(0.93f, 0.18f, 0.93f)), WOOD_DARK);
  append(s, PrimitiveMeshes::box(Vec3(0.28f, 0.24f, 0.06f)), place(Vec3(0, 0.17f, -0.47f)), GOLD);
  append(s, PrimitiveMeshes::box(Vec3(0.14f, 0.12f, 0.08f)), place(Vec3(0, 0.17f, -0.48f)), BLACK_CLOTH);
  return model("pilgrim_hat", {vertex_coloured(std::move(s), "Hat")});
}

SceneDesc traffic_cone() {
  MeshArrays s;
  append(s, PrimitiveMeshes::box(Vec3(1.0f, 0.08f, 1.0f)), place(Vec3(0, 0.04f, 0)), SIGNAL_ORANGE);
  // Orange and white bands up the cone (each band a frustum of the same slope).
  float r0 = 0.4f, h = 1.2f;
  float cuts[] = {0.08f, 0.4f, 0.55f, 0.8f, 0.92f, 1.28f};
  for (int k = 0; k + 1 < 6; ++k) {
    float y0 = cuts[k], y1 = cuts[k + 1];
    float ra = r0 * (1.0f - (y0 - 0.08f) / h), rb = r0 * (1.0f - (y1 - 0.08f) / h);
    append(s, tube(rb, ra, 10, k == 4), place(Vec3(0, (y0 + y1) * 0.5f, 0), Vec3(1.0f, y1 - y0, 1.0f)),
           k % 2 ? WHITE : SIGNAL_ORANGE);
  }
  return model("cone", {vertex_coloured(std::move(s), "Cone")});
}

SceneDesc headphones() {
  // The band: a half hoop over the top; the muffs: two drums at its ends, facing sideways.
  MeshArrays band;
  const int n = 10;
  float R = 0.75f;
  for (int k = 0; k < n; ++k) {
    float a0 = PI * float(k) / n, a1 = PI * float(k + 1) / n;
    Vec3 p0(std::cos(a0) * R, std::sin(a0) * R + 0.35f, 0), p1(std::cos(a1) * R, std::sin(a1) * R + 0.35f, 0);
    append(band, tube(0.5f, 0.5f, 6, false), along(p0, p1, 0.12f, 0.2f), PLASTIC_RED);
    append(band, ball(6, 4), place(p1, Vec3(0.12f, 0.12f, 0.2f)), PLASTIC_RED);
  }
  MeshArrays muffs;
  for (float sx : {-1.0f, 1.0f}) {
    append(muffs, tube(0.5f, 0.5f, 10), place(Vec3(0.75f * sx, 0.3f, 0), Vec3(0.5f, 0.22f, 0.5f), Vec3(0, 0, 90)), PLASTIC_DARK);
    append(muffs, tube(0.5f, 0.5f, 10), place(Vec3(0.62f * sx, 0.3f, 0), Vec3(0.42f, 0.1f, 0.42f), Vec3(0, 0, 90)), hex(0x4a4e58));
  }
  return model("headphones", {vertex_coloured(std::move(band), "Body", "headphones_band"),
                              vertex_coloured(std::move(muffs), "Earmuffs", "headphones_muff")});
}

SceneDesc glasses() {
  MeshArrays frame, lens;
  for (float sx : {-1.0f, 1.0f}) {
    // Each rim a flat ring of boxes round a rounded-square lens.
    Vec3 c(0.33f * sx, 0.2f, 0);
    append(frame, PrimitiveMeshes::box(Vec3(0.5f, 0.06f, 0.06f)), place(c + Vec3(0, 0.17f, 0)), BLACK_CLOTH);
    append(frame, PrimitiveMeshes::box(Vec3(0.44f, 0.06f, 0.06f)), place(c + Vec3(0, -0.15f, 0)), BLACK_CLOTH);
    append(frame, PrimitiveMeshes::box(Vec3(0.06f, 0.32f, 0.06f)), place(c + Vec3(0.24f, 0.01f, 0)), BLACK_CLOTH);
    append(frame, PrimitiveMeshes::box(Vec3(0.06f, 0.32f, 0.06f)), place(c + Vec3(-0.24f, 0.01f, 0)), BLACK_CLOTH);
    append(frame, PrimitiveMeshes::box(Vec3(0.05f, 0.05f, 0.8f)), place(Vec3(0.58f * sx, 0.34f, 0.4f)), BLACK_CLOTH);
    append(lens, PrimitiveMeshes::box(Vec3(0.44f, 0.28f, 0.03f)), place(c + Vec3(0, 0.01f, 0)), LENS);
  }
  append(frame, PrimitiveMeshes::box(Vec3(0.2f, 0.05f, 0.05f)), place(Vec3(0, 0.3f, 0)), BLACK_CLOTH);
  return model("glasses", {vertex_coloured(std::move(frame), "Frame", "glasses_frame"),
                           vertex_coloured(std::move(lens), "GlassBit", "glasses_lens")});
}

SceneDesc pie() {
  MeshArrays s;
  append(s, tube(0.5f, 0.42f, 12), place(Vec3(0, 0.15f, 0), Vec3(1.0f, 0.3f, 1.0f)), WOOD_LIGHT);
  append(s, ball(12, 4), place(Vec3(0, 0.3f, 0), Vec3(0.96f, 0.22f, 0.96f)), CRUST);
  append(s, PrimitiveMeshes::torus(0.42f, 0.52f, 12, 4), place(Vec3(0, 0.31f, 0)), CRUST);
  for (int k = 0; k < 3; ++k) {  // slits in the lid, showing the berry filling
    float a = TAU * float(k) / 3.0f;
    append(s, PrimitiveMeshes::box(Vec3(0.22f, 0.04f, 0.05f)),
           place(Vec3(std::cos(a) * 0.2f, 0.41f, std::sin(a) * 0.2f), Vec3(1), Vec3(0, -rad_to_deg(a), 0)), BERRY);
  }
  return model("pie", {vertex_coloured(std::move(s), "Pie")});
}

SceneDesc turkey_leg() {
  MeshArrays s;
  // Lying along x: the meaty end at -x, the bone sticking out at +x with its knuckle.
  append(s, ball(10, 6), place(Vec3(-0.2f, 0.22f, 0), Vec3(0.75f, 0.44f, 0.44f)), MEAT);
  append(s, tube(0.5f, 0.5f, 8), along(Vec3(0.05f, 0.22f, 0), Vec3(0.45f, 0.22f, 0), 0.22f, 0.22f), MEAT);
  append(s, tube(0.5f, 0.5f, 6), along(Vec3(0.3f, 0.22f, 0), Vec3(0.62f, 0.22f, 0), 0.1f, 0.1f), BONE);
  append(s, ball(6, 4), place(Vec3(0.64f, 0.26f, 0), Vec3(0.13f)), BONE);
  append(s, ball(6, 4), place(Vec3(0.64f, 0.18f, 0), Vec3(0.13f)), BONE);
  return model("turkey_leg", {vertex_coloured(std::move(s), "TurkeyLeg")});
}

// 32 x 32 textures, painted by a small rule each.
Image texture(Color (*paint)(int x, int y)) {
  Image img(32, 32, Image::Format::RGBA8);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) img.set_pixel(x, y, paint(x, y));
  return img;
}
Color band_tex(int x, int y) { return (y / 4) % 2 ? PLASTIC_DARK : PLASTIC_RED; }
Color muff_tex(int x, int y) { return ((x / 4 + y / 4) % 2) ? PLASTIC_DARK : hex(0x4a4e58); }
Color frame_tex(int x, int y) { return (x + y) % 16 < 2 ? hex(0x4a3a30) : BLACK_CLOTH; }
Color lens_tex(int x, int y) {
  // A dark lens with one bright diagonal glint.
  return std::abs(x - y) < 3 && x > 6 && x < 20 ? hex(0x9fb4e6) : LENS;
}

void make(ContentOut& out) {
  const std::string dir = "assets/models/cosmetics/";
  out.scene(dir + "crown.glb", crown());
  out.scene(dir + "pilgrim_hat.glb", pilgrim_hat());
  out.scene(dir + "cone.glb", traffic_cone());
  out.scene(dir + "headphones.glb", headphones());
  out.scene(dir + "glasses.glb", glasses());
  out.scene(dir + "pie.glb", pie());
  out.scene(dir + "turkey_leg.glb", turkey_leg());
  const std::string tex = "assets/textures/cosmetics/";
  out.png(tex + "headphones_band.png", texture(band_tex));
  out.png(tex + "headphones_muff.png", texture(muff_tex));
  out.png(tex + "glasses_frame.png", texture(frame_tex));
  out.png(tex + "glasses_lens.png", texture(lens_tex));
}

const Register reg("cosmetics", make);

}  // namespace
}  // namespace vt::content
