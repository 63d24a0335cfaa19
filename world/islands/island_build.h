#pragma once
// KingdomIsland: one kingdom island in the world, built in stages that run in three places: a short
// start on the main thread (begin_far), the pure computation of its ground rows on a worker thread
// (far_thread: it reads the spec and writes only this island's plain fields; it makes no node), and
// everything that makes nodes, meshes and bodies in time slices on the main thread (finish_far,
// build_people, build_full). Its far proxy stands for it from the moment it enters the scene; once
// built whole, the proxy gives way to the island within the hand-off distance, and the island only
// switches its near features on and off by the player's distance.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/assets/mesh_arrays.h"
#include "engine/core/task.h"
#include "engine/math/color.h"
#include "world/islands/collider.h"
#include "world/islands/skirt.h"
#include "world/islands/spec.h"
#include "world/islands/surface.h"
#include "world/islands/terrain.h"
#include "world/islands/wilds.h"

namespace vt {

class Crate;
class DayNight;
class IslandLayout;
class MeshInstance3D;
class Slice;
class StaticBody3D;

class KingdomIsland : public Node3D {
 public:
  static constexpr double LOAD_AT = 200.0;    // nearer than this the near features switch on
  static constexpr double UNLOAD_AT = 280.0;  // farther than this they switch off again
  static constexpr float LOD_VIEW = 2600.0f;  // the proxy's end distance
  static constexpr float LOD_END_MARGIN = 200.0f;
  static constexpr double DECK_Y = 0.7;
  static constexpr double ICE_Y = 0.8;
  static constexpr double DOCK_W = 3.2;
  static constexpr double WALL_T = 3.4;
  static constexpr int PROXY_AIM = 1060;    // the proxy's vertex aim
  static constexpr int PROXY_GRID = 770;    // what the grid may take of it
  static constexpr double REACH_MIN = 80.0;  // the reach before the ground rows are known
  static constexpr Color ROCK{0.47f, 0.46f, 0.44f};

  explicit KingdomIsland(std::string name = "KingdomIsland");
  ~KingdomIsland() override;
  std::string class_name() const override { return "KingdomIsland"; }

  IslandSpec spec = Json::object();
  std::string id;
  double radius = 60.0;
  double reach = REACH_MIN;
  std::string state = "far";  // "far" until first approached, then "near" or "hidden"
  bool streaming = false;
  bool built = false;         // built whole
  bool people_built = false;
  // The sky's clock the island's lamps light by (none: day), set before the build.
  DayNight* day_night = nullptr;
  // The node whose distance switches the near features (the player's rig), or none.
  ObjectRef<Node3D> player;
  // The island's far proxy (child "Proxy") once finish_far made it.
  MeshInstance3D* proxy = nullptr;
  // Per-stage numbers for the loader's reports ("proxy_verts", "proxy_base_verts", ...).
  Json stats = Json::object();

