#include "game/save/save_game.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "engine/core/log.h"
#include "engine/core/node3d.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/atomic_file.h"
#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/progress/stats.h"
#include "game/rules/collections.h"
#include "game/rules/inventory.h"
#include "game/rules/item_hooks.h"
#include "game/rules/kingdom_specs.h"
#include "game/rules/open_world.h"
#include "game/rules/order_book.h"
#include "game/rules/stump.h"
#include "game/rules/tutorial_quests.h"
#include "game/save/away_place.h"
#include "engine/core/object_file.h"
#include "game/avatar/cosmetics.h"

namespace vt {

namespace fs = std::filesystem;

std::string SaveGame::path = "savegame.json";
std::string SaveGame::main_path = "savegame.json";
bool SaveGame::owns = false;
Json SaveGame::held_bag = Json::object();
int64_t SaveGame::giant_kills = 0;
std::optional<Vec3> SaveGame::pos;
ObjectRef<Node3D> SaveGame::player;
bool SaveGame::resume_at_dock = false;

namespace {

// Sections whose stores register themselves; kept verbatim while no owner is registered.
const char* const OWNED_SECTIONS[] = {"cosmetics", "bazaar"};
// Keys the save game itself writes, in the file's order.
const char* const KNOWN_KEYS[] = {"version", "xp",    "quests", "cosmetics",   "giant_kills", "bag",  "purse",
                                  "grid",    "armour", "stump", "collections", "bazaar",      "tool", "pos"};

const std::pair<const char*, const char*> RENAMED[] = {
    {"bone_legs", "bone_belt"},   {"cbone_legs", "cbone_belt"}, {"serpent_legs", "serpent_belt"},
    {"bark_legs", "bark_belt"},   {"iron_legs", "iron_belt"},   {"gilded_legs", "gilded_belt"},
};

const char* renamed(const std::string& id) {
  for (const auto& [from, to] : RENAMED)
    if (id == from) return to;
  return nullptr;
}

// The id that a retired id lives on as (at most 8 renames), or the id itself.
std::string current_id(const std::string& id) {
  std::string cur = id;
  for (int i = 0; i < 8; ++i) {
    const char* to = renamed(cur);
    if (!to) break;
    cur = to;
  }
  return cur;
}

// The keys of the bag's record, which the bag reads (`Inventory::read_save`).
const char* const BAG_KEYS[] = {"bag", "purse", "grid", "armour", "tool"};

bool is_known_key(const std::string& k) {
  for (const char* key : KNOWN_KEYS)
    if (k == key) return true;
  return false;
}

int64_t whole_or(const Json& v, int64_t def, const char* what) {
  if (v.is_null()) return def;
  auto w = json_whole(v, JsonReals::clamp);
  if (!w) {
    log_warn(strf("SaveGame: \"%s\" is not a number; using %lld", what, static_cast<long long>(def)));
    return def;
  }
  return *w;
}

// Set when the file in place was repaired from its backup: the next write keeps that backup and
// puts the damaged file aside instead, so the older good copy is not replaced by it.
std::atomic<bool> g_keep_backup{false};

// The newest text this run wrote, and where: background writes run on workers, hence the lock.
std::mutex g_written_lock;
std::string g_written_file, g_written_text;

void forget_written() {
  std::lock_guard<std::mutex> lock(g_written_lock);
  g_written_file.clear();
  g_written_text.clear();
}

// What is wrong with a top-level section, or empty when it holds the kind of value the loader
// understands.
std::string kind_fault(const std::string& key, const Json& v) {
  static const char* const OBJECTS[] = {"xp", "quests", "cosmetics", "armour", "collections", "stump", "bazaar"};
  for (const char* k : OBJECTS)
    if (key == k) return v.is_object() ? "" : "not an object";
  if (key == "bag" || key == "grid") return v.is_array() ? "" : "not a list";
  if (key == "giant_kills" || key == "purse") return v.is_number() && std::isfinite(v.get<double>()) ? "" : "not a number";
  if (key == "tool") return v.is_string() ? "" : "not text";
  if (key == "pos") {
    bool ok = v.is_array() && v.size() == 3;
    for (const auto& c : ok ? v : Json::array())
      if (!c.is_number() || !std::isfinite(c.get<double>())) ok = false;
    return ok ? "" : "not three numbers";
  }
  return "";
}

// Every damaged section of a save as {key, what is wrong}: a section of the wrong kind, or numbers
// outside what this game writes (a level outside 1..99, a negative count or purse, a stack past its
// cap in a chest, mail or a quest's step), in a file of any version: an older game never wrote
// them either, and a file whose version was edited must not skip the checks.
std::vector<std::pair<std::string, std::string>> faults(const Json& d) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* key : KNOWN_KEYS)
    if (std::string(key) != "version" && d.contains(key))
      if (std::string what = kind_fault(key, d[key]); !what.empty()) out.emplace_back(key, what);
  auto bad = [](const Json& v, int64_t lo, int64_t hi) {
    if (!v.is_number()) return false;  // a field of the wrong kind costs only itself
    auto w = json_whole(v, JsonReals::whole);
    return !w || *w < lo || *w > hi;
  };
  auto damaged = [&](const std::string& key) {
    for (const auto& f : out)
      if (f.first == key) return true;
    return false;
  };
  if (!damaged("xp")) {
    const Json& x = jget(d, "xp");
    const struct {
      const char* field;
      int64_t lo, hi;
    } xp_fields[] = {{"level", 1, PlayerXp::MAX_LEVEL}, {"xp", 0, PlayerXp::MAX_XP}, {"total", 0, PlayerXp::MAX_XP}};
    for (const auto& f : xp_fields)
      if (bad(jget(x, f.field), f.lo, f.hi)) out.emplace_back("xp", strf("%s %s", f.field, jget(x, f.field).dump().c_str()));
  }
  if (!damaged("giant_kills") && bad(jget(d, "giant_kills"), 0, SaveGame::MAX_COUNT))
    out.emplace_back("giant_kills", d["giant_kills"].dump());
  for (auto& [key, what] : Inventory::out_of_range(d))
    if (!damaged(key)) out.emplace_back(key, what);
  // Each store names what is wrong in its own section.
  const struct {
    const char* key;
    std::vector<std::string> (*check)(const Json&);
  } owned[] = {{"quests", QuestState::faults}, {"quests", TutorialQuests::faults}, {"stump", Stump::faults},
               {"bazaar", OrderBook::faults}};
  for (const auto& o : owned)
    if (d.contains(o.key) && kind_fault(o.key, d[o.key]).empty())
      for (auto& what : o.check(d[o.key])) out.emplace_back(o.key, what);
  return out;
}

