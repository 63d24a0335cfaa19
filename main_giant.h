#pragma once
// The giant monke as a start-up step: "giant monke" queues the giant's build on the work train (at
// once without one), hands it the local player, its health (again once the combat installation
// exists), the remote bodies and the room, fills the replication hub's giant slots, forgets the
// creator peer when that peer leaves the room, and lights the wrist menu's creator page.

namespace vt {

class GiantMonke;
class MainScene;

// Fills the step "giant monke" (kept when filled already).
void install_giant_steps();
// The main scene's giant, or none before its build.
GiantMonke* giant_of(MainScene& m);

}  // namespace vt