  // The ground read once from the spec, and the rows of heights over the island's land (worker).
  IslandGround ground;
  struct Rows {
    double x0 = 0, z0 = 0, cell = IslandTerrain::CELL_GEN;
    int nx = 0, nz = 0;
    std::vector<float> hs;
  };
  Rows rows;
  // Each grid point's surface kind, and the colliders' chunks until the bodies are made (worker).
  IslandSurface::Kinds kinds;
  std::vector<IslandColliders::Chunk> chunks;
  // The placed kit pieces' collider chunks and the docks' and rib cages' box bodies, their shapes
  // made on the worker, until build_full makes the bodies.
  std::vector<IslandColliders::Chunk> kit_chunks;
  std::vector<IslandColliders::BoxBody> box_bodies;
  // The bodies build_full made: the ground's chunks, the kit's and the boxes'.
  std::vector<StaticBody3D*> bodies;
  // The blended ground in bands of rows (colours are blend weights) and the underwater skirt down
  // to the common foot, until build_full makes their meshes (worker).
  std::vector<MeshArrays> bands;
  SkirtResult skirt;
  // What the layout put down (worker): the rows the town's nodes are made from, and the island's
  // ground queries with the walkways' carving.
  std::unique_ptr<IslandLayout> layout;
  // What the land foes read of the wilds (island-local): the spawn points (at most 14, at least
  // 12 m apart) and the orc camps, from the layout (worker).
  std::vector<Vec3> wild_spawns;
  std::vector<OrcCamp> camps;
  // Gives a crate its player, sword, bag, reward presenter and tray (filled by the main scene;
  // empty: the crates stand but give nothing).
  std::function<void(Crate&)> dress_crate;
  // The crates made from the layout's crate spots ("Crate_<n>"), once built.
  std::vector<Crate*> crate_nodes;
  // The choppable palms made from the layout's planned palms (keys "k:<id>:<n>"), once built.
  std::vector<Node3D*> palm_nodes;
  // The kit's turning parts (mill sails, fans): each turns about its axis while the island is near.
  struct Spinner {
    MeshInstance3D* node = nullptr;
    Transform3D rest;
    Vec3 axis{0, 0, 1};
    float speed = 0.5f;  // radians a second
  };
  std::vector<Spinner> spinners;
  double spin_time = 0.0;

  // --- the pipeline ---
  // Main thread: names and places the node from the spec, marks it streaming.
  void begin_far(const IslandSpec& s);
  // Worker thread: the ground, its reach and its rows. Touches only this island's plain fields.
  void far_thread();
  // Main thread, in a slice: the far proxy.
  Task finish_far(Slice* sl);
  // Main thread, in a slice: the island's people (none yet on this island kind).
  Task build_people(Slice* sl);
  // Main thread, in a slice: the island whole (ground mesh and body), then handed to the proxy.
  Task build_full(Slice* sl);

  // --- queries (island-local metres) ---
  double ground_at(double x, double z) const { return IslandTerrain::ground_y(ground, x, z); }
  static double deck_y(const IslandSpec& s);
  // The island's turn about the up axis and the world point of an island-local one.
  Vec3 to_world(double x, double y, double z) const;
  // The distance that switches the near features: from the player to the island's land.
  double near_distance(const Vec3& player_at) const;
  // Applies the near/hidden switch for a distance (true when the state changed).
  bool switch_near(double d);
  bool near_on() const { return _near_on; }
  // Every island's name for its id (upper camel case).
  Node3D* town() const { return _town; }
  Node3D* full() const { return _full; }
  // The ground band nearest the island's centre, all of them, and the skirt ("SeaBase") or none.
  MeshInstance3D* ground_mesh() const { return _ground; }
  const std::vector<MeshInstance3D*>& ground_chunks() const { return _ground_chunks; }
  MeshInstance3D* sea_base() const { return _sea_base; }

  void enter_tree() override;
  void process(double dt) override;
  // Turns the spinners on by dt seconds.
  void turn_spinners(double dt);

  // Main thread, in a slice: the town's nodes from the layout's rows (merged kit pieces, docks,
  // bones, tents, signs, lamps, walkways) under "Town" and "Full".
  Task _build_town(Slice* sl);
  // The proxy builder (finish_far's "proxy" stage), for the pictures and tests.
  Task _build_proxy(Slice* sl);
  // The grid's cell for the land that fits the grid's budget (12 m up, by 1.5 m, to 40.5 m).
  double proxy_cell(int left) const;

 private:
  void _add(Node* parent, std::unique_ptr<Node> node);
  void _set_near(bool on);
  std::unique_ptr<Node3D> _town_own, _full_own;
  Node3D* _town = nullptr;
  Node3D* _full = nullptr;
  MeshInstance3D* _ground = nullptr;
  MeshInstance3D* _sea_base = nullptr;
  Node3D* _ground_root = nullptr;
  std::vector<MeshInstance3D*> _ground_chunks;
  bool _near_on = false;
};

}  // namespace vt
