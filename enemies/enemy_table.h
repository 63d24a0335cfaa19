#pragma once
// The enemy stat table: every land-foe kind's level rows, and the base damage of each weapon and
// bow. Stateless; a foe keeps the row it uses in its field `st` (owners that tune a foe put a
// changed copy there).
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// One level row of a kind. Keys a kind does not use stay 0.
struct FoeStats {
  int hp = 1;            // hit points at revive
  int dmg = 0;           // one hit on the player, before the player's defence
  float kb = 1.0f;       // share of knock-back taken (0..1); also scales its hit-stop
  float rush = 0.0f;     // aggression (0..1): shortens pauses and cooldowns
  int xp = 0;            // paid for the kill before the combo multiplier
  float size = 1.0f;     // body scale
  float hop = 0.0f;      // a slime's longest hop, m
  float speed = 0.0f;    // a walker's pace, m/s
  float reach = 0.0f;    // a walker's attack reach, m
  float notice = 0.0f;   // distance at which it notices a player, m
  float cooldown = 1.0f; // least time between two of its damaging hits, s
  int part = 0;          // a skeleton's hit points per limb
};

struct FoeKind {
  std::string id;
  std::string name;
  std::vector<FoeStats> levels;  // level 1 first
};

class EnemyTable {
 public:
  static const std::vector<FoeKind>& KINDS();
  // The row of `kind` at `level` clamped to 1..rows. An unknown kind reads the first slime row.
  static const FoeStats& stats(std::string_view kind, int level);
  // Number of rows of `kind` (0 for a kind the table lacks).
  static int max_level(std::string_view kind);
  static std::string name_of(std::string_view kind);
  // WEAPON_DAMAGE of the held item id; "sword" (2) for ids the table lacks.
  static int melee_damage(std::string_view held);
  // WEAPON_DAMAGE of the bow id; "arrow" (3) for ids the table lacks.
  static int arrow_damage(std::string_view bow);
  // The largest base damage any weapon or bow of the table has.
  static int top_weapon_damage();
};

}  // namespace vt
