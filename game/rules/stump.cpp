#include "game/rules/stump.h"

#include "engine/core/text.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/time.h"
#include "game/rules/collections.h"
#include "game/rules/item_hooks.h"

namespace vt {

namespace {

Json g_minion_cfg;
bool g_minion_cfg_read = false;

Json fresh_data() {
  return Json{{"level", 1},
              {"pieces", Json::array()},
              {"pending", Json::object()},
              {"whip_given", false},
              {"guests", Json::array()},
              {"table", Json::object()},
              {"public", Json::object()},
              {"minion_chest", Json::object()},
              {"minion_made", Json::object()},
              {"minion_seen", 0.0}};
}

// Saved counts and grid places: any number, reals cut toward zero.
int64_t as_whole(const Json& v) { return json_whole(v, JsonReals::clamp).value_or(0); }

double as_num(const Json& v, double def = 0.0) {
  if (v.is_number() && std::isfinite(v.get<double>())) return v.get<double>();
  return def;
}

bool stack_empty(const Json& s) { return ItemStack::from_json(s).empty(); }

// A saved tray stack kept only when it names an item the table has.
Json clean_stack(const Json& s, const char* where) {
  ItemStack st = ItemStack::from_json(s);
  if (st.empty()) return Json::object();
  if (!ItemTable::has(st.id)) {
    log_warn(strf("Stump: dropped \"%s\" from %s: unknown item", st.id.c_str(), where));
    return Json::object();
  }
  return st.to_json();
}

bool is_producer(const std::string& kind) { return Stump::maker(kind) != nullptr; }

// The public furnace as saved: per-player simple records, each with its tray objects. Anything else
// is damage.
bool public_sound(const Json& pub) {
  if (!pub.is_object()) return false;
  const Json& players = jget(pub, "players");
  if (players.is_null()) return true;
  if (!players.is_object()) return false;
  for (auto it = players.begin(); it != players.end(); ++it) {
    const Json& s = it.value();
    if (!s.is_object() || !jget(s, "in").is_object() || !jget(s, "out").is_object()) return false;
    if (s.contains("t") && !s["t"].is_number()) return false;
  }
  return true;
}

// A saved count table (the minion chest, the jobs done): numbers under item or kind keys.
bool counts_sound(const Json& t) {
  if (!t.is_object()) return false;
  for (auto it = t.begin(); it != t.end(); ++it)
    if (!it.value().is_number() || !std::isfinite(it.value().get<double>())) return false;
  return true;
}

// A producer piece's clock and store, where saved: finite numbers, none negative.
bool producer_sound(const Json& p) {
  for (const char* k : {"born", "last", "progress", "stored", "boost_until"}) {
    if (!p.contains(k)) continue;
    const Json& v = p[k];
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0.0) return false;
  }
  return true;
}

}  // namespace

const StumpMaker* Stump::maker(const std::string& kind) {
  for (const auto& m : MAKERS)
    if (kind == m.kind) return &m;
  return nullptr;
}

int64_t Stump::price(const std::string& kind) {
  for (const auto& [k, p] : PRICES)
    if (kind == k) return p;
  return -1;
}

double Stump::boost_of(const std::string& whip) {
  for (const auto& [kind, secs] : BOOST)
    if (whip == kind) return secs;
  return 0.0;
}

Stump::Events& Stump::events() {
  static Events* e = new Events();  // lives for the whole process, like every store's hub
  return *e;
}

namespace {
void note_change() { Stump::events().changed.emit(); }
}  // namespace

StumpData& Stump::data() {
  static StumpData d = fresh_data();
  return d;
}

void Stump::reset() {
  data() = fresh_data();
  _carry.clear();
  _xp_carry = 0.0;
}

void Stump::ensure() {
  if (!data().is_object() || data().empty()) reset();
}

double Stump::now() { return Time::unix_time(); }

StumpPiece Stump::piece_at(int64_t x, int64_t z) {
  for (const auto& p : data()["pieces"])
    if (as_whole(jget(p, "x")) == x && as_whole(jget(p, "z")) == z) return p;
  return Json::object();
}

