#pragma once
// Lends the gear models to the rooms below that wait for them: the item models' gear slot (meshes,
// source files, the bow's look, the hand stilts' icon, the gem swords' icon material) and the item
// rules' gear kind. The main scene calls it before the item warm-up; tests call it in their set-up.
namespace vt {

void install_gear_models();
// Empties those slots again (tests).
void uninstall_gear_models();

}  // namespace vt