std::optional<fs::file_time_type> mtime(const std::string& file) {
  std::error_code ec;
  auto t = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return t;
}

// Renames every retired id used as a key or as the value of an "id" key, at any depth.
Json rename_deep(const Json& v) {
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(rename_deep(e));
    return out;
  }
  if (!v.is_object()) return v;
  Json out = Json::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string key = current_id(it.key());
    const Json& val = it.value();
    if (it.key() == "id" && val.is_string()) {
      out[key] = current_id(val.get<std::string>());
    } else {
      out[key] = rename_deep(val);
    }
  }
  return out;
}

}  // namespace

std::map<std::string, SaveSection>& SaveGame::sections() {
  static std::map<std::string, SaveSection> s;
  return s;
}

std::map<std::string, Json>& SaveGame::kept_sections() {
  static std::map<std::string, Json> k;
  return k;
}

void SaveGame::register_section(const std::string& key, SaveSection section) {
  auto& kept = kept_sections();
  auto it = kept.find(key);
  // A store that registers after the load still gets what the file held; a value of the wrong
  // kind is named once, with the file and the key, and the store starts without it.
  if (it != kept.end() && section.load) {
    const std::string what = section.fault ? section.fault(it->second) : std::string();
    if (what.empty())
      section.load(it->second);
    else
      log_warn(strf("SaveGame: %s: \"%s\" %s; %s", file_path(path).c_str(), key.c_str(), what.c_str(),
                    section.fallback.empty() ? "left out" : section.fallback.c_str()));
    kept.erase(it);
  }
  sections()[key] = std::move(section);
}