bool Stump::buy(Inventory& bag, const std::string& kind) {
  if (!ItemHooks::stump_build() || price(kind) < 0) return false;
  if (kind.rfind("minion_", 0) == 0 && !Collections::minion_unlocked(kind)) return false;
  if (!bag.take(Inventory::COIN, price(kind))) return false;
  Json& pending = data()["pending"];
  pending[kind] = as_whole(jget(pending, kind)) + 1;
  note_change();
  return true;
}

bool Stump::place(const std::string& kind, int64_t x, int64_t z, int64_t rot) {
  return place(kind, x, z, rot, now(), nullptr);
}

bool Stump::place(const std::string& kind, int64_t x, int64_t z, int64_t rot, double t, Inventory* bag) {
  if (!ItemHooks::stump_build()) return false;
  if (kind.rfind("minion_", 0) == 0 && !ItemHooks::minions()) return false;
  Json& pending = data()["pending"];
  int64_t have = as_whole(jget(pending, kind));
  if (have <= 0 || !in_grid(x, z) || !piece_at(x, z).empty()) return false;
  pending[kind] = have - 1;
  Json piece{{"kind", kind}, {"x", x}, {"z", z}, {"rot", ((rot % 4) + 4) % 4}};
  if (is_producer(kind)) {
    piece["born"] = t;
    piece["last"] = t;
    piece["progress"] = 0.0;
    piece["stored"] = 0;
    piece["boost_until"] = 0.0;
  } else if (kind == "chest") {
    Json slots = Json::array();
    for (int i = 0; i < CHEST_SLOTS; ++i) slots.push_back(Json::object());
    piece["slots"] = slots;
  } else if (kind == "furnace") {
    piece["in"] = Json::object();
    piece["out"] = Json::object();
    piece["t"] = 0.0;
  }
  data()["pieces"].push_back(piece);
  if (kind.rfind("minion_", 0) == 0 && !jbool(data(), "whip_given")) {
    // Marked given only once it is in a bag, so a full or missing bag does not lose the free whip.
    Inventory* to = bag ? bag : ItemHooks::bag_of_save();
    if (to && to->add("whip", 1) == 1)
      data()["whip_given"] = true;
    else
      log_warn("Stump: no room for the free whip; it comes with the next minion placed");
  }
  note_change();
  return true;
}

bool Stump::rotate(int64_t x, int64_t z) {
  for (auto& p : data()["pieces"])
    if (as_whole(jget(p, "x")) == x && as_whole(jget(p, "z")) == z) {
      p["rot"] = (as_whole(jget(p, "rot")) + 1) % 4;
      note_change();
      return true;
    }
  return false;
}

bool Stump::holds_items(const StumpPiece& p) {
  std::string kind = jstr(p, "kind");
  if (is_producer(kind) && as_whole(jget(p, "stored")) > 0) return true;
  if (kind == "furnace") {
    if (!stack_empty(jget(p, "in")) || !stack_empty(jget(p, "out")) || !stack_empty(jget(p, "q"))) return true;
    if (as_whole(jget(p, "coal")) > 0) return true;
  }
  if (kind == "chest")
    for (const auto& s : jget(p, "slots"))
      if (!stack_empty(s)) return true;
  return false;
}

bool Stump::remove(int64_t x, int64_t z) {
  Json& pieces = data()["pieces"];
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Json& p = pieces[i];
    if (as_whole(jget(p, "x")) != x || as_whole(jget(p, "z")) != z) continue;
    if (holds_items(p)) return false;
    std::string kind = jstr(p, "kind");
    pieces.erase(pieces.begin() + static_cast<long>(i));
    Json& pending = data()["pending"];
    pending[kind] = as_whole(jget(pending, kind)) + 1;
    note_change();
    return true;
  }
  return false;
}

