// The keyed prop models: workshop tools ("art/workshop/"), hand tools ("art/tools/"), weapons
// ("art/weapons/") and more weapons ("art/weapons_more/"), one text glTF per model name (the gear
// family makes the swords, axes, the pickaxe and the club of those folders), and the
// metal class texture "assets/textures/Metal_01-128x128.png". A model's colours live in its
// materials' albedo (the prop library reads them from there); parts that belong together (a head
// on its handle) are child nodes with their own transforms.
#include <cmath>
#include <functional>

#include "engine/assets/gltf_writer.h"
#include "engine/assets/primitive_meshes.h"
#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

// A model: nodes, each with surfaces by colour.
struct Model {
  // One mesh per colour, in order of first use; scene_of turns each into a surface with its own
  // material, in the same order.
  struct Part {
    std::string name;
    Transform3D xf;
    std::vector<std::pair<Color, MeshArrays>> by_colour;
  };
  // dir is a key that folder() turns into a path, not the path itself.
  std::string dir, name;
  std::vector<Part> parts;

  // The reference points into the parts vector, so the next call to part() may leave it dangling.
  // Finish filling one part before adding another, as the models below do.
  Part& part(const std::string& n, const Transform3D& xf = Transform3D()) {
    parts.push_back({n, xf, {}});
    return parts.back();
  }
};

// Looks for a mesh of exactly this colour and extends it, otherwise starts a new one. Repeated
// colours therefore cost no extra surface, while two nearly equal shades make two.
void put(Model::Part& p, const MeshArrays& prim, const Transform3D& xf, const Color& c) {
  for (auto& [col, a] : p.by_colour)
    if (col == c) return append(a, prim, xf, c);
  p.by_colour.push_back({c, MeshArrays()});
  append(p.by_colour.back().second, prim, xf, c);
}
// lo has to be the smaller corner on each axis, since hi - lo is used as the size and the midpoint
// as the place.
void blk(Model::Part& p, const Vec3& lo, const Vec3& hi, const Color& c) {
  put(p, PrimitiveMeshes::box(hi - lo), Transform3D((lo + hi) * 0.5f), c);
}
// The tube has a radius of 0.5, so scaling it by 2 * r across its length gives radius r.
void rod(Model::Part& p, const Vec3& a, const Vec3& b, float r, const Color& c, int sides = 6) {
  put(p, tube(0.5f, 0.5f, sides), along(a, b, 2 * r, 2 * r), c);
}
void bar(Model::Part& p, const Vec3& a, const Vec3& b, float w, float d, const Color& c) {
  put(p, PrimitiveMeshes::box(Vec3(1)), along(a, b, w, d), c);
}
// at is the centre, not the base: a disc of height h resting on y = 0 needs at.y = h / 2. The axis
// is y until euler, in degrees, turns it: 90 about x lays it along z, 90 about z along x.
void disc(Model::Part& p, const Vec3& at, float r, float h, const Color& c, const Vec3& euler = Vec3(0), int sides = 12) {
  put(p, PrimitiveMeshes::cylinder(r, r, h, sides), place(at, Vec3(1), euler), c);
}

const Color PAPER = hex(0xeadcb4), BLUEPRINT = hex(0x3f6fb0), LEATHER = hex(0x8a4a2a), BRASS = GOLD, STEEL = IRON;

