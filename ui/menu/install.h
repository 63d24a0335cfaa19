#pragma once
// The one call the main scene makes to bring up the interface: the root with its bag, menu and
// wheel under `parent`, wired to the rig, the world and the connection service it is given.
#include "ui/menu/monke_ui.h"

namespace vt {

struct UiInstall {
  UiRig rig;
  UiWorld world;
  UiNet net;
  UiSword* sword = nullptr;
  UiBow* bow = nullptr;
};

// Adds the root under parent (in the tree or not yet) and returns it. The caller connects
// `equipped` and `unlocked`, and the connection service's presence and invitation signals to
// the root's menu (`on_presence_changed`, `on_invite_sent`, `on_invite_declined`).
MonkeUi* install_interface(Node* parent, UiInstall with);

}  // namespace vt
