/*
 * Stores end times instead of counting down, so has() and left() are right even before tick() has
 * removed what ran out.
 */
#include "game/rules/potion_fx.h"

#include <algorithm>

#include "game/rules/potions.h"

namespace vt {

// Replaces the end time, never adds to it: a 90 s dose taken with 40 s left gives 90 s, not 130.
void PotionFx::apply(const std::string& effect, double seconds) { until[effect] = Potions::clock() + seconds; }

bool PotionFx::has(const std::string& effect) const {
  auto it = until.find(effect);
  return it != until.end() && it->second > Potions::clock();
}

double PotionFx::left(const std::string& effect) const {
  auto it = until.find(effect);
  if (it == until.end()) return 0.0;
  return std::max(0.0, it->second - Potions::clock());
}

bool PotionFx::tick() {
  double now = Potions::clock();
  return std::erase_if(until, [now](const auto& kv) { return kv.second <= now; }) > 0;
}

std::vector<EffectRow> PotionFx::list() const {
  std::vector<EffectRow> rows;
  for (const auto& [id, end] : until) {
    // An expired entry stays in the map until tick(), so it has to be skipped here.
    if (!has(id)) continue;
    EffectRow r;
    r.id = id;
    const auto* info = Potions::effect_info(id);
    r.name = info ? info->name : id;
    r.color = info ? info->color : Color(1, 1, 1);
    r.left = left(id);
    rows.push_back(r);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const EffectRow& a, const EffectRow& b) { return a.left > b.left; });
  return rows;
}

}  // namespace vt
