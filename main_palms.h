#pragma once
// The choppable palms as a start-up step. Before the map is placed the hub plants ChopTrees in
// place of plain palms; the "palms" step, once the replication hub exists, gives every palm the
// rig, the held tool, the haptics and the item models (ChopTree::seams), wires the hub palms by
// planting order to the room's "chop" and "pluck" messages, hooks keyed palms as they come, and
// answers a felling (logs into the bag, coconuts dropped round the foot, the woodcutting skill)
// and a pluck (a coconut into the plucking hand, the gathering skill).
#include <functional>
#include <optional>

#include "engine/math/vec.h"

namespace vt {

class ChopTree;
class MainScene;
class Node;
class MonkeSword;
struct ChopTool;

// What the palms ask of the fruit, filled by the fruit's owner; each neutral while empty.
struct PalmFruit {
  // Makes a coconut fruit at a world point held in that hand (-1: none), dropping it free when
  // the hand cannot take it.
  static inline std::function<void(const Vec3& at, int hand)> coconut_in_hand;
  // Drops n coconut fruits round a felled palm's foot (the foot's world point).
  static inline std::function<void(const Vec3& foot, int n)> drop_round_foot;
  // Whether the hand holds a fruit or a bottle (such a hand plucks nothing).
  static inline std::function<bool(int hand)> hand_busy;
};

// Fills the hub's palm maker and the step "palms" (each kept when filled already).
void install_palm_steps();

// The held weapon or tool as the palms read it (none without one).
std::optional<ChopTool> palm_tool_of(MonkeSword* sword);

// An arrow struck this node (flying along dir): a standing palm takes it as one local hit of the
// player's own rule, whatever is in the hand, and tells the room. True when it was a palm.
bool palm_struck(Node* struck, const Vec3& dir);

// The felling's and the pluck's answers, for tests.
void palm_felled(MainScene& m, ChopTree& palm, int wood, int coconuts);
void palm_plucked(MainScene& m, ChopTree& palm, int coconut);

}  // namespace vt
