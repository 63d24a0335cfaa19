// The market's class-wide side: trading rules, the order flow over the shared book and the mail.
#include "world/town/market.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/core/atomic_file.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "game/rules/crafting.h"
#include "game/rules/item_hooks.h"
#include "game/rules/item_table.h"
#include "game/rules/market_backend.h"
#include "game/save/save_game.h"
#include "net/backend.h"

namespace vt {

namespace {

// Carries goods and gold between a player's bag and the one order book this process holds, and
// decides which items may trade. A public call such as post_order starts a coroutine, hands it to
// _keep and answers through a Pending. Posting takes the goods from the bag first, holds them in
// the book as a job, waits for the save and then asks the backend. What comes back lands in the
// book's mail, and deliver moves it from there into the bag. The flows share that book, which
// get_book makes on first use.
std::unique_ptr<OrderBook>& book_slot() {
  static std::unique_ptr<OrderBook> book;
  return book;
}

// Static, so the address bind puts in book.net stays good for whichever book holds it, retired
// ones included.
MarketBackendOf<Backend>& seam() {
  static MarketBackendOf<Backend> s;
  return s;
}

std::vector<Task>& service_tasks() {
  static std::vector<Task> tasks;
  return tasks;
}

// The book's backend: the process's service node "Backend" under the scene root.
void bind(OrderBook& book) {
  // Without a scene tree the book gets no net at all. With one it gets the adapter even when the
  // Backend node is absent and the adapter is reset to null; get_book tests for both cases and
  // binds again on a later call.
  SceneTree* tree = SceneTree::get();
  Backend* b = tree ? dynamic_cast<Backend*>(tree->root()->get_node("Backend")) : nullptr;
  if (!tree) {
    book.net = nullptr;
    return;
  }
  seam().reset(b);
  book.net = &seam();
}

// Matches anywhere inside the id, not by whole words.
bool contains_any(const std::string& id, const std::array<const char*, 10>& words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return id.find(w) != std::string::npos; });
}

Json fail(const char* reason) {
  return Json{{"ok", false}, {"n", 0}, {"gold", 0}, {"rest", 0}, {"refunded", 0}, {"reason", reason}};
}

Json bad_quote(const std::string& side, const std::string& id, const char* reason) {
  return Json{{"ok", false}, {"side", side}, {"id", id}, {"n", 0}, {"gold", 0}, {"worst", 0}, {"reason", reason}};
}

}  // namespace

// ------------------------------------------------------------------ what trades where

bool Market::compacted(const std::string& id) {
  // Collected once, on the first call, so the recipes must be loaded by then. Rows flagged unpacks
  // are skipped, or what they give out would be barred from trade as well.
  static const std::set<std::string> ids = [] {
    std::set<std::string> out;
    for (const RecipeRow& r : Crafting::all())
      if (r.kind == "compact" && !r.unpacks && !r.out.empty()) out.insert(r.out);
    return out;
  }();
  return !id.empty() && ids.count(id) > 0;
}

bool Market::tradeable(const std::string& id) {
  // An id the table lacks is refused before the lock and category lookups ask about it.
  if (!ItemTable::has(id)) return false;
  if (std::find(NOT_TRADED.begin(), NOT_TRADED.end(), id) != NOT_TRADED.end()) return false;
  if (ItemTable::is_locked(id) || ItemTable::is_untradable(id)) return false;
  const std::string cat = ItemTable::category_of(id);
  if (cat == "money" || cat == "cosmetic") return false;
  if (compacted(id)) return false;
  return !ItemHooks::item_off(id);
}

std::string Market::tab_of(const std::string& id) {
  const std::string cat = ItemTable::category_of(id);
  if (cat == "weapon" || cat == "ranged") return "weapons";
  if (cat == "armour" || cat == "accessory") return "armour";
  if (cat == "tool") return "tools";
  if (cat == "potion") return "potions";
  if (cat == "food" || cat == "fish") return "food";
  // Materials are sorted by words in the id, ores before plants: an id holding both "iron" and
  // "wood" goes to the ores.
  if (cat == "material") {
    if (contains_any(id, ORE_WORDS)) return "ores";
    if (contains_any(id, PLANT_WORDS)) return "plants";
    return "materials";
  }
  return "other";
}

