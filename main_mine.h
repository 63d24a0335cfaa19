#pragma once
// The mine as a start-up step: "mine caves hub" puts the hub's mine cave beside the spawn (its gate,
// mound and miner at once, its tunnel in work-train jobs) and holds the loading until the mound
// stands; the cave slimes come from the combat node's pool.
namespace vt {

class MainScene;
class MineCave;

// Fills the step "mine caves hub" (kept when filled already).
void install_mine_steps();
// The hub's mine cave, or none before its step ran.
MineCave* hub_mine(MainScene& m);

}  // namespace vt
