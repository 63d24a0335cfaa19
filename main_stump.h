#pragma once
// The player's stump as start-up steps: its place is put in the main scene's places ("stump") as
// soon as the hub's map stands, so the steps before it (the sky tutorial's fall) can aim at it; the
// "stump" step builds the site there, seats it, puts up the public furnace, takes in the computer
// desk and hands the stump's safe zone to the room.
#include <utility>

#include "engine/math/vec.h"

namespace vt {

class MainScene;

// Fills the step "stump" (kept when filled already).
void install_stump_steps();
// Puts places["stump"] (on the hub's ground a fixed step from the spawn, facing the spawn); nothing
// without a hub map.
void place_stump(MainScene& m);
// The round ground the stump stands on (centre, radius), known from the hub's spawn before the
// stump is built: the grass keeps out of it, or it would stand up through the hollow's floor.
std::pair<Vec3, float> stump_footprint(const MainScene& m);

}  // namespace vt