void SaveGame::unregister_section(const std::string& key) {
  auto it = sections().find(key);
  if (it == sections().end()) return;
  // Keep the store's last value so saves made after it left still hold it.
  if (it->second.save) kept_sections()[key] = it->second.save();
  sections().erase(it);
}

std::string SaveGame::file_path(const std::string& p) {
  if (p.rfind("user://", 0) == 0 || p.rfind("res://", 0) == 0) return Paths::globalize(p);
  if (!p.empty() && p[0] == '/') return p;
  return Paths::user(p);
}

std::optional<Json> SaveGame::read_file(const std::string& file) {
  if (!Paths::exists(file)) return std::nullopt;
  auto text = Paths::read_text(file);
  if (!text) return std::nullopt;
  Json j = json_parse(*text);
  if (!j.is_object()) return std::nullopt;
  auto version = json_whole(jget(j, "version"), JsonReals::clamp);
  if (!version || *version < 1) {
    if (!j.contains("xp") && !j.contains("quests") && !j.contains("bag")) return std::nullopt;
  }
  return j;
}

Json SaveGame::upgrade(const Json& data) {
  Json d = data;
  for (const char* key : {"xp", "quests", "cosmetics", "armour", "collections"}) {
    if (!d.contains(key) || !d[key].is_object()) d[key] = Json::object();
  }
  for (const char* key : {"bag", "grid"}) {
    if (!d.contains(key) || !d[key].is_array()) d[key] = Json::array();
  }
  d["giant_kills"] = std::max<int64_t>(0, json_whole(jget(d, "giant_kills"), JsonReals::clamp).value_or(0));
  // Retired ids live on under their new ids; which entries are valid is the bag's to say.
  for (const char* key : {"bag", "grid", "stump", "bazaar"})
    if (d.contains(key) && (d[key].is_object() || d[key].is_array())) d[key] = rename_deep(d[key]);
  for (auto it = d["armour"].begin(); it != d["armour"].end(); ++it)
    if (it.value().is_string()) it.value() = current_id(it.value().get<std::string>());
  d["version"] = VERSION;
  return d;
}

void SaveGame::apply(const Json& d) {
  // Experience.
  const Json& x = d["xp"];
  int64_t lvl = whole_or(jget(x, "level"), 1, "xp.level");
  int64_t xp = whole_or(jget(x, "xp"), 0, "xp.xp");
  int64_t total = whole_or(jget(x, "total"), 0, "xp.total");
  PlayerXp::set_values(static_cast<int>(std::clamp<int64_t>(lvl, 1, PlayerXp::MAX_LEVEL)), xp, total);
  // Quest records.
  QuestState::load_json(d["quests"]);
  // Sections kept by their own stores.
  for (const char* key : OWNED_SECTIONS) {
    Json value = d.contains(key) ? d[key] : Json();
    auto it = sections().find(key);
    if (it != sections().end() && it->second.load)
      it->second.load(value);
    else if (!value.is_null())
      kept_sections()[key] = value;
  }
  Stump::load_save(d.contains("stump") ? d["stump"] : Json());
  Collections::load_save(d["collections"]);
  giant_kills = std::clamp<int64_t>(d["giant_kills"].get<int64_t>(), 0, MAX_COUNT);
  held_bag = Json::object();
  for (const char* key : BAG_KEYS)
    if (d.contains(key)) held_bag[key] = d[key];
  pos.reset();
  if (d.contains("pos")) {
    auto p = jto_vec3(d["pos"]);
    if (p && is_finite(*p)) pos = p;
  }
  // Keys of a newer game are carried along untouched.
  for (auto it = d.begin(); it != d.end(); ++it)
    if (!is_known_key(it.key())) kept_sections()[it.key()] = it.value();
}

