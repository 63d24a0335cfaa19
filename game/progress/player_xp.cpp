/*
 * Keeps the player's level, the XP held towards the next level and the lifetime total, and derives
 * stat bonuses from the level alone. Methods that use the stored values call load_saved first,
 * which reads the file once. add carries a gain through the boost, the level-ups, the save and
 * then the signals. While owned is set nothing is written here, and whoever listens to changed
 * does the saving.
 */
#include "game/progress/player_xp.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/atomic_file.h"
#include "game/progress/boosts.h"
#include "engine/core/object_file.h"

namespace vt {

int PlayerXp::level = 1;
int64_t PlayerXp::xp = 0;
int64_t PlayerXp::total = 0;
std::string PlayerXp::path = "xp.json";
bool PlayerXp::_loaded = false;
bool PlayerXp::_pending = false;
int PlayerXp::_cache_level = -1;
int PlayerXp::_cache_hp = 0, PlayerXp::_cache_dmg = 0, PlayerXp::_cache_mine = 0;

namespace {

struct Reward {
  int hp = 0, dmg = 0, mine = 0;
  const char* unlock = nullptr;
};

// Levels 2 to 10 are listed by hand; later ones repeat in threes: 11 gives mining, 12 health, 13
// damage.
Reward reward_of(int l) {
  switch (l) {
    case 2: return {1, 0, 0, nullptr};
    case 3: return {0, 1, 0, "Raft Supercharger"};
    case 4: return {0, 0, 1, nullptr};
    case 5: return {2, 0, 0, nullptr};
    case 6: return {0, 1, 0, "Spiked Whip"};
    case 7: return {0, 0, 1, nullptr};
    case 8: return {2, 0, 0, nullptr};
    case 9: return {0, 1, 0, nullptr};
    case 10: return {2, 0, 1, "Lunge Sword"};
    default: break;
  }
  // Without this, level 0 would fall into the cycle below and earn health.
  if (l < 2) return {};
  switch (l % 3) {
    case 0: return {1, 0, 0, nullptr};
    case 1: return {0, 1, 0, nullptr};
    default: return {0, 0, 1, nullptr};
  }
}

int64_t clamp_count(const Json& v) { return std::clamp<int64_t>(json_whole(v, JsonReals::clamp).value_or(0), 0, 1000000000000000LL); }

}  // namespace

PlayerXp::Events& PlayerXp::events() {
  static Events hub;
  return hub;
}

// XP needed to leave level l, not a running total: 40 at level 1, 113 at level 2, 320 at level 4.
int64_t PlayerXp::need(int l) { return static_cast<int64_t>(std::llround(CURVE_BASE * std::pow(static_cast<double>(l), CURVE_EXP))); }

Json PlayerXp::reward(int l) {
  Reward r = reward_of(l);
  Json j = Json::object();
  if (r.hp) j["hp"] = r.hp;
  if (r.dmg) j["dmg"] = r.dmg;
  if (r.mine) j["mine"] = r.mine;
  if (r.unlock) j["unlock"] = r.unlock;
  return j;
}

std::string PlayerXp::reward_text(int l) {
  Reward r = reward_of(l);
  std::string out;
  auto line = [&](const std::string& s) {
    if (!out.empty()) out += "\n";
    out += s;
  };
  if (r.hp) line(strf("+%d Max HP", r.hp));
  if (r.dmg) line(strf("+%d Damage", r.dmg));
  if (r.mine) line(strf("+%d Mining", r.mine));
  if (r.unlock) line(strf("Unlocked: %s", r.unlock));
  return out;
}

int PlayerXp::bonus(const std::string& key) {
  load_saved();
  // Sums the rewards again only when the level differs from the cached one, so direct writes to
  // level are noticed too. Level 10 gives 7 health, 3 damage and 3 mining.
  if (_cache_level != level) {
    _cache_hp = _cache_dmg = _cache_mine = 0;
    for (int l = 2; l <= level; ++l) {
      Reward r = reward_of(l);
      _cache_hp += r.hp;
      _cache_dmg += r.dmg;
      _cache_mine += r.mine;
    }
    _cache_level = level;
  }
  if (key == "hp") return _cache_hp;
  if (key == "dmg") return _cache_dmg;
  if (key == "mine") return _cache_mine;
  return 0;
}

int PlayerXp::add(int64_t amount, bool soon) {
  load_saved();
  if (amount <= 0) return 0;
  // Capped before scaling: with a multiplier of at most 5, one gain adds no more than
  // 5,000,000,000,000.
  amount = std::min<int64_t>(amount, 1000000000000LL);
  amount = std::max<int64_t>(amount, Boosts::scale(amount, "skill_xp"));
  xp += amount;
  total += amount;
  int gained = 0;
  // One gain may pass several levels: 160 XP from a fresh start pays 40 and 113, leaving level 3
  // with 7 XP. At the top level nothing is subtracted and xp keeps growing.
  while (level < MAX_LEVEL && xp >= need(level)) {
    xp -= need(level);
    ++level;
    ++gained;
  }
  if (!owned) {
    if (soon)
      save_soon();
    else
      save();
  }
  events().changed.emit();
  // Fires once with the final level, however many were gained, and after changed.
  if (gained > 0) events().leveled_up.emit(level);
  return gained;
}

double PlayerXp::progress() {
  load_saved();
  return static_cast<double>(xp) / static_cast<double>(need(level));
}

void PlayerXp::load_saved() {
  if (_loaded) return;
  // Set before any work, because flush may save, and save comes back here through to_json.
  _loaded = true;
  // Queued text has to reach the disk first, or the read below could pick up an older file.
  flush();
  auto file = read_object_file(Paths::user(path), "PlayerXp", "starting at level 1");
  if (!file) return;
  const Json& j = *file;
  const Json& l = jget(j, "level");
  level = l.is_number() && std::isfinite(l.get<double>()) ? static_cast<int>(std::clamp(l.get<double>(), 1.0, 99.0)) : 1;
  xp = clamp_count(jget(j, "xp"));
  total = clamp_count(jget(j, "total"));
}

void PlayerXp::flush() {
  if (_pending) save();
  AtomicFile::flush();
}

void PlayerXp::set_values(int lvl, int64_t x, int64_t tot) {
  level = std::clamp(lvl, 1, MAX_LEVEL);
  xp = std::clamp<int64_t>(x, 0, MAX_XP);
  total = std::clamp<int64_t>(tot, 0, MAX_XP);
  // Stops a later load_saved from replacing these values with the file's. No signal is sent.
  _loaded = true;
}

Json PlayerXp::to_json() {
  load_saved();
  return Json{{"level", level}, {"xp", xp}, {"total", total}};
}

void PlayerXp::reset() {
  level = 1;
  xp = 0;
  total = 0;
  path = default_path();
  owned = false;
  _loaded = false;
  _pending = false;
  _cache_level = -1;
}

void PlayerXp::save() {
  _pending = false;
  if (owned) return;  // the save game saves on `changed`
  // The shared background writer keeps only the newest text per path and never stalls the caller.
  AtomicFile::write_async(Paths::user(path), json_text(to_json()));
}

void PlayerXp::save_soon() {
  // The values are read when the timer fires, so gains made during the delay share one write.
  if (_pending) return;
  SceneTree* tree = SceneTree::get();
  // No scene tree means no timer, so the write is queued right away.
  if (!tree) {
    save();
    return;
  }
  _pending = true;
  auto timer = tree->create_timer(SAVE_DELAY, true, true);
  timer->timeout.connect([] {
    // Another flush may have saved in the meantime, in which case there is nothing left to do.
    if (_pending) flush();
  });
}

}  // namespace vt
