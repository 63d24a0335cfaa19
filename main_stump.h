#pragma once
// The player's stump as start-up steps: its place is put in the main scene's places ("stump") as
// soon as the hub's map stands, so the steps before it (the sky tutorial's fall) can aim at it; the
// "stump" step builds the site there, seats it, puts up the public furnace, takes in the computer
// desk and hands the stump's safe zone to the room.
namespace vt {

class MainScene;

// Fills the step "stump" (kept when filled already).
void install_stump_steps();
// Puts places["stump"] (on the hub's ground a fixed step from the spawn, facing the spawn); nothing
// without a hub map.
void place_stump(MainScene& m);

}  // namespace vt
