// The hub's lights: the hanging lantern ("art/lantern.glb": an iron frame round glowing glass under
// a little roof, hung on a cable from its "MountPoint"), the wall torch ("assets/models/torch.glb":
// mesh node "Cube" with the ember wrap as its first surface and the wooden handle as its second,
// "MountPoint" where it meets the wall and "Fire or Light Point" a quarter unit above the ember's
// top) and the placed torch scene ("world/lights/torch.glb": the torch as "Model" on a stake, and its
// point light "Light"). Model units: the lantern is drawn at 0.1 and the torch at 0.3.
#include <cmath>

#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

// Named surface with a vertex-coloured matte material of the same name.
void add_part(MeshData& m, MeshArrays a, const std::string& name) {
  MaterialDesc d;
  d.name = name;
  d.vertex_color_as_albedo = true;
  a.name = name;
  m.add_surface(std::move(a), &d);
}

// Planar texture coordinates for the handle's wood, so a texture runs along it.
void wrap_uv(MeshArrays& a) {
  a.uvs.clear();
  for (const Vec3& p : a.positions) a.uvs.push_back(Vec2(std::atan2(p.x, p.z) / TAU * 2.0f + 0.5f, p.y * 0.5f));
  a.tangents.clear();
}

SceneDesc lantern() {
  // The glass centre is the origin; the mount 3.5 units above it.
  MeshArrays frame, glass, cable;
  MeshArrays cube = PrimitiveMeshes::box();
  append(frame, cube, place(Vec3(0, -1.55f, 0), Vec3(1.9f, 0.3f, 1.9f)), LANTERN_IRON);
  append(frame, cube, place(Vec3(0, -1.85f, 0), Vec3(1.1f, 0.3f, 1.1f)), LANTERN_IRON);
  for (float x : {-0.82f, 0.82f})
    for (float z : {-0.82f, 0.82f}) append(frame, cube, place(Vec3(x, -0.2f, z), Vec3(0.22f, 2.5f, 0.22f)), LANTERN_IRON);
  append(frame, cube, place(Vec3(0, 1.12f, 0), Vec3(2.0f, 0.22f, 2.0f)), LANTERN_IRON);
  // A four-sided roof turned square to the frame, and the ring on its top.
  MeshArrays roof = cone(4);
  append(frame, roof, place(Vec3(0, 1.6f, 0), Vec3(3.0f, 0.85f, 3.0f), Vec3(45, 0, 0)), LANTERN_IRON);
  append(frame, tube(0.5f, 0.5f, 6), place(Vec3(0, 2.15f, 0), Vec3(0.5f, 0.3f, 0.5f)), LANTERN_IRON);
  append(glass, cube, place(Vec3(0, -0.2f, 0), Vec3(1.45f, 2.45f, 1.45f)), LANTERN_GLOW);
  append(glass, ball(8, 5), place(Vec3(0, -0.3f, 0), Vec3(0.7f, 1.1f, 0.7f)), LANTERN_GLOW);
  append(cable, tube(0.5f, 0.5f, 5), along(Vec3(0, 2.2f, 0), Vec3(0, 3.5f, 0), 0.16f, 0.16f), LANTERN_CABLE);
  MeshData m;
  m.name = "Lantern";
  add_part(m, std::move(frame), "LanternFrame");
  add_part(m, std::move(glass), "GlowyBit");
  add_part(m, std::move(cable), "Cable");
  SceneDesc sc;
  sc.name = "lantern";
  int root = sc.add_node("Lantern");
  sc.roots = {root};
  int mesh = sc.add_node("LanternMesh", Transform3D(), root);
  sc.nodes[size_t(mesh)].mesh = 0;
  sc.meshes.push_back(std::move(m));
  sc.add_node("MountPoint", Transform3D(Basis(), Vec3(0, 3.5f, 0)), root);
  return sc;
}

// The torch's handle leans out of the wall (toward -z) by this angle.
constexpr float LEAN = 0.35f;
const Vec3 TORCH_MOUNT(0, -0.35f, 0.36f);

