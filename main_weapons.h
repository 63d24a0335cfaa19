#pragma once
// The weapons as start-up steps: "sword" hangs the held weapon at the hip (and gives every other
// player's puppet its copy), "bow" slings the bow's place on the back with its arrows, wires both
// to the interface, the room and the flat hands, and "archery target" stands the board at its
// computed place beside the old man.
namespace vt {

// Fills the steps "sword", "bow" and "archery target" (each kept when filled already).
void install_weapon_steps();

}  // namespace vt
