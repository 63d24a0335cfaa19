#pragma once
// The crafting rules: recipe rows read from "data/recipes.json", matching the bag's 3 by 3 grid
// against them (shaped by pattern, shapeless by totals), the pager's status and order, filling
// the grid from the bag, making an item out of the grid, and two shared loot rolls.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/json.h"
#include "engine/math/rng.h"
#include "game/rules/inventory.h"

namespace vt {

// One cell of a shape: an id and the count it needs, or empty.
struct ShapeCell {
  std::string id;
  int64_t n = 0;
  bool empty() const { return id.empty(); }
  bool operator==(const ShapeCell& o) const { return id == o.id && n == o.n; }
};
using ShapeCells = std::array<ShapeCell, 9>;

struct RecipeRow {
  std::string id;
  std::string out;
  int64_t n = 1;
  // Ingredients in their order; for a shaped row, summed over the shape.
  std::vector<std::pair<std::string, int64_t>> needs;
  bool shaped = false;
  ShapeCells cells;  // shaped rows: where each ingredient sits
  std::string kind = "craft";
  bool hidden = false;
  bool once = false;
  bool unpacks = false;
  Json lock;  // null: open
  Json raw;   // the row as read

  bool valid() const { return !id.empty(); }
};

class Crafting {
 public:
  static constexpr const char* PATH = "data/recipes.json";
  static constexpr int GRID = 9;
  static constexpr uint64_t RARE_ARMOUR_SALT = 24301;
  // The pager's order of statuses.
  static constexpr std::array<std::pair<std::string_view, int>, 4> STATUS_ORDER = {
      {{"ready", 0}, {"need", 1}, {"locked", 2}, {"made", 3}}};

  // The active rows (neither hidden nor switched off); reads the file on first use.
  static const std::vector<RecipeRow>& recipes();
  // Every row that survived reading, hidden and switched-off ones included.
  static const std::vector<RecipeRow>& all();
  // The "quests" object of the file (null when the file has none).
  static const Json& quests_json();
  // Reads rows from a parsed file; bad rows are skipped one by one with a warning.
  static void load_json(const Json& file);
  // Forget the rows; the next call reads the file again.
  static void reset();

  static const RecipeRow* find(const std::string& id);
  // Parses one row; none (with a warning naming it) when it cannot be used.
  static std::optional<RecipeRow> parse_row(const Json& j, size_t index);

  static ShapeCells shape_cells(const RecipeRow& row) { return row.cells; }
  static ItemCounts shape_needs(const RecipeRow& row);
  // Where a shaped row sits in the grid, or empty when it does not fit.
  static std::vector<ShapeCell> place(const RecipeRow& row, const std::vector<ItemStack>& grid);
  static std::vector<const RecipeRow*> matches(const Inventory& bag, const std::string& kind = "");
  static bool matches_row(const RecipeRow& row, const std::vector<ItemStack>& grid);
  static ItemCounts grid_counts(const Inventory& bag);
  static ItemCounts have_counts(const Inventory& bag);
  static std::string group(const RecipeRow& row);
  static bool unlocked(const RecipeRow& row);
  static bool spent(const RecipeRow& row);
  static std::string status(const RecipeRow& row, const ItemCounts& have);
  static int status_order(const std::string& status);
  static std::vector<const RecipeRow*> sort_for_pager(const std::vector<const RecipeRow*>& rows, const ItemCounts& have);
  static bool autofill(Inventory& bag, const std::string& recipe_id);
  static bool to_bag(Inventory& bag, int cell);
  static ItemStack craft_out(Inventory& bag, const std::string& recipe_id);
  static int64_t bonewreck_drop(Rng& rng);
  static ItemCounts rare_armour(const Rng& rng, double mult = 1.0);

 private:
  static void ensure();
  static void rebuild_active();
};

}  // namespace vt
