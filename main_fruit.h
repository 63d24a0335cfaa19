#pragma once
// Fruit as start-up steps: "fruit" warms the juice effects at the spawn and parks the pool of
// coconuts the palms hand out; "fruit crates" turns the hub scene's "FruitBaskets" markers into
// baskets, numbers their fruit for the room (the order every peer builds), makes the batch that
// draws resting fruit and hands the interface its food tap. The palms reach the pool through
// give_coconut and drop_coconuts.
#include <vector>

#include "engine/math/vec.h"

namespace vt {

class Fruit;
class MainScene;

// Fills the steps "fruit" and "fruit crates" (each kept when filled already).
void install_fruit_steps();

// A coconut from the main scene's pool at `at`, put into hand `hand` (0 or 1) as if that hand had
// just grabbed it; when the hand is busy (or -1) it drops free there. True when it went into the hand.
bool give_coconut(MainScene& m, const Vec3& at, int hand);
// n coconuts from the pool dropped free round a felled palm's foot.
void drop_coconuts(MainScene& m, const Vec3& foot, int n);
// The basket fruit in the room's order (empty before "fruit crates").
std::vector<Fruit*> basket_fruit(MainScene& m);

}  // namespace vt
