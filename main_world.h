#pragma once
// The hub's living world as start-up steps: the palms and the computer desk when the map is placed,
// the grass, fireflies and head light, and the lanterns and torches.
namespace vt {

// Fills the steps "grass", "reward presenter" and "door torches" (those already filled are kept) and the hub
// planting's desk slot.
void install_hub_world_steps();

}  // namespace vt
