/*
 * Runs the player's side of the market: it sends orders, cancels and claims to the backend and
 * mirrors its prices and the player's own orders. Public calls start a coroutine, hand it to keep
 * and return a Pending that the coroutine fills later. An order goes through hold, which records
 * it in the pending list, and then place, which sends it. When the answer leaves its fate open,
 * settle asks again by reference. Refunds from settle and claimed mail land in the mailbox. Lists
 * can change across any co_await, so indexes are looked up again after one.
 */
#include "game/rules/order_book.h"

#include "engine/core/text.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/time.h"

namespace vt {

namespace {

// A field of a backend reply or a saved order: any number, reals cut toward zero.
int64_t as_int(const Json& obj, const char* key) { return json_whole(jget(obj, key), JsonReals::clamp).value_or(0); }

// Range-for over braced lists trips the compiler inside coroutines, so the lists live here.
const char* const SUMMARY_FIELDS[] = {"bid", "ask", "obid", "oask", "bid_qty", "ask_qty", "vol", "last"};
const char* const BOOK_SIDES[] = {"bids", "asks"};

// Adds without wrapping around: a reply of absurd amounts must not turn the mailbox negative.
void add_capped(int64_t& to, int64_t n) { to = n > INT64_MAX - to ? INT64_MAX : to + n; }

bool is_ok(const Json& reply) { return reply.is_object() && jbool(reply, "ok", false); }

// Copies just the five lasting fields. The "live" mark is left out, so a job saved in
// mid-placement can be settled after loading.
Json job_record(const Json& job) {
  return Json{{"ref", jstr(job, "ref")}, {"side", jstr(job, "side")}, {"item", jstr(job, "item")},
              {"price", as_int(job, "price")}, {"qty", as_int(job, "qty")}};
}

}  // namespace

// Holds a task for as long as it is unfinished. Finished ones are swept out when the next task
// arrives, and one that is already done on arrival is not stored.
void OrderBook::keep(Task t) {
  std::erase_if(_tasks, [](const Task& x) { return x.done(); });
  if (!t.done()) _tasks.push_back(std::move(t));
}

int64_t OrderBook::field(const std::string& item, const char* key) const {
  auto it = summary.find(item);
  return it == summary.end() ? 0 : as_int(it->second, key);
}

// With both sides present this is the midpoint, halves rounded up: bid 10 and ask 13 give 12. With
// one side it is that side's price, and with neither it is 0.
int64_t OrderBook::price(const std::string& item) const {
  int64_t b = best_bid(item), a = best_ask(item);
  if (b > 0 && a > 0) return static_cast<int64_t>(std::llround((static_cast<double>(b) + static_cast<double>(a)) / 2.0));
  return b > 0 ? b : a;
}

Json OrderBook::own_orders(const std::string& item) const {
  Json out = Json::array();
  for (const auto& o : mine)
    if (jstr(o, "item") == item) out.push_back(o);
  return out;
}

// Each gold coin counts as one, like each item: 50 gold and 3 fish give 53. Negative amounts count
// as 0.
int64_t OrderBook::mail_count() const {
  int64_t n = std::max<int64_t>(0, mail_gold);
  for (const auto& [id, c] : mail_items) add_capped(n, std::max<int64_t>(0, c));
  return n;
}

// Decides whether a failed placement may be refunded at once. A "server" failure is certain only
// with a code from 400 to 499; with 500 or 0 the order may still have gone through, so the answer
// is false.
bool OrderBook::surely_not_done(const Json& reply) {
  std::string reason = jstr(reply, "reason");
  if (reason == "offline") return true;
  if (reason == "server") {
    int64_t code = as_int(reply, "code");
    return code >= 400 && code <= 499;
  }
  // Other reasons are the market's own refusals, so the order was not taken.
  return true;
}

// The index holds only until the list next changes, so callers must not carry it across a
// co_await.
int OrderBook::pending_index(const std::string& ref) const {
  for (size_t i = 0; i < pending.size(); ++i)
    if (jstr(pending[i], "ref") == ref) return static_cast<int>(i);
  return -1;
}

Pending<Json> OrderBook::call_rpc(const std::string& fn, const Json& body) {
  Pending<Json> out;
  keep(call_task(this, fn, body, out));
  return out;
}

// The name and body are taken by value because the coroutine can outlive the caller's arguments.
// The raw self pointer means the book must outlive its tasks.
Task OrderBook::call_task(OrderBook* self, std::string fn, Json body, Pending<Json> out) {
  if (!self->net || (self->net->reports_online() && !self->net->online())) {
    self->offline = true;
    self->changed.emit();
    out.set(Json{{"ok", false}, {"reason", "offline"}});
    co_return;
  }
  // Counts calls in flight. It goes up before the wait and down right after it, with a change
  // signal each time so that listeners see both states.
  ++self->busy;
  self->changed.emit();
  Json reply = co_await self->net->rpc_call(fn, body);
  --self->busy;
  // A reply that is no object becomes a "server" failure with code 0, which surely_not_done treats
  // as undecided. A garbled answer to a placement therefore never triggers a refund.
  if (!reply.is_object()) reply = Json{{"ok", false}, {"reason", "server"}, {"code", 0}};
  std::string reason = jstr(reply, "reason");
  // A refusal with any other reason shows that the backend answered, so it clears the flag.
  self->offline = !is_ok(reply) && (reason == "offline" || reason == "server");
  self->changed.emit();
  out.set(reply);
}

Pending<bool> OrderBook::refresh() {
  Pending<bool> out;
  keep(refresh_task(this, out));
  return out;
}

// Makes two calls in turn. If the summary fails, the old data stays and the result is false; if
// only the own orders fail, the old list stays and the result is still true.
Task OrderBook::refresh_task(OrderBook* self, Pending<bool> out) {
  const std::string fn_s = "market_summary";
  Json s = co_await self->call_rpc(fn_s);
  if (!is_ok(s)) {
    out.set(false);
    co_return;
  }
  // Cleared only once a good reply is in, so items missing from the new summary disappear but a
  // failed call loses nothing.
  self->summary.clear();
  const Json& items = jget(s, "items");
  if (items.is_array()) {
    for (const auto& row : items) {
      if (!row.is_object()) continue;
      const Json& id = jget(row, "item");
      std::string key = id.is_string() ? id.get<std::string>() : (id.is_null() ? "" : id.dump());
      Json r = Json::object();
      for (const char* f : SUMMARY_FIELDS) r[f] = as_int(row, f);
      self->summary[key] = r;
    }
  }
  const std::string fn_m = "market_my_orders";
  Json m = co_await self->call_rpc(fn_m);
  if (is_ok(m) && jget(m, "orders").is_array()) {
    Json list = Json::array();
    for (const auto& o : m["orders"]) {
      if (!o.is_object()) continue;
      // The reply's "price" is stored as "p" and its "left" as "n"; cancel_task later matches on
      // "id".
      list.push_back(Json{{"id", as_int(o, "id")}, {"side", jstr(o, "side")}, {"item", jstr(o, "item")},
                          {"p", as_int(o, "price")}, {"qty", as_int(o, "qty")}, {"n", as_int(o, "left")}});
    }
    self->mine = list;
  }
  self->changed.emit();
  out.set(true);
}

Pending<Json> OrderBook::depth(const std::string& item) {
  Pending<Json> out;
  keep(depth_task(this, item, out));
  return out;
}

// A failed reply is passed on unchanged so the caller can read its reason. A good one is rebuilt,
// with both sides present as arrays even when the reply lacks them.
Task OrderBook::depth_task(OrderBook* self, std::string item, Pending<Json> out) {
  const std::string fn_r = "market_book";
  const Json body_r = Json{{"p_item", item}};
  Json r = co_await self->call_rpc(fn_r, body_r);
  if (!is_ok(r)) {
    out.set(r);
    co_return;
  }
  Json res = Json{{"ok", true}, {"bids", Json::array()}, {"asks", Json::array()}};
  for (const char* side : BOOK_SIDES) {
    const Json& levels = jget(r, side);
    if (!levels.is_array()) continue;
    for (const auto& l : levels)
      if (l.is_object())
        res[side].push_back(Json{{"price", as_int(l, "price")}, {"qty", as_int(l, "qty")}, {"oqty", as_int(l, "oqty")},
                                 {"mine", jbool(l, "mine", false)}});
  }
  out.set(res);
}

// Joins the clock, a counter and a random number in hex: 255 ms, second call, random 16 gives
// "ff-2-10". The counter separates references made in the same millisecond; the clock and random
// part separate sessions, since the counter is not saved.
std::string OrderBook::new_ref() {
  ++_seq;
  uint32_t r = static_cast<uint32_t>(_rng());
  return strf("%llx-%llx-%x", static_cast<unsigned long long>(Time::unix_time_ms()),
              static_cast<unsigned long long>(_seq), r);
}

// Must come before place, which refuses a job that is not in the pending list. Recording it before
// sending lets a save made in between keep the reference for a later settle. Only the record is
// made here; no gold or items are taken.
Json OrderBook::hold(const std::string& side, const std::string& item, int64_t price, int64_t qty) {
  std::string ref = new_ref();
  Json job = Json{{"ref", ref}, {"side", side}, {"item", item}, {"price", price}, {"qty", qty}};
  pending.push_back(job);
  return job;
}

Pending<Json> OrderBook::place(const Json& job, bool ioc) {
  Pending<Json> out;
  keep(place_task(this, job, ioc, out));
  return out;
}

// The "refund" field of a failure tells the caller whether to give the goods back. It is true only
// when this call itself removed the job from the pending list, so the goods cannot return twice.
Task OrderBook::place_task(OrderBook* self, Json job, bool ioc, Pending<Json> out) {
  std::string ref = jstr(job, "ref");
  int i = self->pending_index(ref);
  // A job a settle has already resolved (and refunded) is never placed: its goods went back once.
  if (i < 0) {
    out.set(Json{{"ok", false}, {"reason", "settled"}, {"refund", false}});
    co_return;
  }
  // Makes settle skip this job while the call is in flight. Without it, a settle could hear that
  // the order is not found, refund it, and then see the placement succeed.
  self->pending[i]["live"] = true;
  const std::string fn_r = "market_place";
  const Json body_r = Json{{"p_side", jstr(job, "side")},
                           {"p_item", jstr(job, "item")},
                           {"p_price", as_int(job, "price")},
                           {"p_qty", as_int(job, "qty")},
                           {"p_ref", ref},
                           {"p_ioc", ioc}};
  Json r = co_await self->call_rpc(fn_r, body_r);
  // The list may have shifted during the wait, so the old index is useless. The mark comes off
  // whatever the answer was, or a held job could never be settled.
  i = self->pending_index(ref);
  if (i >= 0) self->pending[i].erase("live");
  // Whoever takes the job out of the pending list decides its refund, once.
  auto drop = [&] {
    int k = self->pending_index(ref);
    if (k < 0) return false;
    self->pending.erase(static_cast<size_t>(k));
    return true;
  };
  // A success names what it filled; an "ok" without that (a garbled answer) says
  // nothing about the order, so the job stays pending for a settle to decide.
  const bool says = jget(r, "filled").is_number();
  if (is_ok(r) && !says) {
    log_warn(strf("OrderBook: the market's answer to order %s was unreadable; it stays pending", ref.c_str()));
    out.set(Json{{"ok", false}, {"reason", "held"}, {"refund", false}});
  } else if (is_ok(r)) {
    drop();
    out.set(Json{{"ok", true}, {"n", as_int(r, "filled")}, {"gold", as_int(r, "gold")}, {"rest", as_int(r, "rest")},
                 {"refunded", as_int(r, "refunded")}});
  } else if (surely_not_done(r)) {
    const bool mine = drop();
    std::string reason = jstr(r, "reason");
    out.set(Json{{"ok", false}, {"reason", reason.empty() ? "server" : reason}, {"refund", mine}});
  } else {
    // The order may or may not exist, so the job stays pending and its goods stay held until a
    // settle learns the answer.
    out.set(Json{{"ok", false}, {"reason", "held"}, {"refund", false}});
  }
}

// Pays into the mailbox what the order had tied up: a buy of 20 at 15 returns 300 gold, a sale of
// 20 returns the 20 items. Any side other than "buy" is treated as a sale.
void OrderBook::refund(const Json& job) {
  int64_t price = as_int(job, "price"), qty = as_int(job, "qty");
  if (price <= 0 || qty <= 0) return;
  if (jstr(job, "side") == "buy")
    mail_gold += price * qty;
  else
    mail_items[jstr(job, "item")] += qty;
}

Pending<int> OrderBook::settle() {
  Pending<int> out;
  keep(settle_task(this, out));
  return out;
}

// Asks about the pending jobs one after another and reports how many were refunded. Jobs whose
// answer is unclear stay in the list.
Task OrderBook::settle_task(OrderBook* self, Pending<int> out) {
  int refunded = 0;
  Json jobs = self->pending;  // a copy: the list changes while calls are in flight
  for (const auto& job : jobs) {
    std::string ref = jstr(job, "ref");
    int i = self->pending_index(ref);
    // Skips a job that was resolved since the copy was made, or whose placement is still waiting
    // for its answer.
    if (i < 0 || jbool(self->pending[i], "live", false)) continue;
    const std::string fn_r = "market_settle";
    const Json body_r = Json{{"p_ref", ref}};
    Json r = co_await self->call_rpc(fn_r, body_r);
    // Recheck: a placement or another settle may have resolved the job meanwhile.
    i = self->pending_index(ref);
    if (i < 0) continue;
    if (!is_ok(r)) {
      // A "bad" refusal is treated as proof that no order exists under this reference, so the job
      // is refunded. Other failures prove nothing and leave it pending.
      if (jstr(r, "reason") == "bad") {
        Json gone = self->pending[i];
        self->pending.erase(static_cast<size_t>(i));
        self->refund(gone);
        ++refunded;
      }
      continue;
    }
    // Only a plain yes or no decides; anything else leaves the job for a later settle.
    if (!jget(r, "found").is_boolean()) continue;
    // Copied out before the erase because the refund still needs its fields. No wait lies between
    // removal and refund, so no other task can see the job half resolved.
    Json gone = self->pending[i];
    self->pending.erase(static_cast<size_t>(i));
    // If the order was found, the goods are already with the market and the job just leaves the
    // list.
    if (!jbool(r, "found", false)) {
      self->refund(gone);
      ++refunded;
    }
  }
  out.set(refunded);
}

Pending<bool> OrderBook::cancel(int64_t order_id) {
  Pending<bool> out;
  keep(cancel_task(this, order_id, out));
  return out;
}

// On success only the local list is updated. Nothing is credited to the mailbox here, and a
// failure leaves the list as it was.
Task OrderBook::cancel_task(OrderBook* self, int64_t order_id, Pending<bool> out) {
  const std::string fn_r = "market_cancel";
  const Json body_r = Json{{"p_order", order_id}};
  Json r = co_await self->call_rpc(fn_r, body_r);
  if (!is_ok(r)) {
    out.set(false);
    co_return;
  }
  Json keep = Json::array();
  for (const auto& o : self->mine)
    if (as_int(o, "id") != order_id) keep.push_back(o);
  self->mine = keep;
  out.set(true);
}

Pending<Json> OrderBook::claim() {
  Pending<Json> out;
  keep(claim_task(this, out));
  return out;
}

// Moves mail from the backend into the mailbox once per reference. Say a claim under A loses its
// answer: the retry sends A again, and on success A moves to claimed. The next claim then sends a
// new reference B with A as "p_done". The result lists only what this call added, and is empty on
// failure.
Task OrderBook::claim_task(OrderBook* self, Pending<Json> out) {
  Json result = Json{{"gold", 0}, {"items", Json::object()}};
  // Until its answer is in the mailbox a claim keeps its reference: a retry (or a claim made
  // meanwhile) asks under the same one and gets the same answer, never the mail a second time.
  if (self->claim_ref.empty()) self->claim_ref = self->new_ref();
  // A local copy, because another claim may clear or replace the shared reference during the wait.
  // The comparison after the call relies on it.
  const std::string ref = self->claim_ref;
  const std::string fn_r = "market_claim";
  Json body_r = Json{{"p_ref", ref}};
  if (!self->claimed.empty()) body_r["p_done"] = self->claimed;
  Json r = co_await self->call_rpc(fn_r, body_r);
  if (!is_ok(r) && jstr(r, "reason") == "bad") {
    // A reference the backend will never take: nothing was claimed under it; the next claim makes another.
    if (self->claim_ref == ref) self->claim_ref.clear();
    log_warn("OrderBook: the market refused the claim's reference");
  }
  // Another call with the same reference already put this answer into the mailbox.
  if (!is_ok(r) || !jget(r, "mail").is_array() || self->claim_ref != ref) {
    out.set(result);
    co_return;
  }
  // The reference is retired and the mail added without a wait in between, so a second answer
  // under the same reference finds it changed and adds nothing.
  self->claim_ref.clear();
  self->claimed = ref;
  int64_t gold = 0;
  ItemCounts items;
  for (const auto& e : r["mail"]) {
    if (!e.is_object()) continue;
    std::string item = jstr(e, "item");
    int64_t amount = as_int(e, "amount");
    if (item.empty() || amount <= 0) continue;
    if (item == "gold") {
      add_capped(self->mail_gold, amount);
      add_capped(gold, amount);
    } else {
      add_capped(self->mail_items[item], amount);
      add_capped(items[item], amount);
    }
  }
  result["gold"] = gold;
  for (auto& [id, n] : items) result["items"][id] = n;
  out.set(result);
}

// Works out what n units would cost, taking the levels in the order given. For n = 5 with 3 at 10
// and 4 at 12, it gives 5 units, 54 gold and worst price 12.
Json OrderBook::quote(const Json& levels, int64_t n, std::optional<int64_t> budget) {
  int64_t got = 0, gold = 0, worst = 0;
  if (levels.is_array()) {
    for (const auto& l : levels) {
      if (got >= n) break;
      int64_t p = as_int(l, "price");
      int64_t oqty = as_int(l, "oqty");
      int64_t k = std::min(n - got, oqty);
      // The budget must cover all units at this level's price, not just the sum paid. With 56 gold
      // in the example above, 56 / 12 allows 4 units, so only 1 more is taken although 26 gold
      // remains.
      if (budget) k = std::min(k, *budget / std::max<int64_t>(p, 1) - got);
      if (k <= 0) {
        // Units are on offer but the budget allows none, so the walk ends. A level with nothing in
        // "oqty" is merely passed over.
        if (oqty > 0) break;
        continue;
      }
      got += k;
      gold += k * p;
      worst = p;
    }
  }
  return Json{{"n", got}, {"gold", gold}, {"worst", worst}};
}

// The summary and own orders are left out because refresh fetches them again.
BazaarSave OrderBook::to_save() const {
  Json jobs = Json::array();
  for (const auto& j : pending) jobs.push_back(job_record(j));
  Json items = Json::object();
  for (const auto& [id, n] : mail_items) items[id] = n;
  Json out = Json{{"v", 2}, {"pending", jobs}, {"mail_gold", mail_gold}, {"mail_items", items}};
  if (!claimed.empty()) out["claimed"] = claimed;
  return out;
}

// Only reports and changes nothing. Absent mail fields and an absent pending list pass, but a
// listed job needs a price and quantity within the market's limits.
std::vector<std::string> OrderBook::faults(const Json& section) {
  std::vector<std::string> out;
  if (!section.is_object()) return out;
  auto whole_in = [](const Json& v, int64_t lo, int64_t hi) {
    auto w = json_whole(v, JsonReals::whole);
    return w && *w >= lo && *w <= hi;
  };
  const Json& gold = jget(section, "mail_gold");
  if (!gold.is_null() && !whole_in(gold, 0, MAIL_CAP)) out.push_back("mail_gold " + text_cut(gold.dump(), 30));
  const Json& items = jget(section, "mail_items");
  if (!items.is_null() && !items.is_object()) out.push_back("mail_items not an object");
  if (items.is_object())
    for (auto it = items.begin(); it != items.end(); ++it)
      if (!whole_in(it.value(), 0, MAIL_CAP))
        out.push_back(strf("mail_items %s %s", text_cut(it.key(), 30).c_str(), text_cut(it.value().dump(), 30).c_str()));
  const Json& jobs = jget(section, "pending");
  if (!jobs.is_null() && !jobs.is_array()) out.push_back("pending not a list");
  if (jobs.is_array())
    for (size_t i = 0; i < jobs.size(); ++i) {
      const Json& j = jobs[i];
      if (!j.is_object()) {
        out.push_back(strf("pending %zu not an object", i));
        continue;
      }
      if (!whole_in(jget(j, "price"), MIN_PRICE, MAX_PRICE)) out.push_back(strf("pending %zu price %s", i, text_cut(jget(j, "price").dump(), 30).c_str()));
      if (!whole_in(jget(j, "qty"), 1, MAX_QTY)) out.push_back(strf("pending %zu qty %s", i, text_cut(jget(j, "qty").dump(), 30).c_str()));
    }
  return out;
}

// Meant for a fresh book: gold and the claimed reference are replaced, while mail items and
// pending jobs are added to what is there. Returns how many old-style orders were turned into
// mail.
int OrderBook::load_save(const Json& section) {
  if (!section.is_object()) return 0;
  // Bounds keep refunds and sums far from overflowing whatever the file says.
  auto in_range = [](const Json& j) {
    int64_t p = as_int(j, "price"), q = as_int(j, "qty");
    return p >= MIN_PRICE && p <= MAX_PRICE && q > 0 && q <= MAX_QTY;
  };
  mail_gold = std::clamp<int64_t>(as_int(section, "mail_gold"), 0, MAIL_CAP);
  const Json& items = jget(section, "mail_items");
  if (items.is_object())
    for (auto it = items.begin(); it != items.end(); ++it) {
      // A count that is not a number becomes 0 and is dropped with a warning, like an unknown
      // item.
      int64_t n = it.value().is_number() ? jas_int(it.value(), 0) : 0;
      if (ItemTable::has(it.key()) && n > 0)
        mail_items[it.key()] = std::min(MAIL_CAP, mail_items[it.key()] + std::min(n, MAIL_CAP));
      else
        log_warn(strf("OrderBook: dropped mail of \"%s\"", it.key().c_str()));
    }
  // The claim whose mail this mailbox holds; the next claim lets the backend forget it.
  claimed = jstr(section, "claimed");
  const Json& jobs = jget(section, "pending");
  if (jobs.is_array())
    for (const auto& j : jobs) {
      // The side is checked strictly because refund would take any other word for a sale, and the
      // reference must not be empty because jobs are found by it.
      std::string side = jstr(j, "side");
      if (j.is_object() && (side == "buy" || side == "sell") && in_range(j) && !jstr(j, "ref").empty())
        pending.push_back(job_record(j));
      else
        log_warn("OrderBook: dropped a malformed pending order");
    }
  int migrated = 0;
  const Json& orders = jget(section, "orders");
  if (orders.is_array())
    for (const auto& o : orders) {
      // Old-style orders are not sent to the market; their remainder goes back by mail. A buy of 5
      // at 12 returns 60 gold, a sale of 5 returns the items.
      int64_t p = as_int(o, "p"), n = as_int(o, "n");
      if (p <= 0 || n <= 0) continue;
      if (p > MAX_PRICE || n > MAX_QTY) {
        log_warn("OrderBook: dropped an old order outside the market's limits");
        continue;
      }
      std::string side = jstr(o, "side");
      if (side == "buy") {
        mail_gold += p * n;
        ++migrated;
      } else if (side == "sell" && ItemTable::has(jstr(o, "id"))) {
        mail_items[jstr(o, "id")] += n;
        ++migrated;
      }
    }
  return migrated;
}

}  // namespace vt
