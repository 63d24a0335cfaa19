/*
 * Adds up raw experience per skill and derives levels by dividing it by the skill's unit and
 * looking the result up on one shared curve. add changes a value and, if the last write is old
 * enough, hands a snapshot to the background writer. Two counters tie this together: _gains counts
 * changes made, _landed holds the newest change known to be on disk. save_now compares them to
 * decide whether a final write is needed.
 */
#include "game/progress/stats.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/time.h"
#include "engine/core/atomic_file.h"
#include "engine/core/object_file.h"

namespace vt {

const std::array<SkillDef, 8> Stats::DEFS = {{
    {"woodcutting", "Woodcutting", 4.0, "axe", Color(0.62f, 0.42f, 0.24f)},
    {"archery", "Archery", 6.0, "bow", Color(0.85f, 0.62f, 0.3f)},
    {"swimming", "Swimming", 60.0, "monke_hand", Color(0.36f, 0.62f, 0.9f)},
    {"sailing", "Sailing", 360.0, "raft", Color(0.4f, 0.55f, 0.75f)},
    {"gathering", "Gathering", 6.0, "orange", Color(0.95f, 0.6f, 0.2f)},
    {"strength", "Strength", 8.0, "sword", Color(0.8f, 0.38f, 0.32f)},
    {"climbing", "Climbing", 30.0, "climb_rock", Color(0.5f, 0.7f, 0.4f)},
    {"fishing", "Fishing", 2.5, "fish_snapper", Color(0.3f, 0.7f, 0.7f)},
}};

std::unordered_map<std::string, double> Stats::_values;
uint64_t Stats::_changed_at = 0;
bool Stats::_loaded = false;
bool Stats::_unsaved = false;
// Far enough in the past that the first gain is written without waiting for the gap.
int64_t Stats::_last_write_ms = -100000;
uint64_t Stats::_gains = 0;
std::shared_ptr<std::atomic<uint64_t>> Stats::_landed = std::make_shared<std::atomic<uint64_t>>(0);

namespace {

// Total steps needed to reach each level, built on first use. The cost per level is 1, 2, 3, 4 and
// then doubles every 22 levels, so levels 2 to 5 need 1, 3, 6 and 10 steps. Index 0 is unused.
const std::array<double, 100>& curve() {
  static const std::array<double, 100> table = [] {
    std::array<double, 100> t{};
    t[1] = 0.0;
    for (int l = 1; l <= 98; ++l)
      t[l + 1] = t[l] + std::min(l, 4) * std::pow(2.0, std::max(0, l - 4) / Stats::CURVE_B);
    return t;
  }();
  return table;
}

int64_t now_ms() { return static_cast<int64_t>(Time::ticks_msec()); }

}  // namespace

std::string Stats::path() { return Paths::user("stats.json"); }

void Stats::reset() {
  AtomicFile::flush();  // a write still queued reports into the counters below
  _gains = 0;
  // A fresh counter rather than a zeroed one: a callback that still holds the old pointer can't
  // mark new gains as written.
  _landed = std::make_shared<std::atomic<uint64_t>>(0);
  _values.clear();
  _loaded = false;
  _unsaved = false;
  _last_write_ms = -100000;
  // Moves on instead of going back to 0, so a reader comparing it with an earlier value sees a
  // change.
  ++_changed_at;
}

void Stats::ensure_loaded() {
  if (_loaded) return;
  _loaded = true;
  AtomicFile::flush();
  _values.clear();
  // A broken file is kept on disk untouched until a real gain gives something worth writing.
  auto file = read_object_file(path(), "Stats", "skills start at zero");
  if (!file) return;
  for (auto it = file->begin(); it != file->end(); ++it) {
    // Keys with a leading underscore, such as "_version", are not skills.
    if (!it.key().empty() && it.key()[0] == '_') continue;
    if (!it.value().is_number()) continue;
    double v = it.value().get<double>();
    if (std::isfinite(v)) _values[it.key()] = v;
  }
}

void Stats::add(const std::string& id, double amount) {
  ensure_loaded();
  if (!std::isfinite(amount)) {
    log_warn(strf("Stats: ignored a non-finite gain for \"%s\"", id.c_str()));
    return;
  }
  _values[id] = value(id) + amount;
  ++_changed_at;
  ++_gains;
  _unsaved = true;
  // Inside the gap the gain only stays marked as unsaved; a later add or save carries it.
  if (now_ms() - _last_write_ms > static_cast<int64_t>(SAVE_GAP * 1000.0)) save_async();
}

double Stats::value(const std::string& id) {
  ensure_loaded();
  auto it = _values.find(id);
  return it == _values.end() ? 0.0 : it->second;
}

// Experience worth one step: woodcutting gives 4 x 2 = 8. An id that isn't listed uses 2.
double Stats::unit(const std::string& id) {
  for (const auto& d : DEFS)
    if (id == d.id) return d.per_min * STEP_MIN;
  return 2.0;
}

double Stats::steps(int level) { return curve()[std::clamp(level, 1, MAX_LEVEL)]; }

double Stats::xp_for(const std::string& id, int level) { return unit(id) * steps(level); }

int Stats::level(const std::string& id) {
  // The tiny addition keeps division rounding from holding back a level reached exactly: 24
  // woodcutting is 3 steps and must read as level 3.
  double s = value(id) / unit(id) + 0.000000001;
  int l = 1;
  while (l < MAX_LEVEL && steps(l + 1) <= s) ++l;
  return l;
}

double Stats::progress(const std::string& id) {
  int l = level(id);
  if (l >= MAX_LEVEL) return 1.0;
  // With 16 woodcutting the level is 2, its bounds are 8 and 24, and the result is 0.5.
  double lo = xp_for(id, l), hi = xp_for(id, l + 1);
  return std::clamp((value(id) - lo) / (hi - lo), 0.0, 1.0);
}

std::string Stats::text() {
  Json j = Json::object();
  // Sorted so the file reads the same from one write to the next.
  std::vector<std::pair<std::string, double>> rows(_values.begin(), _values.end());
  std::sort(rows.begin(), rows.end());
  for (auto& [k, v] : rows) j[k] = v;
  j["_version"] = VERSION;
  return json_text(j);
}

void Stats::save_async() {
  ensure_loaded();
  // Nothing new to write: leave the file (even an unreadable one) as it is.
  if (!_unsaved) return;
  _last_write_ms = now_ms();
  _unsaved = false;
  // The worker reports which change its text carried once it is on disk, so that a write that
  // failed is made good by the final save.
  const uint64_t carried = _gains;
  std::shared_ptr<std::atomic<uint64_t>> landed = _landed;
  // text() runs here on the caller, so the worker gets a finished string and never touches the
  // skill table.
  AtomicFile::write_async(path(), text(), [carried, landed](const std::string& p, const std::string& t, const Json&) {
    if (!AtomicFile::write(p, t)) return;
    uint64_t seen = landed->load();
    // Only ever raises the counter, so an older write that reports late can't hide a newer one. A
    // failed exchange reloads seen.
    while (seen < carried && !landed->compare_exchange_weak(seen, carried)) {
    }
  });
}

bool Stats::save_now() {
  // Nothing was loaded, so nothing was gained and the file is left alone.
  if (!_loaded) return true;
  AtomicFile::flush();
  // Both tests are needed: a failed background write leaves _unsaved false but _landed behind, for
  // example 5 against 7 gains.
  if (!_unsaved && _landed->load() >= _gains) return true;
  _last_write_ms = now_ms();
  if (!AtomicFile::write(path(), text())) {
    // Keeps the data marked so that a later save tries again.
    _unsaved = true;
    return false;
  }
  _unsaved = false;
  _landed->store(_gains);
  return true;
}

}  // namespace vt
