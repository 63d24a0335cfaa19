#pragma once
// The potions as a start-up step: "potion spawner" puts up the pool of bottles with the rig, the
// bag and the hub map, hands the bottles the room (gifts, feeds and refused gifts coming back) and
// the wrist menu, fills the interface's potion use and the menu's potion buttons, and lets the desk
// hands carry a bottle as they carry a fruit.
namespace vt {

class MainScene;
class PotionSpawner;

// Fills the step "potion spawner" (kept when filled already).
void install_potion_steps();

// The scene's spawner, or none.
PotionSpawner* potion_spawner(MainScene& m);

}  // namespace vt
