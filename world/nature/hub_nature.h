#pragma once
// The hub's nature, installed by the main scene once the hub map is placed: the grass field over
// the island's ground with its clearings, the fireflies, and the head light beside the player's
// head. Main thread only.
#include <optional>
#include <vector>

#include "engine/math/vec.h"

namespace vt {

class FireflyField;
class GrassField;
class LightOrb;
class MapView;
class Node;
class Node3D;

// Where the main scene placed the stations that stand in bare ground (none: not placed), and the
// further round grounds it keeps bare (centre, radius): where the slimes roam, so none hides.
struct HubStations {
  std::optional<Vec3> old_man;
  std::optional<Vec3> archery_target;
  std::vector<std::pair<Vec3, float>> grounds;
};

struct HubNature {
  GrassField* grass = nullptr;
  FireflyField* fireflies = nullptr;
  LightOrb* orb = nullptr;
};

// Grows the hub's grass under main (following player, dense and shown as the settings say when
// there are settings), clear round the stations, installs the firefly field, and, given a head, the
// head light. A view without a map gets no grass and no hub swarms, with an error line.
HubNature install_hub_nature(MapView* view, Node* main, Node3D* player, Node3D* head = nullptr,
                             const HubStations& stations = {});

// The clearings the hub's grass keeps round what stands in bare ground: (centre, radius). Every
// palm by its size, the stations where they were placed, the desk, the view's placed props and the
// stations' further grounds.
std::vector<std::pair<Vec3, float>> hub_clearings(MapView* view, const HubStations& stations = {});

// Grows a grass field over the hub scene's ground (no settings read; the caller adds it to a tree
// first). Exposed so that tests and benchmarks grow exactly the hub's field.
void grow_hub_grass(GrassField* field, MapView* view, const HubStations& stations = {});

}  // namespace vt