const std::vector<std::string>& Market::items_in(const std::string& tab) {
  // Built on the first call and kept, so the returned reference stays valid while the game runs.
  // The lists keep the item table's order.
  static const std::map<std::string, std::vector<std::string>> lists = [] {
    std::map<std::string, std::vector<std::string>> out;
    for (const char* t : TABS) out[t];
    for (const ItemRow& row : ItemTable::ITEMS())
      if (tradeable(row.id)) out[tab_of(row.id)].push_back(row.id);
    return out;
  }();
  static const std::vector<std::string> none;
  auto it = lists.find(tab);
  return it == lists.end() ? none : it->second;
}

int Market::vase_gold(std::mt19937& rng) {
  // The weights add up to 100 and the index is the gold. A roll of 45 passes the first sum, 30,
  // and falls under the second, 58, so it gives 1 gold; the average is 1.47.
  const int roll = std::uniform_int_distribution<int>(0, 99)(rng);
  int sum = 0;
  for (size_t i = 0; i < VASE_GOLD_WEIGHTS.size(); ++i) {
    sum += VASE_GOLD_WEIGHTS[i];
    if (roll < sum) return int(i);
  }
  return 0;
}

// ------------------------------------------------------------------ the book and the save

OrderBook* Market::get_book() {
  auto& b = book_slot();
  if (!b) {
    b = std::make_unique<OrderBook>();
    bind(*b);
  } else if (b->net == nullptr || (b->net == &seam() && !seam().client())) {
    bind(*b);  // the backend service may have come since
  }
  return b.get();
}

void Market::drop_book() {
  // A book's calls in flight hold it; it goes with the process rather than under their feet.
  if (auto& b = book_slot()) {
    static std::vector<std::unique_ptr<OrderBook>> retired;
    retired.push_back(std::move(b));
  }
}

BazaarSave Market::to_save() { return get_book()->to_save(); }

void Market::load_save(const Json& section) {
  // The old book goes first, so the section is read into a fresh one and a flow still waiting on
  // the old book does not mix with it.
  drop_book();
  get_book()->load_save(section);
}

void Market::keep_save_section() {
  static bool kept = false;
  if (kept) return;
  kept = true;
  SaveGame::register_section("bazaar", SaveSection{[](const Json& v) { load_save(v); }, [] { return to_save(); },
                                                   [] { drop_book(); }, nullptr, nullptr, ""});
}

ItemCounts Market::stray_mail() {
  ItemCounts out;
  for (const auto& [id, n] : get_book()->mail_items)
    if (n > 0 && !ItemTable::has(id)) out[id] = n;
  return out;
}

int64_t Market::discard_stray() {
  OrderBook* book = get_book();
  int64_t gone = 0;
  for (auto it = book->mail_items.begin(); it != book->mail_items.end();) {
    if (!ItemTable::has(it->first)) {
      log_warn(strf("Market: threw away mail of %lld \"%s\", an item this game does not know",
                    (long long)it->second, it->first.c_str()));
      // An entry with a count of zero or less is erased too but adds nothing to the total, and a
      // total of zero asks for no save.
      gone += std::max<int64_t>(0, it->second);
      it = book->mail_items.erase(it);
    } else {
      ++it;
    }
  }
  if (gone) ask_save();
  return gone;
}

int64_t Market::waiting() {
  OrderBook* book = get_book();
  int64_t n = std::max<int64_t>(0, book->mail_gold);
  for (const auto& [id, c] : book->mail_items)
    if (ItemTable::has(id)) n += std::max<int64_t>(0, c);
  return n;
}

uint64_t Market::ask_save() {
  if (!SaveGame::owns) return 0;
  return SaveGame::request_save();
}

MailDelivery Market::deliver(Inventory* bag) {
  MailDelivery d;
  // Without a bag the mail stays in the book for a later delivery. This is what protects the flows
  // below when the bag vanishes while they wait. Saving is left to the caller.
  if (!bag) return d;
  OrderBook* book = get_book();
  if (book->mail_gold > 0) {
    d.gold = book->mail_gold;
    bag->add(Inventory::COIN, book->mail_gold);
    book->mail_gold = 0;
  }
  for (auto it = book->mail_items.begin(); it != book->mail_items.end();) {
    const int64_t n = it->second;
    // What the bag has no room for stays in the mail: of 10 units with 6 moved, 4 remain for next
    // time. Unknown ids move nothing and stay whole, while counts of zero or less are erased.
    const int64_t moved = (n > 0 && ItemTable::has(it->first)) ? bag->add(it->first, n) : 0;
    if (moved > 0) d.items[it->first] += moved;
    it->second = n - moved;
    if (it->second <= 0)
      it = book->mail_items.erase(it);
    else
      ++it;
  }
  return d;
}

