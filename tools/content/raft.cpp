// The raft ("assets/models/raft.glb"): lashed logs with a bench, a fuel tank and an outboard motor.
// Each part's material is named after the paint the game gives it (wood, body, fueltank, cooler,
// starter), so the world's raft and its bag icon wear the same colours.
#include "tools/content/content.h"
#include "tools/content/palette.h"
#include "tools/content/shape_kit.h"

namespace vt::content {
namespace {
using namespace palette;

MeshData painted(MeshArrays s, const std::string& name, const std::string& paint) {
  return vertex_coloured(std::move(s), name, paint);
}

SceneDesc raft() {
  MeshArrays logs, body, tank, motor, cap;
  // Five logs along z, each a little different in girth and length.
  for (int k = 0; k < 5; ++k) {
    float x = (float(k) - 2.0f) * 0.29f;
    float r = 0.14f + 0.012f * float((k * 3) % 3);
    float len = 2.2f - 0.08f * float((k * 2) % 3);
    append(logs, tube(0.5f, 0.5f, 8), along(Vec3(x, 0, -len * 0.5f), Vec3(x, 0, len * 0.5f), 2 * r, 2 * r), WOOD_LIGHT,
           -1, 0.04f, uint32_t(k + 1));
    // Pale cut ends.
    for (float z : {-len * 0.5f, len * 0.5f})
      append(logs, ball(8, 4), place(Vec3(x, 0, z), Vec3(2 * r * 0.9f, 2 * r * 0.9f, 0.06f)), WOOD_WEATHERED);
  }
  // Two cross beams lashed over the logs.
  for (float z : {-0.75f, 0.75f})
    append(logs, PrimitiveMeshes::box(Vec3(1.55f, 0.08f, 0.16f)), place(Vec3(0, 0.16f, z)), WOOD_DARK);
  // The bench.
  append(body, PrimitiveMeshes::box(Vec3(1.1f, 0.08f, 0.38f)), place(Vec3(0, 0.42f, 0.1f)), PLASTIC_RED);
  for (float x : {-0.45f, 0.45f})
    append(body, PrimitiveMeshes::box(Vec3(0.08f, 0.26f, 0.3f)), place(Vec3(x, 0.26f, 0.1f)), PLASTIC_RED);
  // The fuel tank, lying on its side at the front.
  append(tank, tube(0.5f, 0.5f, 10), place(Vec3(0.3f, 0.33f, -0.65f), Vec3(0.32f, 0.5f, 0.32f), Vec3(0, 0, 90)), RAFT_TANK);
  append(tank, tube(0.5f, 0.5f, 6), place(Vec3(0.3f, 0.52f, -0.65f), Vec3(0.08f, 0.08f, 0.08f)), RAFT_TANK);
  // The outboard motor at the stern: housing, shaft and propeller guard.
  append(motor, PrimitiveMeshes::box(Vec3(0.34f, 0.32f, 0.3f)), place(Vec3(0, 0.42f, 1.22f)), RAFT_MOTOR);
  append(motor, tube(0.5f, 0.5f, 6), along(Vec3(0, 0.3f, 1.26f), Vec3(0, -0.35f, 1.26f), 0.09f, 0.09f), RAFT_MOTOR);
  append(motor, ball(8, 5), place(Vec3(0, -0.38f, 1.26f), Vec3(0.16f, 0.12f, 0.26f)), RAFT_MOTOR);
  // The pull-starter cap on top of the motor.
  append(cap, tube(0.5f, 0.5f, 8), place(Vec3(0, 0.61f, 1.22f), Vec3(0.2f, 0.06f, 0.2f)), RAFT_CAP);
  append(cap, PrimitiveMeshes::box(Vec3(0.16f, 0.04f, 0.04f)), place(Vec3(0, 0.67f, 1.22f)), RAFT_CAP);

  SceneDesc sc;
  sc.name = "raft";
  int root = sc.add_node("raft");
  sc.roots = {root};
  MeshData all[] = {painted(std::move(logs), "Logs", "Wood"), painted(std::move(body), "Bench", "Body"),
                    painted(std::move(tank), "Tank", "FuelTank"), painted(std::move(motor), "Motor", "Cooler"),
                    painted(std::move(cap), "Starter", "Starter")};
  for (MeshData& m : all) {
    int n = sc.add_node(m.name, Transform3D(), root);
    sc.nodes[size_t(n)].mesh = int(sc.meshes.size());
    sc.meshes.push_back(std::move(m));
  }
  return sc;
}

void make(ContentOut& out) { out.scene("assets/models/raft.glb", raft()); }

const Register reg("raft", make);

}  // namespace
}  // namespace vt::content
