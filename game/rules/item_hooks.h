#pragma once
// Seams to the systems that sit beside or above the item rules and arrive later (gear models, the
// market, island quests, player experience, the save game's bag). Each slot is filled by its owner
// when it starts; an empty slot gives the neutral answer written beside it, so the rules run alone
// in tests and before the world is built. The feature switches are constants below the rules
// (`Features`); their slots only let a test switch a feature on.
#include <cstdint>
#include <functional>
#include <string>

namespace vt {

class Inventory;

// What the market's order book knows about one item.
struct MarketPrices {
  bool has_orders = false;
  int64_t best_bid = 0;  // 0 when no one buys
  int64_t best_ask = 0;  // 0 when no one sells
};

struct ItemHooks {
  // Kind of an id's held-gear model ("sword", "bow", "axe", "whip" or ""); unset: by category.
  static inline std::function<std::string(const std::string& id)> gear_kind;
  // Whether the market trades an id; unset: false.
  static inline std::function<bool(const std::string& id)> tradeable;
  // The order book's prices for an id; unset: no orders.
  static inline std::function<MarketPrices(const std::string& id)> market_prices;
  // A deed for the island quests ("craft", "collect", "smelt" ...); unset: counted nowhere.
  static inline std::function<void(const std::string& deed, const std::string& what, int64_t n)> note;
  // The player's level; unset: 1, the first level.
  static inline std::function<int64_t()> player_level;
  // The player-level bonus of a key ("mine" ...); unset: 0.
  static inline std::function<int64_t(const std::string& key)> player_bonus;
  // Adds player experience, saving at once; unset: the experience is dropped.
  static inline std::function<void(int64_t amount)> add_player_xp;
  // Feature switches; unset: the shipped switches of `Features`.
  static inline std::function<bool()> minions_on;
  static inline std::function<bool()> stump_build_on;
  // The save game's bag, for gifts made without a bag at hand; unset: no bag.
  static inline std::function<Inventory*()> save_bag;

  static std::string gear_kind_of(const std::string& id);
  static bool is_tradeable(const std::string& id) { return tradeable ? tradeable(id) : false; }
  static MarketPrices prices(const std::string& id) { return market_prices ? market_prices(id) : MarketPrices{}; }
  static void note_deed(const std::string& deed, const std::string& what, int64_t n);
  static int64_t level() { return player_level ? player_level() : 1; }
  static int64_t bonus(const std::string& key) { return player_bonus ? player_bonus(key) : 0; }
  static void give_xp(int64_t amount);
  static bool minions();
  static bool stump_build();
  static Inventory* bag_of_save() { return save_bag ? save_bag() : nullptr; }
  // Minion items are switched off with the minions.
  static bool item_off(const std::string& id);
  // Drops every installed callable (tests, leaving the main scene).
  static void clear();
};

}  // namespace vt
