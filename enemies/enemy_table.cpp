/*
 * Holds the foe stats and weapon damage as constant tables and answers lookups on them. Foe
 * queries go through kind_of, a linear search by id, and differ in how they treat an unknown kind:
 * stats falls back to a real row, while max_level and name_of return zero and an empty string.
 * Weapon queries share one search with a fallback id, so callers get usable damage for any item.
 */
#include "enemies/enemy_table.h"

#include <algorithm>
#include <utility>

namespace vt {

namespace {

// hp, dmg, kb, rush, xp, size, hop, notice, cooldown
FoeStats slime_row(int hp, int dmg, float kb, float rush, int xp, float size, float hop, float notice, float cd) {
  // Speed, reach and part are not set here and keep the 0 of FoeStats.
  FoeStats s;
  s.hp = hp, s.dmg = dmg, s.kb = kb, s.rush = rush, s.xp = xp, s.size = size, s.hop = hop, s.notice = notice,
  s.cooldown = cd;
  return s;
}

// hp, dmg, kb, rush, xp, size, speed, reach, notice, cooldown, part
FoeStats walker_row(int hp, int dmg, float kb, float rush, int xp, float size, float speed, float reach, float notice,
                    float cd, int part = 0) {
  // Hop stays 0 for walkers, and part is 0 for rows that leave out the last argument, such as
  // goblins and orcs.
  FoeStats s;
  s.hp = hp, s.dmg = dmg, s.kb = kb, s.rush = rush, s.xp = xp, s.size = size, s.speed = speed, s.reach = reach,
  s.notice = notice, s.cooldown = cd, s.part = part;
  return s;
}

// "sword" and "arrow" double as the fallback entries; removing either would drop unknown items to
// a damage of 1.
const std::vector<std::pair<std::string_view, int>> WEAPON_DAMAGE = {
    {"fist", 1},          {"sword", 2},          {"steel_sword", 3},      {"arrow", 3},
    {"old_mans_longbow", 4}, {"ruby_blade", 6},  {"emerald_blade", 7},    {"sapphire_cutlass", 8},
    {"amethyst_fang", 9}, {"sunstone_blade", 10},
};

int weapon(std::string_view id, std::string_view fallback) {
  for (const auto& [k, v] : WEAPON_DAMAGE)
    if (k == id) return v;
  // A second full pass, reached only when the id itself is not in the table.
  for (const auto& [k, v] : WEAPON_DAMAGE)
    if (k == fallback) return v;
  return 1;
}

}  // namespace

const std::vector<FoeKind>& EnemyTable::KINDS() {
  // Built on the first call and kept until the program ends, so references to its rows stay valid.
  // The slime must stay first, because stats uses the front entry for unknown kinds.
  static const std::vector<FoeKind> kinds = {
      {"slime",
       "Blue Slime",
       {slime_row(7, 1, 1.0f, 0.0f, 4, 1.0f, 0.55f, 6.0f, 1.3f), slime_row(12, 1, 0.9f, 0.1f, 7, 1.12f, 0.6f, 6.5f, 1.1f),
        slime_row(20, 2, 0.6f, 0.35f, 11, 1.25f, 0.66f, 7.0f, 1.05f),
        slime_row(33, 3, 0.35f, 0.65f, 16, 1.38f, 0.72f, 7.5f, 0.95f),
        slime_row(54, 4, 0.12f, 1.0f, 24, 1.52f, 0.8f, 8.5f, 0.7f)}},
      {"giant_slime", "Giant Green Slime", {slime_row(200, 5, 0.08f, 1.0f, 150, 4.0f, 1.6f, 11.0f, 1.25f)}},
      {"big_slime", "Big Slime", {slime_row(14, 1, 0.15f, 1.0f, 20, 2.4f, 0.9f, 5.0f, 1.6f)}},
      {"goblin",
       "Goblin",
       {walker_row(11, 1, 1.0f, 0.0f, 9, 1.0f, 1.3f, 0.8f, 9.0f, 1.35f),
        walker_row(24, 2, 0.5f, 0.5f, 15, 1.08f, 1.45f, 0.85f, 10.0f, 1.15f),
        walker_row(54, 4, 0.1f, 1.0f, 24, 1.16f, 1.9f, 0.95f, 12.0f, 0.7f)}},
      {"orc",
       "Orc",
       {walker_row(42, 2, 0.35f, 0.0f, 28, 1.5f, 0.85f, 1.1f, 9.0f, 1.8f),
        walker_row(82, 3, 0.2f, 0.0f, 45, 1.6f, 0.95f, 1.15f, 10.0f, 1.5f),
        walker_row(144, 5, 0.08f, 1.0f, 70, 1.7f, 1.05f, 1.25f, 11.0f, 1.2f)}},
      {"skeleton",
       "Skeleton",
       {walker_row(14, 1, 0.9f, 0.2f, 12, 1.0f, 1.4f, 0.85f, 10.0f, 1.35f, 4),
        walker_row(27, 2, 0.1f, 1.0f, 20, 1.1f, 1.7f, 0.95f, 11.0f, 1.0f, 7),
        walker_row(45, 4, 0.05f, 1.0f, 32, 1.22f, 2.0f, 1.05f, 13.0f, 0.8f, 10)}},
      {"skeleton_archer",
       "Skeleton Archer",
       {walker_row(11, 1, 0.9f, 0.0f, 14, 1.0f, 1.2f, 0.85f, 14.0f, 1.7f, 4),
        walker_row(21, 2, 0.1f, 1.0f, 22, 1.05f, 1.4f, 0.85f, 16.0f, 1.25f, 6)}},
  };
  return kinds;
}

namespace {
const FoeKind* kind_of(std::string_view kind) {
  for (const FoeKind& k : EnemyTable::KINDS())
    if (k.id == kind) return &k;
  return nullptr;
}
}  // namespace

const FoeStats& EnemyTable::stats(std::string_view kind, int level) {
  const FoeKind* k = kind_of(kind);
  if (!k) k = &KINDS().front();
  const int n = int(k->levels.size());
  // Levels count from 1 and the index from 0. A goblin at level 9 clamps to 3 and reads index 2
  // (54 hp); level 0 clamps to 1 and reads index 0 (11 hp).
  return k->levels[size_t(std::clamp(level, 1, n) - 1)];
}

int EnemyTable::max_level(std::string_view kind) {
  const FoeKind* k = kind_of(kind);
  return k ? int(k->levels.size()) : 0;
}

std::string EnemyTable::name_of(std::string_view kind) {
  const FoeKind* k = kind_of(kind);
  return k ? k->name : std::string();
}

// "ruby_blade" gives 6, "fist" gives 1, and an unknown or empty id gives 2 through "sword".
int EnemyTable::melee_damage(std::string_view held) { return weapon(held, "sword"); }
// Bows share the table with blades: "old_mans_longbow" gives 4, an unknown bow 3.
int EnemyTable::arrow_damage(std::string_view bow) { return weapon(bow, "arrow"); }

int EnemyTable::top_weapon_damage() {
  // Starts from 1, the same floor that the lookup ends on; the present table gives 10.
  int top = 1;
  for (const auto& [k, v] : WEAPON_DAMAGE) top = std::max(top, v);
  return top;
}

}  // namespace vt
