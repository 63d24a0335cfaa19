#pragma once
// The hub's nature, installed by the main scene once the hub map is placed: the grass field over
// the island's ground with its clearings, the fireflies, and the head light beside the player's
// head. Main thread only.
#include <vector>

#include "engine/math/vec.h"

namespace vt {

class FireflyField;
class GrassField;
class LightOrb;
class MapView;
class Node;
class Node3D;

struct HubNature {
  GrassField* grass = nullptr;
  FireflyField* fireflies = nullptr;
  LightOrb* orb = nullptr;
};

// Grows the hub's grass under main (following player, dense and shown as the settings say when
// there are settings), installs the firefly field, and, given a head, the head light. A view
// without a map gets no grass and no hub swarms, with an error line.
HubNature install_hub_nature(MapView* view, Node* main, Node3D* player, Node3D* head = nullptr);

// The clearings the hub's grass keeps round what stands in bare ground: (centre, radius).
std::vector<std::pair<Vec3, float>> hub_clearings(MapView* view);

// Grows a grass field over the hub scene's ground (no settings read; the caller adds it to a tree
// first). Exposed so that tests and benchmarks grow exactly the hub's field.
void grow_hub_grass(GrassField* field, MapView* view);

}  // namespace vt
