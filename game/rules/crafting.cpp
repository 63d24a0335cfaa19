/*
 * Keeps the parsed recipes in one shared state, loaded on the first query, and works out from it
 * which recipes fit a grid, how they rank in the pager and what a craft consumes and yields. Rows
 * go through parse_row into the full list, and rebuild_active then copies the offered ones into a
 * second list. Lookup by id searches the full list, so autofill and craft_out repeat the hidden,
 * switched-off, lock and spent checks themselves. Both edit the caller's bag in place and emit its
 * change signal once done, while crafted counts live in Collections.
 */
#include "game/rules/crafting.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "game/rules/collections.h"
#include "game/rules/item_hooks.h"

namespace vt {

namespace {

// The active list holds copies, so a row has a different address in each list. active_minions
// remembers the ItemHooks::minions() value that the active list was built under, which lets ensure
// notice a change.
struct State {
  bool read = false;
  std::vector<RecipeRow> all;
  std::vector<RecipeRow> active;
  bool active_minions = false;
  Json quests = Json::object();
};

State& state() {
  static State s;
  return s;
}

// The smallest rectangle around the filled cells of a 3 by 3 grid. The starting corners are
// deliberately inverted, so the first filled cell sets both ends and a grid with no filled cell
// stays invalid.
struct Box {
  int x0 = 3, y0 = 3, x1 = -1, y1 = -1;
  bool valid() const { return x1 >= 0; }
  int w() const { return x1 - x0 + 1; }
  int h() const { return y1 - y0 + 1; }
};

// Cells run row by row: index 5 is column 2, row 1. With cells 1 and 5 filled, the box spans
// columns 1 to 2 and rows 0 to 1, so it is 2 wide and 2 high.
template <class Cells, class IsEmpty>
Box box_of(const Cells& cells, IsEmpty is_empty) {
  Box b;
  for (int i = 0; i < 9; ++i) {
    if (is_empty(cells[i])) continue;
    int x = i % 3, y = i / 3;
    b.x0 = std::min(b.x0, x);
    b.y0 = std::min(b.y0, y);
    b.x1 = std::max(b.x1, x);
    b.y1 = std::max(b.y1, y);
  }
  return b;
}

// A lower bound only: surplus items and ids outside the needs do not matter, and an id that is
// absent counts as 0.
bool has_all(const ItemCounts& have, const std::vector<std::pair<std::string, int64_t>>& needs) {
  for (const auto& [id, n] : needs) {
    auto it = have.find(id);
    if ((it == have.end() ? 0 : it->second) < n) return false;
  }
  return true;
}

bool switched_off(const RecipeRow& r) { return ItemHooks::item_off(r.out); }

}  // namespace

std::optional<RecipeRow> Crafting::parse_row(const Json& j, size_t index) {
  if (!j.is_object()) {
    log_warn(strf("Crafting: recipe %zu skipped: not an object", index));
    return std::nullopt;
  }
  RecipeRow r;
  r.raw = j;
  r.id = jstr(j, "id");
  r.out = jstr(j, "out");
  std::string name = r.id.empty() ? strf("%zu", index) : "\"" + r.id + "\"";
  if (r.id.empty()) {
    log_warn(strf("Crafting: recipe %s skipped: no id", name.c_str()));
    return std::nullopt;
  }
  if (!ItemTable::has(r.out)) {
    log_warn(strf("Crafting: recipe %s skipped: unknown output \"%s\"", name.c_str(), r.out.c_str()));
    return std::nullopt;
  }
  if (j.contains("n")) {
    auto n = json_whole(j["n"], JsonReals::clamp);
    if (!n || *n < 1) {
      log_warn(strf("Crafting: recipe %s skipped: bad \"n\"", name.c_str()));
      return std::nullopt;
    }
    r.n = *n;
  }
  r.kind = j.contains("kind") && j["kind"].is_string() ? j["kind"].get<std::string>() : "craft";
  r.hidden = jbool(j, "hidden");
  r.once = jbool(j, "once");
  // Only the presence of the key matters, not its value; craft_out reports no deed for such a row.
  r.unpacks = j.contains("unpacks");
  r.lock = jget(j, "lock");
  const Json& shape = jget(j, "shape");
  if (!shape.is_null()) {
    if (!shape.is_array()) {
      log_warn(strf("Crafting: recipe %s skipped: \"shape\" is not a list", name.c_str()));
      return std::nullopt;
    }
    const Json& key = jget(j, "key");
    const Json& count = jget(j, "count");
    r.shaped = true;
    for (size_t y = 0; y < 3 && y < shape.size(); ++y) {
      if (!shape[y].is_string()) continue;
      std::string line = shape[y].get<std::string>();
      for (size_t x = 0; x < 3 && x < line.size(); ++x) {
        std::string ch(1, line[x]);
        // A dot, a space or a letter without a string entry in "key" leaves the cell empty; only a
        // letter that maps to an unknown item rejects the row.
        if (ch == "." || ch == " " || !key.is_object() || !key.contains(ch) || !key[ch].is_string()) continue;
        std::string id = key[ch].get<std::string>();
        if (!ItemTable::has(id)) {
          log_warn(strf("Crafting: recipe %s skipped: unknown ingredient \"%s\"", name.c_str(), id.c_str()));
          return std::nullopt;
        }
        // "count" is either an object of counts per letter or one number for all cells. A missing
        // or unusable count falls back to 1 and lower values are raised to 1, whereas a bad "n"
        // above drops the whole row.
        int64_t n = 1;
        if (count.is_object())
          n = json_whole(jget(count, ch), JsonReals::clamp).value_or(1);
        else if (!count.is_null())
          n = json_whole(count, JsonReals::clamp).value_or(1);
        r.cells[3 * y + x] = {id, std::max<int64_t>(1, n)};
      }
    }
    // Needs in the order the cells first name them.
    for (const auto& c : r.cells) {
      // An ingredient in three cells with a count of 2 each becomes a single need of 6, which is
      // what has_all and the pager status compare against.
      if (c.empty()) continue;
      auto it = std::find_if(r.needs.begin(), r.needs.end(), [&](const auto& p) { return p.first == c.id; });
      if (it == r.needs.end())
        r.needs.emplace_back(c.id, c.n);
      else
        it->second += c.n;
    }
    if (r.needs.empty()) {
      log_warn(strf("Crafting: recipe %s skipped: its shape names no ingredient", name.c_str()));
      return std::nullopt;
    }
  } else {
    const Json& needs = jget(j, "needs");
    if (!needs.is_object() || needs.empty()) {
      log_warn(strf("Crafting: recipe %s skipped: no ingredients", name.c_str()));
      return std::nullopt;
    }
    for (auto it = needs.begin(); it != needs.end(); ++it) {
      auto n = json_whole(it.value(), JsonReals::clamp);
      if (!ItemTable::has(it.key()) || !n || *n < 1) {
        log_warn(strf("Crafting: recipe %s skipped: bad ingredient \"%s\"", name.c_str(), it.key().c_str()));
        return std::nullopt;
      }
      r.needs.emplace_back(it.key(), *n);
    }
    // autofill gives each ingredient of a shapeless row its own grid cell, so a tenth would have
    // nowhere to go.
    if (r.needs.size() > static_cast<size_t>(GRID)) {
      log_warn(strf("Crafting: recipe %s skipped: more than 9 ingredients", name.c_str()));
      return std::nullopt;
    }
  }
  return r;
}

// Marks the state as read even when the input is unusable, so rows loaded here are not replaced by
// the file, and a missing file is not tried again until reset. Replacing the rows invalidates
// pointers and references handed out earlier.
void Crafting::load_json(const Json& file) {
  State& s = state();
  s.read = true;
  s.all.clear();
  s.quests = Json::object();
  if (!file.is_object()) {
    s.active.clear();
    return;
  }
  const Json& rows = jget(file, "recipes");
  if (rows.is_array()) {
    size_t i = 0;
    // The index advances for rejected rows too, so the number in a warning is the row's position
    // in the file, counted from 0.
    for (const auto& j : rows)
      if (auto r = parse_row(j, i++)) s.all.push_back(std::move(*r));
  }
  const Json& q = jget(file, "quests");
  if (q.is_object()) s.quests = q;
  rebuild_active();
}

void Crafting::ensure() {
  State& s = state();
  if (!s.read) {
    std::string path = Paths::res(PATH);
    auto text = Paths::read_text(path);
    Json file;
    if (!text) {
      log_warn(strf("Crafting: %s is missing; no recipes", path.c_str()));
    } else {
      file = json_parse(*text);
      if (!file.is_object())
        log_warn(strf("Crafting: %s is not a JSON object; no recipes", path.c_str()));
      else if (!jget(file, "recipes").is_array())
        log_warn(strf("Crafting: %s holds no list \"recipes\"; no recipes", path.c_str()));
    }
    load_json(file);
  }
  // The switched-off test depends on ItemHooks, so the active list is rebuilt when the minion
  // setting has changed since the last build. Pointers returned by matches point into that list
  // and do not survive a rebuild.
  if (s.active_minions != ItemHooks::minions()) rebuild_active();
}

void Crafting::rebuild_active() {
  State& s = state();
  s.active_minions = ItemHooks::minions();
  s.active.clear();
  for (const auto& r : s.all)
    if (!r.hidden && !switched_off(r)) s.active.push_back(r);
}

void Crafting::reset() { state() = State(); }

const std::vector<RecipeRow>& Crafting::recipes() {
  ensure();
  return state().active;
}

const std::vector<RecipeRow>& Crafting::all() {
  ensure();
  return state().all;
}

const Json& Crafting::quests_json() {
  ensure();
  return state().quests;
}

// Searches hidden and switched-off rows as well, so callers must check those themselves. The first
// row wins if two share an id, and the pointer lasts only until the rows are reloaded or reset.
const RecipeRow* Crafting::find(const std::string& id) {
  for (const auto& r : all())
    if (r.id == id) return &r;
  return nullptr;
}

ItemCounts Crafting::shape_needs(const RecipeRow& row) {
  ItemCounts out;
  for (const auto& c : row.cells)
    if (!c.empty()) out[c.id] += c.n;
  return out;
}

// A shaped recipe may sit anywhere in the grid, but it is never turned or mirrored. The bounding
// boxes must be the same size, and their corner offset maps each grid cell back to a shape cell. A
// fit returns nine entries indexed by grid cell, holding the counts to consume; no fit returns an
// empty vector.
std::vector<ShapeCell> Crafting::place(const RecipeRow& row, const std::vector<ItemStack>& grid) {
  if (!row.shaped || grid.size() < 9) return {};
  Box sb = box_of(row.cells, [](const ShapeCell& c) { return c.empty(); });
  Box gb = box_of(grid, [](const ItemStack& c) { return c.empty(); });
  if (!sb.valid() || !gb.valid() || sb.w() != gb.w() || sb.h() != gb.h()) return {};
  // A shape filling cells 0 and 3, laid in grid cells 5 and 8, gives dx 2 and dy 1. Grid cell 5
  // then maps back to shape cell 0, and grid cell 8 to shape cell 3.
  int dx = gb.x0 - sb.x0, dy = gb.y0 - sb.y0;
  std::vector<ShapeCell> out(9);
  for (int i = 0; i < 9; ++i) {
    int sx = i % 3 - dx, sy = i / 3 - dy;
    ShapeCell want;
    if (sx >= 0 && sx < 3 && sy >= 0 && sy < 3) want = row.cells[3 * sy + sx];
    const ItemStack& g = grid[i];
    // Emptiness must agree both ways, so a stray item inside the box fails a shaped recipe, while
    // a shapeless one ignores extras.
    if (want.empty() != g.empty()) return {};
    if (want.empty()) continue;
    if (want.id != g.id || g.count < want.n) return {};
    out[i] = want;
  }
  return out;
}

bool Crafting::matches_row(const RecipeRow& row, const std::vector<ItemStack>& grid) {
  if (row.shaped) return !place(row, grid).empty();
  ItemCounts have;
  for (const auto& c : grid)
    if (!c.empty()) have[c.id] += c.count;
  return has_all(have, row.needs);
}

std::vector<const RecipeRow*> Crafting::matches(const Inventory& bag, const std::string& kind) {
  std::vector<const RecipeRow*> out;
  ItemCounts have = grid_counts(bag);
  for (const auto& r : recipes()) {
    if (!kind.empty() && r.kind != kind) continue;
    bool ok = r.shaped ? !place(r, bag.grid).empty() : has_all(have, r.needs);
    if (ok) out.push_back(&r);
  }
  return out;
}

ItemCounts Crafting::grid_counts(const Inventory& bag) {
  ItemCounts out;
  for (const auto& c : bag.grid)
    if (!c.empty()) out[c.id] += c.count;
  return out;
}

ItemCounts Crafting::have_counts(const Inventory& bag) {
  ItemCounts out = grid_counts(bag);
  for (const auto& s : bag.slots)
    if (!s.empty()) out[s.id] += s.count;
  return out;
}

std::string Crafting::group(const RecipeRow& row) {
  if (row.kind == "compact") return "compact";
  std::string cat = ItemTable::category_of(row.out);
  if (cat == "weapon" || cat == "ranged") return "weapons";
  if (cat == "armour") return "armour";
  if (cat == "tool") return "tools";
  return "other";
}

bool Crafting::unlocked(const RecipeRow& row) { return Collections::recipe_unlocked(row); }

bool Crafting::spent(const RecipeRow& row) { return row.once && Collections::times_crafted(row.id) > 0; }

// The order of the tests decides the result. A spent one-time recipe is "made" even with
// ingredients at hand, but a repeatable recipe crafted before is "ready" when the ingredients are
// there and "made" only when they are short.
std::string Crafting::status(const RecipeRow& row, const ItemCounts& have) {
  if (spent(row)) return "made";
  if (!unlocked(row)) return "locked";
  if (has_all(have, row.needs)) return "ready";
  return Collections::times_crafted(row.id) > 0 ? "made" : "need";
}

int Crafting::status_order(const std::string& status) {
  for (const auto& [name, rank] : STATUS_ORDER)
    if (name == status) return rank;
  return STATUS_ORDER.back().second;
}

// Each status is worked out once, before sorting, and the stable sort keeps the incoming order
// within a rank: need, ready, made, ready comes out as second, fourth, first, third.
std::vector<const RecipeRow*> Crafting::sort_for_pager(const std::vector<const RecipeRow*>& rows, const ItemCounts& have) {
  std::vector<std::pair<int, const RecipeRow*>> keyed;
  for (const RecipeRow* r : rows) keyed.emplace_back(status_order(status(*r, have)), r);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const RecipeRow*> out;
  for (const auto& [k, r] : keyed) out.push_back(r);
  return out;
}

bool Crafting::to_bag(Inventory& bag, int cell) {
  if (cell < 0 || cell >= GRID || bag.grid[cell].empty()) return false;
  ItemStack& c = bag.grid[cell];
  // put returns how many items did not fit. A partial move keeps that remainder in the cell and
  // reports false, although some items have already moved.
  int64_t left = bag.put(c.id, c.count);
  if (left > 0)
    c.count = left;
  else
    c.clear();
  bag.recount();
  bag.changed.emit();
  return left == 0;
}

namespace {

// Takes n of an id out of the bag's slots, highest slots first (the caller checked the total).
void take_from_slots(Inventory& bag, const std::string& id, int64_t n) {
  for (int i = Inventory::SLOTS - 1; i >= 0 && n > 0; --i) {
    ItemStack& s = bag.slots[i];
    if (s.empty() || s.id != id) continue;
    int64_t k = std::min(n, s.count);
    s.count -= k;
    n -= k;
    if (s.count <= 0) s.clear();
  }
}

}  // namespace

// Needs are checked against slots and grid together, because the grid is emptied into the slots
// first. If a cell does not fit back, the fill stops there, and cells already returned stay in the
// bag.
bool Crafting::autofill(Inventory& bag, const std::string& recipe_id) {
  const RecipeRow* r = find(recipe_id);
  if (!r || r->hidden || switched_off(*r) || !unlocked(*r) || spent(*r)) return false;
  if (!has_all(have_counts(bag), r->needs)) return false;
  for (int i = 0; i < GRID; ++i)
    if (!bag.grid[i].empty() && !to_bag(bag, i)) return false;
  // The grid is empty now and the bag holds everything the recipe needs.
  if (r->shaped) {
    for (int i = 0; i < GRID; ++i) {
      const ShapeCell& c = r->cells[i];
      if (c.empty()) continue;
      take_from_slots(bag, c.id, c.n);
      bag.grid[i] = {c.id, c.n};
    }
  } else {
    int cell = 0;
    for (const auto& [id, n] : r->needs) {
      take_from_slots(bag, id, n);
      bag.grid[cell++] = {id, n};
    }
  }
  bag.recount();
  bag.changed.emit();
  return true;
}

// Consumes one craft's worth from the grid and returns the result without putting it in the bag,
// so the caller must place it. An empty stack means nothing was made and the grid is untouched.
ItemStack Crafting::craft_out(Inventory& bag, const std::string& recipe_id) {
  const RecipeRow* r = find(recipe_id);
  if (!r || r->hidden || switched_off(*r) || !unlocked(*r) || spent(*r)) return {};
  if (!matches_row(*r, bag.grid)) return {};
  if (r->shaped) {
    std::vector<ShapeCell> placed = place(*r, bag.grid);
    for (int i = 0; i < GRID; ++i) {
      if (placed[i].empty()) continue;
      // Only the needed count leaves each cell: a cell of 5 that needs 2 keeps 3 for the next
      // craft.
      bag.grid[i].count -= placed[i].n;
      if (bag.grid[i].count <= 0) bag.grid[i].clear();
    }
  } else {
    // Drains matching cells from the lowest index up. A need of 5 over cells of 3 and 4 empties
    // the first and leaves 2 in the second; matches_row has already proved that the total
    // suffices.
    for (const auto& [id, need] : r->needs) {
      int64_t n = need;
      for (int i = 0; i < GRID && n > 0; ++i) {
        ItemStack& c = bag.grid[i];
        if (c.empty() || c.id != id) continue;
        int64_t k = std::min(n, c.count);
        c.count -= k;
        n -= k;
        if (c.count <= 0) c.clear();
      }
    }
  }
  ItemStack made{r->out, r->n};
  Collections::note_crafted(r->id);
  if (!r->unpacks) ItemHooks::note_deed("craft", r->out, r->n);
  bag.changed.emit();
  return made;
}

int64_t Crafting::bonewreck_drop(Rng& rng) { return rng.randi_range(2, 6); }

ItemCounts Crafting::rare_armour(const Rng& rng, double mult) {
  static const std::pair<const char*, double> RARE_ARMOUR[] = {
      {"helm_fragment", 0.02}, {"plate_fragment", 0.015}, {"greave_fragment", 0.02}};
  Rng side;
  side.set_seed(rng.state() ^ RARE_ARMOUR_SALT);
  ItemCounts out;
  for (const auto& [id, chance] : RARE_ARMOUR)
    if (side.randf() < chance * mult) out[id] = 1;
  return out;
}

}  // namespace vt
