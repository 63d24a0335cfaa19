#pragma once
// TimmyIsland: Cliff Cove, the small island near the hub. This part is its frame and its ground: the
// analytic height function, the sand, grass and rock surfaces sampled from it on a 1 m grid, and the
// collision grid. The small terrain functions are shared with other islands' height functions.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/math/vec.h"

namespace vt {

class HubMap;
class Material;
class MeshInstance3D;
class MonkePlayer;
class RopeBridge;
class StaticBody3D;

class TimmyIsland : public Node3D {
 public:
  static constexpr Vec3 POS{430.0f, 0.0f, -40.0f};
  static constexpr float YAW = -1.57079632679489661923f;
  static constexpr float RADIUS = 26.0f;
  static constexpr float GRID_X = -32.0f, GRID_Z = -32.0f, GRID_W = 72.0f, GRID_D = 68.0f;
  static constexpr float CELL = 1.0f;
  static constexpr float BEACH = 1.8f;
  static constexpr float T1 = 8.0f;
  static constexpr float T2 = 15.0f;
  static constexpr float PEAK = 18.5f;
  static constexpr float STACK = 13.0f;
  static constexpr float PAD = 1.75f;
  static constexpr float SEA_FLOOR = -3.0f;
  static constexpr float STEEP = 2.3f;
  static constexpr float GENTLE = 0.5f;
  static constexpr float COL_X = -32.0f, COL_Z = -32.0f, COL_W = 72.0f, COL_D = 72.0f;
  // The rope bridge from the upper terrace to the sea stack.
  static constexpr Vec3 BRIDGE_A{-15.5f, T2, -8.0f};
  static constexpr Vec3 BRIDGE_B{-15.5f, STACK, 2.5f};
  static constexpr float BRIDGE_SAG = 1.4f;

  // A rectangle by its corner and size on the x-z plane.
  struct Rect {
    float x, z, w, d;
  };

  explicit TimmyIsland(std::string name = "CliffCove");
  std::string class_name() const override { return "TimmyIsland"; }

  // --- the shared terrain functions (the kingdom islands' IslandTerrain, in the cove's floats) ---
  static float _lumps(float x, float z);
  static float _smax(float a, float b, float k = 1.2f);
  static float _shelf(float d, float top, float k);
  static float _rect(float x, float z, const Rect& r, float round = 2.5f);

  // The analytic height at cove (x, z).
  static float ground_y(float x, float z);
  // The cove's ground height at cove (x, z).
  float ground_at(float x, float z) const { return ground_y(x, z); }
  // Cove frame to world and back (heights are the same in both).
  static Transform3D frame();
  static Vec3 to_world(const Vec3& cove);
  static Vec3 to_cove(const Vec3& world);

  // The 1 m ground cut into its three surfaces ("sand", "grass", "rock"), each sharing one vertex per
  // grid point; cells wholly under the sea floor are left out.
  static std::map<std::string, MeshArrays> surfaces();
  // The collision triangles: the 1 m grid over the collision area, three points a triangle.
  static std::vector<Vec3> collision_faces();

  // Builds the ground: the drawn surfaces and the static body (in the spawn guard's ground group,
  // in the hub's ground materials). Once, in the tree.
  void build_ground(HubMap* map);

  // Hangs the rope bridge (inactive until the player comes near) and remembers the player whose
  // distance switches it and who loads it.
  void build_bridge(MonkePlayer* player, std::shared_ptr<Material> wood);
  // Near and hidden by the player's distance beyond RADIUS x SKIRT, as the sandbars are; the bridge
  // runs only while near.
  void process(double dt) override;

  RopeBridge* bridge = nullptr;
  Node* people = nullptr;  // Timmy and his mom, under the main scene
  std::string state = "far";
  StaticBody3D* body = nullptr;
  MeshInstance3D* ground_mesh = nullptr;

 protected:
  void enter_tree() override;

 private:
  ObjectRef<MonkePlayer> _player;
};

}  // namespace vt