SaveGame::Repair SaveGame::repair_from_backup(Json& data, const std::string& bak_path) {
  Repair r;
  for (const auto& [key, what] : faults(data)) {
    r.faults.push_back(strf("\"%s\" %s", key.c_str(), what.c_str()));
    if (std::find(r.damaged.begin(), r.damaged.end(), key) == r.damaged.end()) r.damaged.push_back(key);
  }
  if (r.damaged.empty()) return r;
  std::optional<Json> bak = read_file(bak_path);
  if (!bak) return r;
  const auto bak_faults = faults(*bak);
  for (const auto& key : r.damaged) {
    bool sound = bak->contains(key);
    for (const auto& f : bak_faults)
      if (f.first == key) sound = false;
    if (!sound) continue;
    data[key] = (*bak)[key];
    r.taken.push_back(key);
  }
  return r;
}

void SaveGame::migrate() {
  PlayerXp::load_saved();
  QuestState::records();
  for (const char* key : OWNED_SECTIONS) {
    auto it = sections().find(key);
    if (it != sections().end()) {
      if (it->second.migrate) it->second.migrate();
      continue;
    }
    // No owner yet: keep the older file's content as the section, so the first save carries it
    // and the owner receives it when it registers. Otherwise it would never be read again.
    if (std::string(key) == "cosmetics")
      if (auto j = read_object_file(Paths::user("cosmetics.json"), "SaveGame", "no cosmetics carried over"))
        kept_sections()[key] = *j;
  }
  giant_kills = legacy_giant_count();
}

int64_t SaveGame::legacy_giant_count() {
  auto j = read_object_file(Paths::user("giant_slime.json"), "SaveGame", "giant count 0");
  return j ? std::max<int64_t>(0, json_whole(jget(*j, "high_kills"), JsonReals::clamp).value_or(0)) : 0;
}

bool SaveGame::set_giant_kills(int64_t n) {
  if (!owns) return false;
  giant_kills = std::clamp<int64_t>(n, 0, MAX_COUNT);
  request_save();
  return true;
}

bool SaveGame::stores_pointed_away() {
  return PlayerXp::path != PlayerXp::default_path() || QuestState::path != QuestState::default_path() ||
         Cosmetics::path != Cosmetics::SAVE;
}

void SaveGame::load_all(const std::string& p) {
  PlayerXp::flush();
  AtomicFile::flush();
  path = p;
  set_owns(false);
  held_bag = Json::object();
  // A bag from before this load has not taken the loaded record; it must not be saved over it.
  _bag.reset();
  _bag_restored = false;
  _after_restore.clear();
  pos.reset();
  giant_kills = 0;
  kept_sections().clear();
  Stump::reset();
  Collections::reset();
  for (auto& [key, s] : sections())
    if (s.reset) s.reset();

  forget_written();
  const std::string file = file_path(p);
  const std::string tmp = file + ".tmp", bak = file + ".bak";
  std::optional<Json> data = read_file(file);
  std::string source = file;
  // A write whose last rename failed leaves the newest complete save in the ".tmp" sibling.
  if (auto t = read_file(tmp)) {
    auto tt = mtime(tmp), ft = mtime(file);
    if (!data || (tt && ft && *tt > *ft)) {
      data = t;
      source = tmp;
    }
  }
  if (!data) {
    data = read_file(bak);
    source = bak;
  }
  if (source == tmp) {
    // The checked copy is moved into place, not written again: a rewrite goes through ".tmp"
    // and truncates it first, so a crash during it would lose the state just recovered.
    log_warn(strf("SaveGame: %s is unreadable or older; moved %s into its place", file.c_str(), tmp.c_str()));
    g_keep_backup = false;
    if (move_into_place(tmp, file)) source = file;
  }
  Repair repair;
  if (data) {
    // Only the file in place is mended from the backup; a copy loaded instead is already the
    // better one.
    repair = repair_from_backup(*data, source == file ? bak : std::string());
  }
  const bool damaged = !repair.damaged.empty();
  if (damaged) {
    auto quoted = [](const std::vector<std::string>& keys) {
      std::string out;
      for (const auto& k : keys) out += (out.empty() ? "\"" : ", \"") + k + "\"";
      return out;
    };
    std::string faults_text;
    for (const auto& f : repair.faults) faults_text += (faults_text.empty() ? "" : ", ") + f;
    std::string mended = repair.taken.empty() ? std::string("no sound backup holds them, so they load corrected")
                                              : "took " + quoted(repair.taken) + " from " + bak;
    if (!repair.taken.empty() && repair.taken.size() < repair.damaged.size()) mended += "; the rest load corrected";
    log_warn(strf("SaveGame: %s is damaged (%s): %s; the damaged file is kept as %s.bad", source.c_str(),
                  faults_text.c_str(), mended.c_str(), file.c_str()));
  }
  bool write_now = true;
  if (!data) {
    if (Paths::exists(file)) log_warn(strf("SaveGame: %s and its backups are unreadable; starting from the older files", file.c_str()));
    migrate();
  } else {
    if (source != file) log_warn(strf("SaveGame: %s is unreadable or older; loaded %s", file.c_str(), source.c_str()));
    int64_t version = json_whole(jget(*data, "version"), JsonReals::clamp).value_or(0);
    apply(upgrade(*data));
    write_now = source != file || version < VERSION || damaged;
  }
  // A damaged file is set aside at once, and the write must not drop the backup that mended it.
  g_keep_backup = damaged && source == file;
  set_owns(true);
  if (write_now) save_now();
}

