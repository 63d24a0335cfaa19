/*
 * Holds a stage and a set of flags per quest id in one shared table, filled from the file on first
 * use. advance and set_flag change a record, save it and then announce the id. load_json replaces
 * the whole table from a parsed value, while faults only inspects such a value and changes
 * nothing.
 */
#include "game/progress/quest_state.h"

#include <algorithm>
#include <climits>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/text.h"
#include "engine/core/atomic_file.h"
#include "engine/core/object_file.h"

namespace vt {

std::map<std::string, QuestEntry> QuestState::_records;
bool QuestState::_loaded = false;
std::string QuestState::path = "quests.json";

Json QuestEntry::to_json() const { return Json{{"stage", stage}, {"flags", flags}}; }

QuestEntry QuestEntry::from_json(const Json& j) {
  QuestEntry e;
  // Clamped before the cast, so 5000000000 becomes INT_MAX instead of wrapping. Negative stages
  // are kept.
  if (auto s = json_whole(jget(j, "stage"), JsonReals::clamp)) e.stage = static_cast<int>(std::clamp<int64_t>(*s, INT_MIN, INT_MAX));
  const Json& f = jget(j, "flags");
  if (f.is_object()) e.flags = f;
  return e;
}

std::string QuestState::default_path() { return "quests.json"; }

QuestState::Events& QuestState::events() {
  static Events hub;
  return hub;
}

std::map<std::string, QuestEntry>& QuestState::records() {
  // The caller gets the live table; edits made through it are neither saved nor announced.
  ensure_loaded();
  return _records;
}

Json QuestState::records_json() {
  ensure_loaded();
  Json j = Json::object();
  for (auto& [id, e] : _records) j[id] = e.to_json();
  return j;
}

void QuestState::load_json(const Json& quests) {
  _records.clear();
  if (quests.is_object()) {
    for (auto it = quests.begin(); it != quests.end(); ++it) {
      if (!it.value().is_object()) {
        log_warn(strf("QuestState: dropped quest record \"%s\": not an object", it.key().c_str()));
        continue;
      }
      _records[it.key()] = QuestEntry::from_json(it.value());
    }
  }
  // Set even when the value was no object: the table is then empty and the file isn't read
  // afterwards.
  _loaded = true;
}

std::vector<std::string> QuestState::faults(const Json& quests) {
  std::vector<std::string> out;
  if (!quests.is_object()) return out;  // the save game names a section of the wrong kind itself
  for (auto it = quests.begin(); it != quests.end(); ++it) {
    const Json& r = it.value();
    if (!r.is_object()) {
      out.push_back(strf("%s not an object", text_cut(it.key(), 40).c_str()));
      continue;
    }
    const Json& st = jget(r, "stage");
    // A null stage is no fault. 0 and 1000 pass, while -1 and 1001 are reported.
    if (!st.is_null()) {
      auto w = json_whole(st, JsonReals::whole);
      if (!w || *w < 0 || *w > MAX_STAGE) out.push_back(strf("%s stage %s", text_cut(it.key(), 40).c_str(), text_cut(st.dump(), 40).c_str()));
    }
    if (r.contains("flags") && !r["flags"].is_object()) out.push_back(strf("%s flags not an object", text_cut(it.key(), 40).c_str()));
  }
  return out;
}

void QuestState::reset() {
  _records.clear();
  _loaded = false;
  owned = false;
  path = default_path();
}

void QuestState::ensure_loaded() {
  if (_loaded) return;
  // Set before reading, so a file that can't be read isn't tried again on each call.
  _loaded = true;
  if (auto file = read_object_file(Paths::user(path), "QuestState", "quests start fresh")) load_json(*file);
}

int QuestState::stage(const std::string& id) {
  ensure_loaded();
  auto it = _records.find(id);
  // An unknown id reads 0 without getting a record.
  return it == _records.end() ? 0 : it->second.stage;
}

bool QuestState::advance(const std::string& id, int s, bool force) {
  ensure_loaded();
  int cur = stage(id);
  // With stage 3 stored, 5 is accepted and 2 needs force. Asking for 3 again returns false even
  // with force, so it causes no write and no signal.
  if (s == cur || (s < cur && !force)) return false;
  _records[id].stage = s;
  save();
  events().changed.emit(id);
  return true;
}

Json QuestState::flag(const std::string& id, const std::string& key, const Json& def) {
  ensure_loaded();
  auto it = _records.find(id);
  // records() hands out the entries for editing, so flags is checked to be an object before the
  // key lookup.
  if (it == _records.end() || !it->second.flags.is_object() || !it->second.flags.contains(key)) return def;
  return it->second.flags[key];
}

void QuestState::set_flag(const std::string& id, const std::string& key, const Json& value) {
  ensure_loaded();
  // Creates the record if needed. Setting the same value again still saves and announces.
  _records[id].flags[key] = value;
  save();
  events().changed.emit(id);
}

void QuestState::save() {
  if (owned) return;  // the save game saves on `changed`
  ensure_loaded();
  AtomicFile::write(Paths::user(path), json_text(records_json()));
}

}  // namespace vt
