#pragma once
// The hub's lights, put in place once the hub map stands: torches at the village doors, the
// hand-placed torches of "Torches" dressed from the torch scene, and lanterns on posts round the
// village square and along the path up from the arrival meadow, their glass and lights following
// day and night.
#include "engine/math/vec.h"

namespace vt {

class DayNight;
class Lanterns;
class MapView;
class Node3D;

struct HubLights {
  Node3D* door_torches = nullptr;  // "HubTorches", or null
  int placed_torches = 0;          // placed torch scenes dressed
  Lanterns* lanterns = nullptr;    // "Lanterns", or null
};

// The main scene calls this after the hub map is placed (the view in the tree, its bodies live).
HubLights install_hub_lights(MapView* view, DayNight* day_night = nullptr);

// Where the hub's lantern posts stand (x, z) and the point their arms turn toward.
struct PostAt {
  Vec2 at, toward;
};

}  // namespace vt