double Stump::speed(const StumpPiece& piece, double t) {
  return 1.0 + std::min((t - as_num(jget(piece, "born"), t)) / 86400.0 * 0.02, 0.6);
}

void Stump::tick(StumpPiece& piece, double t) {
  const StumpMaker* m = maker(jstr(piece, "kind"));
  if (!m) return;
  double last = as_num(jget(piece, "last"), t);
  if (t <= last) return;
  double boosted = std::max(0.0, std::min(t, as_num(jget(piece, "boost_until"))) - last);
  double progress = as_num(jget(piece, "progress")) + ((t - last) + boosted) * speed(piece, t) / m->seconds;
  double made = std::floor(progress);
  int64_t stored = std::min<int64_t>(as_whole(jget(piece, "stored")) + static_cast<int64_t>(std::min(made, 1.0e6)), STORE_CAP);
  piece["stored"] = stored;
  piece["progress"] = stored >= STORE_CAP ? 0.0 : progress - made;
  piece["last"] = t;
}

std::string Stump::whip_kind(const Inventory& bag) {
  if (bag.count("spiked_whip") > 0) return "spiked_whip";
  if (bag.count("whip") > 0) return "whip";
  return "";
}

int64_t Stump::whip(Inventory& bag, StumpPiece& piece) { return whip(bag, piece, now()); }

int64_t Stump::whip(Inventory& bag, StumpPiece& piece, double t) {
  std::string w = whip_kind(bag);
  const StumpMaker* m = maker(jstr(piece, "kind"));
  if (w.empty() || !m) return 0;
  tick(piece, t);
  int64_t stored = as_whole(jget(piece, "stored"));
  int64_t left = bag.put(m->item, stored);
  int64_t moved = stored - left;
  piece["stored"] = left;
  if (moved > 0) Collections::gain(m->item, moved);
  piece["boost_until"] = t + boost_of(w);
  bag.recount();
  bag.changed.emit();
  note_change();
  return moved;
}

bool Stump::store(Inventory& bag, StumpPiece& chest, int bag_slot) {
  ItemStack s = bag.slot(bag_slot);
  if (s.empty() || ItemTable::is_locked(s.id) || jstr(chest, "kind") != "chest") return false;
  Json& slots = chest["slots"];
  if (!slots.is_array()) return false;
  int target = -1;
  for (size_t i = 0; i < slots.size() && target < 0; ++i) {
    ItemStack c = ItemStack::from_json(slots[i]);
    if (!c.empty() && c.id == s.id && c.count + s.count <= Inventory::MAX_STACK) target = static_cast<int>(i);
  }
  for (size_t i = 0; i < slots.size() && target < 0; ++i)
    if (stack_empty(slots[i])) target = static_cast<int>(i);
  if (target < 0) return false;
  ItemStack c = ItemStack::from_json(slots[target]);
  slots[target] = ItemStack{s.id, (c.empty() ? 0 : c.count) + s.count}.to_json();
  bag.slots[bag_slot].clear();
  bag.recount();
  bag.changed.emit();
  note_change();
  return true;
}

bool Stump::withdraw(Inventory& bag, StumpPiece& chest, int chest_slot) {
  Json& slots = chest["slots"];
  if (!slots.is_array() || chest_slot < 0 || chest_slot >= static_cast<int>(slots.size())) return false;
  ItemStack c = ItemStack::from_json(slots[chest_slot]);
  if (c.empty()) return false;
  int64_t left = bag.put(c.id, c.count);
  slots[chest_slot] = left > 0 ? ItemStack{c.id, left}.to_json() : Json::object();
  bag.recount();
  bag.changed.emit();
  note_change();
  return left == 0;
}

void Stump::enter(const std::vector<Avatar>& avatars) {
  leave();
  _inside = true;
  const Json& guests = data()["guests"];
  for (const Avatar& who : avatars) {
    Node3D* a = who.body;
    if (!a || !a->visible()) continue;
    bool guest = false;
    for (const auto& g : guests)
      if (g.is_string() && !who.player_id.empty() && g.get<std::string>() == who.player_id) guest = true;
    if (guest) continue;
    a->set_visible(false);
    _hidden.emplace_back(a);
  }
}

