#pragma once
// Puts the wrist menu into the game: under the replication hub (under `parent` when there is no
// hub), with its seams filled from the interface root (gifts into the bag, and what does not fit
// into its tray) and from the renderer (the performance log's counters), and the hub's platform
// look slot from the menu's.
namespace vt {

class ModMenu;
class MonkeNet;
class MonkePlayer;
class MonkeUi;
class Node;

ModMenu* install_wrist_menu(Node* parent, MonkeNet* hub, MonkePlayer* player, MonkeUi* ui);

}  // namespace vt
