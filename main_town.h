#pragma once
// The town's people as start-up steps: "old man" seats the old man at his computed place and, once
// the interface, the bow and the target stand, hands him the bag and the bow and his trial the
// target's hits; the stall props dress the trader's and the smith's places once they are computed.
namespace vt {

// Fills the step "old man" (kept when filled already) and hooks the stall props to their stage.
void install_town_steps();

}  // namespace vt