void Stump::leave() {
  for (auto& ref : _hidden)
    if (Node3D* a = ref.get()) a->set_visible(true);
  _hidden.clear();
  _inside = false;
}

std::vector<std::string> Stump::faults(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  auto whole_in = [](const Json& v, int64_t lo, int64_t hi) {
    auto w = json_whole(v, JsonReals::whole);
    return w && *w >= lo && *w <= hi;
  };
  const int64_t BIG = Inventory::PURSE_CAP;  // the largest count a save's reals carry exactly
  // A stack record: {} or {"id", "count"} with a count from 1 to cap.
  auto stack = [&](const Json& s, int64_t cap, const std::string& where) {
    if (!s.is_object() || !s.contains("count")) return;
    if (!whole_in(s["count"], 1, cap)) out.push_back(strf("%s count %s", where.c_str(), text_cut(s["count"].dump(), 30).c_str()));
  };
  const Json& chest = jget(value, "minion_chest");
  if (chest.is_object())
    for (auto it = chest.begin(); it != chest.end(); ++it)
      if (it.value().is_number() && !whole_in(it.value(), 0, STORE_CAP))
        out.push_back(strf("minion_chest %s %s", text_cut(it.key(), 30).c_str(), text_cut(it.value().dump(), 30).c_str()));
  const Json& pending = jget(value, "pending");
  if (pending.is_object())
    for (auto it = pending.begin(); it != pending.end(); ++it)
      if (it.value().is_number() && !whole_in(it.value(), 0, BIG))
        out.push_back(strf("pending %s %s", text_cut(it.key(), 30).c_str(), text_cut(it.value().dump(), 30).c_str()));
  for (const char* f : {"table", "public"}) {
    const Json& rec = jget(value, f);
    for (const char* k : {"in", "out"}) stack(jget(rec, k), BIG, strf("%s %s", f, k));
    const Json& players = jget(rec, "players");
    if (players.is_object())
      for (auto it = players.begin(); it != players.end(); ++it)
        for (const char* k : {"in", "out"}) stack(jget(it.value(), k), BIG, strf("%s %s", f, k));
  }
  const Json& pieces = jget(value, "pieces");
  if (pieces.is_array())
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Json& p = pieces[i];
      const Json& stored = jget(p, "stored");
      if (stored.is_number() && !whole_in(stored, 0, STORE_CAP)) out.push_back(strf("piece %zu stored %s", i, text_cut(stored.dump(), 30).c_str()));
      const Json& slots = jget(p, "slots");
      if (slots.is_array())
        for (size_t k = 0; k < slots.size(); ++k) stack(slots[k], Inventory::MAX_STACK, strf("piece %zu slot %zu", i, k));
      for (const char* k : {"in", "out", "q"}) stack(jget(p, k), BIG, strf("piece %zu %s", i, k));
    }
  return out;
}

