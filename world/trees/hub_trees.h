#pragma once
// The hub's palms and placements. Once the hub map is dressed and placed (its spawn point fixed),
// the main scene calls HubTrees::install: it plants the hub palms from the hub scene's "Trees"
// markers, else from "data/map_layout.json", else from the seeded plan, always in the same order
// on every peer (the network numbers hub palms by that order); hands them to one PalmBatch; puts
// up the computer terminal; bakes the lake's shore map and starts the waterfall's splash.
// Main thread, once, during start-up.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/physics/physics_server.h"
#include "world/hub/hub_map.h"
#include "world/trees/palm_gen.h"

namespace vt {

class Texture;

struct PalmRow {
  Vec3 at{0.0f};
  int64_t seed = 0;
  float scale = 1.0f;
};

class HubTrees {
 public:
  static constexpr float PALM_GAP = 7.5f;   // least distance between palms kept from markers
  static constexpr float TREE_ROOM = 2.5f;  // clearance of planned palms from man-made bodies
  static constexpr float SPACING = 5.0f;    // least distance between planned palms
  static constexpr float SPAWN_ROOM = 6.0f;
  static constexpr int TRIES_PER_PALM = 30;
  static constexpr uint64_t PLAN_SEED = 2026;
  static constexpr const char* LAYOUT = "res://data/map_layout.json";
  static constexpr float SCALE_MIN = 0.5f, SCALE_MAX = 2.0f;
  static constexpr float BANK_MAX = 12.0f;
  static constexpr int BANK_TEX = 96;
  struct Forest {
    int count;
    float x0, z0, x1, z1;
  };
  static constexpr std::array<Forest, 2> FORESTS = {{{110, -96.0f, -24.0f, -20.0f, 84.0f}, {36, 56.0f, -80.0f, 88.0f, 8.0f}}};

  // Slots their owners fill; empty, palms stand whole, no terminal is put up and no splash runs.
  // Makes each planted palm, in planting order, before it is batched: the choppable palms fill it.
  static inline std::function<std::unique_ptr<PalmTree>(const Transform3D& xf, float size, int64_t seed)> choppable;
  // The computer terminal's scene, made fresh.
  static inline std::function<std::unique_ptr<Node3D>()> computer_scene;
  // Starts the waterfall's splash under the map on the waterfall's mesh.
  static inline std::function<void(HubMap&, MeshInstance3D&)> splash;
  // Whether a palm's spot must stay clear (a place that needs the room, such as the player's stump);
  // every peer asks the same, so the planting order stays the same everywhere. Empty: none.
  static inline std::function<bool(const HubMap&, const Vec3&)> keep_clear;

  // Everything above; the number of palms planted.
  static int install(HubMap& map, PhysicsServer* space);

  // The parts, for tests and tools.
  static std::vector<PalmRow> _plan_palms(const HubMap& map, PhysicsServer* space);
  static bool _near_built(PhysicsServer* space, const Vec3& p);
  // The rows of a layout file's text; bad entries are skipped with a warning naming file and index;
  // none when the text is not a layout object.
  static std::optional<std::vector<PalmRow>> _layout_rows(const std::string& text, const std::string& file);
  // The size factor a marker's seed gives: 0.8, 0.9, 1.0, 1.1 or 1.2.
  static float marker_factor(int64_t seed);
  static int64_t clamp_seed(double seed);
  static float clamp_scale(double scale);
  static PalmTree* _palm(HubMap& map, const Transform3D& xf, float size, int64_t seed);
  static Transform3D _on_ground(PhysicsServer* space, const Transform3D& marker);
  static void _dress_computer(Node* computer);
  // The lake's shore line as horizontal segments (x, z, x, z), edges of exactly one triangle.
  static std::vector<Vec4> _shore(const std::vector<Vec3>& tris);
  static std::shared_ptr<Texture> _bake_lake(HubMap& map);
};

}  // namespace vt
