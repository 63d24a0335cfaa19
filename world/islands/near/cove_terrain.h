#pragma once
// TimmyIsland: Cliff Cove, the small island near the hub. Its frame and its ground: the analytic
// height function, the sand, grass and rock surfaces sampled from it on a 1 m grid, and the
// collision grid (the small terrain functions are shared with other islands' height functions). And
// what stands on the ground: rocks, the woodwork (stairs, ramp, railings, dock), the one blended
// mesh with its underwater base, the bodies, two kit houses, six keyed palms, four chests, the rope
// bridge, the far proxy and the grass, with grass and bridge running only while the player is near.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/math/transform3d.h"
#include "engine/math/vec.h"
#include "world/islands/near/cove_art.h"
#include "world/islands/near/wood_box.h"
#include "world/islands/skirt.h"
#include "world/trees/palm_gen.h"

namespace vt {

class Chest;
class ChopTree;
struct HouseSpec;
class GrassField;
class HubMap;
class Material;
class MeshInstance3D;
class MonkePlayer;
class RopeBridge;
class StaticBody3D;
class TimmyQuest;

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
  static constexpr float BUCKET = 2.0f;  // cell of the art ground's triangle index
  // What stands on the ground.
  static constexpr double LOOT_RESPAWN = 240.0;
  static constexpr int64_t LOOT_GOLD_LO = 3, LOOT_GOLD_HI = 8;
  static constexpr Vec3 HOUSE1{-7.5f, 0.0f, 10.0f};
  static constexpr Vec3 HOUSE2{8.5f, T1, -6.8f};
  static constexpr std::array<float, 2> STAIR_X{6.0f, 8.5f};
  static constexpr float STRINGER_W = 0.16f;
  static constexpr Vec3 DOCK{0.0f, 1.15f, 11.0f};
  static constexpr std::array<Vec3, 6> PALMS{{{13.5f, 0.0f, 12.0f},
                                              {-11.0f, 0.0f, 15.5f},
                                              {5.0f, 0.0f, 17.0f},
                                              {21.0f, 0.0f, 3.0f},
                                              {-23.5f, 0.0f, 9.0f},
                                              {18.0f, 0.0f, -4.0f}}};
  static constexpr int ROCKS = 7;
  static constexpr int CHESTS = 4;
  static constexpr int64_t BASE_SEED = 4301;
  static constexpr float CHEST_VIEW = 120.0f;
  static constexpr float FADE_MARGIN = 200.0f;
  static constexpr int PROXY_BUDGET = 790, PROXY_BASE_MOST = 80;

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
  // The cove's ground height at cove (x, z): the analytic ground, or with an art model the highest
  // of its ground triangles there (the sea floor where none is).
  float ground_at(float x, float z, float below = 60.0f) const;
  // The art model's empty of that name, else the default.
  Vec3 anchor(const std::string& name, const Vec3& fallback) const;
  // Reads the optional art model (from its place in the game's data folder unless a path is given)
  // and indexes its ground; called first by setup, before anything stands on the ground.
  void load_art(const std::string& path = "");
  CoveArt art;
  // Cove frame to world and back (heights are the same in both).
  static Transform3D frame();
  static Vec3 to_world(const Vec3& cove);
  static Vec3 to_cove(const Vec3& world);

  // The 1 m ground cut into its three surfaces ("sand", "grass", "rock"), each sharing one vertex per
  // grid point; cells wholly under the sea floor are left out.
  static std::map<std::string, MeshArrays> surfaces();
  // The collision triangles: the 1 m grid over the collision area, three points a triangle.
  static std::vector<Vec3> collision_faces();

  // --- the build ---
  // One wooden box of the woodwork (cove coordinates).
  using WoodBox = vt::WoodBox;
  struct Rock {
    Vec3 pos{0.0f};
    Vec3 size{0.0f};
    float turn = 0.0f;
    float seed = 0.0f;
  };
  static const std::array<Rock, ROCKS> ROCK_TABLE;
  // A chest's spot and the point its front faces (cove coordinates).
  struct LootSpot {
    Vec3 at{0.0f};
    Vec3 faces{0.0f};
  };
  static const std::array<LootSpot, CHESTS> LOOT_TABLE;
  struct Loot {
    Chest* node = nullptr;
    Vec3 local{0.0f};
    Vec3 from_local{0.0f};
  };

