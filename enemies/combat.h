#pragma once
// Combat: the one place that puts the player's fighting apparatus into the world, the node
// "Combat" under the main scene: the player's health with its hurt vignette, the hit-feedback node,
// the axe smash (through the slot its owner fills) and the hub slime field. Later spawners find
// "Combat" by name and put themselves under it. Hidden bone rigs stop processing.
#include <functional>
#include <string>

#include "engine/core/node3d.h"
#include "enemies/combat_gear.h"

namespace vt {

class Camera3D;
class HealthHud;
class HitFx;
class HubMap;
class HurtVignette;
class PlayerHealth;
class SlimeSpawner;

struct CombatSetup {
  Node* parent = nullptr;          // the main scene
  FoeRig rig;
  Node3D* player = nullptr;        // the rig's node (the health knocks it back and respawns it)
  Camera3D* camera = nullptr;      // the hurt vignette hangs under it
  PlayerHealth* health = nullptr;  // a health made earlier, taken over; none: made here
  HurtVignette* vignette = nullptr;
  HealthHud* hud = nullptr;        // shows "+N XP" for every paid kill
  HubMap* map = nullptr;           // none: no hub slime field
  int slimes = 9;
};

class Combat : public Node3D {
 public:
  Combat() : Node3D("Combat") {}
  std::string class_name() const override { return "Combat"; }

  static Combat* install(CombatSetup setup);
  // The "Combat" node under a parent, or none.
  static Combat* of(Node* parent);

  // The axe smash's owner fills this; it builds the smash under "Combat" and returns it.
  static inline std::function<Node*(Combat&)> make_smash;

  FoeRig rig;
  PlayerHealth* health = nullptr;
  HurtVignette* vignette = nullptr;
  HealthHud* hud = nullptr;
  HitFx* fx = nullptr;
  Node* smash = nullptr;
  SlimeSpawner* spawner = nullptr;

  void enter_tree() override;

 private:
  void _watch_rigs();
};

}  // namespace vt
