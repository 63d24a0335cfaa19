#pragma once
// The player market: one order book per item, matched by price then time, never against the
// player's own orders. The backend holds the goods of every open order (gold for a buy, items for
// a sell) and gives back fills, refunds and cancellations only through the player's market mail,
// so every unit is always in exactly one place: a bag, an open order or the mail.
// Order references are idempotent per account: a reference that was placed, refused or settled
// is answered the same way for ever and never places a second order.
#include <cstdint>
#include <optional>
#include <string>

#include "backend/reply.h"
#include "backend/store.h"

namespace vt {

class Exchange {
 public:
  static constexpr int64_t MIN_PRICE = 1;
  static constexpr int64_t MAX_PRICE = 10000000;
  static constexpr int64_t MAX_QTY = 10000;
  static constexpr int64_t MAX_OPEN = 50;
  static constexpr int64_t BOOK_LEVELS = 50;
  static constexpr int64_t DEFAULT_PER_MINUTE = 30;
  // New references one account may bring in a minute, as a multiple of the orders it may place:
  // every reference is kept for ever (that is what makes it idempotent), so a flood of refused or
  // settled ones must not grow the store without bound.
  static constexpr int64_t REFS_PER_ORDER = 4;
  // How long a stored claim is remembered, so a late repeat of it is still answered as before.
  static constexpr int64_t CLAIM_KEEP = 24 * 3600;

  Exchange(Store& store, int64_t per_minute) : _store(store), _per_minute(per_minute) {}

  Reply summary(const std::string& uid);
  Reply my_orders(const std::string& uid);
  Reply book(const std::string& uid, const Json& args);
  // "refunded" in the answer is what went back to the mail at once, in the order's own goods:
  // gold for a buy (unfilled units and better prices), units for a sell.
  Reply place(const std::string& uid, const Json& args);
  Reply settle(const std::string& uid, const Json& args);
  Reply cancel(const std::string& uid, const Json& args);
  // "p_ref": the client's reference for this claim, which the client keeps until it has stored the
  // answer (the game saves it before asking). A new reference takes all the mail no claim has taken;
  // a repeat gets the same answer and takes nothing more. "p_done" names the last claim the client
  // has stored, which may then be forgotten after a day. Every unit of mail is handed out under one
  // reference only, whichever copy of the game on the account asks and in whatever order.
  Reply claim(const std::string& uid, const Json& args);

  static bool valid_item(const std::string& item);

 private:
  Store& _store;
  int64_t _per_minute;
  bool mail(const std::string& uid, const std::string& item, int64_t amount);
  struct Recent {
    int64_t refs = 0, placed = 0;
    int64_t oldest = 0;  // the earliest second still kept, 0 when none
  };
  // New references and placed orders of the account in the last minute (nullopt: store failure).
  std::optional<Recent> recent(const std::string& uid, int64_t now);
  // Counts one new reference (a placed order when placed) in the account's current second.
  bool count_ref(const std::string& uid, int64_t now, bool placed, const Recent& seen);
  // What a change locks: the account (its references, rate, claims and open orders) and an item's
  // book (its orders and statistics), always in that order.
  static std::string account_key(const std::string& uid) { return "market-account:" + uid; }
  static std::string book_key(const std::string& item) { return "market-book:" + item; }
};

}  // namespace vt