SaveData SaveGame::snapshot() {
  Json s = Json::object();
  s["version"] = VERSION;
  s["xp"] = PlayerXp::to_json();
  s["quests"] = QuestState::records_json();
  auto section = [](const char* key) -> Json {
    auto it = sections().find(key);
    if (it != sections().end() && it->second.save) return it->second.save();
    auto k = kept_sections().find(key);
    return k != kept_sections().end() ? k->second : Json();
  };
  Json cos = section("cosmetics");
  s["cosmetics"] = cos.is_object() ? cos : Json{{"owned", Json::array()}, {"worn", Json::array()}};
  s["giant_kills"] = giant_kills;
  Inventory* inv = bag();
  if (inv) held_bag = inv->to_save().record();  // kept should the bag go before the next save
  const Json blank = BagSave{}.record();  // nothing loaded yet: an empty bag
  for (const char* key : BAG_KEYS) {
    const Json& held = jget(held_bag, key);
    s[key] = held.is_null() ? blank[key] : held;
  }
  s["stump"] = Stump::to_save();
  s["collections"] = Collections::to_save();
  Json bazaar = section("bazaar");
  s["bazaar"] = bazaar.is_null() ? Json::object() : bazaar;
  std::optional<Vec3> at = pos;
  if (Node3D* who = player.get()) {
    if (who->is_inside_tree()) {
      at = who->global_position();
      if (away(who->tree())) at.reset();
    } else {
      at = who->position();
    }
  }
  if (at && OpenWorld::contains(*at)) s["pos"] = jvec(*at);
  for (auto& [key, value] : kept_sections())
    if (!is_known_key(key)) s[key] = value;
  // A store that registered a section of its own under a new key is saved with the rest.
  for (auto& [key, sec] : sections())
    if (!is_known_key(key) && sec.save) s[key] = sec.save();
  return s;
}

bool SaveGame::validated_write(const std::string& file, const std::string& text) {
  // The close, the program's exit and the scene's leaving each save: a text the file already holds
  // from this run is not written again, so the backup stays the previous save, not a copy.
  std::lock_guard<std::mutex> lock(g_written_lock);
  if (file == g_written_file && text == g_written_text && Paths::exists(file)) return true;
  const std::string tmp = file + ".tmp";
  if (!AtomicFile::write_synced(tmp, text)) return false;
  if (!read_file(tmp)) {
    log_warn(strf("SaveGame: %s did not read back; the save was not replaced", tmp.c_str()));
    return false;
  }
  if (!move_into_place(tmp, file)) return false;
  g_written_file = file;
  g_written_text = text;
  return true;
}

