/*
 * Adds up play time, keeps it with the last held item in a small JSON file, and builds the profile
 * record from these and the live skills, collections, bag and settings. The state is static and
 * read lazily: tick, save and profile first go through _ensure_loaded, which reads the file once
 * until reset. profile changes last_held in memory only, so a new item reaches the file with the
 * next save.
 */
#include "game/save/web_profile.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/atomic_file.h"
#include "game/rules/collections.h"
#include "game/rules/inventory.h"
#include "game/progress/player_xp.h"
#include "game/save/save_game.h"
#include "game/core/settings.h"
#include "game/progress/stats.h"

namespace vt {

std::string WebProfile::file_path() {
  if (!path.empty() && path[0] == '/') return path;
  return Paths::user(path);
}

void WebProfile::reset() {
  played = 0.0;
  last_held.clear();
  _loaded = false;
  _broken = false;
  _unsaved = 0.0;
}

void WebProfile::_ensure_loaded() {
  if (_loaded) return;
  // Set before the read, so a missing or unreadable file is not tried again on every tick.
  _loaded = true;
  const std::string p = file_path();
  if (!Paths::exists(p)) return;  // first start
  auto text = Paths::read_text(p);
  auto parsed = text ? json_try_parse(*text) : std::nullopt;
  if (!parsed || !parsed->is_object()) {
    _broken = true;
    log_warn(strf("WebProfile: %s is empty or unreadable; play time starts at 0", p.c_str()));
    return;
  }
  double v = jnum(*parsed, "played", 0.0);
  // A negative or non-finite stored time would spoil every later sum, so it counts as 0.
  played = std::isfinite(v) ? std::max(v, 0.0) : 0.0;
  last_held = jstr(*parsed, "held", "");
}

void WebProfile::tick(double delta) {
  _ensure_loaded();
  // The negated test also turns away NaN, for which every comparison is false.
  if (!(delta > 0.0) || !std::isfinite(delta)) return;
  played += delta;
  _unsaved += delta;
  if (_unsaved >= SAVE_GAP) save();
}

// Loading first lets a save made before any tick write back the stored values instead of zeros.
void WebProfile::save() {
  _ensure_loaded();
  _unsaved = 0.0;
  // An unreadable file stays as it is until this run has something of its own to write.
  if (_broken && played <= 0.0 && last_held.empty()) return;
  _broken = false;
  Json data = {{"played", played}, {"held", last_held}};
  AtomicFile::write(file_path(), json_text(data));
}

// A held sword wins over a held bow; an owned sword in no hand goes to the hip, which leaves the
// hand free for the bow's skin.
std::array<std::string, 2> WebProfile::gear_of(const std::optional<SwordGear>& sword,
                                               const std::optional<BowGear>& bow) {
  std::string held, hip;
  if (sword && sword->owned) {
    if (sword->holder >= 0)
      held = sword->held_id;
    else
      hip = sword->held_id;
  }
  if (held.empty() && bow && bow->holder >= 0) held = bow->skin;
  return {held, hip};
}

Json WebProfile::profile(const Inventory* inv, const std::string& held, const std::string& hip) {
  _ensure_loaded();
  if (!inv) inv = SaveGame::bag();
  // An empty hand keeps the earlier item, so the record shows what was held last.
  if (!held.empty()) last_held = held;

  Json skills = Json::object();
  int total = 0;
  for (const SkillDef& d : Stats::DEFS) {
    int lvl = Stats::level(d.id);
    total += lvl;
    // Progress is rounded to three decimals: 0.12345 becomes 123.45, then 123, then 0.123.
    skills[d.id] = Json::array({lvl, std::round(Stats::progress(d.id) * 1000.0) / 1000.0});
  }
  Json collections = Json::object();
  for (const char* id : Collections::IDS) {
    int64_t n = Collections::count(id);
    if (n > 0) collections[id] = Json::array({Collections::level(id), n});
  }
  // Before the bag exists, the bag's reading of the record the save game carries.
  const BagSave saved = inv ? inv->to_save() : Inventory::read_save(SaveGame::held_bag);
  Json armour = Json::object();
  for (const char* slot : Inventory::ARMOUR_SLOTS) {
    std::string id = jstr(saved.armour, slot);
    if (!id.empty()) armour[slot] = id;
  }

  Json rec = Json::object();
  rec["v"] = VERSION;
  rec["played"] = static_cast<int64_t>(played);
  rec["level"] = PlayerXp::level;
  rec["skills"] = skills;
  rec["total"] = total;
  rec["collections"] = collections;
  rec["gold"] = saved.purse;
  rec["armour"] = armour;
  rec["held"] = last_held.empty() ? Json() : Json(last_held);
  rec["hip"] = hip.empty() ? Json() : Json(hip);
  if (Settings* s = Settings::get()) {
    Color c = Settings::fur_color(s->fur);
    // The clamp keeps each channel to two hex digits; 0.5 gives 127.5, rounded to 128 and written
    // as 80.
    auto ch = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    rec["colour"] = strf("#%02x%02x%02x", ch(c.r), ch(c.g), ch(c.b));
  }
  return rec;
}

}  // namespace vt
