// The raft ("assets/models/raft.glb"): lashed logs with a bench, a fuel tank and an outboard motor
// with its tiller lever and starter cord. Laid out in the raft's own frame (+x the bow, +y up, +z
// the starboard side) at 1 / 0.35 of its size in the world, since the game draws it at 0.35. The
// nodes carry the names the raft reads ("Raft" the deck, "Body", "fueltank", "heatsink", "Thingy",
// "Cube" with its "Propeller", the lever "Rotate Forwards Backwards" holding the tiller
// "RotateLeftRight", the cord's "Starter" and "Starter cable position", "DriveChain"), each part's
// material named after the paint the game gives it (wood, body, fueltank, cooler, starter), so the
// world's raft and its bag icon wear the same colours.
#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

constexpr float UNIT = 1.0f / 0.35f;  // model units per world metre

// A part: its mesh laid out in world metres relative to the node's origin, scaled into model units.
MeshData part(MeshArrays s, const std::string& name, const std::string& paint) {
  for (Vec3& p : s.positions) p *= UNIT;
  return vertex_coloured(std::move(s), name, paint);
}

struct Builder {
  SceneDesc sc;
  int add(const std::string& name, int parent, const Vec3& at_m, MeshArrays* mesh = nullptr, const std::string& paint = "") {
    int n = sc.add_node(name, Transform3D(Basis(), at_m * UNIT), parent);
    if (mesh) {
      sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
      sc.meshes.push_back(part(std::move(*mesh), name, paint));
    }
    return n;
  }
};

