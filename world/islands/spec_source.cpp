// The islands' specs as the rules read them: the islands own the specs, and the start-up installs
// this source once, so the quests, the quest book and the respawn docks all see the same islands.
#include <mutex>

#include "game/rules/kingdom_specs.h"
#include "world/islands/layout.h"
#include "world/islands/spec.h"

namespace vt {

void Kingdoms::install_source() {
  // The docks must be fitted before the first specs of the process are made: they are cached.
  IslandLayout::fit_docks_in_specs();
  KingdomSpecs::source = [] {
    static std::once_flag once;
    static Json light;
    std::call_once(once, [] {
      light = Json::array();
      for (const IslandSpec& s : specs()) {
        // Only what the rules read; the ground and town rows stay with the islands.
        Json r = Json::object();
        for (const char* key : {"id", "title", "pos", "radius", "wilds", "docks", "quests", "npcs"})
          if (s.contains(key)) r[key] = s[key];
        if (r.contains("wilds") && r["wilds"].is_object()) {
          for (const char* heavy : {"trees", "camps"}) r["wilds"].erase(heavy);
        }
        light.push_back(std::move(r));
      }
    });
    return light;
  };
}

}  // namespace vt