// The torch in its own frame: "Cube" at the origin, leaning, its handle 2.3 units long.
MeshData torch_mesh() {
  MeshArrays ember, wood;
  // The wrap of pitch-soaked cloth on the handle's head, in bands.
  append(ember, tube(0.32f, 0.22f, 7), place(Vec3(0, 1.12f, 0), Vec3(1, 0.62f, 1)), TORCH_EMBER, -1, 0.06f, 11);
  append(ember, tube(0.36f, 0.3f, 7), place(Vec3(0, 1.0f, 0), Vec3(1, 0.16f, 1), Vec3(0, 20, 0)), TORCH_EMBER);
  append(ember, ball(7, 4), place(Vec3(0, 1.43f, 0), Vec3(0.6f, 0.26f, 0.6f)), TORCH_EMBER, -1, 0.08f, 12);
  append(wood, tube(0.13f, 0.1f, 6), place(Vec3(0, -0.05f, 0), Vec3(1, 2.1f, 1)), TORCH_HANDLE, -1, 0.05f, 13);
  append(wood, tube(0.17f, 0.17f, 6), place(Vec3(0, 0.78f, 0), Vec3(1, 0.12f, 1)), TORCH_HANDLE);
  // The bracket that holds it to the wall, made in the model's upright frame.
  MeshArrays cube = PrimitiveMeshes::box();
  Transform3D upright(Basis::from_axis_angle(Vec3(1, 0, 0), LEAN), Vec3(0));
  append(wood, cube, upright * place(TORCH_MOUNT + Vec3(0, 0, -0.03f), Vec3(0.5f, 0.75f, 0.1f)), TORCH_HANDLE);
  append(wood, cube, upright * place(TORCH_MOUNT + Vec3(0, 0.02f, -0.17f), Vec3(0.16f, 0.16f, 0.3f)), TORCH_HANDLE);
  wrap_uv(ember);
  wrap_uv(wood);
  MeshData m;
  m.name = "Torch";
  add_part(m, std::move(ember), "Ember");
  add_part(m, std::move(wood), "Handle");
  return m;
}

// The torch's nodes under parent: "Cube", "MountPoint" and "Fire or Light Point".
void torch_nodes(SceneDesc& sc, int parent) {
  Basis lean = Basis::from_axis_angle(Vec3(1, 0, 0), -LEAN);
  int cube = sc.add_node("Cube", Transform3D(lean, Vec3(0)), parent);
  sc.nodes[size_t(cube)].mesh = int(sc.meshes.size());
  sc.meshes.push_back(torch_mesh());
  sc.add_node("MountPoint", Transform3D(Basis(), TORCH_MOUNT), parent);
  // The ember's top, a quarter unit higher: users take the fire 0.25 below this node.
  Vec3 top = lean.xform(Vec3(0, 1.5f, 0)) + Vec3(0, 0.25f, 0);
  sc.add_node("Fire or Light Point", Transform3D(Basis(), top), parent);
}

SceneDesc torch_model() {
  SceneDesc sc;
  sc.name = "torch";
  int root = sc.add_node("Torch");
  sc.roots = {root};
  torch_nodes(sc, root);
  return sc;
}

// The placed torch: its origin is where the model's mount sits, on a stake 1.25 m above the ground.
SceneDesc torch_scene() {
  constexpr float SCALE = 0.3f, STAKE = 1.25f;
  SceneDesc sc;
  sc.name = "torch_scene";
  int root = sc.add_node("TorchScene");
  sc.roots = {root};
  int model = sc.add_node("Model", Transform3D(Basis::from_scale(Vec3(SCALE)), Vec3(0)), root);
  torch_nodes(sc, model);
  MeshArrays stake;
  append(stake, tube(0.5f, 0.5f, 6), along(Vec3(0, -STAKE - 0.1f, 0.06f), Vec3(0, 0.05f, 0.06f), 0.09f, 0.09f), WOOD_DARK, -1, 0.04f, 14);
  append(stake, PrimitiveMeshes::box(), place(Vec3(0, -STAKE + 0.02f, 0.06f), Vec3(0.2f, 0.12f, 0.2f)), WOOD_DARK);
  stake.uvs.clear();
  stake.tangents.clear();
  int s = sc.add_node("Stake", Transform3D(), root);
  sc.nodes[size_t(s)].mesh = int(sc.meshes.size());
  sc.meshes.push_back(vertex_coloured(std::move(stake), "Stake", "Wood"));
  int light = sc.add_node("Light", Transform3D(Basis(), Vec3(0, 0.45f, -0.15f)), root);
  sc.nodes[size_t(light)].extras = Json{{"light", "omni"}, {"range", 7.0}, {"energy", 0.8}, {"colour", "ffb25e"}};
  return sc;
}

void make(ContentOut& out) {
  out.scene("art/lantern.glb", lantern());
  out.scene("assets/models/torch.glb", torch_model());
  out.scene("world/lights/torch.glb", torch_scene());
}

const Register reg("lights", make);

}  // namespace
}  // namespace vt::content