// ---- workshop ----
Model anvil() {
  Model m{"rpg", "anvil", {}};
  auto& p = m.part("anvil");
  blk(p, Vec3(-0.22f, 0, -0.16f), Vec3(0.22f, 0.1f, 0.16f), IRON_DARK);
  blk(p, Vec3(-0.12f, 0.1f, -0.09f), Vec3(0.12f, 0.32f, 0.09f), IRON_DARK);
  blk(p, Vec3(-0.3f, 0.32f, -0.12f), Vec3(0.26f, 0.46f, 0.12f), STEEL);
  // The horn is a cone with its tip turned toward +x. Centred at 0.38 and 0.24 long, it starts at
  // 0.26, exactly where the face block ends.
  put(p, PrimitiveMeshes::cylinder(0.0f, 0.12f, 0.24f, 8), place(Vec3(0.38f, 0.4f, 0), Vec3(1, 1, 0.8f), Vec3(0, 0, -90.0f)), STEEL);
  auto& s = m.part("stump", Transform3D(Vec3(0, -0.35f, 0)));
  disc(s, Vec3(0, 0.17f, 0), 0.26f, 0.35f, WOOD_DARK);
  m.parts[0].xf = Transform3D(Vec3(0, 0.0f, 0));
  return m;
}
Model grindstone() {
  Model m{"rpg", "grindstone", {}};
  auto& f = m.part("frame");
  for (float z : {-0.15f, 0.15f}) {
    bar(f, Vec3(-0.3f, 0, z), Vec3(-0.05f, 0.55f, z), 0.06f, 0.06f, WOOD_LIGHT);
    bar(f, Vec3(0.3f, 0, z), Vec3(0.05f, 0.55f, z), 0.06f, 0.06f, WOOD_LIGHT);
  }
  rod(f, Vec3(0, 0.5f, -0.25f), Vec3(0, 0.5f, 0.3f), 0.03f, IRON_DARK);
  bar(f, Vec3(0, 0.5f, 0.3f), Vec3(0, 0.35f, 0.3f), 0.03f, 0.03f, IRON_DARK);
  // The wheel's node sits on the axle at y = 0.5 and its disc is centred on that origin, so
  // turning the node about z spins the wheel in place.
  auto& w = m.part("wheel", Transform3D(Vec3(0, 0.5f, 0)));
  disc(w, Vec3(0), 0.28f, 0.1f, ROCK, Vec3(90.0f, 0, 0), 14);
  return m;
}
Model bucket_metal() {
  Model m{"rpg", "bucket_metal", {}};
  auto& p = m.part("bucket");
  put(p, PrimitiveMeshes::cylinder(0.16f, 0.12f, 0.3f, 12), Transform3D(Vec3(0, 0.15f, 0)), STEEL);
  disc(p, Vec3(0, 0.28f, 0), 0.165f, 0.03f, IRON_DARK);
  // The torus lies flat by default; turned about z it stands upright as the handle. Its lower half
  // is buried in the solid bucket and only the arch above the rim shows. The 0.9 along z keeps the
  // ring's sides within the bucket.
  put(p, PrimitiveMeshes::torus(0.15f, 0.17f, 12, 4), place(Vec3(0, 0.3f, 0), Vec3(1, 1, 0.9f), Vec3(0, 0, 90.0f)), IRON_DARK);
  return m;
}
Model tongs() {
  Model m{"rpg", "tongs", {}};
  auto& p = m.part("tongs");
  for (float s : {-1.0f, 1.0f}) {
    bar(p, Vec3(0, 0, 0), Vec3(s * 0.04f, 0.35f, 0), 0.02f, 0.015f, IRON_DARK);
    bar(p, Vec3(s * 0.04f, 0.35f, 0), Vec3(-s * 0.02f, 0.5f, 0), 0.025f, 0.02f, IRON_DARK);
  }
  disc(p, Vec3(0, 0.35f, 0), 0.03f, 0.04f, STEEL, Vec3(90.0f, 0, 0), 8);
  return m;
}
// Shared by the hammers and the mallet. The grip's thickness follows its length (0.3 gives a
// radius of 0.0105), and the head is centred on the handle's end, so the handle runs into its
// middle.
Model hammer(const char* dir, const char* name, float len, float head, const Color& h) {
  Model m{dir, name, {}};
  auto& hd = m.part("handle");
  rod(hd, Vec3(0), Vec3(0, len, 0), len * 0.035f, WOOD_LIGHT);
  auto& top = m.part("head", Transform3D(Vec3(0, len, 0)));
  blk(top, Vec3(-head * 0.6f, -head * 0.3f, -head * 0.25f), Vec3(head * 0.6f, head * 0.3f, head * 0.25f), h);
  return m;
}
Model saw() {
  Model m{"rpg", "saw", {}};
  auto& p = m.part("saw");
  put(p, PrimitiveMeshes::prism(Vec3(0.5f, 0.14f, 0.01f), 0.0f), place(Vec3(0.25f, 0.07f, 0), Vec3(1), Vec3(0, 0, 180.0f)), STEEL);
  blk(p, Vec3(-0.14f, -0.02f, -0.02f), Vec3(0.02f, 0.14f, 0.02f), WOOD_DARK);
  return m;
}
Model handplane() {
  Model m{"rpg", "handplane", {}};
  auto& p = m.part("plane");
  blk(p, Vec3(-0.14f, 0, -0.04f), Vec3(0.14f, 0.06f, 0.04f), WOOD_LIGHT);
  put(p, PrimitiveMeshes::sphere(0.04f, 0.08f, 8, 4), Transform3D(Vec3(-0.08f, 0.08f, 0)), WOOD_DARK);
  bar(p, Vec3(0.02f, 0.04f, 0), Vec3(0.06f, 0.12f, 0), 0.05f, 0.02f, STEEL);
  return m;
}
Model chisel() {
  Model m{"rpg", "chisel", {}};
  auto& p = m.part("chisel");
  rod(p, Vec3(0), Vec3(0, 0.12f, 0), 0.016f, WOOD_DARK);
  bar(p, Vec3(0, 0.12f, 0), Vec3(0, 0.24f, 0), 0.018f, 0.006f, STEEL);
  return m;
}
Model sheet(const char* name, const Color& c, const Color& ink) {
  Model m{"rpg", name, {}};
  auto& p = m.part(name);
  blk(p, Vec3(-0.3f, 0, -0.21f), Vec3(0.3f, 0.005f, 0.21f), c);
  // The ink stands 0.002 proud of the paper, whose top is at 0.005, so the two surfaces don't
  // fight for the same depth. The four strips start at x = -0.22, -0.12, -0.02 and 0.08.
  for (int i = 0; i < 4; ++i)
    blk(p, Vec3(-0.22f + float(i) * 0.1f, 0.005f, -0.12f), Vec3(-0.2f + float(i) * 0.1f, 0.007f, 0.14f), ink);
  blk(p, Vec3(-0.24f, 0.005f, 0.0f), Vec3(0.2f, 0.007f, 0.02f), ink);
  return m;
}
Model map_rolled() {
  Model m{"rpg", "map_rolled", {}};
  auto& p = m.part("roll");
  disc(p, Vec3(0, 0.04f, 0), 0.04f, 0.45f, PAPER, Vec3(0, 0, 90.0f), 10);
  // The tie is 0.002 wider in radius than the roll; at the same radius it would vanish into the
  // paper.
  disc(p, Vec3(0, 0.04f, 0), 0.042f, 0.03f, BERRY, Vec3(0, 0, 90.0f), 10);
  return m;
}
Model compass_base() {
  Model m{"rpg", "compass_base", {}};
  auto& p = m.part("compass");
  disc(p, Vec3(0, 0.015f, 0), 0.08f, 0.03f, BRASS, Vec3(0), 14);
  disc(p, Vec3(0, 0.031f, 0), 0.066f, 0.004f, WHITE, Vec3(0), 14);
  bar(p, Vec3(-0.05f, 0.035f, 0), Vec3(0.05f, 0.035f, 0), 0.012f, 0.004f, PLASTIC_RED);
  return m;
}
Model journal_open() {
  Model m{"rpg", "journal_open", {}};
  auto& p = m.part("journal");
  blk(p, Vec3(-0.22f, 0, -0.15f), Vec3(0.22f, 0.015f, 0.15f), LEATHER);
  for (float s : {-1.0f, 1.0f}) {
    // The turn changes sign with s, so both pages lift at their outer edge, by about 0.01, and dip
    // toward the spine.
    put(p, PrimitiveMeshes::box(Vec3(0.2f, 0.02f, 0.28f)), place(Vec3(s * 0.105f, 0.03f, 0), Vec3(1), Vec3(0, 0, s * 6.0f)), PAPER);
    for (int i = 0; i < 4; ++i)
      blk(p, Vec3(s * 0.105f - 0.07f, 0.042f + 0.0f, -0.09f + float(i) * 0.05f), Vec3(s * 0.105f + 0.07f, 0.046f, -0.08f + float(i) * 0.05f),
          BLACK_CLOTH);
  }
  return m;
}
Model lantern() {
  Model m{"rpg", "lantern", {}};
  auto& p = m.part("lantern");
  disc(p, Vec3(0, 0.02f, 0), 0.09f, 0.04f, IRON_DARK, Vec3(0), 6);
  // The heights are stacked by hand: base 0 to 0.04, glass 0.04 to 0.24, roof 0.24 to 0.32.
  // Changing one means moving everything above it and the bars' ends too.
  put(p, PrimitiveMeshes::cylinder(0.07f, 0.07f, 0.2f, 6), Transform3D(Vec3(0, 0.14f, 0)), LAMP);
  for (int i = 0; i < 6; ++i) {
    // Bars at 60 degree steps, at radius 0.075 so that they stand just outside the glass at 0.07.
    float a = float(i) * PI / 3;
    rod(p, Vec3(std::cos(a) * 0.075f, 0.04f, std::sin(a) * 0.075f), Vec3(std::cos(a) * 0.075f, 0.24f, std::sin(a) * 0.075f), 0.008f, IRON_DARK, 4);
  }
  put(p, PrimitiveMeshes::cylinder(0.0f, 0.1f, 0.08f, 6), Transform3D(Vec3(0, 0.28f, 0)), IRON_DARK);
  put(p, PrimitiveMeshes::torus(0.025f, 0.035f, 8, 4), place(Vec3(0, 0.34f, 0), Vec3(1), Vec3(0, 0, 90.0f)), IRON_DARK);
  return m;
}
Model magnifying_glass() {
  Model m{"rpg", "magnifying_glass", {}};
  auto& p = m.part("glass");
  rod(p, Vec3(0), Vec3(0, 0.12f, 0), 0.012f, WOOD_DARK);
  // The ring's inner radius equals the lens's radius, 0.05, so the lens fills it. Its lowest
  // point, 0.18 - 0.062 = 0.118, dips just under the handle's end at 0.12 and closes the joint.
  put(p, PrimitiveMeshes::torus(0.05f, 0.062f, 14, 4), place(Vec3(0, 0.18f, 0), Vec3(1), Vec3(90.0f, 0, 0)), BRASS);
  disc(p, Vec3(0, 0.18f, 0), 0.05f, 0.006f, SHALLOW, Vec3(90.0f, 0, 0), 14);
  return m;
}
Model rope_bundle(const char* dir, const char* name, int loops) {
  Model m{dir, name, {}};
  auto& p = m.part("rope");
  // Each ring is 0.07 thick but only 0.05 above the last, so neighbours sink into each other by
  // 0.02 and no gap shows. With three loops the centres are at 0.035, 0.085 and 0.135. Alternating
  // shades still give at most two surfaces, as put merges them.
  for (int i = 0; i < loops; ++i)
    put(p, PrimitiveMeshes::torus(0.13f, 0.2f, 12, 5), Transform3D(Vec3(0, 0.035f + float(i) * 0.05f, 0)), i % 2 ? ROPE : hex(0xa88a58));
  rod(p, Vec3(-0.2f, 0.05f, 0), Vec3(0.2f, float(loops) * 0.05f + 0.02f, 0), 0.02f, hex(0xa88a58));
  return m;
}
Model shovel() {
  Model m{"rpg", "shovel", {}};
  auto& p = m.part("handle");
  rod(p, Vec3(0, 0.3f, 0), Vec3(0, 1.15f, 0), 0.02f, WOOD_LIGHT);
  bar(p, Vec3(-0.07f, 1.15f, 0), Vec3(0.07f, 1.15f, 0), 0.03f, 0.03f, WOOD_DARK);
  auto& b = m.part("blade", Transform3D(Vec3(0, 0.15f, 0)));
  blk(b, Vec3(-0.12f, -0.15f, -0.01f), Vec3(0.12f, 0.15f, 0.01f), STEEL);
  // The triangle is turned point down and meets the blade's lower edge. That edge is at the
  // model's y = 0, so the tip reaches 0.08 below the origin.
  put(b, PrimitiveMeshes::prism(Vec3(0.24f, 0.08f, 0.02f)), place(Vec3(0, -0.19f, 0), Vec3(1), Vec3(0, 0, 180.0f)), STEEL);
  return m;
}
Model file_tool() {
  Model m{"rpg", "file", {}};
  auto& p = m.part("file");
  rod(p, Vec3(0), Vec3(0, 0.1f, 0), 0.014f, WOOD_DARK);
  bar(p, Vec3(0, 0.1f, 0), Vec3(0, 0.3f, 0), 0.02f, 0.008f, IRON_DARK);
  return m;
}