void Stump::load_save(const Json& value) {
  reset();
  if (value.is_null()) return;
  if (!value.is_object()) {
    log_warn("Stump: the saved stump is not an object; starting fresh");
    return;
  }
  Json& d = data();
  d["whip_given"] = jget(value, "whip_given").is_boolean() ? jget(value, "whip_given").get<bool>()
                                                           : as_whole(jget(value, "whip_given")) != 0;
  // The minions' records. A damaged one is kept exactly as read under its key + "_damaged" (saved
  // back untouched, so nothing in it is lost for good) with one line; the minions go on from fresh.
  for (const char* key : {"minion_chest_damaged", "minion_made_damaged", "minion_seen_damaged", "pieces_damaged"})
    if (value.contains(key)) d[key] = value[key];
  auto keep_damaged = [&](const char* key) {
    d[std::string(key) + "_damaged"] = value[key];
    log_warn(strf("Stump: the saved \"%s\" is damaged; kept as read under \"%s_damaged\", starting fresh", key, key));
  };
  const Json& chest = jget(value, "minion_chest");
  if (!chest.is_null() && !counts_sound(chest)) {
    keep_damaged("minion_chest");
  } else if (chest.is_object()) {
    for (auto it = chest.begin(); it != chest.end(); ++it) {
      int64_t n = as_whole(it.value());
      if (!ItemTable::has(it.key()) || n <= 0) {
        log_warn(strf("Stump: dropped minion chest entry \"%s\"", it.key().c_str()));
        continue;
      }
      d["minion_chest"][it.key()] = std::min<int64_t>(n, STORE_CAP);
    }
  }
  const Json& made = jget(value, "minion_made");
  if (!made.is_null() && !counts_sound(made)) {
    keep_damaged("minion_made");
  } else if (made.is_object()) {
    for (auto it = made.begin(); it != made.end(); ++it)
      d["minion_made"][it.key()] = std::max<int64_t>(0, as_whole(it.value()));
  }
  const Json& seen = jget(value, "minion_seen");
  if (!seen.is_null() && !(seen.is_number() && std::isfinite(seen.get<double>()) && seen.get<double>() >= 0.0))
    keep_damaged("minion_seen");
  else
    d["minion_seen"] = as_num(seen);
  const Json& table = jget(value, "table");
  if (table.is_object() && jget(table, "in").is_object() && jget(table, "out").is_object()) {
    Json f = new_furnace(true);
    f["in"] = clean_stack(table["in"], "the table smelter");
    f["out"] = clean_stack(table["out"], "the table smelter");
    f["t"] = as_num(jget(table, "t"));
    d["table"] = f;
  } else if (!table.is_null() && !(table.is_object() && table.empty())) {
    log_warn("Stump: dropped the table smelter record: malformed");
  }
  // The public furnace holds the player's ore across runs. A damaged record is kept exactly as read
  // (under "public_damaged", saved back untouched, so nothing in it is lost for good) and the
  // furnace starts empty beside it.
  const Json& pub = jget(value, "public");
  if (pub.is_null() || (pub.is_object() && pub.empty())) {
    // Nothing was ever put in: it stays as a fresh stump has it.
  } else if (public_sound(pub)) {
    Json f = new_furnace(true);
    const Json& players = jget(pub, "players");
    if (players.is_object()) {
      f["players"] = Json::object();
      for (auto it = players.begin(); it != players.end(); ++it) {
        Json slot = new_furnace(true);
        slot["in"] = clean_stack(it.value()["in"], "the public furnace");
        slot["out"] = clean_stack(it.value()["out"], "the public furnace");
        slot["t"] = as_num(jget(it.value(), "t"));
        f["players"][it.key()] = slot;
      }
    }
    d["public"] = f;
  } else {
    d["public_damaged"] = pub;
    log_warn("Stump: the public furnace record is damaged; kept as read under \"public_damaged\", the furnace starts empty");
  }
  if (value.contains("public_damaged")) d["public_damaged"] = value["public_damaged"];
  const Json& pending = jget(value, "pending");
  if (pending.is_object())
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (price(it.key()) < 0) {
        log_warn(strf("Stump: dropped pending piece \"%s\": unknown kind", it.key().c_str()));
        continue;
      }
      d["pending"][it.key()] = std::max<int64_t>(0, as_whole(it.value()));
    }
  const Json& guests = jget(value, "guests");
  if (guests.is_array())
    for (const auto& g : guests)
      d["guests"].push_back(g.is_string() ? g.get<std::string>() : json_text(g));
  const Json& pieces = jget(value, "pieces");
  if (!pieces.is_array()) return;
  std::vector<Json> kept;
  auto taken = [&](int64_t x, int64_t z) {
    for (const auto& p : kept)
      if (as_whole(p["x"]) == x && as_whole(p["z"]) == z) return true;
    return false;
  };
  size_t index = 0;
  for (const auto& src : pieces) {
    ++index;
    if (!src.is_object() || price(jstr(src, "kind")) < 0) {
      log_warn(strf("Stump: dropped piece %zu: not a known piece", index));
      continue;
    }
    Json p = src;
    if (is_producer(jstr(src, "kind")) && !producer_sound(src)) {
      // Kept as read beside the stump, the piece itself stands on with a fresh store and clock.
      if (!d["pieces_damaged"].is_array()) d["pieces_damaged"] = Json::array();
      d["pieces_damaged"].push_back(src);
      log_warn(strf("Stump: piece %zu (%s) has a damaged store or clock; kept as read under \"pieces_damaged\", the piece starts empty",
                    index, jstr(src, "kind").c_str()));
      const double t = now();
      p["born"] = t;
      p["last"] = t;
      p["progress"] = 0.0;
      p["stored"] = 0;
      p["boost_until"] = 0.0;
    }
    for (const char* k : {"x", "z", "rot"}) p[k] = as_whole(jget(src, k));
    p["rot"] = ((p["rot"].get<int64_t>() % 4) + 4) % 4;
    if (p.contains("stored")) p["stored"] = std::clamp<int64_t>(as_whole(jget(p, "stored")), 0, STORE_CAP);
    if (src.contains("slots")) {
      Json slots = Json::array();
      if (src["slots"].is_array())
        for (const auto& s : src["slots"]) slots.push_back(clean_stack(s, "a chest"));
      while (jstr(p, "kind") == "chest" && slots.size() < static_cast<size_t>(CHEST_SLOTS)) slots.push_back(Json::object());
      p["slots"] = slots;
    }
    for (const char* k : {"in", "out", "q"})
      if (src.contains(k)) p[k] = clean_stack(src[k], "a furnace");
    int64_t x = p["x"].get<int64_t>(), z = p["z"].get<int64_t>();
    if (!in_grid(x, z) || taken(x, z)) {
      if (!holds_items(p)) {
        std::string kind = jstr(p, "kind");
        d["pending"][kind] = as_whole(jget(d["pending"], kind)) + 1;
        log_warn(strf("Stump: piece %zu (%s) off its cell; put back with the pending pieces", index, kind.c_str()));
        continue;
      }
      bool moved = false;
      for (int64_t zz = -2; zz <= 2 && !moved; ++zz)
        for (int64_t xx = -2; xx <= 2 && !moved; ++xx)
          if (!taken(xx, zz)) {
            p["x"] = xx;
            p["z"] = zz;
            moved = true;
          }
      // With no free cell it keeps its old cell, so that nothing it holds is lost.
      log_warn(strf("Stump: piece %zu off its cell; %s", index, moved ? "moved to a free cell" : "no free cell, kept as it was"));
    }
    kept.push_back(p);
  }
  for (auto& p : kept) d["pieces"].push_back(p);
}

