#include "backend/exchange.h"

#include <map>
#include <vector>

#include "backend/market_items.h"
#include "backend/params.h"
#include "engine/core/time.h"

namespace vt {

namespace {
const char* REF_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.:";
const char* ITEM_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr size_t MAX_REF = 64;
constexpr size_t MAX_ITEM = 64;
constexpr int64_t MAX_ITEMS_LISTED = 2000;
constexpr size_t MAKERS_BATCH = 64;  // the LIMIT of one read of the book's other side

int64_t now_s() { return static_cast<int64_t>(Time::unix_time()); }

struct Maker {
  int64_t id;
  std::string uid;
  int64_t price;
  int64_t left;
};
}  // namespace

bool Exchange::valid_item(const std::string& item) {
  // "gold" names the currency in the mail, so it can never be an item on the book.
  return !item.empty() && item.size() <= MAX_ITEM && item != "gold" && Params::only(item, ITEM_CHARS);
}

bool Exchange::mail(const std::string& uid, const std::string& item, int64_t amount) {
  if (amount <= 0) return true;
  return _store.prepare("INSERT INTO market_mail(uid, item, amount) VALUES(?, ?, ?)")
      .bind(1, uid)
      .bind(2, item)
      .bind(3, amount)
      .send();
}

std::optional<Exchange::Recent> Exchange::recent(const std::string& uid, int64_t now) {
  Stmt q = _store.prepare(
      "SELECT COALESCE(SUM(CASE WHEN sec > ?2 THEN refs END), 0), COALESCE(SUM(CASE WHEN sec > ?2 THEN placed END), 0), "
      "COALESCE(MIN(sec), 0) FROM market_rate WHERE uid = ?1");
  q.bind(1, uid).bind(2, now - 60);
  if (!q.step()) return std::nullopt;
  return Recent{q.col_int(0), q.col_int(1), q.col_int(2)};
}

bool Exchange::count_ref(const std::string& uid, int64_t now, bool placed, const Recent& seen) {
  // Seconds older than the window no longer count. They go a minute's worth at a time, so an
  // account keeps at most two minutes of them and most changes skip the statement.
  if (seen.oldest > 0 && seen.oldest <= now - 2 * 60 &&
      !_store.prepare("DELETE FROM market_rate WHERE uid = ? AND sec <= ?").bind(1, uid).bind(2, now - 60).send())
    return false;
  return _store
             .prepare("INSERT INTO market_rate(uid, sec, refs, placed) VALUES(?, ?, 1, ?) ON CONFLICT(uid, sec) "
                      "DO UPDATE SET refs = market_rate.refs + 1, placed = market_rate.placed + excluded.placed")
             .bind(1, uid)
             .bind(2, now)
             .bind(3, placed ? 1 : 0)
             .send();
}

Reply Exchange::summary(const std::string& uid) {
  struct Row {
    std::string item;
    int64_t bid = 0, ask = 0, obid = 0, oask = 0, bid_qty = 0, ask_qty = 0, vol = 0, last = 0;
  };
  std::vector<Row> rows;
  {
    Stmt q = _store.prepare(
        "SELECT item, MAX(CASE WHEN side = 'buy' THEN price END), MIN(CASE WHEN side = 'sell' THEN price END), "
        "MAX(CASE WHEN side = 'buy' AND uid <> ?1 THEN price END), "
        "MIN(CASE WHEN side = 'sell' AND uid <> ?1 THEN price END) "
        "FROM market_orders WHERE left_qty > 0 GROUP BY item ORDER BY item LIMIT ?2");
    q.bind(1, uid).bind(2, MAX_ITEMS_LISTED);
    while (q.step()) {
      Row r;
      r.item = q.col_text(0);
      r.bid = q.col_int(1);
      r.ask = q.col_int(2);
      r.obid = q.col_int(3);
      r.oask = q.col_int(4);
      rows.push_back(r);
    }
    if (!q.ok()) return Reply::error(500, "summary failed");
  }
  for (Row& r : rows) {
    for (int side = 0; side < 2; ++side) {
      int64_t price = side == 0 ? r.bid : r.ask;
      if (price <= 0) continue;
      Stmt q = _store.prepare(
          "SELECT COALESCE(SUM(left_qty), 0) FROM market_orders WHERE item = ? AND side = ? AND price = ? AND left_qty > 0");
      q.bind(1, r.item).bind(2, std::string(side == 0 ? "buy" : "sell")).bind(3, price);
      if (q.step()) (side == 0 ? r.bid_qty : r.ask_qty) = q.col_int(0);
    }
  }
  {
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < rows.size(); ++i) index[rows[i].item] = i;
    Stmt q = _store.prepare("SELECT item, vol, last FROM market_stats ORDER BY item LIMIT ?");
    q.bind(1, MAX_ITEMS_LISTED);
    while (q.step()) {
      std::string item = q.col_text(0);
      auto it = index.find(item);
      if (it == index.end()) {
        it = index.emplace(item, rows.size()).first;
        rows.push_back(Row{item});
      }
      rows[it->second].vol = q.col_int(1);
      rows[it->second].last = q.col_int(2);
    }
    if (!q.ok()) return Reply::error(500, "summary failed");
  }
  Json items = Json::array();
  for (const Row& r : rows)
    items.push_back(Json{{"item", r.item}, {"bid", r.bid}, {"ask", r.ask}, {"obid", r.obid}, {"oask", r.oask},
                         {"bid_qty", r.bid_qty}, {"ask_qty", r.ask_qty}, {"vol", r.vol}, {"last", r.last}});
  return Reply::json(Json{{"ok", true}, {"items", items}});
}

