#pragma once
// IslandStreamer: the sandbars round the hub. They are placed once from a fixed seed, so every peer
// has the same bars and the same palm keys; each shows first as a small low-poly proxy, its full
// mound and collision are computed on the worker pool, and its nodes are made in small work-train
// steps. Every frame each bar is marked near or hidden by the player's distance; the states only feed
// the performance log. The class also carries what other island builders share: the distance
// constants, the keyed palm maker and the sand height of a bar.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/core/worker_pool.h"
#include "engine/math/vec.h"

namespace vt {

class ChopTree;
class HubMap;
class Material;
class MeshInstance3D;
class StaticBody3D;

// One palm spot in its island's frame.
struct IslandPalm {
  Vec3 at{0.0f};
  float yaw = 0.0f;
  int variant = 0;
  float scale = 1.0f;
};

// Where a bar lies and what shapes it.
struct SandbarSpot {
  std::string name;
  Vec3 pos{0.0f};
  float radius = 12.0f;
  float top = 1.0f;
  uint32_t seed = 0;
};

struct SandbarEntry : SandbarSpot {
  std::string state = "far";
  bool always = false;
  std::vector<IslandPalm> palms;
  MeshInstance3D* lod = nullptr;
  // Written by the worker, read on the main thread once the group is done, dropped once used.
  struct Data {
    MeshArrays arrays;
    std::vector<Vec3> faces;
  };
  std::unique_ptr<Data> data;
  Node3D* full = nullptr;
  StaticBody3D* body = nullptr;
  MeshInstance3D* mesh = nullptr;
  std::vector<ChopTree*> palm_nodes;
  bool complete = false;  // the last node step has run
};

// The sea's depth as the placement reads it.
struct SeaDepth {
  float x = 0.0f, z = 0.0f, size_x = 1.0f, size_z = 1.0f, max_depth = 30.0f;
  int w = 0, h = 0;
  std::vector<float> red;
  float at(float px, float pz) const;
};

// A land the bars keep clear of.
struct KeepOut {
  Vec3 pos{0.0f};
  float radius = 0.0f;
};

class IslandStreamer : public Node3D {
 public:
  static constexpr const char* SANDBAR_SCENE = "";  // art path for the bars: off
  static constexpr uint32_t SEED = 20261108u;
  static constexpr float DISTANCES[8] = {170, 240, 330, 450, 620, 850, 1150, 1500};
  static constexpr float RADIUS_LO = 12.0f, RADIUS_HI = 24.0f;
  static constexpr float TOP_LO = 0.9f, TOP_HI = 1.8f;
  static constexpr float SKIRT = 1.7f;
  static constexpr float SEA_FLOOR = -3.0f;
  static constexpr float LOAD_AT = 200.0f;
  static constexpr float UNLOAD_AT = 280.0f;
  static constexpr float LOD_VIEW = 2600.0f;
  static constexpr float LOD_FADE = 200.0f;
  // Where a finished bar's proxy gives way to its mound and palms, with its hysteresis.
  static constexpr float HANDOFF = 350.0f;
  static constexpr float HANDOFF_MARGIN = 20.0f;
  static constexpr float PALM_SCALE = 1.0f;
  static constexpr int FULL_RINGS = 14, FULL_SEGS = 40;
  static constexpr int LOD_RINGS = 4, LOD_SEGS = 12;
  static constexpr const char* SEA_DATA = "res://data/sea.json";
  static constexpr const char* SEA_MAP = "res://assets/textures/sea_map.png";

  explicit IslandStreamer(std::string name = "IslandStreamer");
  ~IslandStreamer() override;
  std::string class_name() const override { return "IslandStreamer"; }

  // --- the placement (static: every peer computes the same) ---
  // The sea files as the placement reads them; none, with one line naming the file, when either is
  // missing or damaged.
  static std::optional<SeaDepth> read_sea(const std::string& data_path = SEA_DATA,
                                          const std::string& map_path = SEA_MAP);
  // The keep-out lands of the kingdom specs; a spec without a sound "pos" is one line and left out.
  static std::vector<KeepOut> keep_outs(const Json& specs);
  static std::vector<SandbarSpot> place(const SeaDepth& sea, const std::vector<KeepOut>& lands);
  // The sea files and the kingdom specs read now; no bars when the sea files are unusable.
  static std::vector<SandbarSpot> sandbar_spots(const std::string& data_path = SEA_DATA,
                                                const std::string& map_path = SEA_MAP);

  // --- a bar's shape ---
  static float edge(const SandbarSpot& bar, float angle);
  static float sand_y(const SandbarSpot& bar, float x, float z);
  static std::vector<IslandPalm> palm_spots(const SandbarSpot& bar);
  static MeshArrays mound_arrays(const SandbarSpot& bar, int rings, int segs);
  // A mesh's triangles as a flat point list (through the index list when it has one).
  static std::vector<Vec3> faces_of(const MeshArrays& a);
  static std::string palm_key(const std::string& bar, int n);

  // A choppable palm at an island-local spot with a network key; the caller adds it under the island.
  static std::unique_ptr<ChopTree> _palm(const IslandPalm& spot, const std::string& key);

  // --- the node ---
  // Remembers the player, takes the hub's sand, and places the bars. Before entering the tree.
  void setup(HubMap* map, Node3D* player, const std::string& data_path = SEA_DATA,
             const std::string& map_path = SEA_MAP);
  std::vector<SandbarEntry*> sandbars();
  // The distance rule: d is the horizontal distance to the centre less radius x SKIRT. True when
  // the state changed.
  static bool update_state(SandbarEntry& bar, const Vec3& target);
  // Whether every bar's last node step has run.
  bool built() const;

  ObjectRef<Node3D> target;
  std::shared_ptr<Material> sand_mat;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  void _build_lod(SandbarEntry& bar);
  void _build_all();
  void _poll_data();
  void _step(size_t bar, size_t step);

  std::vector<std::unique_ptr<SandbarEntry>> _bars;
  WorkerPool::TaskId _group = 0;
  bool _started = false;
};

}  // namespace vt
