#pragma once
// What the fishing node (named "Fishing") offers the tutorial: how many fish the local player has
// caught so far.
#include <cstdint>

namespace vt {

class FishCounter {
 public:
  virtual ~FishCounter() = default;
  virtual int64_t fish_caught() const = 0;
};

}  // namespace vt