void Market::_keep(Task t) {
  auto& tasks = service_tasks();
  // Finished tasks are cleared out only when a new one arrives, so the list holds the running
  // flows plus those that ended since the last call.
  std::erase_if(tasks, [](const Task& x) { return x.done(); });
  if (!t.done()) tasks.push_back(std::move(t));
}

// ------------------------------------------------------------------ the flows

Pending<MailDelivery> Market::sync(Inventory* bag) {
  Pending<MailDelivery> out;
  // One sync at a time: a second caller is answered at once with an empty delivery, which does not
  // mean that the mail is empty.
  if (_syncing) {
    out.set(MailDelivery{});
    return out;
  }
  _keep(_sync_task(ObjectRef<Inventory>(bag), out));
  return out;
}

Task Market::_sync_task(ObjectRef<Inventory> bag, Pending<MailDelivery> out) {
  _syncing = true;
  OrderBook* book = get_book();
  // Settling comes before the claim and the delivery, so goods given back by a settled job reach
  // the bag in this same pass. The flag is cleared before the answer is set, so whoever hears the
  // answer can start another sync.
  co_await book->settle();
  co_await book->claim();
  MailDelivery d = deliver(bag.get());
  co_await book->refresh();
  ask_save();
  _syncing = false;
  out.set(d);
}

Pending<MailDelivery> Market::collect_mail(Inventory* bag) {
  Pending<MailDelivery> out;
  _keep(_collect_task(ObjectRef<Inventory>(bag), out));
  return out;
}

Task Market::_collect_task(ObjectRef<Inventory> bag, Pending<MailDelivery> out) {
  co_await get_book()->claim();
  MailDelivery d = deliver(bag.get());
  ask_save();
  out.set(d);
}

Pending<Json> Market::post_order(Inventory* bag, const std::string& id, const std::string& side, int64_t price,
                                 int64_t n, bool ioc) {
  Pending<Json> out;
  _keep(_post_task(ObjectRef<Inventory>(bag), id, side, price, n, ioc, out));
  return out;
}

Task Market::_post_task(ObjectRef<Inventory> bag, std::string id, std::string side, int64_t price, int64_t n, bool ioc,
                        Pending<Json> out) {
  // The strings are taken by value and the bag as an ObjectRef because the caller's arguments may
  // be gone after the first wait.
  if (!tradeable(id) || !bag) {
    out.set(fail("item"));
    co_return;
  }
  // The range check stands before price * n is worked out below, so both factors are bounded by
  // then.
  if (n < 1 || n > OrderBook::MAX_QTY || price < OrderBook::MIN_PRICE || price > OrderBook::MAX_PRICE) {
    out.set(fail("bad"));
    co_return;
  }
  if (side == "sell") {
    if (bag->count(id) < n || !bag->take(id, n)) {
      out.set(fail("have"));
      co_return;
    }
  } else if (side == "buy") {
    // A buy pays its full limit up front: 5 units at 12 take 60 gold from the purse.
    if (bag->purse < price * n || !bag->take(Inventory::COIN, price * n)) {
      out.set(fail("gold"));
      co_return;
    }
  } else {
    out.set(fail("bad"));
    co_return;
  }
  // The goods are out of the bag: from here they live in the pending job, which reaches the disk
  // before the backend hears of the order.
  OrderBook* book = get_book();
  const Json job = book->hold(side, id, price, n);
  if (SaveGame::owns) {
    const uint64_t ticket = SaveGame::request_save();
    SceneTree* tree = SceneTree::get();
    // Waits up to LAND_FRAMES frames and stops early once the save has landed or failed. Without a
    // scene tree there are no frames to wait for, and the flush below does the waiting.
    for (int f = 0; tree && f < LAND_FRAMES && !SaveGame::landed(ticket) && !SaveGame::write_failed(ticket); ++f)
      co_await tree->next_frame();
    // Frames that run far faster than the disk (a bare tree) end the polite wait: then wait for
    // the writer itself.
    if (!SaveGame::landed(ticket) && !SaveGame::write_failed(ticket)) AtomicFile::flush();
    if (!SaveGame::landed(ticket)) {
      // Not on disk: the backend is not asked. The job stays pending, is saved with the next save,
      // and the next sync finds no such order and gives the goods back.
      log_warn(strf("Market: the save holding a %s order of %s did not reach the disk; the order waits", side.c_str(),
                    id.c_str()));
      out.set(fail("held"));
      co_return;
    }
  }
  if (before_place) before_place(job);
  const Json r = co_await book->place(job, ioc);
  if (!jbool(r, "ok", false)) {
    // Only the flow that took the job out of the book refunds it; a settle that got there first
    // refunded it already, and its mail goes into the bag here as well.
    if (jbool(r, "refund", false)) book->refund(job);
    deliver(bag.get());
    ask_save();
    const std::string reason = jstr(r, "reason");
    out.set(fail(reason.empty() ? "server" : reason.c_str()));
    co_return;
  }
  co_await book->claim();
  deliver(bag.get());
  co_await book->refresh();
  ask_save();
  out.set(Json{{"ok", true}, {"n", jint(r, "n")}, {"gold", jint(r, "gold")}, {"rest", jint(r, "rest")},
               {"refunded", jint(r, "refunded")}, {"reason", ""}});
}

