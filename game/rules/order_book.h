#pragma once
// The client side of the player market: the cached summary and own orders, one item's depth,
// placing and settling orders through the backend, and the local mailbox of what the market owes.
// No gold or item is lost or duplicated when a call fails halfway: an order is held as a pending
// job with a client-made reference until its outcome is known.
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "game/rules/item_table.h"
#include "game/rules/market_backend.h"
#include "engine/core/pending.h"

namespace vt {

// The save file's "bazaar" section: {"v": 2, "pending", "mail_gold", "mail_items"}.
using BazaarSave = Json;
// {"bid", "ask", "obid", "oask", "bid_qty", "ask_qty", "vol", "last"}, all whole numbers.
using MarketSummaryRow = Json;
// {"id", "side", "item", "p", "qty", "n"}: one of the player's open orders.
using OwnOrder = Json;
// {"ref", "side", "item", "price", "qty"} and, while its placement is in flight, "live".
using MarketJob = Json;
// {"price", "qty", "oqty", "mine"}: one price level of an item's book.
using BookLevel = Json;
// {"n", "gold", "worst"}: what a walk over the levels can fill.
using MarketQuote = Json;
// {"ok", "n", "gold", "rest", "refunded"} or {"ok": false, "reason", "refund"}.
using PlaceResult = Json;

class OrderBook : public Object {
 public:
  static constexpr int64_t MIN_PRICE = 1;
  static constexpr int64_t MAX_PRICE = 10000000;
  static constexpr int64_t MAX_QTY = 10000;

  std::string class_name() const override { return "OrderBook"; }

  MarketBackend* net = nullptr;
  int busy = 0;
  bool offline = false;
  std::map<std::string, MarketSummaryRow> summary;  // by item id
  Json mine = Json::array();                        // OwnOrder records
  int64_t mail_gold = 0;
  ItemCounts mail_items;
  Json pending = Json::array();  // MarketJob records
  // The market's mail is claimed under a reference of the book's own, so a claim whose answer was
  // lost is asked again and answered the same: `claim_ref` is the claim asked for but not yet put
  // into the mailbox, `claimed` the last one put there, which the next claim tells the backend it
  // may forget. `claimed` is saved with the mailbox (key "claimed", only when set).
  std::string claim_ref;
  std::string claimed;
  Signal<> changed;

  Pending<Json> call_rpc(const std::string& fn, const Json& body = Json::object());
  static bool surely_not_done(const Json& reply);

  int64_t best_bid(const std::string& item) const { return field(item, "bid"); }
  int64_t best_ask(const std::string& item) const { return field(item, "ask"); }
  int64_t best_bid_other(const std::string& item) const { return field(item, "obid"); }
  int64_t best_ask_other(const std::string& item) const { return field(item, "oask"); }
  int64_t price(const std::string& item) const;
  bool has_orders(const std::string& item) const { return best_bid(item) > 0 || best_ask(item) > 0; }
  Json own_orders(const std::string& item) const;
  int64_t mail_count() const;

  Pending<bool> refresh();
  Pending<Json> depth(const std::string& item);
  MarketJob hold(const std::string& side, const std::string& item, int64_t price, int64_t qty);
  Pending<PlaceResult> place(const MarketJob& job, bool ioc = false);
  void refund(const MarketJob& job);
  Pending<int> settle();
  Pending<bool> cancel(int64_t order_id);
  Pending<Json> claim();
  // levels: an array of BookLevel.
  static MarketQuote quote(const Json& levels, int64_t n, std::optional<int64_t> budget = std::nullopt);

  BazaarSave to_save() const;
  int load_save(const Json& section);
  // What in a saved "bazaar" section this book never writes (mail of a negative, fractional or
  // outsized count, a pending order off the market's price and quantity range, parts of the wrong
  // kind), one text each; empty when it is sound.
  static std::vector<std::string> faults(const Json& section);
  static constexpr int64_t MAIL_CAP = 1000000000000000LL;

 private:
  int64_t field(const std::string& item, const char* key) const;
  int pending_index(const std::string& ref) const;
  std::string new_ref();
  void keep(Task t);
  static Task call_task(OrderBook* self, std::string fn, Json body, Pending<Json> out);
  static Task refresh_task(OrderBook* self, Pending<bool> out);
  static Task depth_task(OrderBook* self, std::string item, Pending<Json> out);
  static Task place_task(OrderBook* self, Json job, bool ioc, Pending<Json> out);
  static Task settle_task(OrderBook* self, Pending<int> out);
  static Task cancel_task(OrderBook* self, int64_t order_id, Pending<bool> out);
  static Task claim_task(OrderBook* self, Pending<Json> out);
  std::vector<Task> _tasks;
  uint64_t _seq = 0;
  std::mt19937 _rng{std::random_device{}()};
};

}  // namespace vt