int64_t Stump::minion_chest_add(const std::string& id, int64_t n) {
  if (n <= 0) return 0;
  Json& chest = data()["minion_chest"];
  int64_t cur = as_whole(jget(chest, id));
  int64_t put = std::min(n, std::max<int64_t>(0, STORE_CAP - cur));
  if (put > 0) {
    chest[id] = cur + put;
    note_change();
  }
  return put;
}

const Json& Stump::minion_cfg() {
  Json& cfg = g_minion_cfg;
  if (!g_minion_cfg_read) {
    g_minion_cfg_read = true;
    cfg = Json{{"rate", 0.25}, {"xp", Json::object()}};
    std::string path = Paths::res(MINIONS_PATH);
    auto text = Paths::read_text(path);
    if (!text) return cfg;
    Json j = json_parse(*text);
    if (!j.is_object()) {
      log_warn(strf("Stump: %s is not a JSON object; using the default minion settings", path.c_str()));
      return cfg;
    }
    const Json& r = jget(j, "rate");
    if (r.is_number() && std::isfinite(r.get<double>()) && r.get<double>() >= 0.0)
      cfg["rate"] = r.get<double>();
    else if (!r.is_null())
      log_warn(strf("Stump: %s: bad \"rate\"; using 0.25", path.c_str()));
    const Json& xp = jget(j, "xp");
    if (xp.is_object())
      for (auto it = xp.begin(); it != xp.end(); ++it) {
        if (!it.value().is_number() || !std::isfinite(it.value().get<double>()) || it.value().get<double>() < 0) {
          log_warn(strf("Stump: %s: dropped xp entry \"%s\"", path.c_str(), it.key().c_str()));
          continue;
        }
        cfg["xp"][it.key()] = it.value().get<double>();
      }
  }
  return cfg;
}

