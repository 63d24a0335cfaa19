#pragma once
// A save file section kept by a store that registers itself with the save game (cosmetics, the
// market account). The save game never needs to know the store's type.
#include <functional>
#include <string>

#include "engine/core/json.h"

namespace vt {

struct SaveSection {
  // Takes the section's value from the save file (any value; ignore what is not understood).
  std::function<void(const Json& value)> load;
  // The section's value for a snapshot.
  std::function<Json()> save;
  // Back to defaults before a load.
  std::function<void()> reset;
  // No usable save file: read the store's own older file, if it has one.
  std::function<void()> migrate;
  // What is wrong with a value the file held for the section ("not an item stack"), or empty when
  // the store can read it; with the store's fallback for such a value, said in the same line.
  std::function<std::string(const Json& value)> fault;
  std::string fallback;
};

}  // namespace vt