// ---- weapons ----
Model shield(const char* name, int kind) {
  Model m{"wmore", name, {}};
  auto& p = m.part("shield");
  // Kind 0 is the round wooden shield. Other values share the heater shape and differ only in
  // paint: 1 is red with gold, anything else blue with steel and white.
  const Color face = kind == 0 ? WOOD_LIGHT : kind == 1 ? CANVAS_RED : FLAG_BLUE;
  if (kind == 0) {
    disc(p, Vec3(0, 0.4f, 0), 0.4f, 0.05f, face, Vec3(90.0f, 0, 0), 14);
    put(p, PrimitiveMeshes::torus(0.37f, 0.42f, 14, 4), place(Vec3(0, 0.4f, 0), Vec3(1), Vec3(90.0f, 0, 0)), IRON_DARK);
    put(p, PrimitiveMeshes::sphere(0.08f, 0.1f, 8, 4), Transform3D(Vec3(0, 0.4f, 0.04f)), STEEL);
  } else {
    // A heater shape: a box top and a pointed bottom.
    blk(p, Vec3(-0.3f, 0.35f, -0.03f), Vec3(0.3f, 0.8f, 0.03f), face);
    // Upside down, the prism spans 0 to 0.35, so its point touches y = 0 and its wide side meets
    // the box above.
    put(p, PrimitiveMeshes::prism(Vec3(0.6f, 0.35f, 0.06f)), place(Vec3(0, 0.175f, 0), Vec3(1), Vec3(0, 0, 180.0f)), face);
    blk(p, Vec3(-0.32f, 0.78f, -0.04f), Vec3(0.32f, 0.83f, 0.04f), kind == 1 ? GOLD : STEEL);
    blk(p, Vec3(-0.04f, 0.15f, 0.03f), Vec3(0.04f, 0.75f, 0.05f), kind == 1 ? GOLD : WHITE);
    blk(p, Vec3(-0.25f, 0.5f, 0.03f), Vec3(0.25f, 0.58f, 0.05f), kind == 1 ? GOLD : WHITE);
  }
  return m;
}
Model axe(const char* dir, const char* name, float len, float blade) {
  Model m{dir, name, {}};
  auto& h = m.part("handle");
  rod(h, Vec3(0), Vec3(0, len, 0), 0.025f, WOOD_DARK);
  auto& b = m.part("blade", Transform3D(Vec3(0, len * 0.9f, 0)));
  // A bearded blade: narrow at the eye, flaring to a long edge.
  blk(b, Vec3(0.03f, -blade * 0.15f, -0.015f), Vec3(blade * 0.45f, blade * 0.15f, 0.015f), STEEL);
  // The three blocks share their x limits and get thinner toward the edge. With blade = 0.26 they
  // meet at 0.117 and 0.195 and end at about 0.213; change a factor in one and its neighbour must
  // follow.
  blk(b, Vec3(blade * 0.45f, -blade * 0.45f, -0.012f), Vec3(blade * 0.75f, blade * 0.4f, 0.012f), STEEL);
  blk(b, Vec3(blade * 0.75f, -blade * 0.5f, -0.008f), Vec3(blade * 0.82f, blade * 0.45f, 0.008f), WHITE);
  blk(b, Vec3(-0.04f, -0.05f, -0.025f), Vec3(0.04f, 0.05f, 0.025f), IRON_DARK);
  return m;
}
Model halberd() {
  Model m{"wmore", "halberd", {}};
  auto& h = m.part("shaft");
  rod(h, Vec3(0), Vec3(0, 1.9f, 0), 0.022f, WOOD_DARK);
  auto& b = m.part("head", Transform3D(Vec3(0, 1.75f, 0)));
  put(b, PrimitiveMeshes::prism(Vec3(0.3f, 0.26f, 0.025f), 0.0f), place(Vec3(0.15f, 0, 0), Vec3(1), Vec3(0, 0, -90.0f)), STEEL);
  // In the head's frame the spike starts at 0.125, or 1.875 in the model, below the shaft's end at
  // 1.9, so the two overlap.
  put(b, PrimitiveMeshes::cylinder(0.0f, 0.04f, 0.35f, 4), Transform3D(Vec3(0, 0.3f, 0)), STEEL);
  bar(b, Vec3(-0.02f, 0, 0), Vec3(-0.16f, 0.06f, 0), 0.03f, 0.02f, STEEL);
  return m;
}
Model spear() {
  Model m{"weapons", "spear_A", {}};
  auto& h = m.part("shaft");
  rod(h, Vec3(0), Vec3(0, 1.7f, 0), 0.02f, WOOD_LIGHT);
  put(h, PrimitiveMeshes::cylinder(0.0f, 0.045f, 0.25f, 4), Transform3D(Vec3(0, 1.82f, 0)), STEEL);
  // The binding covers 1.665 to 1.715, hiding the joint where the tip starts at 1.695 and the
  // shaft ends at 1.7.
  disc(h, Vec3(0, 1.69f, 0), 0.03f, 0.05f, LEATHER, Vec3(0), 6);
  return m;
}
// dir and name together form the output path, so no two entries may share both.
std::vector<Model> models() {
  return {anvil(),
          grindstone(),
          bucket_metal(),
          tongs(),
          hammer("rpg", "hammer", 0.3f, 0.1f, STEEL),
          saw(),
          handplane(),
          chisel(),
          hammer("rpg", "mallet", 0.3f, 0.14f, WOOD_DARK),
          sheet("blueprint", BLUEPRINT, WHITE),
          sheet("map", PAPER, WOOD_DARK),
          map_rolled(),
          compass_base(),
          journal_open(),
          lantern(),
          magnifying_glass(),
          rope_bundle("rpg", "rope_bundle_B", 3),
          shovel(),
          file_tool(),
          shield("shield_A", 0),
          shield("shield_B", 1),
          shield("shield_C", 2),
          hammer("wmore", "hammer_B", 0.7f, 0.2f, IRON_DARK),
          axe("wmore", "axe_C", 0.8f, 0.26f),
          halberd(),
          spear(),
          rope_bundle("tools", "rope_bundle_A", 5)};
}