void Stump::reload_minion_cfg() { g_minion_cfg_read = false; }

int64_t Stump::minion_produce(const std::string& id, int64_t n) {
  int64_t put = minion_chest_add(id, n);
  if (n <= 0) return put;
  const Json& cfg = minion_cfg();
  double rate = jnum(cfg, "rate", 0.25);
  double share = static_cast<double>(n) * rate;
  double& c = _carry[id];
  c += share;
  // Bounded, so an outsized rate in the data file cannot overflow the conversion.
  int64_t credit = static_cast<int64_t>(std::floor(std::min(c, 1.0e15) + 0.0001));
  c -= static_cast<double>(credit);
  if (credit > 0) Collections::gain(id, credit);
  double per = jnum(jget(cfg, "xp"), id, 0.0);
  _xp_carry += share * per;
  int64_t xp = static_cast<int64_t>(std::floor(std::min(_xp_carry, 1.0e15) + 0.0001));
  _xp_carry -= static_cast<double>(xp);
  if (xp > 0) ItemHooks::give_xp(xp);
  return put;
}

int Stump::minion_level(const std::string& kind) {
  double made = std::max(0.0, as_num(jget(data()["minion_made"], kind)));
  return static_cast<int>(std::min<int64_t>(1 + static_cast<int64_t>(std::floor(std::sqrt(made / 8.0))), MINION_MAX_LV));
}

void Stump::minion_made_add(const std::string& kind, int64_t n, double t) {
  Json& made = data()["minion_made"];
  int64_t before = std::max<int64_t>(0, as_whole(jget(made, kind))), add = std::max<int64_t>(0, n);
  made[kind] = add > INT64_MAX - before ? INT64_MAX : before + add;
  data()["minion_seen"] = t;
  note_change();
}

Json Stump::minion_catch_up(const std::vector<MinionKind>& kinds, double t) {
  Json out = Json::object();
  double seen = as_num(jget(data(), "minion_seen"));
  data()["minion_seen"] = t;
  if (seen <= 0.0 || t <= seen) return out;
  double away = std::min(t - seen, OFFLINE_CAP);
  for (const auto& k : kinds) {
    if (k.seconds <= 0.0) continue;
    int64_t cycles = static_cast<int64_t>(std::floor(away / k.seconds));
    if (cycles <= 0) continue;
    minion_produce(k.item, cycles);
    Json& made = data()["minion_made"];
    int64_t before = std::max<int64_t>(0, as_whole(jget(made, k.kind)));
    made[k.kind] = cycles > INT64_MAX - before ? INT64_MAX : before + cycles;
    out[k.kind] = cycles;
  }
  note_change();
  return out;
}

void Stump::minion_left(double t) {
  data()["minion_seen"] = t;
  note_change();
}

int64_t Stump::minion_chest_take(Inventory& bag) {
  Json& chest = data()["minion_chest"];
  int64_t moved = 0;
  Json keep = Json::object();
  for (auto it = chest.begin(); it != chest.end(); ++it) {
    int64_t n = as_whole(it.value());
    int64_t got = n > 0 ? bag.add(it.key(), n) : 0;
    moved += got;
    if (n - got > 0) keep[it.key()] = n - got;
  }
  chest = keep;
  if (moved > 0) note_change();
  return moved;
}

