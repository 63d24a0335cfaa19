/*
 * Turns a received list of grants into a shared table of running multipliers, keyed by kind, and
 * answers what a kind is worth at a given time. parse checks one entry, apply rebuilds the table
 * from the entries that pass, and mult, scale and line read it. Expiry is judged at each read, so
 * finished boosts may stay in the table without counting.
 */
#include "game/progress/boosts.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/math/vec.h"

namespace vt {

std::string Boosts::name_of(std::string_view kind) {
  for (const auto& [k, name] : NAMES)
    if (k == kind) return std::string(name);
  return std::string(kind);
}

double Boosts::now() { return Time::unix_time(); }

std::optional<Boost> Boosts::parse(const Json& entry, double t) {
  if (!entry.is_object()) return std::nullopt;
  const Json& kind = jget(entry, "kind");
  if (!kind.is_string()) return std::nullopt;
  std::string k = kind.get<std::string>();
  if (std::find(KINDS.begin(), KINDS.end(), k) == KINDS.end()) return std::nullopt;
  const Json& m = jget(entry, "mult");
  if (!m.is_number() || !std::isfinite(m.get<double>())) return std::nullopt;
  double left;
  const Json& l = jget(entry, "left");
  const Json& e = jget(entry, "ends_unix");
  if (l.is_number())
    left = l.get<double>();
  else if (e.is_number())
    left = e.get<double>() - t;
  else
    return std::nullopt;
  // The finite test comes first because NaN would slip through both range comparisons.
  if (!std::isfinite(left) || left <= 0.0 || left > MAX_SECS) return std::nullopt;
  // A multiplier of 9 becomes 5 and 0.5 becomes 1, so a boost can't shrink anything. The end is
  // stored as absolute time, so a relative "left" counts down from receipt.
  return Boost{k, std::clamp(m.get<double>(), 1.0, MAX_MULT), t + left};
}

void Boosts::apply(const Json& list) { apply(list, now()); }

void Boosts::apply(const Json& list, double t) {
  active.clear();
  if (!list.is_array()) return;
  // Entries that parse rejects still use up this limit.
  size_t n = std::min(list.size(), MAX_ENTRIES);
  for (size_t i = 0; i < n; ++i) {
    auto b = parse(list[i], t);
    if (!b) continue;
    auto it = active.find(b->kind);
    // For duplicate kinds the larger multiplier wins, even if it ends sooner; on a tie the first
    // one stays.
    if (it == active.end() || b->mult > it->second.mult) active[b->kind] = *b;
  }
}

double Boosts::mult(std::string_view kind) { return mult(kind, now()); }

double Boosts::mult(std::string_view kind, double t) {
  auto it = active.find(std::string(kind));
  if (it == active.end() || t >= it->second.ends) return 1.0;
  return it->second.mult;
}

int64_t Boosts::scale(int64_t n, std::string_view kind) {
  // The outer max matters for negative n: -10 at 2x would give -20, and -10 is returned instead.
  return std::max(n, round_half_away(static_cast<double>(n) * mult(kind)));
}

std::string Boosts::line() { return line(now()); }

std::string Boosts::line(double t) {
  std::string out;
  for (auto kind : KINDS) {
    double m = mult(kind, t);
    if (m <= 1.0) continue;
    // mult returned more than 1, so the key is present and this lookup adds nothing to the table.
    int64_t s = static_cast<int64_t>(std::floor(active[std::string(kind)].ends - t));
    // 3700 seconds reads "1h 1m"; 45 seconds reads "1m", not "0m".
    std::string time = s >= 3600 ? strf("%lldh %lldm", static_cast<long long>(s / 3600), static_cast<long long>((s % 3600) / 60))
                                 : strf("%lldm", static_cast<long long>(std::max<int64_t>(1, s / 60)));
    std::string ms = strf("%.1f", m);
    // "2.0" is shortened to "2", while "1.5" stays.
    if (ms.size() > 2 && ms.compare(ms.size() - 2, 2, ".0") == 0) ms.resize(ms.size() - 2);
    if (!out.empty()) out += ", ";
    out += ms + "x " + name_of(kind) + " " + time;
  }
  return out;
}

}  // namespace vt