Reply Exchange::my_orders(const std::string& uid) {
  Stmt q = _store.prepare(
      "SELECT id, side, item, price, qty, left_qty FROM market_orders WHERE uid = ? AND left_qty > 0 ORDER BY id");
  q.bind(1, uid);
  Json orders = Json::array();
  while (q.step())
    orders.push_back(Json{{"id", q.col_int(0)}, {"side", q.col_text(1)}, {"item", q.col_text(2)},
                          {"price", q.col_int(3)}, {"qty", q.col_int(4)}, {"left", q.col_int(5)}});
  if (!q.ok()) return Reply::error(500, "orders failed");
  return Reply::json(Json{{"ok", true}, {"orders", orders}});
}

Reply Exchange::book(const std::string& uid, const Json& args) {
  auto item = Params::text(args, "p_item", MAX_ITEM);
  if (!item || !valid_item(*item)) return Reply::error(400, "bad p_item");
  Json out{{"ok", true}};
  for (int side = 0; side < 2; ++side) {
    Stmt q = _store.prepare(side == 0
                                ? "SELECT price, SUM(left_qty), SUM(CASE WHEN uid <> ?2 THEN left_qty ELSE 0 END), "
                                  "MAX(CASE WHEN uid = ?2 THEN 1 ELSE 0 END) FROM market_orders "
                                  "WHERE item = ?1 AND side = 'buy' AND left_qty > 0 "
                                  "GROUP BY price ORDER BY price DESC LIMIT ?3"
                                : "SELECT price, SUM(left_qty), SUM(CASE WHEN uid <> ?2 THEN left_qty ELSE 0 END), "
                                  "MAX(CASE WHEN uid = ?2 THEN 1 ELSE 0 END) FROM market_orders "
                                  "WHERE item = ?1 AND side = 'sell' AND left_qty > 0 "
                                  "GROUP BY price ORDER BY price ASC LIMIT ?3");
    q.bind(1, *item).bind(2, uid).bind(3, BOOK_LEVELS);
    Json levels = Json::array();
    while (q.step())
      levels.push_back(
          Json{{"price", q.col_int(0)}, {"qty", q.col_int(1)}, {"oqty", q.col_int(2)}, {"mine", q.col_int(3) != 0}});
    if (!q.ok()) return Reply::error(500, "book failed");
    out[side == 0 ? "bids" : "asks"] = levels;
  }
  return Reply::json(out);
}

