#pragma once
// The ledger a sea boss keeps of who hurt it: per peer the damage dealt and the hits, in the
// order peers first appear, turned into per-peer rewards by each peer's share of the damage.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/math/rng.h"
#include "game/rules/item_table.h"

namespace vt {

// The network form: one [peer, damage, hits] triplet per peer, in ledger order.
using LedgerArray = std::vector<int32_t>;

class DamageShare {
 public:
  static constexpr int64_t FLOOR_GOLD = 5;
  static constexpr int64_t SHARE_GOLD = 60;
  static constexpr double FLOOR_SCALE_CHANCE = 0.08;
  static constexpr double SHARE_SCALE_CHANCE = 0.6;
  static constexpr double TOP_BONUS = 0.25;
  static constexpr int64_t SHARE_SCALES = 20;
  static constexpr double RARE_GEAR_CHANCE = 0.04;

  void record(int64_t peer, int64_t damage);
  int64_t total() const;
  double share(int64_t peer) const;
  int64_t top() const;
  double scale_chance(int64_t peer) const;
  // Peer -> items, drawn from the generator peer after peer in ledger order.
  std::vector<std::pair<int64_t, ItemCounts>> rewards(Rng& rng) const;
  LedgerArray to_array() const;
  // Replaces the ledger; values received from crew are checked (negative damage or hits read 0).
  void load_array(const LedgerArray& a);

  int64_t dealt(int64_t peer) const;
  int64_t hits(int64_t peer) const;
  size_t size() const { return _order.size(); }

 private:
  struct Entry {
    int64_t dealt = 0;
    int64_t hits = 0;
  };
  Entry* entry(int64_t peer);
  const Entry* find(int64_t peer) const;
  std::vector<int64_t> _order;
  std::map<int64_t, Entry> _entries;
};

}  // namespace vt
