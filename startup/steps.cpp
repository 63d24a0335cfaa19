/*
 * Runs each feature's installer once, one after another; as a slot that is already filled is kept,
 * whatever was put in beforehand survives and the earlier of two fillers wins.
 */
#include "startup/steps.h"

namespace vt {

void install_steps() {
  install_hub_world_steps();
  install_monke_net_step();
  install_interface_step();
  install_weapon_steps();
  install_palm_steps();
  install_fruit_steps();
  install_town_steps();
  install_sea_steps();
  install_sea_dress_steps();
  install_tutorial_steps();
  install_loot_steps();
  install_craft_steps();
  install_market_steps();
  install_giant_steps();
  install_potion_steps();
  install_stump_steps();
  install_mine_steps();
  install_sandbar_steps();
  install_island_proxy_steps();
  install_far_island_steps();
}

}  // namespace vt
