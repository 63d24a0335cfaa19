#pragma once
// The main scene's start-up steps: each feature fills the MainInstall slots of its steps (each kept
// when filled already), and install_steps fills them all in the order below. The steps reach one
// another only through the main scene's fields and the slots and functions declared here, never
// through each other's sources.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/vec.h"

namespace vt {

class Chest;
class Crate;
class ChopTree;
class Fruit;
class GiantMonke;
class MainScene;
class MineCave;
class MonkeSword;
class Node;
class PotionSpawner;
class Vase;
struct ChopTool;

// Fills every feature's steps below, in this order.
void install_steps();

// --- the hub's living world -------------------------------------------------------------------------
// The palms and the computer desk when the map is placed, the grass, fireflies and head light, and the
// lanterns and torches. Fills "grass", "reward presenter" and "door torches" and the hub planting's
// desk slot.
void install_hub_world_steps();

// --- the replication hub ----------------------------------------------------------------------------
// "monke net" makes MonkeNet with the player, the other players' tap sounds, the hub's palms by
// planting order and the saved armour, and builds its pools once the raft's stage has run; won drops
// go to the restored bag and the interface's tray.
void install_monke_net_step();

// --- the interface ----------------------------------------------------------------------------------
// "ui" brings up the interface root under the main scene and wires it to the rig, the save game and
// the connection service; the tray of what a full bag could not take is kept in the save under
// "tray". A run without a window builds no interface.
void install_interface_step();

// --- the weapons ------------------------------------------------------------------------------------
// "sword" hangs the held weapon at the hip (and gives every other player's puppet its copy), "bow"
// slings the bow's place on the back with its arrows, wires both to the interface, the room and the
// flat hands, and "archery target" stands the board at its computed place beside the old man.
void install_weapon_steps();

// --- the choppable palms ----------------------------------------------------------------------------
// Before the map is placed the hub plants ChopTrees in place of plain palms; the "palms" step, once
// the replication hub exists, gives every palm the rig, the held tool, the haptics and the item
// models (ChopTree::seams), wires the hub palms by planting order to the room's "chop" and "pluck"
// messages, hooks keyed palms as they come, and answers a felling (logs into the bag, coconuts
// dropped round the foot, the woodcutting skill) and a pluck (a coconut into the plucking hand, the
// gathering skill).
void install_palm_steps();
// What the palms ask of the fruit, filled by the fruit's step; each neutral while empty.
struct PalmFruit {
  // Makes a coconut fruit at a world point held in that hand (-1: none), dropping it free when
  // the hand cannot take it.
  static inline std::function<void(const Vec3& at, int hand)> coconut_in_hand;
  // Drops n coconut fruits round a felled palm's foot (the foot's world point).
  static inline std::function<void(const Vec3& foot, int n)> drop_round_foot;
  // Whether the hand holds a fruit or a bottle (such a hand plucks nothing).
  static inline std::function<bool(int hand)> hand_busy;
};
// The held weapon or tool as the palms read it (none without one).
std::optional<ChopTool> palm_tool_of(MonkeSword* sword);
// An arrow struck this node (flying along dir): a standing palm takes it as one local hit of the
// player's own rule, whatever is in the hand, and tells the room. True when it was a palm.
bool palm_struck(Node* struck, const Vec3& dir);
// The felling's and the pluck's answers, for tests.
void palm_felled(MainScene& m, ChopTree& palm, int wood, int coconuts);
void palm_plucked(MainScene& m, ChopTree& palm, int coconut);

// --- fruit ------------------------------------------------------------------------------------------
// "fruit" warms the juice effects at the spawn and parks the pool of coconuts the palms hand out;
// "fruit crates" turns the hub scene's "FruitBaskets" markers into baskets, numbers their fruit for
// the room (the order every peer builds), makes the batch that draws resting fruit and hands the
// interface its food tap. The palms reach the pool through PalmFruit.
void install_fruit_steps();
// A coconut from the main scene's pool at `at`, put into hand `hand` (0 or 1) as if that hand had
// just grabbed it; when the hand is busy (or -1) it drops free there. True when it went into the hand.
bool give_coconut(MainScene& m, const Vec3& at, int hand);
// n coconuts from the pool dropped free round a felled palm's foot.
void drop_coconuts(MainScene& m, const Vec3& foot, int n);
// The basket fruit in the room's order (empty before "fruit crates").
std::vector<Fruit*> basket_fruit(MainScene& m);
// The bag's fruit that a food tap laid out, by kind, until it is eaten, put back, burst, dropped
// or thrown: still the player's, so the save keeps it (under "hand_fruit") and a quit or a crash
// before the hand is done with it gives it back to the bag on the next start. Filled by the fruit's
// step; empty until then.
struct LentFruit {
  static inline std::function<std::vector<std::string>()> out;
};

// --- the town's people ------------------------------------------------------------------------------
// "old man" seats the old man at his computed place and, once the interface, the bow and the target
// stand, hands him the bag and the bow and his trial the target's hits; the stall props dress the
// trader's and the smith's places once they are computed; "tutorial quests" stands the starter
// line's step tracker with the rig, the bag and the reward presenter.
void install_town_steps();

// --- the sky tutorial -------------------------------------------------------------------------------
// "tutorial node" decides whether the sword waits in the stone and makes the island's node,
// "tutorial island" builds it (and puts a first-run player on it), the stage after the stump frees
// the big slime into the hub field, and every later stage hides what the loading added while the run
// is on.
void install_tutorial_steps();

// --- the loot containers ----------------------------------------------------------------------------
// "vases" puts a vase on each of the hub scene's "Vases" markers (settled on the ground, numbered for
// the room, paying a little gold when broken); "spawn chest" and "town chest" put the hub's two
// chests at the places the start-up computed and tell the room about their openings. The chests'
// loot goes into the interface's bag; what does not fit waits in its tray.
void install_loot_steps();
// A chest's local dressing for any builder of chests: the rig, the blade, the bag, the reward
// presenter and the tray.
void dress_chest(MainScene& m, Chest& c);
// The same for a kingdom island's crate.
void dress_crate(MainScene& m, Crate& c);
// The vase gold: the roll (0 to 5 gold) and the floating "no gold" text above a vase that paid none.
// The market's step fills both; until then a vase pays nothing.
struct VaseGold {
  static inline std::function<int()> roll;
  static inline std::function<void(const Vec3& at)> none;
};
// The hub's vases in the room's order (empty before "vases").
std::vector<Vase*> hub_vases(MainScene& m);

// --- making things ----------------------------------------------------------------------------------
// "smith" stands the crafting table with its keeper at the place the start-up computed, and the
// interface's drops become dropped items that lie in the world, are shared with the room and are
// taken back with a grip.
void install_craft_steps();

// --- the trader's market ----------------------------------------------------------------------------
// "market" stands the trader with his Bazaar card at the place the start-up computed, keeps the save
// file's "bazaar" section with the market, and brings the market live once the world is playable.
void install_market_steps();

// --- the giant monke --------------------------------------------------------------------------------
// "giant monke" queues the giant's build on the work train (at once without one), hands it the local
// player, its health (again once the combat installation exists), the remote bodies and the room,
// fills the replication hub's giant slots, forgets the creator peer when that peer leaves the room,
// and lights the wrist menu's creator page.
void install_giant_steps();
// The main scene's giant, or none before its build.
GiantMonke* giant_of(MainScene& m);

// --- the potions ------------------------------------------------------------------------------------
// "potion spawner" puts up the pool of bottles with the rig, the bag and the hub map, hands the
// bottles the room (gifts, feeds and refused gifts coming back) and the wrist menu, fills the
// interface's potion use and the menu's potion buttons, and lets the desk hands carry a bottle as
// they carry a fruit.
void install_potion_steps();
// The scene's spawner, or none.
PotionSpawner* potion_spawner(MainScene& m);

// --- the player's stump -----------------------------------------------------------------------------
// Its place is put in the main scene's places ("stump") as soon as the hub's map stands, so the steps
// before it (the sky tutorial's fall) can aim at it; the "stump" step builds the site there, seats
// it, puts up the public furnace, takes in the computer desk and hands the stump's safe zone to the
// room.
void install_stump_steps();
// Puts places["stump"] (on the hub's ground a fixed step from the spawn, facing the spawn); nothing
// without a hub map.
void place_stump(MainScene& m);
// The round ground the stump stands on (centre, radius), known from the hub's spawn before the
// stump is built: the grass keeps out of it, or it would stand up through the hollow's floor.
std::pair<Vec3, float> stump_footprint(const MainScene& m);

// --- the sea ---------------------------------------------------------------------------------------
// "raft" wires swimming to the sea model (swell, whirlpool, the hub's lake) and floats the player's
// raft at the hub's mooring, remembered as the main scene's raft_dock.
void install_sea_steps();
// "seagulls" adds the gull flocks; "sea ramps" queues the floating jump ramps on the sea lanes (a
// work-train job, at once without a train), which build themselves and kick the local raft.
void install_sea_dress_steps();

// --- the far views ---------------------------------------------------------------------------------
// "island proxy" builds the hub's far proxy from the hub scene's terrain and buildings and its palms,
// ties the hub's detail (the view, the old man, the market, the grass, the resting fruit, the far
// trees) to it, and hands the proxies the view distance again whenever the settings change it.
void install_island_proxy_steps();

// --- the far kingdom islands ------------------------------------------------------------------------
// "far islands" builds every kingdom island before the world is playable: first all far views (the
// islands' ground rows in one worker-pool group task, each proxy in a time slice), then each island
// whole, nearest first to where the player is heading, in one long slice ("--stream-hold=SECONDS"
// holds it first). The loading card counts the islands in both passes; "--stream-stats" prints each
// slice's stages. Fills the main scene's kingdoms, far_done, full_done and far_building.
void install_far_island_steps();
struct FarLoad {
  // The loading card in the far pass (n counting from 0) and in the full pass (n counting from 1).
  static std::string far_text(int n, int count);
  static float far_fraction(int n, int count);
  static std::string full_text(int n, int count);
  static float full_fraction(int n, int count);
  // Where the full pass works first: the focus when it is finite, else where the player will be in
  // 20 s at its smoothed horizontal velocity.
  static Vec3 aim(const Vec3& focus, const Vec3& player, const Vec3& velocity);
  // The nearest island not yet taken (the first in list order on a tie); -1 when all are taken.
  static int nearest(const std::vector<Vec3>& at, const std::vector<bool>& taken, const Vec3& aim);
  // The seconds of every "--stream-hold=" argument, in order.
  static std::vector<double> holds();
};
// Hides again what the start-up added to the world while the sky tutorial's run is on; the
// tutorial's steps fill it (empty: nothing to hide).
struct WorldHide {
  static inline std::function<void(MainScene&)> again;
};

// --- the mine ---------------------------------------------------------------------------------------
// "mine caves hub" puts the hub's mine cave beside the spawn (its gate, mound and miner at once, its
// tunnel in work-train jobs) and holds the loading until the mound stands; the cave slimes come from
// the combat node's pool.
void install_mine_steps();

// --- the sandbars ------------------------------------------------------------------------------------
// "island streamer" places the sandbars round the hub (the same on every peer) under the main scene,
// tracked by the player's distance; their proxies show at once, their mounds and palms come in
// work-train steps. Unusable sea files are one line and no sandbars. "cove" raises Cliff Cove's ground
// at its place off the hub.
void install_sandbar_steps();
// The hub's mine cave, or none before its step ran.
MineCave* hub_mine(MainScene& m);

}  // namespace vt
