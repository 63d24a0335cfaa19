#pragma once
// One body's timed potion effects, each with the potion clock time at which it ends.
#include <map>
#include <string>
#include <vector>

#include "engine/math/color.h"

namespace vt {

struct EffectRow {
  std::string id;
  std::string name;
  Color color;
  double left = 0.0;
};

class PotionFx {
 public:
  std::map<std::string, double> until;

  void apply(const std::string& effect, double seconds);
  bool has(const std::string& effect) const;
  double left(const std::string& effect) const;
  bool tick();
  std::vector<EffectRow> list() const;
  void clear() { until.clear(); }
};

}  // namespace vt