  // Builds the whole cove before it enters the tree: layout, mesh, underwater base (on a worker),
  // bodies, houses, palms, chests, proxy and bridge. Once; the player and the chest dressing are set
  // before.
  void setup(HubMap* map);

  // The woodwork as boxes, in order: the stack's railing, the bridge's end posts, the stairs, their
  // stringers, the ramp, the dock and the terrace railing.
  std::vector<WoodBox> woodwork() const;
  // The stairs' walking slope: an undrawn box whose top runs just under the treads' front edges, so
  // a walker glides up steps higher than a stride can step.
  static WoodBox stair_slope();
  // Undrawn fills under the steps where the cliff climbs too close beneath them: no gap a walker
  // could squeeze into and be boxed in.
  std::vector<WoodBox> stair_fills() const;
  // A rock's triangles (three points a triangle, welded, facing out).
  static std::vector<Vec3> rock_faces(const Rock& r);
  // A triangle soup split into its connected pieces (points welded to 1 mm), in the order of their
  // first triangles.
  static std::vector<std::vector<Vec3>> pieces(const std::vector<Vec3>& tris);
  // Where palm k stands: its table spot moved toward the beach's middle while the ground is low.
  Vec3 palm_spot(int k) const;
  // Chest k's spot and faced point, fitted to the ground where the table leaves the height open.
  LootSpot loot_spot(int k) const;
  // The near and hidden switch for a distance beyond RADIUS x SKIRT; true when the state changed.
  bool switch_near(float d);

  // Near and hidden by the player's distance beyond RADIUS x SKIRT, as the sandbars are; the bridge
  // and the grass run only while near.
  void process(double dt) override;

  ObjectRef<MonkePlayer> player;
  // Dresses a chest with the rig, the blade, the bag, the reward presenter and the tray (the main
  // scene fills it; empty: the chest pays nobody).
  std::function<void(Chest&)> dress_chest;
  TimmyQuest* people = nullptr;  // Timmy and his mom, under the main scene

  Vec3 bridge_a = BRIDGE_A, bridge_b = BRIDGE_B;
  float bridge_scale = 1.0f;
  std::vector<WoodBox> _boxes;
  std::vector<std::vector<Vec3>> _rocks;
  std::vector<std::pair<Vec3, Vec3>> _rock_specs;
  std::vector<std::pair<Transform3D, std::optional<PalmLod>>> _palm_specs;
  std::vector<Node3D*> _houses;
  std::vector<Loot> loot;
  std::vector<ChopTree*> palms;
  std::map<std::string, std::shared_ptr<Material>> _mats;

  RopeBridge* bridge = nullptr;
  std::string state = "far";
  MeshInstance3D* mesh = nullptr;      // "Mesh": ground, rocks and wood in one
  MeshInstance3D* sea_base = nullptr;  // "SeaBase" under it
  Node3D* full = nullptr;              // "Full": bodies, houses, palms, chests
  StaticBody3D* body = nullptr;        // the ground's body ("Grass")
  StaticBody3D* rock_body = nullptr;
  StaticBody3D* wood_body = nullptr;
  GrassField* grass = nullptr;
  MeshInstance3D* proxy = nullptr;
  // What the bake and the build said, for the loader's report and the tests.
  int base_points = 0, base_verts = 0, proxy_verts = 0;

 protected:
  void enter_tree() override;
  // Finishes the cove once it and everything under it are in the tree: the grass, the chests
  // settled, the bodies announced, the proxy tied to what it stands for.
  void ready() override;

 private:
  void _layout();
  void _build_mesh(const std::map<std::string, MeshArrays>& ground);
  void _build_full();
  Node3D* _house(const std::string& name, const HouseSpec& spec, const Vec3& spot);
  void _build_proxy(const SkirtResult* base);
  void _grow_grass();
  // The bridge's ends from the art's empties or fitted onto its planks, else the defaults.
  void _fit_bridge();
  std::vector<Vec3> _ground_faces;
  // The art ground's triangles by 2 m bucket (first points into art.faces).
  std::map<std::pair<int, int>, std::vector<size_t>> _tri_grid;
  bool _set_up = false, _finished = false;
};

}  // namespace vt
