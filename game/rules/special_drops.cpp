#include "game/rules/special_drops.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "game/progress/boosts.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "game/rules/reward_presenter.h"

namespace vt {

namespace {

struct Tables {
  bool read = false;
  std::vector<std::pair<std::string, std::vector<SpecialDropRow>>> chests;
  std::vector<std::pair<std::string, std::vector<SpecialDropRow>>> enemies;
  std::vector<ChestTierRow> tiers;
};

Tables& tables() {
  static Tables t;
  return t;
}

std::vector<std::pair<std::string, std::vector<SpecialDropRow>>> read_group(const Json& g, const char* group) {
  std::vector<std::pair<std::string, std::vector<SpecialDropRow>>> out;
  if (g.is_null()) return out;
  if (!g.is_object()) {
    log_warn(strf("SpecialDrops: \"%s\" is not an object; no drops there", group));
    return out;
  }
  for (auto it = g.begin(); it != g.end(); ++it) {
    std::vector<SpecialDropRow> rows;
    if (!it.value().is_array()) {
      log_warn(strf("SpecialDrops: %s \"%s\" is not a list; skipped", group, it.key().c_str()));
      continue;
    }
    size_t i = 0;
    for (const auto& r : it.value()) {
      std::string id = jstr(r, "id");
      const Json& pct = jget(r, "pct");
      double p = pct.is_number() ? pct.get<double>() : 0.0;
      if (!r.is_object() || !SpecialDrops::is_special(id) || (!pct.is_null() && !pct.is_number()) || !std::isfinite(p) || p < 0) {
        log_warn(strf("SpecialDrops: %s \"%s\" row %zu skipped: not a special item with a chance", group,
                      it.key().c_str(), i));
      } else {
        rows.push_back({id, p});
      }
      ++i;
    }
    out.emplace_back(it.key(), std::move(rows));
  }
  return out;
}

void ensure() {
  if (tables().read) return;
  std::string path = Paths::res(SpecialDrops::PATH);
  auto text = Paths::read_text(path);
  Json file;
  if (!text)
    log_warn(strf("SpecialDrops: %s is missing; no special drops", path.c_str()));
  else if (file = json_parse(*text); !file.is_object())
    log_warn(strf("SpecialDrops: %s is not a JSON object; no special drops", path.c_str()));
  SpecialDrops::load_json(file);
}

}  // namespace

void SpecialDrops::load_json(const Json& file) {
  Tables& t = tables();
  t = Tables();
  t.read = true;
  if (!file.is_object()) return;
  t.chests = read_group(jget(file, "chests"), "chests");
  t.enemies = read_group(jget(file, "enemies"), "enemies");
  const Json& tiers = jget(file, "chest_tiers");
  if (tiers.is_array()) {
    size_t i = 0;
    for (const auto& r : tiers) {
      auto mg = json_whole(jget(r, "max_gold"), JsonReals::clamp);
      std::string tier = jstr(r, "tier");
      if (!mg || tier.empty())
        log_warn(strf("SpecialDrops: chest tier row %zu skipped: needs \"max_gold\" and \"tier\"", i));
      else
        t.tiers.push_back({*mg, tier});
      ++i;
    }
  }
}

void SpecialDrops::reset() { tables() = Tables(); }

bool SpecialDrops::is_special(const std::string& id) { return ItemTable::info(id).special; }

std::vector<std::string> SpecialDrops::all_ids() {
  ensure();
  std::vector<std::string> out;
  for (const auto* g : {&tables().chests, &tables().enemies})
    for (const auto& [k, rows] : *g)
      for (const auto& r : rows)
        if (std::find(out.begin(), out.end(), r.id) == out.end()) out.push_back(r.id);
  return out;
}

std::string SpecialDrops::chest_tier(int64_t max_gold) {
  ensure();
  for (const auto& r : tables().tiers)
    if (r.max_gold >= max_gold) return r.tier;
  return "common";
}

const std::vector<SpecialDropRow>& SpecialDrops::table(const std::string& group, const std::string& key) {
  static const std::vector<SpecialDropRow> none;
  ensure();
  const auto* g = group == "chests" ? &tables().chests : group == "enemies" ? &tables().enemies : nullptr;
  if (!g) return none;
  for (const auto& [k, rows] : *g)
    if (k == key) return rows;
  return none;
}

std::string SpecialDrops::roll(const std::vector<SpecialDropRow>& rows, const Rng& rng) {
  Rng side;
  side.set_seed(rng.state() ^ SALT);
  double x = static_cast<double>(side.randf()) * 100.0;
  double m = Boosts::mult("rare_drops");
  double sum = 0.0;
  for (const auto& r : rows) {
    sum += r.pct * m;
    if (x < sum) return r.id;
  }
  return "";
}

std::string SpecialDrops::roll_chest(const std::string& tier, const Rng& rng) { return roll(table("chests", tier), rng); }

std::string SpecialDrops::roll_enemy(const std::string& kind, const Rng& rng) { return roll(table("enemies", kind), rng); }

std::string SpecialDrops::drop(const std::string& group, const std::string& key, const Rng& rng, const Vec3& at,
                               Inventory* bag) {
  std::string id = roll(table(group, key), rng);
  if (!id.empty()) give(id, at, bag);
  return id;
}

void SpecialDrops::give(const std::string& id, const Vec3& at, Inventory* bag) {
  RewardPresenter* fx = RewardPresenter::main;
  if (fx && fx->in_scene() && fx->can_drop()) {
    fx->special_drop(id, at, bag);
    return;
  }
  Inventory* to = bag ? bag : (fx ? fx->inventory() : nullptr);
  if (!to) {
    log_warn(strf("SpecialDrops: no bag to receive \"%s\"", id.c_str()));
    return;
  }
  if (to->add(id, 1) < 1) log_warn(strf("SpecialDrops: the bag is full; \"%s\" could not be kept", id.c_str()));
}

int64_t SpecialDrops::common(const std::string& id, int64_t n, const Vec3& at, Inventory* bag) {
  RewardPresenter* fx = RewardPresenter::main;
  Inventory* to = bag ? bag : (fx ? fx->inventory() : nullptr);
  if (!to) return 0;
  int64_t got = to->gather(id, n);
  if (got > 0 && fx && fx->in_scene()) fx->fly(id, got, at);
  return got;
}

}  // namespace vt