bool SaveGame::move_into_place(const std::string& copy, const std::string& file) {
  const std::string bak = file + ".bak";
  if (!AtomicFile::clear_folder(file)) return false;
  if (Paths::exists(file)) {
    const bool keep_backup = g_keep_backup.exchange(false);
    if (!keep_backup && read_file(file)) {
      AtomicFile::clear_folder(bak);
      if (Paths::exists(bak)) Paths::remove(bak);
      if (!Paths::rename(file, bak)) {
        log_warn(strf("SaveGame: could not keep %s as the backup", file.c_str()));
        return false;
      }
    } else {
      // A broken or damaged file must not take the backup's place: the backup may be the only
      // good copy. A damaged one was named when it loaded.
      if (!keep_backup) log_warn(strf("SaveGame: %s was unreadable; kept it as %s.bad", file.c_str(), file.c_str()));
      if (!Paths::rename(file, file + ".bad")) Paths::remove(file);
    }
  }
  if (!Paths::rename(copy, file)) {
    log_warn(strf("SaveGame: could not move %s into place; it stays for the next start", copy.c_str()));
    return false;
  }
  return true;
}

namespace {
// Save tickets: asked counts on the main thread; the writers raise landed or failed to their ticket.
std::atomic<uint64_t> g_asked{0}, g_landed{0}, g_failed{0};
void raise_to(std::atomic<uint64_t>& a, uint64_t t) {
  uint64_t was = a.load();
  while (was < t && !a.compare_exchange_weak(was, t)) {
  }
}
// The ticket of the change that waits for the end of the frame (0: nothing waits), and the tree
// whose frame end takes it.
uint64_t g_waiting = 0;
SceneTree* g_flush_tree = nullptr;
uint64_t g_flush_frame = 0;
}  // namespace

bool SaveGame::save_now() {
  AtomicFile::flush();
  // A waiting change is part of this snapshot: its ticket lands with it.
  const uint64_t ticket = g_waiting ? g_waiting : ++g_asked;
  g_waiting = 0;
  const bool ok = validated_write(file_path(path), json_text(snapshot()));
  raise_to(ok ? g_landed : g_failed, ticket);
  return ok;
}

void SaveGame::write_in_background(uint64_t ticket) {
  Json copy = snapshot();  // already a deep copy: nothing in it is shared with the stores
  AtomicFile::write_async(file_path(path), "", [ticket](const std::string& p, const std::string&, const Json& data) {
    raise_to(validated_write(p, json_text(data)) ? g_landed : g_failed, ticket);
  }, std::move(copy));
}

uint64_t SaveGame::request_save() {
  if (!g_waiting) g_waiting = ++g_asked;
  const uint64_t ticket = g_waiting;
  SceneTree* tree = SceneTree::get();
  if (!tree) {
    // No frame loop runs (a tool, a test of a store alone): nothing waits for a frame's end.
    save_dirty();
    return ticket;
  }
  // One end-of-frame save a frame (the frame count tells a new tree at an old address apart).
  if (g_flush_tree != tree || g_flush_frame != tree->frames()) {
    g_flush_tree = tree;
    g_flush_frame = tree->frames();
    tree->call_deferred([] {
      g_flush_tree = nullptr;
      save_dirty();
    });
  }
  return ticket;
}

bool SaveGame::dirty() { return g_waiting != 0; }

void SaveGame::save_dirty() {
  if (!g_waiting) return;
  const uint64_t ticket = g_waiting;
  g_waiting = 0;
  write_in_background(ticket);
}

bool SaveGame::landed(uint64_t ticket) { return g_landed.load() >= ticket; }

bool SaveGame::write_failed(uint64_t ticket) { return g_failed.load() >= ticket && g_landed.load() < ticket; }

bool SaveGame::away(SceneTree* tree) {
  if (!tree) return false;
  for (const char* group : {"pyramid", "mine_caves", "voyage_runs"})
    for (Node* n : tree->nodes_in_group(group))
      if (auto* place = dynamic_cast<AwayPlace*>(n); place && place->holds_player()) return true;
  return false;
}

void SaveGame::restore_bag(Inventory* inv) {
  _bag.reset(inv);
  // The bag applies its own rules: an empty loaded list with no gold leaves the slots as built.
  if (inv) inv->load_save(held_bag);
  if (!inv) return;
  _bag_restored = true;
  auto waiting = std::move(_after_restore);
  _after_restore.clear();
  for (auto& fn : waiting)
    if (fn) fn();
}

