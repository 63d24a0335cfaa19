#pragma once
// The loot containers as start-up steps: "vases" puts a vase on each of the hub scene's "Vases"
// markers (settled on the ground, numbered for the room, paying a little gold when broken);
// "spawn chest" and "town chest" put the hub's two chests at the places the start-up computed
// and tell the room about their openings. The chests' loot goes into the interface's bag; what
// does not fit waits in its tray.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/math/vec.h"

namespace vt {

class MainScene;
class Vase;

// The vase gold: the roll (0 to 5 gold) and the floating "no gold" text above a vase that paid none.
// The bazaar fills both when it is installed; until then a vase pays nothing.
struct VaseGold {
  static inline std::function<int()> roll;
  static inline std::function<void(const Vec3& at)> none;
};

// Fills the steps "vases", "spawn chest" and "town chest" (each kept when filled already).
void install_loot_steps();

// The hub's vases in the room's order (empty before "vases").
std::vector<Vase*> hub_vases(MainScene& m);

}  // namespace vt
