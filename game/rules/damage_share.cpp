/*
 * Adds up damage and hits per peer and turns each peer's fraction of the total into loot. A map
 * holds the numbers while a separate list keeps the order of first appearance, which settles ties
 * for the top spot and fixes the order of random draws. The ledger can be flattened to 32-bit
 * triplets and rebuilt from them.
 */
#include "game/rules/damage_share.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "game/rules/crafting.h"
#include "game/rules/special_drops.h"

namespace vt {

// The only place that adds a peer, and it adds to both containers; top, rewards and to_array look
// up each listed peer with at(), which throws if the two disagree.
DamageShare::Entry* DamageShare::entry(int64_t peer) {
  auto it = _entries.find(peer);
  if (it != _entries.end()) return &it->second;
  _order.push_back(peer);
  return &_entries[peer];
}

const DamageShare::Entry* DamageShare::find(int64_t peer) const {
  auto it = _entries.find(peer);
  return it == _entries.end() ? nullptr : &it->second;
}

void DamageShare::record(int64_t peer, int64_t damage) {
  Entry* e = entry(peer);
  int64_t d = std::max<int64_t>(damage, 0);
  // Compares against the remaining room before adding, so the sum stops at the maximum instead of
  // overflowing.
  e->dealt = e->dealt > std::numeric_limits<int64_t>::max() - d ? std::numeric_limits<int64_t>::max() : e->dealt + d;
  e->hits += 1;
}

int64_t DamageShare::total() const {
  int64_t t = 0;
  // Saturates: a hostile ledger of huge values must not wrap the sum into a negative total.
  for (const auto& [p, e] : _entries) t = e.dealt > std::numeric_limits<int64_t>::max() - t ? std::numeric_limits<int64_t>::max() : t + e.dealt;
  return t;
}

double DamageShare::share(int64_t peer) const {
  int64_t t = total();
  const Entry* e = find(peer);
  if (t <= 0 || !e) return 0.0;
  return static_cast<double>(e->dealt) / static_cast<double>(t);
}

// The strict comparison gives a tie to the peer listed first. An empty ledger returns -1.
int64_t DamageShare::top() const {
  int64_t best = -1, most = -1;
  for (int64_t p : _order) {
    int64_t d = _entries.at(p).dealt;
    if (d > most) {
      most = d;
      best = p;
    }
  }
  return best;
}

// A lone attacker reaches 0.08 + 0.6 + 0.25 = 0.93; a peer who hit for no damage still has the
// 0.08 floor.
double DamageShare::scale_chance(int64_t peer) const {
  const Entry* e = find(peer);
  if (!e || e->hits <= 0) return 0.0;
  double c = FLOOR_SCALE_CHANCE + SHARE_SCALE_CHANCE * share(peer);
  if (peer == top()) c += TOP_BONUS;
  return std::min(c, 1.0);
}

std::vector<std::pair<int64_t, ItemCounts>> DamageShare::rewards(Rng& rng) const {
  std::vector<std::pair<int64_t, ItemCounts>> out;
  for (int64_t p : _order) {
    const Entry& e = _entries.at(p);
    if (e.hits <= 0) continue;
    double s = share(p);
    ItemCounts items;
    // A share of 0.25 gives 5 + 15 = 20 gold and 5 sure scales, before the roll for one more.
    items["gold"] = FLOOR_GOLD + static_cast<int64_t>(std::floor(SHARE_GOLD * s));
    int64_t scales = static_cast<int64_t>(std::floor(s * SHARE_SCALES));
    if (rng.randf() < scale_chance(p)) ++scales;
    if (scales > 0) items["serpent_scale"] = scales;
    if (rng.randf() < RARE_GEAR_CHANCE * (1.0 + s)) items[rng.randf() < 0.5 ? "lunge_sword" : "triple_bow"] += 1;
    for (const auto& [id, n] : Crafting::rare_armour(rng, 4.0 * (1.0 + s))) items[id] += n;
    std::string special = SpecialDrops::roll_enemy("sea_serpent", rng);
    if (!special.empty()) items[special] += 1;
    out.emplace_back(p, std::move(items));
  }
  return out;
}

LedgerArray DamageShare::to_array() const {
  LedgerArray a;
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  };
  for (int64_t p : _order) {
    const Entry& e = _entries.at(p);
    a.push_back(clamp32(p));
    a.push_back(clamp32(e.dealt));
    a.push_back(clamp32(e.hits));
  }
  return a;
}

void DamageShare::load_array(const LedgerArray& a) {
  _order.clear();
  _entries.clear();
  // Leftover values short of a full triplet are ignored. A repeated peer keeps its first position
  // but takes the later numbers.
  for (size_t i = 0; i + 2 < a.size(); i += 3) {
    Entry* e = entry(a[i]);
    e->dealt = std::max<int32_t>(a[i + 1], 0);
    e->hits = std::max<int32_t>(a[i + 2], 0);
  }
}

int64_t DamageShare::dealt(int64_t peer) const {
  const Entry* e = find(peer);
  return e ? e->dealt : 0;
}

int64_t DamageShare::hits(int64_t peer) const {
  const Entry* e = find(peer);
  return e ? e->hits : 0;
}

}  // namespace vt
