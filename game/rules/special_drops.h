#pragma once
// Rolls the special treasures of chests and enemies from "data/special_drops.json" and hands them
// to the player with the reveal, or straight into the bag when no reveal can be shown.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/math/rng.h"
#include "engine/math/vec.h"

namespace vt {

class Inventory;

struct SpecialDropRow {
  std::string id;
  double pct = 0.0;
};

struct ChestTierRow {
  int64_t max_gold = 0;
  std::string tier;
};

class SpecialDrops {
 public:
  static constexpr const char* PATH = "data/special_drops.json";
  static constexpr uint64_t SALT = 7442;

  static bool is_special(const std::string& id);
  // Every id of the tables: chests first, then enemies, first appearance only.
  static std::vector<std::string> all_ids();
  static std::string chest_tier(int64_t max_gold);
  static std::string roll_chest(const std::string& tier, const Rng& rng);
  static std::string roll_enemy(const std::string& kind, const Rng& rng);
  // Rolls a table of "chests" or "enemies" and gives what it rolled.
  static std::string drop(const std::string& group, const std::string& key, const Rng& rng, const Vec3& at,
                          Inventory* bag = nullptr);
  static void give(const std::string& id, const Vec3& at, Inventory* bag = nullptr);
  static int64_t common(const std::string& id, int64_t n, const Vec3& at, Inventory* bag = nullptr);

  // Rolls one table on a side generator, so the caller's sequence does not advance.
  static std::string roll(const std::vector<SpecialDropRow>& rows, const Rng& rng);
  static const std::vector<SpecialDropRow>& table(const std::string& group, const std::string& key);
  // Reads tables from a parsed file; bad rows are skipped one by one with a warning.
  static void load_json(const Json& file);
  // Forget the tables; the next call reads the file again.
  static void reset();
};

}  // namespace vt