// Only two keys are renamed; others pass through, so "tools" becomes "art/tools/".
std::string folder(const std::string& dir) {
  if (dir == "rpg") return "art/workshop/";
  if (dir == "wmore") return "art/weapons_more/";
  return "art/" + dir + "/";
}

// Consumes the model: the meshes are moved out, so it can be converted only once. Its dir and name
// stay intact, and make still reads them afterwards.
SceneDesc scene_of(Model& m) {
  SceneDesc sc;
  sc.name = m.name;
  int root = sc.add_node(m.name);
  sc.roots = {root};
  for (Model::Part& p : m.parts) {
    MeshData md;
    md.name = m.name + "_" + p.name;
    int k = 0;
    for (auto& [c, a] : p.by_colour) {
      // A plain albedo samples no texture, so texture coordinates and tangents would only add to
      // the file.
      a.uvs.clear();
      a.tangents.clear();
      a.colors.clear();  // the colour is the material's
      // The counter steps between the two names and restarts for each part: the hammer's handle
      // gets surface "handle0" and material "hammer_handle1".
      a.name = p.name + std::to_string(k++);
      MaterialDesc mat;
      mat.name = md.name + std::to_string(k);
      mat.albedo = c;
      mat.roughness = 0.9f;
      md.add_surface(std::move(a), &mat);
    }
    int n = sc.add_node(p.name, p.xf, root);
    // The index is taken before the push, when the size is still the position the mesh is about to
    // fill.
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(std::move(md));
  }
  return sc;
}

