#pragma once
// The data and rules of the player's base in a hollow tree stump: the crafting table's smelter
// record (always in use), and the building pieces, producers, chests and minion workers, which
// are switched off but still loaded, checked and saved so the save format never changes.
// The data is one dictionary, saved as "stump".
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/vec.h"
#include "game/core/event_hub.h"
#include "game/rules/inventory.h"

namespace vt {

// A stump's saved dictionary ("level", "pieces", "pending", "whip_given", "guests", "table",
// "public", "minion_chest", "minion_made", "minion_seen"; "public_damaged", "minion_chest_damaged",
// "minion_made_damaged", "minion_seen_damaged" and "pieces_damaged" keep damaged records as read).
using StumpData = Json;
// One placed piece: "kind", "x", "z", "rot" and the fields of its kind.
using StumpPiece = Json;
// A furnace: "kind", "in", "out", "t", "public" and, per kind, "players" or the coal queue.
using FurnaceRecord = Json;

struct StumpMaker {
  const char* kind;
  const char* item;
  double seconds;
};

struct SmeltRow {
  const char* ore;
  const char* product;
  double seconds;  // private; public furnaces take half
};

// A worker kind handed to the catch-up: what it makes and how long one cycle takes.
struct MinionKind {
  std::string kind;
  std::string item;
  double seconds = 0;
};

class Stump {
 public:
  // `changed` fires after every change of the stump's saved data (its chests, furnaces, minions,
  // pieces); the save game marks its save dirty there.
  class Events : public EventHub {
   public:
    Signal<> changed;
    void disconnect_all() override { changed.disconnect_all(); }
  };
  static Events& events();
  // Grid side per stump level (one level).
  static constexpr std::array<int, 1> SIZES = {5};
  static constexpr double CELL = 0.8;
  static constexpr int CLEAR_CELLS = 9;
  static constexpr double OUTER_K = 1.66;
  static constexpr int64_t STORE_CAP = 64;
  // Double-speed seconds after a whip collects.
  static constexpr std::array<std::pair<const char*, double>, 2> BOOST = {{{"whip", 30.0}, {"spiked_whip", 120.0}}};
  static constexpr int CHEST_SLOTS = 9;
  static constexpr int MINION_MAX_LV = 10;
  static constexpr double OFFLINE_CAP = 28800.0;
  static constexpr std::array<std::pair<const char*, int64_t>, 10> PRICES = {{
      {"chest", 20}, {"furnace", 60}, {"minion_slime", 50}, {"minion_banana", 80}, {"minion_goblin", 150},
      {"tree_banana", 15}, {"bush_berry", 10}, {"bench", 12}, {"lantern", 8}, {"barrel", 10}}};
  static constexpr std::array<StumpMaker, 5> MAKERS = {{{"minion_slime", "slime_ball", 60},
                                                        {"minion_banana", "banana", 90},
                                                        {"minion_goblin", "goblin_sword_broken", 300},
                                                        {"tree_banana", "banana", 240},
                                                        {"bush_berry", "orange", 180}}};
  static constexpr std::array<SmeltRow, 3> SMELT = {{{"iron_ore", "iron", 10},
                                                     {"gold_ore", "gold_ingot", 14},
                                                     {"goblin_sword_broken", "iron", 15}}};
  static constexpr const char* MINIONS_PATH = "data/minions.json";

  static const StumpMaker* maker(const std::string& kind);
  static int64_t price(const std::string& kind);
  // Seconds of double speed after a whip collects (0 for anything else).
  static double boost_of(const std::string& whip);

  static StumpData& data();
  static void reset();
  static void ensure();
  static double now();

  static int size() { return SIZES[0]; }
  static double radius() { return size() * CELL * 0.5 * 1.42 + 0.2; }
  static double clear_radius() { return CLEAR_CELLS * CELL * 0.5 * 1.42 * OUTER_K + 1.0; }
  static bool in_grid(int64_t x, int64_t z) { return x >= -2 && x <= 2 && z >= -2 && z <= 2; }
  static StumpPiece piece_at(int64_t x, int64_t z);
  static Vec3 cell_pos(int64_t x, int64_t z) { return Vec3(float(CELL * x), 0.0f, float(CELL * z)); }

  static bool buy(Inventory& bag, const std::string& kind);
  static bool place(const std::string& kind, int64_t x, int64_t z, int64_t rot = 0);
  static bool place(const std::string& kind, int64_t x, int64_t z, int64_t rot, double t, Inventory* bag);
  static bool rotate(int64_t x, int64_t z);
  static bool remove(int64_t x, int64_t z);
  // Whether a piece holds items, so that it may not be removed or dropped.
  static bool holds_items(const StumpPiece& piece);

  static double speed(const StumpPiece& piece, double t);
  static void tick(StumpPiece& piece, double t);
  static std::string whip_kind(const Inventory& bag);
  static int64_t whip(Inventory& bag, StumpPiece& piece);
  static int64_t whip(Inventory& bag, StumpPiece& piece, double t);

  static bool store(Inventory& bag, StumpPiece& chest, int bag_slot);
  static bool withdraw(Inventory& bag, StumpPiece& chest, int chest_slot);

  // An avatar in the world and the account of the player it shows ("" when unknown).
  struct Avatar {
    Node3D* body = nullptr;
    std::string player_id;
  };
  // Hides visible avatars that are not guests while the player is inside.
  static void enter(const std::vector<Avatar>& avatars);
  static void leave();
  static bool inside() { return _inside; }

  static StumpData& to_save() { return data(); }
  static void load_save(const Json& value);
  // Counts in a saved stump that this game never writes (a chest or minion chest stack outside
  // what a stack holds, a negative or fractional store, pending count or smelter stack), one text
  // each; empty when they are sound.
  static std::vector<std::string> faults(const Json& value);

  static int64_t minion_chest_add(const std::string& id, int64_t n);
  static const Json& minion_cfg();
  static void reload_minion_cfg();
  static int64_t minion_produce(const std::string& id, int64_t n);
  static int minion_level(const std::string& kind);
  static void minion_made_add(const std::string& kind, int64_t n, double t);
  static Json minion_catch_up(const std::vector<MinionKind>& kinds, double t);
  static void minion_left(double t);
  static int64_t minion_chest_take(Inventory& bag);

  static FurnaceRecord& table_furnace();
  // The public furnace beside the stump: per-player records, saved with the stump ("public").
  static FurnaceRecord& public_furnace();

  // Simple smelting on one record.
  static const SmeltRow* smelt_row(const std::string& ore);
  static double smelt_time(const std::string& ore, bool is_public = false);
  static std::string smelted_from(const std::string& product);
  static bool smelting(const FurnaceRecord& record);
  static void advance(FurnaceRecord& record, double t);
  static bool furnace_put(Inventory& bag, FurnaceRecord& record, int bag_slot);
  static bool furnace_put(Inventory& bag, FurnaceRecord& record, int bag_slot, double t);
  static int64_t furnace_take(Inventory& bag, FurnaceRecord& record);
  static int64_t furnace_take(Inventory& bag, FurnaceRecord& record, double t);
  static FurnaceRecord new_furnace(bool is_public = false);

 private:
  static inline bool _inside = false;
  static inline std::vector<ObjectRef<Node3D>> _hidden;
  static inline std::map<std::string, double> _carry;
  static inline double _xp_carry = 0.0;
};

}  // namespace vt
