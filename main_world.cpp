/*
 * Supplies default start-up steps and a desk factory that build the hub's desk, grass and lights.
 * Each step runs later with the MainScene, finds the MapView above its hub map, and hands back one
 * node, or null when no such view exists.
 */
#include "main_world.h"

#include "engine/core/camera3d.h"
#include "engine/physics/physics_server.h"
#include "main_scene.h"
#include "player/monke_player.h"
#include "ui/terminal/computer.h"
#include "world/hub/hub_map.h"
#include "world/lights/hub_lights.h"
#include "world/lights/lanterns.h"
#include "world/nature/grass_field.h"
#include "world/nature/hub_nature.h"
#include "world/sky/day_night.h"
#include "world/trees/hub_trees.h"

namespace vt {

namespace {
MapView* view_of(MainScene& m) {
  // Both casts must succeed: a map that is no HubMap, or a hub whose parent is no MapView, gives
  // null and the steps then build nothing.
  auto* hub = dynamic_cast<HubMap*>(m.map);
  return hub ? dynamic_cast<MapView*>(hub->parent()) : nullptr;
}
}  // namespace

void install_hub_world_steps() {
  // The desk the hub's planting puts up beside the spawn; the desk builds itself once in the tree.
  if (!HubTrees::computer_scene)
    HubTrees::computer_scene = []() -> std::unique_ptr<Node3D> {
      Node3D holder("DeskHolder");
      Computer* desk = install_computer(&holder, Transform3D());
      if (!desk) return nullptr;
      // remove_child hands ownership back, so the desk outlives the holder, which dies when this
      // lambda returns.
      std::unique_ptr<Node> taken = holder.remove_child(desk);
      return std::unique_ptr<Node3D>(static_cast<Node3D*>(taken.release()));
    };
  MainInstall::fill_default("grass", [](MainScene& m) -> Node* {
    MapView* view = view_of(m);
    if (!view) return nullptr;
    HubNature n = install_hub_nature(view, &m, m.player, m._head_camera());
    return n.grass;
  });
  MainInstall::fill_default("door torches", [](MainScene& m) -> Node* {
    MapView* view = view_of(m);
    if (!view) return nullptr;
    HubLights l = install_hub_lights(view, dynamic_cast<DayNight*>(m.day_night));
    return l.lanterns;
  });
}

}  // namespace vt
