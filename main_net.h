#pragma once
// The replication hub as a start-up step: "monke net" makes MonkeNet with the player, the other
// players' tap sounds, the hub's palms by planting order and the saved armour, and builds its pools
// once the raft's stage has run; won drops go to the restored bag and the interface's tray.
namespace vt {

// Fills the step "monke net" (kept when filled already).
void install_monke_net_step();

}  // namespace vt
