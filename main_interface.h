#pragma once
// The interface as a start-up step: "ui" brings up the interface root under the main scene and
// wires it to the rig, the save game and the connection service; the tray of what a full bag could
// not take is kept in the save under "tray".
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "engine/core/object.h"
#include "engine/physics/rigid_body_3d.h"
#include "net/replication/shared_drops.h"

namespace vt {

class MonkeUi;
class MonkePlayer;

// Fills the step "ui" (kept when filled already). A run without a window builds no interface.
void install_interface_step();

}  // namespace vt