FurnaceRecord& Stump::table_furnace() {
  Json& t = data()["table"];
  if (!t.is_object() || t.empty()) t = new_furnace(true);
  return t;
}

FurnaceRecord& Stump::public_furnace() {
  Json& p = data()["public"];
  if (!p.is_object() || p.empty()) p = new_furnace(true);
  return p;
}

const SmeltRow* Stump::smelt_row(const std::string& ore) {
  for (const auto& s : SMELT)
    if (ore == s.ore) return &s;
  return nullptr;
}

double Stump::smelt_time(const std::string& ore, bool is_public) {
  const SmeltRow* s = smelt_row(ore);
  if (!s) return 0.0;
  return is_public ? s->seconds * 0.5 : s->seconds;
}

std::string Stump::smelted_from(const std::string& product) {
  for (const auto& s : SMELT)
    if (product == s.product) return s.ore;
  return "";
}

bool Stump::smelting(const FurnaceRecord& record) { return !stack_empty(jget(record, "in")); }

void Stump::advance(FurnaceRecord& record, double t) {
  ItemStack in = ItemStack::from_json(jget(record, "in"));
  if (in.empty()) return;
  const SmeltRow* s = smelt_row(in.id);
  if (!s) return;
  double per = smelt_time(in.id, jbool(record, "public"));
  double start = as_num(jget(record, "t"));
  if (start > t) {
    // Work that began in the future (a clock set back, an edited save) would hold the ore until
    // that time comes; it starts again from now instead.
    record["t"] = t;
    note_change();
    return;
  }
  double fit = std::floor((t - start) / per);
  if (!(fit >= 1.0)) return;
  int64_t n = fit >= static_cast<double>(in.count) ? in.count : static_cast<int64_t>(fit);
  ItemStack out = ItemStack::from_json(jget(record, "out"));
  if (!out.empty() && out.id != s->product) return;  // waits; the time is made up once the tray is emptied
  int64_t had = out.empty() ? 0 : out.count;
  record["out"] = ItemStack{s->product, n > INT64_MAX - had ? INT64_MAX : had + n}.to_json();
  in.count -= n;
  record["in"] = in.to_json();
  record["t"] = start + static_cast<double>(n) * per;
  note_change();
}

bool Stump::furnace_put(Inventory& bag, FurnaceRecord& record, int bag_slot) {
  return furnace_put(bag, record, bag_slot, now());
}

bool Stump::furnace_put(Inventory& bag, FurnaceRecord& record, int bag_slot, double t) {
  advance(record, t);
  ItemStack s = bag.slot(bag_slot);
  if (s.empty() || !smelt_row(s.id)) return false;
  ItemStack in = ItemStack::from_json(jget(record, "in"));
  if (!in.empty() && in.id != s.id) return false;
  if (in.empty()) {
    in = {s.id, 0};
    record["t"] = t;
  }
  record["in"] = ItemStack{s.id, in.count + s.count}.to_json();
  bag.slots[bag_slot].clear();
  bag.recount();
  bag.changed.emit();
  note_change();
  return true;
}

int64_t Stump::furnace_take(Inventory& bag, FurnaceRecord& record) { return furnace_take(bag, record, now()); }

int64_t Stump::furnace_take(Inventory& bag, FurnaceRecord& record, double t) {
  advance(record, t);
  ItemStack out = ItemStack::from_json(jget(record, "out"));
  if (out.empty()) return 0;
  int64_t left = bag.put(out.id, out.count);
  int64_t taken = out.count - left;
  record["out"] = left > 0 ? ItemStack{out.id, left}.to_json() : Json::object();
  bag.recount();
  bag.changed.emit();
  note_change();
  if (taken > 0) ItemHooks::note_deed("smelt", out.id, taken);
  return taken;
}

FurnaceRecord Stump::new_furnace(bool is_public) {
  return Json{{"kind", "furnace"}, {"in", Json::object()}, {"out", Json::object()}, {"t", 0.0}, {"public", is_public}};
}

}  // namespace vt
