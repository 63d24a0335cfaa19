#pragma once
// The trader's market as a start-up step: "market" stands the trader with his Bazaar card at the
// place the start-up computed, keeps the save file's "bazaar" section with the market, and brings
// the market live once the world is playable.
namespace vt {

// Fills the step "market" (kept when filled already).
void install_market_steps();

}  // namespace vt
