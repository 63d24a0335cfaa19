#pragma once
// The one call the main scene makes to bring up the reward effects: the presenter under `parent`,
// set up with the rig, fed by the interface root (its bag, its tray for what does not fit, and its
// `unlocked` reveals), and the health card hung under the carried menu's right card when given.
#include "ui/rewards/health_hud.h"
#include "ui/rewards/reward_fx.h"

namespace vt {

class MonkeUi;
class PlayerHealth;

struct RewardsInstall {
  RewardRig rig;
  MonkeUi* ui = nullptr;              // the interface root; null: no bag and no tray yet
  Node3D* menu_card = nullptr;        // the carried menu's right card; null: no health card
  float menu_card_height = 0.48f;
  PlayerHealth* health = nullptr;
  Node* pop_root = nullptr;           // where the experience and level pops live; null: the tree's root
};

struct RewardsInstalled {
  RewardFx* fx = nullptr;
  HealthHud* health = nullptr;
};

RewardsInstalled install_rewards(Node* parent, RewardsInstall with);

}  // namespace vt
