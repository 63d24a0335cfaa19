#include "backend/market_items.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vt {

namespace {
// Written by vantorra-market-items: BAG_UNITS_VALUE and ITEM_IDS (sorted).
#include "market_items.inc"
}  // namespace

const int64_t MarketItems::BAG_UNITS = BAG_UNITS_VALUE;

bool MarketItems::known(std::string_view id) {
  return std::binary_search(std::begin(ITEM_IDS), std::end(ITEM_IDS), id);
}

}  // namespace vt