Reply Exchange::place(const std::string& uid, const Json& args) {
  auto ref = Params::token(args, "p_ref", MAX_REF, REF_CHARS);
  if (!ref) return Reply::refuse("bad");  // no reference that could ever be accepted
  int64_t now = now_s();
  // What the arguments say is known before the change; a new reference is refused for it there.
  const char* bad = nullptr;
  auto side = Params::text(args, "p_side", 8);
  auto item = Params::text(args, "p_item", MAX_ITEM);
  const Json& ioc_v = jget(args, "p_ioc");
  const bool buy = side && *side == "buy";
  std::optional<int64_t> price, qty;
  if (!side || (*side != "buy" && *side != "sell") || !item || !valid_item(*item) ||
      !(ioc_v.is_null() || ioc_v.is_boolean()))
    bad = "bad";
  // Only what the game has can be traded: anything else would sit in someone's mail for ever.
  else if (!MarketItems::known(*item))
    bad = "item";
  else if (!(price = Params::whole(args, "p_price", MIN_PRICE, MAX_PRICE)))
    bad = "price";
  // A sell comes out of one bag, so it can never be more than a full bag of the item; a buy may
  // be larger, as what does not fit waits in the mail.
  else if (!(qty = Params::whole(args, "p_qty", 1, buy ? MAX_QTY : std::min(MAX_QTY, MarketItems::BAG_UNITS))))
    bad = "qty";
  const bool ioc = ioc_v.is_boolean() && ioc_v.get<bool>();
  const char* makers_sql = buy ? "SELECT id, uid, price, left_qty FROM market_orders WHERE item = ? AND "
                                 "side = 'sell' AND price <= ? AND uid <> ? AND left_qty > 0 "
                                 "ORDER BY price ASC, id ASC LIMIT 64"
                               : "SELECT id, uid, price, left_qty FROM market_orders WHERE item = ? AND "
                                 "side = 'buy' AND price >= ? AND uid <> ? AND left_qty > 0 "
                                 "ORDER BY price DESC, id ASC LIMIT 64";
  auto read_makers = [&](Stmt& q, std::vector<Maker>& makers) {
    while (q.step()) makers.push_back(Maker{q.col_int(0), q.col_text(1), q.col_int(2), q.col_int(3)});
    return q.ok();
  };
  Json reply;
  bool flood = false;
  bool done = _store.transact([&]() -> bool {
    reply = Json();
    flood = false;
    // The account's references, rate and open orders are written only under its lock, so what is
    // read here holds until the end: a repeat through another process waits and finds this one.
    // Every order of the item's book is written only under the book's lock, taken after the
    // account's as everywhere: the makers read here are not filled or cancelled meanwhile. Both
    // locks and both reads go out together.
    if (!_store.lock(account_key(uid))) return false;
    Stmt account = _store.prepare(
        "SELECT (SELECT state FROM market_refs WHERE uid = ?1 AND ref = ?2), "
        "(SELECT reply FROM market_refs WHERE uid = ?1 AND ref = ?2), "
        "COALESCE((SELECT SUM(refs) FROM market_rate WHERE uid = ?1 AND sec > ?3), 0), "
        "COALESCE((SELECT SUM(placed) FROM market_rate WHERE uid = ?1 AND sec > ?3), 0), "
        "COALESCE((SELECT MIN(sec) FROM market_rate WHERE uid = ?1), 0), "
        "(SELECT COUNT(*) FROM market_orders WHERE uid = ?1 AND left_qty > 0)");
    account.bind(1, uid).bind(2, *ref).bind(3, now - 60).ask();
    Stmt first_makers, order_id_q;
    if (!bad) {
      if (!_store.lock(book_key(*item))) return false;
      first_makers = _store.prepare(makers_sql);
      first_makers.bind(1, *item).bind(2, *price).bind(3, uid).ask();
      // The id a resting rest of the order takes, asked ahead so the answer can name it.
      if (!ioc) {
        order_id_q = _store.next_id("market_orders");
        order_id_q.ask();
      }
    }
    if (!account.step()) return false;
    // A reference seen before is answered as it was the first time.
    if (!account.col_null(0)) {
      reply = account.col_text(0) == "settled" ? Json{{"ok", false}, {"reason", "bad"}}
                                                : json_parse(account.col_text(1));
      return true;
    }
    const Recent seen{account.col_int(2), account.col_int(3), account.col_int(4)};
    const int64_t open_orders = account.col_int(5);
    if (seen.refs >= _per_minute * REFS_PER_ORDER) {
      flood = true;  // nothing is recorded: the caller gets its goods back and never reuses the ref
      return true;
    }
    auto record = [&](const char* state) {
      return _store.prepare("INSERT INTO market_refs(uid, ref, state, reply, created) VALUES(?, ?, ?, ?, ?)")
                 .bind(1, uid)
                 .bind(2, *ref)
                 .bind(3, std::string(state))
                 .bind(4, json_text(reply))
                 .bind(5, now)
                 .send() &&
             count_ref(uid, now, std::string(state) == "placed", seen);
    };
    auto refuse = [&](const char* reason) {
      reply = Json{{"ok", false}, {"reason", reason}};
      return record("refused");
    };
    if (bad) return refuse(bad);
    if (seen.placed >= _per_minute) return refuse("slow");
    if (!ioc && open_orders >= MAX_OPEN) return refuse("full");

    // Match against the other side, best price first, oldest first at one price.
    int64_t remaining = *qty, gold = 0, refund_gold = 0, traded = 0, last = 0;
    for (int batch = 0; remaining > 0; ++batch) {
      std::vector<Maker> makers;
      if (batch == 0) {
        if (!read_makers(first_makers, makers)) return false;
        first_makers = Stmt();  // done with: a statement of the same text may run next
      } else {
        // More than one batch's worth was filled: the rest of the book, as the fills left it.
        Stmt q = _store.prepare(makers_sql);
        q.bind(1, *item).bind(2, *price).bind(3, uid);
        if (!read_makers(q, makers)) return false;
      }
      if (makers.empty()) break;
      for (const Maker& m : makers) {
        if (remaining <= 0) break;
        int64_t k = std::min(remaining, m.left);
        remaining -= k;
        traded += k;
        last = m.price;
        gold += k * m.price;
        if (buy) {
          // The buyer put up its own limit for every unit; a cheaper fill returns the difference.
          refund_gold += k * (*price - m.price);
          if (!mail(m.uid, "gold", k * m.price)) return false;
        } else {
          if (!mail(m.uid, *item, k)) return false;
        }
        bool ok = m.left - k == 0
                      ? _store.prepare("DELETE FROM market_orders WHERE id = ?").bind(1, m.id).send()
                      : _store.prepare("UPDATE market_orders SET left_qty = ? WHERE id = ?")
                            .bind(1, m.left - k)
                            .bind(2, m.id)
                            .send();
        if (!ok) return false;
      }
      if (makers.size() < MAKERS_BATCH) break;  // that was the whole matching side
    }
    if (traded > 0) {
      bool ok = _store
                    .prepare("INSERT INTO market_stats(item, vol, last) VALUES(?, ?, ?) ON CONFLICT(item) DO UPDATE "
                             "SET vol = market_stats.vol + excluded.vol, last = excluded.last")
                    .bind(1, *item)
                    .bind(2, traded)
                    .bind(3, last)
                    .send();
      if (!ok) return false;
    }

    int64_t rest = 0, refunded_units = 0, order_id = 0;
    if (remaining > 0 && !ioc) {
      rest = remaining;
      if (!order_id_q.step() || order_id_q.col_int(0) <= 0) return false;
      order_id = order_id_q.col_int(0);
      order_id_q = Stmt();
      if (!_store
               .prepare("INSERT INTO market_orders(id, uid, side, item, price, qty, left_qty, ref, created) "
                        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)")
               .bind(1, order_id)
               .bind(2, uid)
               .bind(3, *side)
               .bind(4, *item)
               .bind(5, *price)
               .bind(6, *qty)
               .bind(7, rest)
               .bind(8, *ref)
               .bind(9, now)
               .send())
        return false;
    } else if (remaining > 0) {
      if (buy) refund_gold += remaining * *price;
      else refunded_units = remaining;
    }
    // What the taker gets: its fills, plus whatever of its own goods came back.
    if (buy) {
      if (!mail(uid, *item, traded) || !mail(uid, "gold", refund_gold)) return false;
    } else {
      if (!mail(uid, "gold", gold) || !mail(uid, *item, refunded_units)) return false;
    }
    reply = Json{{"ok", true},
                 {"order", order_id},
                 {"filled", traded},
                 {"gold", gold},
                 {"rest", rest},
                 {"refunded", buy ? refund_gold : refunded_units}};
    return record("placed");
  }, Store::Isolation::Locked);
  if (!done) return Reply::error(500, "the order could not be stored");
  if (flood) return Reply::error(429, "too many new order references - try again in a minute");
  return Reply::json(reply);
}

