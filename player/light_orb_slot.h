#pragma once
// LightOrbSlot: the rig gives its light orb a home without knowing the orb. The world that owns the
// orb installs `make`, which builds the orb node that follows the given head; while unset the rig
// has no orb.
#include <functional>
#include <memory>

namespace vt {

class Node;
class Node3D;

struct LightOrbSlot {
  static inline std::function<std::unique_ptr<Node>(Node3D* head)> make;
  // Points an existing orb at a new head (a flat rig that became a VR rig).
  static inline std::function<void(Node* orb, Node3D* head)> point;
};

}  // namespace vt
