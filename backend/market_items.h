#pragma once
// The item ids the game has, and how many units of one item a bag can hold: made at build time from
// the game's own item table and bag, so the market refuses what no player could ever own.
#include <cstdint>
#include <string_view>

namespace vt {

class MarketItems {
 public:
  static const int64_t BAG_UNITS;
  static bool known(std::string_view id);
};

}  // namespace vt