Reply Exchange::settle(const std::string& uid, const Json& args) {
  auto ref = Params::token(args, "p_ref", MAX_REF, REF_CHARS);
  if (!ref) return Reply::refuse("bad");
  bool found = false, flood = false;
  bool done = _store.transact([&]() -> bool {
    found = flood = false;
    if (!_store.lock(account_key(uid))) return false;
    {
      Stmt q = _store.prepare("SELECT state FROM market_refs WHERE uid = ? AND ref = ?");
      q.bind(1, uid).bind(2, *ref);
      if (q.step()) {
        found = q.col_text(0) == "placed";
        return true;
      }
      if (!q.ok()) return false;
    }
    int64_t now = now_s();
    auto seen = recent(uid, now);
    if (!seen) return false;
    if (seen->refs >= _per_minute * REFS_PER_ORDER) {
      flood = true;  // the caller keeps the job and asks again later
      return true;
    }
    // Never seen: from now on this reference can no longer be placed, so the caller may refund.
    return _store.prepare("INSERT INTO market_refs(uid, ref, state, reply, created) VALUES(?, ?, 'settled', '{}', ?)")
               .bind(1, uid)
               .bind(2, *ref)
               .bind(3, now)
               .send() &&
           count_ref(uid, now, false, *seen);
  }, Store::Isolation::Locked);
  if (!done) return Reply::error(500, "settle failed");
  if (flood) return Reply::error(429, "too many new order references - try again in a minute");
  return Reply::json(Json{{"ok", true}, {"found", found}});
}

