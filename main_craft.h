#pragma once
// Making things and things on the ground, as start-up steps: "smith" stands the crafting table with
// its keeper at the place the start-up computed, and the interface's drops become dropped items
// that lie in the world, are shared with the room and are taken back with a grip.
namespace vt {

// Fills the step "smith" (kept when filled already).
void install_craft_steps();

}  // namespace vt
