#pragma once
// Timed multipliers that the dedicated server grants to everyone in a room (more dungeon loot,
// rare drops, skill experience, gold), and the scaling of amounts by them.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "engine/core/json.h"

namespace vt {

struct Boost {
  std::string kind;
  double mult = 1.0;
  double ends = 0.0;  // Unix seconds
};

class Boosts {
 public:
  static constexpr std::array<std::string_view, 4> KINDS = {"dungeon_loot", "rare_drops", "skill_xp", "gold"};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> NAMES = {
      {{"dungeon_loot", "dungeon loot"}, {"rare_drops", "rare drops"}, {"skill_xp", "XP"}, {"gold", "gold"}}};
  static constexpr double MAX_MULT = 5.0;
  static constexpr double MAX_SECS = 604800.0;
  static constexpr size_t MAX_ENTRIES = 16;
  static std::string name_of(std::string_view kind);

  static inline std::map<std::string, Boost> active;

  static double now();
  // One received grant, or none when it is malformed, expired or too long.
  static std::optional<Boost> parse(const Json& entry, double t);
  // Replaces every active boost from a received list.
  static void apply(const Json& list);
  static void apply(const Json& list, double t);
  static double mult(std::string_view kind);
  static double mult(std::string_view kind, double t);
  // max(n, n x mult), rounded half away from zero.
  static int64_t scale(int64_t n, std::string_view kind);
  static std::string line();
  static std::string line(double t);
  static void reset() { active.clear(); }
};

}  // namespace vt