Image metal_texture() {
  Image img(128, 128, Image::Format::RGBA8);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      // The hash depends on y alone, so a whole row shares one shade and the metal looks brushed
      // along x. The unsigned product wraps, and folding its high bits down keeps the remainder
      // below from following a simple pattern in y.
      uint32_t h = uint32_t(y) * 2654435761u;
      h ^= h >> 15;
      // Rows range from 0.78 to 0.89, and thin diagonal scratches are 0.1 darker: x = 0 and 64 in
      // row 0, 61 and 125 in row 1. Both x and y * 3 advance by multiples of 64 over 128 pixels,
      // so the scratches meet across the borders. Even the brightest blue, 0.89 * 1.02, stays
      // below 1.
      float v = 0.78f + float(h % 12) / 100.0f + ((x + y * 3) % 64 == 0 ? -0.1f : 0.0f);
      img.set_pixel(x, y, Color(v, v, v * 1.02f, 1.0f));
    }
  return img;
}

void make(ContentOut& out) {
  // The reference must be non-const because scene_of empties each model; the temporary vector
  // lives until the loop ends.
  for (Model& m : models()) {
    std::string text = GltfWriter::to_gltf_text(scene_of(m));
    out.bytes(folder(m.dir) + m.name + ".gltf", std::vector<uint8_t>(text.begin(), text.end()));
  }
  out.png("assets/textures/Metal_01-128x128.png", metal_texture());
}

const Register reg("props", make);

}  // namespace
}  // namespace vt::content
