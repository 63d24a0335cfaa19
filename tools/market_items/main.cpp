// vantorra-market-items FILE: writes the game's item ids (sorted, without the currency) and the units
// one bag can hold as a C++ fragment the backend compiles in, so the market knows the same items
// as the game without linking it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/rules/inventory.h"
#include "game/rules/item_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vantorra-market-items FILE\n", stderr);
    return 2;
  }
  std::vector<std::string> ids;
  for (const vt::ItemRow& row : vt::ItemTable::ITEMS())
    if (row.valid() && row.id != vt::Inventory::COIN) ids.push_back(row.id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string text = "// Generated from the game's item table and bag; do not edit.\n";
  text += "constexpr int64_t BAG_UNITS_VALUE = " +
          std::to_string(int64_t(vt::Inventory::SLOTS) * vt::Inventory::MAX_STACK) + ";\n";
  text += "constexpr std::array<std::string_view, " + std::to_string(ids.size()) + "> ITEM_IDS = {\n";
  for (const std::string& id : ids) text += "    \"" + id + "\",\n";
  text += "};\n";
  // Rewritten only when it changes, so the backend is not rebuilt for nothing.
  std::ifstream in(argv[1], std::ios::binary);
  std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (old == text) return 0;
  std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::fprintf(stderr, "vantorra-market-items: can't write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "vantorra-market-items: can't write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