SceneDesc raft() {
  Builder b;
  b.sc.name = "raft";
  int root = b.sc.add_node("raft");
  b.sc.roots = {root};

  // The deck: six logs along the bow, a little different in girth and length, lashed by two beams.
  MeshArrays logs;
  for (int k = 0; k < 6; ++k) {
    float z = (float(k) - 2.5f) * 0.28f;
    float r = 0.14f + 0.01f * float((k * 3) % 3);
    float len = 2.6f - 0.1f * float((k * 2) % 3);
    append(logs, tube(0.5f, 0.5f, 8), along(Vec3(-len * 0.5f, 0, z), Vec3(len * 0.5f, 0, z), 2 * r, 2 * r), WOOD_LIGHT, -1, 0.04f,
           uint32_t(k + 1));
    for (float x : {-len * 0.5f, len * 0.5f})
      append(logs, ball(8, 4), place(Vec3(x, 0, z), Vec3(0.06f, 2 * r * 0.9f, 2 * r * 0.9f)), WOOD_WEATHERED);
  }
  for (float x : {-0.85f, 0.85f})
    append(logs, PrimitiveMeshes::box(Vec3(0.16f, 0.08f, 1.8f)), place(Vec3(x, 0.17f, 0)), WOOD_DARK);
  b.add("Raft", root, Vec3(0), &logs, "Wood");

  // The bench across the stern half.
  MeshArrays bench;
  append(bench, PrimitiveMeshes::box(Vec3(0.38f, 0.07f, 1.1f)), place(Vec3(-0.55f, 0.42f, 0)), WOOD_DARK);
  for (float z : {-0.45f, 0.45f}) append(bench, PrimitiveMeshes::box(Vec3(0.3f, 0.24f, 0.08f)), place(Vec3(-0.55f, 0.27f, z)), WOOD_DARK);
  b.add("Bench", root, Vec3(0), &bench, "Wood");

  // The fuel tank, lying across the bow.
  MeshArrays tank;
  append(tank, tube(0.5f, 0.5f, 10), place(Vec3(0, 0, 0), Vec3(0.3f, 0.5f, 0.3f), Vec3(90, 0, 0)), RAFT_TANK);
  append(tank, tube(0.5f, 0.5f, 6), place(Vec3(0, 0.17f, 0.1f), Vec3(0.07f, 0.06f, 0.07f)), RAFT_TANK);
  b.add("fueltank", root, Vec3(0.75f, 0.33f, 0.35f), &tank, "FuelTank");

  // The outboard motor on the stern: red cowling, cooling fins, the shaft down into the water, the
  // propeller's mount and the propeller, the drive chain's cover.
  const Vec3 motor(-1.38f, 0.46f, 0.0f);
  MeshArrays body;
  append(body, PrimitiveMeshes::box(Vec3(0.34f, 0.3f, 0.32f)), place(Vec3(0)), RAFT_MOTOR);
  append(body, ball(8, 5), place(Vec3(0, 0.15f, 0), Vec3(0.34f, 0.12f, 0.32f)), RAFT_MOTOR);
  b.add("Body", root, motor, &body, "Body");
  MeshArrays fins;
  for (int k = 0; k < 4; ++k) append(fins, PrimitiveMeshes::box(Vec3(0.22f, 0.02f, 0.36f)), place(Vec3(0, float(k) * 0.045f, 0)), RAFT_MOTOR);
  b.add("heatsink", root, motor + Vec3(-0.05f, -0.22f, 0), &fins, "Cooler");
  MeshArrays shaft;
  append(shaft, tube(0.5f, 0.5f, 6), along(Vec3(0, 0, 0), Vec3(0, -0.62f, 0), 0.08f, 0.08f), RAFT_MOTOR);
  b.add("Thingy", root, motor + Vec3(-0.04f, -0.28f, 0), &shaft, "Cooler");
  MeshArrays mount;
  append(mount, ball(8, 5), place(Vec3(0), Vec3(0.26f, 0.11f, 0.13f)), RAFT_MOTOR);
  int cube = b.add("Cube", root, motor + Vec3(-0.04f, -0.9f, 0), &mount, "Cooler");
  MeshArrays prop;
  for (int k = 0; k < 3; ++k) {
    float a = float(k) * 120.0f;
    append(prop, PrimitiveMeshes::box(Vec3(0.02f, 0.2f, 0.07f)), place(Vec3(0), Vec3(1), Vec3(a, 0, 0)) * place(Vec3(0, 0.1f, 0)), RAFT_MOTOR);
  }
  b.add("Propeller", cube, Vec3(-0.16f, 0, 0), &prop, "Cooler");
  MeshArrays chain;
  append(chain, PrimitiveMeshes::box(Vec3(0.06f, 0.22f, 0.1f)), place(Vec3(0)), RAFT_CAP);
  b.add("DriveChain", root, motor + Vec3(0.19f, -0.05f, 0.1f), &chain, "Starter");

  // The lever on the cowling's top: it tilts fore and aft about +z for the throttle; the tiller pole
  // rises from it towards the helm, and the starter cord's handle rides on it.
  int lever = b.add("Rotate Forwards Backwards", root, motor + Vec3(0.0f, 0.24f, 0));
  MeshArrays pivot;
  append(pivot, tube(0.5f, 0.5f, 8), place(Vec3(0), Vec3(0.09f, 0.12f, 0.09f), Vec3(90, 0, 0)), RAFT_MOTOR);
  b.add("LeverHub", lever, Vec3(0), &pivot, "Cooler");
  MeshArrays pole;
  append(pole, tube(0.5f, 0.5f, 8), along(Vec3(0, 0, 0), Vec3(0.5f, 0.42f, 0), 0.05f, 0.05f), RAFT_CAP);
  append(pole, ball(8, 5), place(Vec3(0.5f, 0.42f, 0), Vec3(0.07f)), RAFT_CAP);
  b.add("RotateLeftRight", lever, Vec3(0), &pole, "Starter");
  MeshArrays grip;
  append(grip, PrimitiveMeshes::box(Vec3(0.04f, 0.04f, 0.14f)), place(Vec3(0)), RAFT_CAP);
  b.add("Starter", lever, Vec3(-0.17f, 0.02f, 0.0f), &grip, "Starter");
  b.add("Starter cable position", lever, Vec3(-0.15f, 0.0f, 0.0f));
  return b.sc;
}

void make(ContentOut& out) { out.scene("assets/models/raft.glb", raft()); }

const Register reg("raft", make);

}  // namespace
}  // namespace vt::content