Pending<Json> Market::quote(Inventory* bag, const std::string& id, const std::string& side, int64_t n) {
  Pending<Json> out;
  _keep(_quote_task(ObjectRef<Inventory>(bag), id, side, n, out));
  return out;
}

Task Market::_quote_task(ObjectRef<Inventory> bag, std::string id, std::string side, int64_t n, Pending<Json> out) {
  if (!tradeable(id) || !bag) {
    out.set(bad_quote(side, id, "item"));
    co_return;
  }
  if (side != "sell" && side != "buy") {
    out.set(bad_quote(side, id, "bad"));
    co_return;
  }
  const int64_t have = bag->count(id);
  // Asking to sell 0 or an item not owned is refused here, before the backend is asked for the
  // depth.
  if (side == "sell" && (have <= 0 || n == 0)) {
    out.set(bad_quote(side, id, "have"));
    co_return;
  }
  const Json d = co_await get_book()->depth(id);
  // The bag is fetched again because it may have gone during the wait; a missing bag is answered
  // like a missing market.
  Inventory* b = bag.get();
  if (!jbool(d, "ok", false) || !b) {
    out.set(bad_quote(side, id, "offline"));
    co_return;
  }
  Json q;
  if (side == "sell") {
    const int64_t want = n < 0 ? have : std::min(n, have);
    q = OrderBook::quote(jget(d, "bids"), want);
    if (jint(q, "n") <= 0) {
      out.set(bad_quote(side, id, "none"));
      co_return;
    }
  } else {
    // A negative n means as many as possible: a sell offers all that was owned, a buy asks for the
    // largest order and lets the purse limit it.
    const int64_t want = n < 0 ? OrderBook::MAX_QTY : n;
    q = OrderBook::quote(jget(d, "asks"), want, b->purse);
    if (jint(q, "n") <= 0) {
      // An empty buy quote has two causes. If some ask level has a positive oqty there are sellers
      // and the purse was too small; otherwise nobody sells.
      bool sellers = false;
      const Json& asks = jget(d, "asks");
      if (asks.is_array())
        for (const auto& l : asks) sellers = sellers || jint(l, "oqty") > 0;
      out.set(bad_quote(side, id, sellers ? "gold" : "none"));
      co_return;
    }
  }
  out.set(Json{{"ok", true}, {"side", side}, {"id", id}, {"n", jint(q, "n")}, {"gold", jint(q, "gold")},
               {"worst", jint(q, "worst")}, {"reason", ""}});
}

Pending<Json> Market::trade_now(Inventory* bag, const Json& q) {
  // The worst price of the quote becomes the order's limit, so the trade cannot go past what was
  // shown. A buy of 8 with a worst price of 7 takes 56 gold up front.
  return post_order(bag, jstr(q, "id"), jstr(q, "side"), jint(q, "worst"), jint(q, "n"), true);
}

Pending<int> Market::cancel_orders(Inventory* bag, const std::string& id) {
  Pending<int> out;
  _keep(_cancel_task(ObjectRef<Inventory>(bag), id, out));
  return out;
}

Task Market::_cancel_task(ObjectRef<Inventory> bag, std::string id, Pending<int> out) {
  OrderBook* book = get_book();
  if (book->own_orders(id).empty()) co_await book->refresh();
  // A copy, so the loop keeps its place even if a cancel changes the book's own list. Only cancels
  // that succeed are counted.
  const Json mine = book->own_orders(id);
  int count = 0;
  for (size_t i = 0; i < mine.size(); ++i) {
    const bool ok = co_await book->cancel(jint(mine[i], "id"));
    if (ok) ++count;
  }
  co_await book->claim();
  deliver(bag.get());
  co_await book->refresh();
  ask_save();
  out.set(count);
}

}  // namespace vt
