#pragma once
// The sky tutorial as start-up steps: "tutorial node" decides whether the sword waits in the stone
// and makes the island's node, "tutorial island" builds it (and puts a first-run player on it), the
// stage after the stump frees the big slime into the hub field, and every later stage hides what
// the loading added while the run is on.
namespace vt {

// Fills the steps "tutorial node" and "tutorial island" (each kept when filled already).
void install_tutorial_steps();

}  // namespace vt
