#include "game/rules/skills.h"

#include <algorithm>
#include <cmath>

#include "game/progress/boosts.h"
#include "game/progress/player_xp.h"
#include "game/rules/potions.h"
#include "game/progress/stats.h"

namespace vt {

Skills::Events& Skills::events() {
  static Events hub;
  return hub;
}

std::string Skills::stat(const std::string& skill) {
  if (skill == "sword") return "strength";
  if (skill == "archer") return "archery";
  return "";
}

int Skills::level(const std::string& skill) {
  std::string s = stat(skill);
  return s.empty() ? 1 : Stats::level(s);
}

double Skills::mult(const std::string& skill) { return 1.0 + SKILL_PCT * (level(skill) + PlayerXp::bonus("dmg")); }

int Skills::scaled(int base, const std::string& skill) {
  double v = static_cast<double>(base) * mult(skill) * Potions::damage_mult();
  return std::max(base, static_cast<int>(std::lround(v)));
}

int Skills::hit(const std::string& skill, bool killed) {
  std::string s = stat(skill);
  if (s.empty()) return 0;
  int before = Stats::level(s);
  Stats::add(s, (killed ? KILL_XP : HIT_XP) * Boosts::mult("skill_xp"));
  int after = Stats::level(s);
  if (after > before) {
    Stats::save_async();
    events().leveled_up.emit(skill, after);
  }
  return after - before;
}

bool Skills::tracer() { return level("archer") >= TRACER_LEVEL; }

}  // namespace vt