Reply Exchange::cancel(const std::string& uid, const Json& args) {
  auto id = Params::whole(args, "p_order", 1, INT64_MAX);
  if (!id) return Reply::error(400, "bad p_order");
  bool known = false;
  bool done = _store.transact([&]() -> bool {
    known = false;
    if (!_store.lock(account_key(uid))) return false;
    std::string side, item;
    int64_t price = 0, left = 0;
    {
      // Its book first (an order's item never changes), then the order as the book's lock keeps it.
      Stmt q = _store.prepare("SELECT item FROM market_orders WHERE id = ? AND uid = ? AND left_qty > 0");
      q.bind(1, *id).bind(2, uid);
      if (!q.step()) return q.ok();
      item = q.col_text(0);
    }
    if (!_store.lock(book_key(item))) return false;
    {
      Stmt q = _store.prepare("SELECT side, price, left_qty FROM market_orders WHERE id = ? AND uid = ? AND left_qty > 0");
      q.bind(1, *id).bind(2, uid);
      if (!q.step()) return q.ok();  // filled meanwhile
      known = true;
      side = q.col_text(0);
      price = q.col_int(1);
      left = q.col_int(2);
    }
    if (!_store.prepare("DELETE FROM market_orders WHERE id = ?").bind(1, *id).send()) return false;
    return side == "buy" ? mail(uid, "gold", left * price) : mail(uid, item, left);
  }, Store::Isolation::Locked);
  if (!done) return Reply::error(500, "cancel failed");
  if (!known) return Reply::refuse("not_found");
  return Reply::json(Json{{"ok", true}});
}