void SaveGame::after_bag_restored(std::function<void()> fn) {
  if (!fn) return;
  if (!owns || (_bag_restored && bag())) {
    fn();
    return;
  }
  _after_restore.push_back(std::move(fn));
}

SaveGame* SaveGame::start(Node* parent, Inventory* inv, Node3D* who) {
  player.reset(who);
  // The cosmetics store sits below the save game and cannot register itself; it gets what the
  // file (or its older file) held, and saves through the whole file while the save game owns it.
  if (!sections().count("cosmetics")) {
    Cosmetics::save_whole = [] {
      if (!owns) return false;
      request_save();
      return true;
    };
    register_section("cosmetics", SaveSection{[](const Json& v) { Cosmetics::load_section(v); }, [] { return Cosmetics::to_json(); },
                                              [] { Cosmetics::load_section(Json()); }, [] { Cosmetics::load_legacy(); }, nullptr, ""});
  }
  // Listen again: leaving an earlier main scene drops every listener of the stores' hubs.
  if (owns) set_owns(true);
  restore_bag(inv);
  if (!parent) return nullptr;
  auto node = std::make_unique<SaveGame>();
  node->set_name("SaveGame");
  return parent->add_child(std::move(node));
}

std::optional<Vec3> SaveGame::launch_point(const Vec3& home) {
  if (!resume_at_dock || !pos || !OpenWorld::contains(*pos)) return std::nullopt;
  return KingdomSpecs::nearest_dock(*pos, home);
}

void SaveGame::reset() {
  path = "savegame.json";
  main_path = "savegame.json";
  set_owns(false);
  held_bag = Json::object();
  giant_kills = 0;
  pos.reset();
  _bag.reset();
  _bag_restored = false;
  _after_restore.clear();
  player.reset();
  kept_sections().clear();
  g_keep_backup = false;
  g_waiting = 0;
  g_flush_tree = nullptr;
  forget_written();
}

void SaveGame::set_owns(bool on) {
  static ConnectionId xp_listener = 0, quest_listener = 0, stump_listener = 0;
  PlayerXp::events().changed.disconnect(xp_listener);
  QuestState::events().changed.disconnect(quest_listener);
  Stump::events().changed.disconnect(stump_listener);
  xp_listener = quest_listener = stump_listener = 0;
  owns = on;
  PlayerXp::owned = on;
  QuestState::owned = on;
  if (!on) {
    ItemHooks::save_bag = nullptr;
    ItemHooks::player_level = nullptr;
    ItemHooks::player_bonus = nullptr;
    ItemHooks::add_player_xp = nullptr;
    return;
  }
  // Every change of the stores marks the save dirty; the frame's end takes one snapshot of all.
  xp_listener = PlayerXp::events().changed.connect([] { request_save(); });
  quest_listener = QuestState::events().changed.connect([](const std::string&) { request_save(); });
  stump_listener = Stump::events().changed.connect([] { request_save(); });
  ItemHooks::save_bag = [] { return bag(); };
  ItemHooks::player_level = [] { return int64_t(PlayerXp::level); };
  ItemHooks::player_bonus = [](const std::string& key) { return int64_t(PlayerXp::bonus(key)); };
  ItemHooks::add_player_xp = [](int64_t amount) { PlayerXp::add(amount); };
}

void SaveGame::final_save() {
  if (owns) {
    save_now();
  } else {
    PlayerXp::flush();
  }
  Stats::save_now();
}

void SaveGame::process(double dt) {
  clock += dt;
  if (clock >= AUTOSAVE) {
    clock = 0.0;
    // The autosave writes at once; a change waiting for the frame's end goes with it.
    const uint64_t ticket = g_waiting ? g_waiting : ++g_asked;
    g_waiting = 0;
    write_in_background(ticket);
  }
}

void SaveGame::notification(int what) {
  if (what == NOTIFICATION_WM_CLOSE_REQUEST || what == NOTIFICATION_APPLICATION_PAUSED ||
      what == NOTIFICATION_APPLICATION_FOCUS_OUT)
    final_save();
}

void SaveGame::exit_tree() { final_save(); }

}  // namespace vt
