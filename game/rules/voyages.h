#pragma once
// The voyage list from "data/voyages.json" and its rules: whether a voyage may sail now and why
// not, done flags and wall-clock cooldowns in the quest state, and the pirate ship's sale.
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <string>

#include "engine/core/json.h"

namespace vt {

class Inventory;

// One entry of the voyage data file.
using VoyageSpec = Json;

class Voyages {
 public:
  static constexpr const char* Q = "voyages";
  // What the pirate ship costs, in the order the cost text names it.
  static constexpr std::array<std::pair<const char*, int64_t>, 3> SHIP_COST = {
      {{"gold", 1200}, {"wood", 40}, {"iron", 10}}};

  // Unix time in seconds; tests replace it.
  static inline std::function<double()> clock;

  static const Json& all();
  static const Json& list();
  static bool closed(const VoyageSpec& voyage);
  static VoyageSpec find(const std::string& id);
  // Why a voyage may not sail now, as fields a caller decides by; `text` is only what is shown.
  struct Gate {
    enum class Kind { OPEN, UNKNOWN, CLOSED, COOLDOWN, AFTER, NEEDS_SHIP };
    Kind kind = Kind::OPEN;
    std::string after;       // AFTER: the id of the voyage to finish first
    std::string after_name;  // AFTER: its name (its id when the table lacks it)
    int64_t left = 0;        // COOLDOWN: seconds left
    bool open() const { return kind == Kind::OPEN; }
    std::string text() const;
  };
  static Gate gate_of(const std::string& id);
  // The gate's text: empty when the voyage may sail.
  static std::string gate(const std::string& id);
  // The status a voyage's chart shows, from its gate record (never from the gate's text): "BACK IN
  // %d MIN" while its cooldown runs (a started minute counts whole), "AFTER " and the name of the
  // voyage to finish first in capitals, any other closed gate's text in capitals, and "SAIL AGAIN!"
  // or "READY" when it may sail.
  static std::string chart_status(const std::string& id);
  static std::string next_goal();
  static bool is_done(const std::string& id);
  static void mark_done(const std::string& id);
  static void start_cooldown(const std::string& id);
  static int64_t cooldown_left(const std::string& id);
  static bool has_ship();
  static bool can_buy_ship(const Inventory* bag);
  // Pays the ship's cost out of the bag and owns the ship, as one change: `give` (the ship form)
  // runs once the cost is out of the bag and before anyone hears of either. False, the bag untouched, when the
  // bag cannot pay or the ship is owned already.
  static bool buy_ship(Inventory* bag, const std::function<void()>& give = {});
  static std::string cost_text();
  // Reads the data file again on next use (tests point the data folder elsewhere).
  static void reload();

 private:
  static double now();
};

}  // namespace vt