Reply Exchange::claim(const std::string& uid, const Json& args) {
  auto ref = Params::token(args, "p_ref", MAX_REF, REF_CHARS);
  const bool has_done = !jget(args, "p_done").is_null();
  auto done_ref = Params::token(args, "p_done", MAX_REF, REF_CHARS);
  if (!ref || (has_done && !done_ref)) return Reply::refuse("bad");
  int64_t now = now_s();
  Json reply;
  bool flood = false;
  // The claim the client last stored, kept beside this one for the operator's sake: copies of the
  // game on one account (two installs, two copies of one save) may name the same one, so it never
  // decides what is handed out.
  const std::string prev = done_ref ? *done_ref : std::string();
  bool done = _store.transact([&]() -> bool {
    reply = Json();
    flood = false;
    // The account's claims and rate are written only under its lock; its mail is taken below in
    // one statement, as fills of other accounts' orders add to it at any time.
    if (!_store.lock(account_key(uid))) return false;
    // The client has stored that claim: after a day it may be forgotten.
    if (done_ref && *done_ref != *ref &&
        !_store.prepare("UPDATE market_claims SET open = 0 WHERE uid = ? AND ref = ?").bind(1, uid).bind(2, *done_ref).send())
      return false;
    {
      Stmt q = _store.prepare("SELECT reply FROM market_claims WHERE uid = ? AND ref = ?");
      q.bind(1, uid).bind(2, *ref);
      if (q.step()) {
        reply = json_parse(q.col_text(0));  // a repeat: the same answer, nothing taken again
        return true;
      }
      if (!q.ok()) return false;
    }
    auto seen = recent(uid, now);
    if (!seen) return false;
    if (seen->refs >= _per_minute * REFS_PER_ORDER) {
      flood = true;
      return true;
    }
    std::map<std::string, int64_t> take;
    auto add = [&](const std::string& item, int64_t amount) {
      if (amount <= 0) return;
      int64_t& n = take[item];
      n = amount > INT64_MAX - n ? INT64_MAX : n + amount;
    };
    // Only the mail no claim has taken: what an earlier claim took is that claim's, answered again
    // to its own reference alone (a client that lost the answer asks again under it), so no copy
    // of the game on this account ever gets it a second time.
    {
      // Taken and counted in one statement: mail that arrives while this runs waits for the next.
      Stmt q = _store.prepare("DELETE FROM market_mail WHERE uid = ? RETURNING item, amount");
      q.bind(1, uid);
      while (q.step()) add(q.col_text(0), q.col_int(1));
      if (!q.ok()) return false;
    }
    Json entries = Json::array();
    for (const auto& [item, amount] : take) entries.push_back(Json{{"item", item}, {"amount", amount}});
    reply = Json{{"ok", true}, {"mail", entries}};
    return _store.prepare("DELETE FROM market_claims WHERE uid = ? AND open = 0 AND created < ?")
               .bind(1, uid)
               .bind(2, now - CLAIM_KEEP)
               .send() &&
           _store.prepare("INSERT INTO market_claims(uid, ref, prev, reply, open, created) VALUES(?, ?, ?, ?, 1, ?)")
               .bind(1, uid)
               .bind(2, *ref)
               .bind(3, prev)
               .bind(4, json_text(reply))
               .bind(5, now)
               .send() &&
           count_ref(uid, now, false, *seen);
  }, Store::Isolation::Locked);
  if (!done) return Reply::error(500, "claim failed");
  if (flood) return Reply::error(429, "too many new references - try again in a minute");
  return Reply::json(reply);
}

}  // namespace vt
