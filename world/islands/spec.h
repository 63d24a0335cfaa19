#pragma once
// The kingdom islands' specs: one plain record per island (`IslandSpec`, a JSON dictionary with
// short keys whose bulk is positional rows), and `Kingdoms`, the static tables and transforms that
// give all nineteen in their fixed order. Positions inside a spec are island-local metres on the
// horizontal plane (x, z); heights are metres above sea level; angles are degrees. The island's
// node stands at "pos" turned by atan2(-pos.x, -pos.z) about the up axis, so its local +z points
// at the hub, where its docks lie.
//
// Every call of `specs` returns new dictionaries: callers own and may change what they get.
// Everything here is pure data and arithmetic over it, safe on any thread, except that `specs`
// and `settlements` read the kits' piece boxes (warm the kits on the main thread first) and the
// voyage table.
#include <functional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/math/vec.h"

namespace vt {

// An island-local point on the horizontal plane.
struct Xz {
  double x = 0.0;
  double z = 0.0;
};

using IslandSpec = Json;
using BiomeSpec = Json;

class Kingdoms {
 public:
  static constexpr double SPREAD = 1.6;   // authored positions are multiplied by it
  static constexpr double GROW = 1.42;    // default growth factor
  static constexpr double LANDING = 14.0; // rows within it of an old dock root follow the dock
  static constexpr int COUNT = 19;
  static constexpr const char* EDIT = "art/islands/%s.glb";  // an island's edited model

  static const std::vector<std::string>& TREES();
  static const std::vector<std::string>& ROCKS();
  static const BiomeSpec& TEMPERATE();
  static const BiomeSpec& WINTER();
  static const BiomeSpec& DESERT();
  static const BiomeSpec& BONES();

  // Clusters, in the order temperate, winter, desert, bones.
  struct Cluster {
    const char* key;
    std::vector<std::string> ids;
    const char* name;  // the region's title
    Vec3 key_at;       // where the chart inks the title, already spread
  };
  static const std::vector<Cluster>& CLUSTERS();
  static std::string cluster_of(const std::string& id);

  // The nineteen specs, transformed, new on every call, in the fixed order.
  static std::vector<IslandSpec> specs();
  // The ids in that order (without building the specs).
  static const std::vector<std::string>& ids();

  // The hand-laid islands, as authored (new dictionaries on every call).
  static IslandSpec port_plantain();
  static IslandSpec mill_meadow();
  static IslandSpec fort_coconut();
  static IslandSpec frostfang();
  static IslandSpec icebound();
  static IslandSpec sunstone();
  static IslandSpec bonewreck();
  // The twelve generated settlements, as authored.
  static std::vector<IslandSpec> settlements();
  static IslandSpec settle_shape(const std::string& id);
  // Pushes the generator's props apart in place: each prop moves off every earlier one it overlaps
  // (straight away from it, or along +x from the same spot), buildings stay.
  static void _apart(Json& pieces);

  // The people and quests as authored. `SETTLE_QUESTS`: settlement id → its quest records in chain
  // order; `SETTLE_FOLK`: settlement id → [role 0's idle pair, role 1's]; `SETTLE_GIVER_IDLE`:
  // settlement id → its giver's idle pair. All read-only: the generator copies what it takes.
  static const Json& SETTLE_QUESTS();
  static const Json& SETTLE_FOLK();
  static const Json& SETTLE_GIVER_IDLE();
  // A hand-laid island's quest records and its people's idle pairs (NPC id → pair).
  static Json hand_quests(const std::string& id);
  static Json hand_idle(const std::string& id);
  // Gives a hand-laid island its "quests" and its people's "idle" where its rows lack them.
  static void add_people(IslandSpec& spec);
  // The authored value of a line key: a quest's "ask", "wait" or "done" (quest given), or an NPC's
  // idle pair (quest empty); null when the tables have none.
  static Json authored_lines(const std::string& island, const std::string& npc, const std::string& quest,
                             const std::string& key);
  // A settlement's giver and its kind's two role NPCs (empty for an id that is no settlement).
  static std::string settle_giver(const std::string& id);
  static std::vector<std::string> settle_roles(const std::string& id);

  // Installs the rules' source of the islands' specs (`KingdomSpecs::source`): the specs made once,
  // with the docks fitted, trimmed to what the rules read. The islands' start-up calls it.
  static void install_source();

  // Transforms, in place; they return the spec for chaining.
  static IslandSpec& grow(IslandSpec& spec, double factor);
  static IslandSpec& shrink(IslandSpec& spec, double factor);

  // Row builders of the authored tables.
  static Json v(double x, double z);
  static Json cape(Xz b, Xz t, double w, double low = 3.0, double hills = 1.5, double rough = 0.5);
  static Json ridge(Xz b, Xz t, double w, double h, double fall = 1.0, double dome = 2.0,
                    double corner = 3.0);

  // Whether the island has an edited model in the data folder (checked once per id).
  static bool has_edit(const std::string& id);
  // The node's name: the id in upper camel case ("port_plantain" → "PortPlantain").
  static std::string node_name(const std::string& id);
  // The island's turn about the up axis (radians) for its (spread) position.
  static double angle_of(const IslandSpec& spec);
  // The world position of an island-local point.
  static Vec3 to_world(const IslandSpec& spec, double x, double y, double z);

  // The docks' fitter (filled by the dock builder): a dock row fitted to the spec's ground. Empty:
  // rows stay as authored.
  static inline std::function<Json(const IslandSpec& spec, const Json& dock)> fit_dock;
  // Forgets the dock cache (tests that swap the fitter).
  static void forget_docks();
};

}  // namespace vt
