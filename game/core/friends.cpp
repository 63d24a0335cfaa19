/*
 * Answers friend queries and edits from a cached list, read from the JSON file on first use and
 * again when the resolved path changes. Each add or remove that changes the list rewrites the
 * whole file at once. All state is static, so every caller shares the same list.
 */
#include "game/core/friends.h"

#include <algorithm>

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/atomic_file.h"

namespace vt {

std::string Friends::file_path() {
  if (!path.empty() && path[0] == '/') return path;
  return Paths::user(path);
}

void Friends::reset() {
  _list.clear();
  _read_from.clear();
  _loaded = false;
}

void Friends::_ensure_loaded() {
  const std::string p = file_path();
  if (_loaded && _read_from == p) return;
  // Set before the reading, so a missing or malformed file yields an empty list once instead of a
  // new attempt and warning on each call.
  _loaded = true;
  _read_from = p;
  _list.clear();
  if (!Paths::exists(p)) return;  // no friends yet
  auto text = Paths::read_text(p);
  if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) {
    log_warn(strf("Friends: %s is empty or unreadable; starting with no friends", p.c_str()));
    return;
  }
  auto parsed = json_try_parse(*text);
  if (!parsed || !parsed->is_array()) {
    log_warn(strf("Friends: %s is not a friends list; starting with no friends", p.c_str()));
    return;
  }
  for (const Json& e : *parsed) {
    if (!e.is_object() || !e.contains("id")) continue;
    const Json& id = e["id"];
    const Json& name = jget(e, "name");
    FriendEntry f;
    // An id that is not a string is kept as its JSON text, so the number 42 is found by has("42").
    f.id = id.is_string() ? id.get<std::string>() : json_text(id);
    f.name = name.is_null() ? "?" : (name.is_string() ? name.get<std::string>() : json_text(name));
    _list.push_back(std::move(f));
  }
}

const std::vector<FriendEntry>& Friends::list() {
  _ensure_loaded();
  return _list;
}

bool Friends::has(const std::string& id) {
  _ensure_loaded();
  return std::any_of(_list.begin(), _list.end(), [&](const FriendEntry& f) { return f.id == id; });
}

void Friends::add(const std::string& id, const std::string& name) {
  // has() also loads the list; without that, the first load after an append would clear the new
  // entry.
  if (id.empty() || has(id)) return;
  _list.push_back({id, name});
  _save();
}

void Friends::remove(const std::string& id) {
  _ensure_loaded();
  auto it = std::find_if(_list.begin(), _list.end(), [&](const FriendEntry& f) { return f.id == id; });
  if (it == _list.end()) return;
  _list.erase(it);
  _save();
}

void Friends::_save() {
  Json arr = Json::array();
  for (const FriendEntry& f : _list) arr.push_back({{"id", f.id}, {"name", f.name}});
  AtomicFile::write(file_path(), json_text(arr));  // a failure is logged there; the next change writes again
}

std::string Friends::room_label(const std::string& room) {
  // "P:AB12" gives "room AB12"; a code with neither prefix, the empty one included, counts as the
  // lobby.
  if (room.rfind("P:", 0) == 0) return "room " + room.substr(2);
  if (room.rfind("S:", 0) == 0) return "store";
  return "forest lobby";
}

}  // namespace vt
