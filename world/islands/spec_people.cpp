// The kingdom islands' people and their quests as authored: each hand-laid island's quest chain and
// its people's idle pairs, and each settlement's quest chain, its giver's idle pair and its two role
// NPCs' pairs. Every line is one short sentence or two in the towns' pirate voice; the counts in
// the asking and waiting lines are spelled out and match the records' "count".
#include <mutex>

#include "world/islands/spec.h"

namespace vt {

namespace {

// Holds two tables side by side. Under "hand" an island id leads to its quests and to idle pairs
// keyed by NPC id; under "settle" it leads to the giver's pair, a "folk" list of two pairs told
// apart only by position, and the quests. The text is parsed on the first call, and C++ makes that
// first initialisation of a local static safe between threads. Afterwards the table is only read,
// so references into it stay valid.
const Json& people() {
  // The raw string ends at the first closing bracket followed by a double quote, so no line may
  // contain that pair. Keep "quests" and "idle" in each hand-laid record and "giver", "folk" and
  // "quests" in each settlement: the readers below index them on a const object, where a missing
  // key is undefined behaviour. In a quest, "items" is optional, and "what" is left out for brew,
  // bullseye, fish and chop. For a voyage quest "what" is the id that filter_voyages looks up, so
  // it has to match the voyage table.
  static const Json table = json_parse(R"(
{"hand": {
  "port_plantain": {"quests": [
    {"id": "grog", "giver": "barkeep", "kind": "brew", "count": 3, "title": "The Grog Run", "ask": ["Ahoy! My grog barrels ran dry.", "Brew three potions at the cauldron."], "wait": "Three bottles from the pot, matey.", "done": "Ha! Finest brew in Port Plantain!", "gold": 60, "xp": 25, "items": {"bottle_empty": 2}},
    {"id": "eagle_eye", "giver": "lookout", "kind": "bullseye", "count": 3, "title": "A Lookout's Eye", "ask": ["My old eyes miss every gull now.", "Score three bullseyes at the hub target."], "wait": "Three bullseyes on the hub target, sailor.", "done": "Sharp eyes! Ye'd make a lookout.", "gold": 70, "xp": 30},
    {"id": "harbour_cats", "giver": "harbourmaster", "kind": "fish", "count": 4, "title": "Harbour Cats", "ask": ["The harbour cats howl all night long.", "Catch four fish off the dock, matey."], "wait": "Four fish for the cats, sea dog.", "done": "Purring at last! Thank ye kindly.", "gold": 80, "xp": 35}],
   "idle": {
    "serpent_skipper": ["The serpent took my last ship.", "I'll chart the waters again, matey."],
    "harbourmaster": ["Every ship docks by my say-so.", "Keep yer raft off my ropes!"],
    "lookout": ["I see a sail! Oh, a gull.", "Nothing gets past me, sailor."],
    "barkeep": ["Grog's on the house... almost.", "Mind the sticky floor, matey."],
    "guard": ["The castle's closed to visitors, sailor.", "Move along, nothing to see here."]}},
  "mill_meadow": {"quests": [
    {"id": "timber", "giver": "lumberjack", "kind": "chop", "count": 6, "title": "Timber for the Sawmill", "ask": ["The sawmill sits idle without logs.", "Fell six trees in the wilds, sailor."], "wait": "Six trees from the wilds, matey.", "done": "Fine timber! The saw sings again.", "gold": 50, "xp": 25},
    {"id": "field_raiders", "giver": "farmer", "kind": "slay", "what": "goblin", "count": 5, "title": "Field Raiders", "ask": ["Goblins trample my fields every night.", "Slay five goblins past the bridge."], "wait": "Five goblins still raid, sea dog.", "done": "My fields are safe! Take bananas.", "gold": 70, "xp": 35, "items": {"banana": 4}},
    {"id": "grip", "giver": "miller", "kind": "craft", "what": "rope_gloves", "count": 1, "title": "A Miller's Grip", "ask": ["My paws slip on the millstone.", "Craft me rope gloves at a bench."], "wait": "Rope gloves from the bench, matey.", "done": "A fine grip! The mill turns.", "gold": 80, "xp": 40}],
   "idle": {
    "farmer": ["Bananas grow best with sunshine.", "Mind my crops, sea dog."],
    "miller": ["The wind turns my mill today.", "Flour dust gets everywhere, matey."],
    "lumberjack": ["Nothing smells finer than fresh sawdust.", "Mind yer toes near my axe."]}},
  "fort_coconut": {"quests": [
    {"id": "armoury", "giver": "quartermaster", "kind": "mine", "what": "iron_ore", "count": 8, "title": "The Empty Armoury", "ask": ["Our armoury racks stand bare, sailor.", "Mine eight iron ore in the cave."], "wait": "Eight iron ore from the cave, ye.", "done": "Good ore! The smiths will cheer.", "gold": 90, "xp": 40},
    {"id": "bars", "giver": "quartermaster", "kind": "smelt", "what": "iron", "count": 5, "title": "Iron Bars", "ask": ["Ore alone won't make a blade.", "Smelt five iron bars at a furnace."], "wait": "Five iron bars from the furnace.", "done": "Proper bars! Here's coal for more.", "gold": 100, "xp": 45, "items": {"coal": 4}},
    {"id": "orc_patrol", "giver": "captain", "kind": "slay", "what": "orc", "count": 5, "title": "Orc Patrol", "ask": ["Orcs creep round our walls at dusk.", "Slay five orcs out in the wilds."], "wait": "Five orcs past the bridge, soldier.", "done": "Well fought! The fort salutes ye.", "gold": 130, "xp": 60}],
   "idle": {
    "kraken_skipper": ["I've seen tentacles big as masts.", "The deep calls to me, sailor."],
    "captain": ["Stand tall when ye speak, sailor!", "The fort never sleeps, matey."],
    "quartermaster": ["Every bolt counted, every barrel stacked.", "Sign here for yer rations, ye."],
    "recruit": ["I hit the target once!", "Okay, it was a barrel."]}},
  "frostfang": {"quests": [
    {"id": "firewood", "giver": "woodcutter", "kind": "chop", "count": 8, "title": "Firewood", "ask": ["The hearths go cold up here.", "Fell eight trees past the bridge."], "wait": "Eight trees for the fires, matey.", "done": "Warm hearths tonight, thanks to ye!", "gold": 80, "xp": 35},
    {"id": "snug", "giver": "innkeeper", "kind": "craft", "what": "armour", "count": 1, "title": "Snug as a Monke", "ask": ["Ye'll freeze in that thin fur.", "Craft any armour piece at a bench."], "wait": "Any armour from the bench, sailor.", "done": "Snug as a monke! Good work.", "gold": 90, "xp": 40},
    {"id": "peak_dragon", "giver": "watcher", "kind": "slay", "what": "dragon", "count": 1, "title": "The Peak Dragon", "ask": ["A dragon circles the frozen peak.", "Slay the dragon beyond the bridge."], "wait": "The dragon still flies, sea dog.", "done": "The peak is quiet! Ye're a legend.", "gold": 180, "xp": 80}],
   "idle": {
    "innkeeper": ["Warm yer paws by my fire.", "The soup is mostly snow, matey."],
    "watcher": ["Something big flies over the peak.", "I never blink up here, sailor."],
    "woodcutter": ["Cold wood splits the cleanest, ye.", "My beard froze to my axe."]}},
  "icebound": {"quests": [
    {"id": "ice_fish", "giver": "fisher", "kind": "fish", "count": 5, "title": "Under the Ice", "ask": ["My hole in the ice froze shut.", "Catch five fish off the dock, ye."], "wait": "Five fish from the dock, matey.", "done": "Supper's saved! Thank ye, sailor.", "gold": 70, "xp": 30},
    {"id": "night_watch", "giver": "sergeant", "kind": "slay", "what": "goblin", "count": 6, "title": "Night Watch", "ask": ["Goblins sneak past my watch fires.", "Slay six goblins out in the wilds."], "wait": "Six goblins past the bridge, sailor.", "done": "The watch can sleep again. Thanks!", "gold": 100, "xp": 45}],
   "idle": {
    "fisher": ["The ice sings when fish bite.", "Patience is a fisher's best bait."],
    "sergeant": ["Stay sharp out here, sailor.", "Goblins love a sleepy sentry."],
    "scout": ["I saw tracks near the cliffs.", "Or maybe those were mine, matey."]}},
  "sunstone": {"quests": [
    {"id": "gold_dig", "giver": "digger", "kind": "mine", "what": "gold_ore", "count": 5, "title": "Glitter in the Deep", "ask": ["The deep veins glitter with gold.", "Mine five gold ore in the cave."], "wait": "Five gold ore from the cave, ye.", "done": "Glittering! Ye've a miner's nose.", "gold": 120, "xp": 50},
    {"id": "ingots", "giver": "trader", "kind": "smelt", "what": "gold_ingot", "count": 3, "title": "Trade Gold", "ask": ["Traders want gold bars, not rocks.", "Smelt three gold ingots at a furnace."], "wait": "Three gold ingots from the furnace.", "done": "Shiny ingots! A fine trade, matey.", "gold": 150, "xp": 60},
    {"id": "restless", "giver": "priest", "kind": "slay", "what": "skeleton", "count": 6, "title": "Restless Bones", "ask": ["The dead walk below the temple.", "Slay six skeletons past the bridge."], "wait": "Six skeletons still walk, sea dog.", "done": "They rest now. Bless ye, sailor.", "gold": 180, "xp": 80}],
   "idle": {
    "trench_skipper": ["The tide trench hides old treasure.", "Only fools dive there, sea dog."],
    "trader": ["Everything has a price, matey.", "Gold speaks louder than words here."],
    "priest": ["The sun blesses all who climb.", "Mind the steps, they're ancient, ye."],
    "digger": ["Sand in my fur, gold in dreams.", "One more dig, then one more."]}},
  "bonewreck": {"quests": [
    {"id": "scrap", "giver": "scavenger", "kind": "slay", "what": "skeleton", "count": 8, "title": "Scrap Rights", "ask": ["Skeletons guard the best scrap here.", "Slay eight skeletons in the wilds."], "wait": "Eight skeletons past the bridge, matey.", "done": "The scrap is ours! Well done.", "gold": 150, "xp": 60},
    {"id": "bone_helm", "giver": "bonesmith", "kind": "craft", "what": "bone_helmet", "count": 1, "title": "Bone Helm", "ask": ["Every wreck diver needs a helm.", "Craft a bone helmet at a bench."], "wait": "A bone helmet from the bench, ye.", "done": "A proper helm! Wear it proud.", "gold": 160, "xp": 70},
    {"id": "teeth", "giver": "prospector", "kind": "collect", "what": "bone_fragment", "count": 60, "title": "Teeth All the Way", "ask": ["I collect teeth and bone bits.", "Gather sixty bone fragments in the wilds."], "wait": "Sixty bone fragments, sailor. Keep digging!", "done": "Teeth all the way! Ye're mad.", "gold": 170, "xp": 70}],
   "idle": {
    "scavenger": ["Everything here was something once, matey.", "One monke's wreck, another's treasure."],
    "bonesmith": ["Bone is lighter than iron, sailor.", "And it never rusts in rain."],
    "prospector": ["I smell old bones round here.", "Teeth are the finest finds, ye."]}}
}, "settle": {
  "willowmere": {"giver": ["The willows whisper over my mill.", "Fresh flour every morning, matey."],
   "folk": [["Wipe yer feet at the gate.", "Visitors are rare this far out."], ["Knots and nets, all day long.", "A torn net catches no fish."]],
   "quests": [
    {"id": "flour_money", "giver": "miller", "kind": "slay", "what": "goblin", "count": 4, "title": "Flour Money", "ask": ["Goblins steal my flour sacks, matey.", "Slay four goblins past the bridge."], "wait": "Four goblins still prowl, sea dog.", "done": "My flour is safe! Here's coin.", "gold": 60, "xp": 25},
    {"id": "torn_nets", "giver": "netmender", "kind": "fish", "count": 3, "title": "Torn Nets", "ask": ["My nets are torn to ribbons.", "Catch three fish off the dock."], "wait": "Three fish from the dock, sailor.", "done": "Fish in hand! Ye're a natural.", "gold": 50, "xp": 25}]},
  "cliffwatch": {"giver": ["The cliffs see every sail coming.", "Keep yer bow strung, sailor."],
   "folk": [["Eyes on the horizon, always, sailor.", "Nothing but gulls today, matey."], ["Tie yer raft tight, sea dog.", "Storms blow hard off these cliffs."]],
   "quests": [
    {"id": "dawn_drill", "giver": "warden", "kind": "bullseye", "count": 5, "title": "Dawn Drill", "ask": ["My archers can't hit a barn.", "Show them: five bullseyes at the hub."], "wait": "Five bullseyes at the hub target.", "done": "Now that's a drill! Well shot.", "gold": 90, "xp": 40},
    {"id": "cliff_orcs", "giver": "sentry", "kind": "slay", "what": "orc", "count": 4, "title": "Orcs Past the Cliffs", "ask": ["Orcs climb the cliffs every night.", "Slay four orcs out in the wilds."], "wait": "Four orcs past the bridge, matey.", "done": "The cliffs are clear. Thank ye!", "gold": 110, "xp": 50},
    {"id": "bowyer", "giver": "dockhand", "kind": "craft", "what": "timber_bow", "count": 1, "title": "The Bowyer", "ask": ["Our bowyer sailed off with the bows.", "Craft a timber bow at a bench."], "wait": "A timber bow from the bench, ye.", "done": "A fine bow! The watch thanks ye.", "gold": 90, "xp": 40}]},
  "hollow_grove": {"giver": ["These ruins were grand once, ye.", "Now only moss and me remain."],
   "folk": [["I guard what's left of this place.", "Not much, but it's ours."], ["Rubble hides the finest treasures, matey.", "Found a spoon yesterday! Silver, maybe."]],
   "quests": [
    {"id": "slime_ruins", "giver": "hermit", "kind": "slay", "what": "slime", "count": 6, "title": "Slime in the Ruins", "ask": ["Slime oozes through my old ruins.", "Slay six slimes out in the wilds."], "wait": "Six slimes still ooze, sea dog.", "done": "My ruins are clean again. Thanks!", "gold": 60, "xp": 30},
    {"id": "lamp_coal", "giver": "scrounger", "kind": "mine", "what": "coal", "count": 6, "title": "Lamp Coal", "ask": ["The grove's lamps need coal, matey.", "Mine six coal in the cave, sailor."], "wait": "Six coal from the cave, matey.", "done": "Lamps lit! The grove glows again.", "gold": 70, "xp": 30},
    {"id": "old_lords", "giver": "hermit", "kind": "craft", "what": "timber_pickaxe", "count": 1, "title": "Dig Like Old Lords", "ask": ["The old lords dug with timber picks.", "Craft a timber pickaxe at a bench."], "wait": "A timber pickaxe from the bench.", "done": "Ye dig like the old lords!", "gold": 80, "xp": 40}]},
  "rimeholm": {"giver": ["Ice is for gliding, not walking!", "Watch me spin, sea dog!"],
   "folk": [["Shut the gate, the cold gets in.", "Rimeholm welcomes frozen travellers, sailor."], ["Ice fish bite hard, mind yer paws.", "My fingers are numb from knots."]],
   "quests": [
    {"id": "sled", "giver": "skater", "kind": "chop", "count": 6, "title": "New Runners", "ask": ["My sled runners cracked on the ice.", "Fell six trees past the bridge."], "wait": "Six trees for runners, sea dog.", "done": "New runners! Watch me fly, matey!", "gold": 70, "xp": 30},
    {"id": "ice_nets", "giver": "netmender", "kind": "fish", "count": 6, "title": "Ice Nets", "ask": ["The ice tore my nets apart.", "Catch six fish off the dock."], "wait": "Six fish from the dock, sailor.", "done": "Full nets! Ye're a true fisher.", "gold": 80, "xp": 35}]},
  "glacier_gate": {"giver": ["The glacier teaches patience, sailor.", "I've sat here for many winters."],
   "folk": [["The glacier creaks all night long.", "I hardly sleep out here, matey."], ["Frozen junk is still good junk.", "I found a frozen boot today!"]],
   "quests": [
    {"id": "hinges", "giver": "frostmonk", "kind": "smelt", "what": "iron", "count": 6, "title": "The Rusted Gate", "ask": ["The old gate's hinges rusted through.", "Smelt six iron bars at a furnace."], "wait": "Six iron bars from the furnace.", "done": "The gate swings again. Bless ye!", "gold": 110, "xp": 50},
    {"id": "gate_cracks", "giver": "watchman", "kind": "slay", "what": "goblin", "count": 6, "title": "Through the Cracks", "ask": ["Goblins slip through the gate's cracks.", "Slay six goblins past the bridge."], "wait": "Six goblins still sneak, sea dog.", "done": "Not a crack left unguarded. Thanks!", "gold": 100, "xp": 45}]},
  "snowcap": {"giver": ["Snow tells ye who passed by.", "Fresh tracks every single morning, matey."],
   "folk": [["I track anything that walks, sailor.", "Even snowflakes leave tracks for me."], ["Nothing warms ye like hot stew.", "Pull up a log and sit."]],
   "quests": [
    {"id": "tracks", "giver": "ranger", "kind": "slay", "what": "goblin", "count": 8, "title": "Goblin Tracks", "ask": ["Goblin tracks circle our camp, matey.", "Slay eight goblins out in the wilds."], "wait": "Eight goblins past the bridge, sailor.", "done": "The tracks are gone. Fine hunting!", "gold": 110, "xp": 50},
    {"id": "stew", "giver": "cook", "kind": "fish", "count": 5, "title": "Fish Stew", "ask": ["My stew pot is sadly empty.", "Catch five fish off the dock, ye."], "wait": "Five fish for the stew, matey.", "done": "Fish stew for all! Thank ye!", "gold": 80, "xp": 35}]},
  "oasis_well": {"giver": ["Every drop here is precious, matey.", "Drink slow, the desert is long."],
   "folk": [["Welcome to the only shade around.", "Leave yer sand at the gate."], ["Nets here catch mostly sand, matey.", "But the oasis fish are sweet."]],
   "quests": [
    {"id": "sweet_water", "giver": "waterkeeper", "kind": "brew", "count": 5, "title": "Sweet Water", "ask": ["The well water tastes of salt.", "Brew five potions at Port Plantain's cauldron."], "wait": "Five potions from Port Plantain's pot.", "done": "Sweet water at last! Bless ye!", "gold": 130, "xp": 55},
    {"id": "dune_orcs", "giver": "gatekeeper", "kind": "slay", "what": "orc", "count": 6, "title": "Dune Raiders", "ask": ["Orcs raid our caravans from the dunes.", "Slay six orcs out in the wilds."], "wait": "Six orcs past the bridge, sea dog.", "done": "The dunes are safe again. Thanks!", "gold": 150, "xp": 65}]},
  "dune_rest": {"giver": ["My camels hate the sea air.", "The dunes shift every single night."],
   "folk": [["The dunes hide many tracks, sailor.", "I read the sand like maps."], ["Coconut in everything, that's my secret.", "Hungry? The pot's always on, matey."]],
   "quests": [
    {"id": "rims", "giver": "caravaneer", "kind": "smelt", "what": "iron", "count": 8, "title": "Wheel Rims", "ask": ["My wagon wheels need iron rims.", "Smelt eight iron bars at a furnace."], "wait": "Eight iron bars from the furnace.", "done": "Strong rims! We roll at dawn.", "gold": 130, "xp": 55},
    {"id": "soup", "giver": "cook", "kind": "collect", "what": "coconut", "count": 8, "title": "Coconut Soup", "ask": ["Nothing beats coconut soup, matey.", "Gather eight coconuts from the beach palms."], "wait": "Eight coconuts for the pot, sailor.", "done": "Soup's on! Have a bowl, matey.", "gold": 90, "xp": 40},
    {"id": "sea_route", "giver": "caravaneer", "kind": "voyage", "what": "reef_crab", "count": 1, "title": "The Sea Route", "ask": ["Wagons can't cross the sea, sailor.", "Sail the Reef Crab from the dock."], "wait": "The Reef Crab sails from the dock.", "done": "A sea route! Our fortune's made!", "gold": 180, "xp": 80}]},
  "scorpion_ruins": {"giver": ["Tombs keep their secrets well, sailor.", "Mind the scorpions, they bite."],
   "folk": [["Scorpions are my only company here.", "Mind where ye step, sailor."], ["The tombs are full of trinkets.", "Don't tell the tombwatcher, matey!"]],
   "quests": [
    {"id": "for_science", "giver": "tombwatcher", "kind": "slay", "what": "skeleton", "count": 8, "title": "For Science", "ask": ["These skeletons fascinate me, sailor.", "Slay eight skeletons past the bridge."], "wait": "Eight skeletons for science, matey.", "done": "Marvellous specimens! Science thanks ye.", "gold": 160, "xp": 70},
    {"id": "tomb_gold", "giver": "scrounger", "kind": "mine", "what": "gold_ore", "count": 6, "title": "Tomb Gold", "ask": ["Gold glints deep in the tomb.", "Mine six gold ore in the cave."], "wait": "Six gold ore from the cave, ye.", "done": "Tomb gold! We're rich, matey!", "gold": 150, "xp": 60}]},
  "marrow_isle": {"giver": ["Bones pile up like driftwood here.", "I pick the best of them."],
   "folk": [["The bones rattle when wind blows.", "I don't scare easy, sea dog."], ["Old bones, old coins, old stories.", "Everything here is older than me."]],
   "quests": [
    {"id": "stories", "giver": "bonepicker", "kind": "collect", "what": "bone_fragment", "count": 40, "title": "Bone Stories", "ask": ["Every bone tells a story, sailor.", "Gather forty bone fragments in the wilds."], "wait": "Forty bone fragments, matey. Keep looking!", "done": "Such stories! Ye've a keen eye.", "gold": 140, "xp": 60},
    {"id": "bone_blade", "giver": "scrounger", "kind": "craft", "what": "bone_sword", "count": 1, "title": "A Blade That Never Rusts", "ask": ["Iron rusts, but bone never does.", "Craft a bone sword at a bench."], "wait": "A bone sword from the bench, ye.", "done": "A blade that never rusts! Aye!", "gold": 160, "xp": 70}]},
  "grave_reef": {"giver": ["The reef hides many sunken graves.", "Hold yer breath and dive, matey."],
   "folk": [["Sharks circle the reef at dusk.", "Keep yer feet out of water."], ["Reef fish make the finest supper.", "Don't ask what's in the pot."]],
   "quests": [
    {"id": "sharks", "giver": "diver", "kind": "voyage", "what": "shark_strait", "count": 1, "title": "Shark Strait", "ask": ["Sharks fill the strait past the reef.", "Sail Shark Strait from the dock, ye."], "wait": "Shark Strait sails from the dock, matey.", "done": "Ye beat the sharks! Brave monke!", "gold": 200, "xp": 90},
    {"id": "reef_supper", "giver": "cook", "kind": "fish", "count": 6, "title": "Reef Supper", "ask": ["The reef crew needs their supper.", "Catch six fish off the dock, matey."], "wait": "Six fish for supper, sea dog.", "done": "Supper's served! Thank ye kindly.", "gold": 90, "xp": 40},
    {"id": "the_deep", "giver": "diver", "kind": "voyage", "what": "kraken_deep", "count": 1, "title": "The Kraken Deep", "ask": ["The kraken lurks in the deep.", "Sail the Kraken Deep from the dock."], "wait": "The Kraken Deep sails from the dock.", "done": "Ye faced the kraken! A hero!", "gold": 260, "xp": 120}]},
  "ashen_ribs": {"giver": ["These ribs once held a giant.", "Now they hold our watchtower, sailor."],
   "folk": [["Ash falls here like gray snow.", "Stay close to the ribs, sailor."], ["The ribs creak when tide turns.", "Tie off well, the current's strong."]],
   "quests": [
    {"id": "rib_thieves", "giver": "boneguard", "kind": "slay", "what": "skeleton", "count": 10, "title": "Rib Thieves", "ask": ["Skeletons steal ribs from our walls.", "Slay ten skeletons past the bridge."], "wait": "Ten skeletons still thieve, sea dog.", "done": "Our ribs are safe! Well fought!", "gold": 180, "xp": 80},
    {"id": "watch_bow", "giver": "dockhand", "kind": "craft", "what": "bone_bow", "count": 1, "title": "The Watchtower Bow", "ask": ["The watchtower needs a proper bow.", "Craft a bone bow at a bench."], "wait": "A bone bow from the bench, matey.", "done": "The tower's armed! Thank ye, sailor.", "gold": 160, "xp": 70},
    {"id": "serpent", "giver": "boneguard", "kind": "voyage", "what": "sea_serpent", "count": 1, "title": "The Great Serpent", "ask": ["A great serpent haunts our waters.", "Face the Great Serpent from the dock."], "wait": "The serpent waits past the dock, ye.", "done": "The serpent's slain! Ye're legend!", "gold": 500, "xp": 250}]}
}})");
  return table;
}

// Turns the settlement table on its side: from one record per island holding three fields to three
// objects, each keyed by island id. That lets the public accessors hand out a whole table by
// reference instead of building one on every call.
const Json& settle_part(const char* key) {
  // Creating the static objects is already thread-safe, but filling them is a separate step. The
  // flag makes one thread do it while others that arrive meanwhile wait, so no caller sees a
  // half-filled table.
  static std::once_flag once;
  // These hold copies, so the settlement lines exist twice in memory: here and in the parsed
  // table. Nothing writes to either after the fill, which is why the two cannot drift apart and
  // why readers need no lock.
  static Json quests = Json::object(), folk = Json::object(), givers = Json::object();
  // The lambda captures nothing, since local statics can be used inside it directly. Calling
  // people() from here is fine because that function guards its own first use and never calls back
  // into this one.
  std::call_once(once, [] {
    const Json& s = people()["settle"];
    for (auto it = s.begin(); it != s.end(); ++it) {
      // The array is taken over whole, so the quests keep the order in which they are written,
      // which is their chain order.
      quests[it.key()] = it.value()["quests"];
      folk[it.key()] = it.value()["folk"];
      givers[it.key()] = it.value()["giver"];
    }
  });
  // Only the first letter counts: "quests" gives q, "folk" gives f, and anything else falls
  // through to the givers. A misspelt key therefore returns the wrong table without any error, and
  // a fourth part would need a letter of its own and a branch here.
  return key[0] == 'q' ? quests : key[0] == 'f' ? folk : givers;
}

// True for exactly two strings. A null from a failed lookup, a single line, or a list of three all
// fail, which lets authored_lines use it both as a test for "found" and as a check of the shape.
bool pair_of_lines(const Json& v) { return v.is_array() && v.size() == 2 && v[0].is_string() && v[1].is_string(); }

}  // namespace

// Returns the shared table itself, not a copy, and an island's list is found under its id. Code
// that wants to change a quest, for example to put it into a spec that will be filtered or edited,
// has to copy it first.
const Json& Kingdoms::SETTLE_QUESTS() { return settle_part("quests"); }
// A pair's place in the list is its only link to a person: index 0 belongs to the first name
// settle_roles returns and index 1 to the second. Reordering the pairs or the roles alone would
// swap what the two people say.
const Json& Kingdoms::SETTLE_FOLK() { return settle_part("folk"); }
const Json& Kingdoms::SETTLE_GIVER_IDLE() { return settle_part("givers"); }

// Returns a copy the caller may change. An id that is not hand-laid, including that of a
// settlement, gives an empty array, so the result can be looped over or stored without a test.
Json Kingdoms::hand_quests(const std::string& id) {
  const Json& h = jget(people()["hand"], id);
  // The object test has to come before the index: only a record that was found is known to carry
  // "quests". Both arms yield a value, so the array from the table is copied and the table stays
  // untouched.
  return h.is_object() ? h["quests"] : Json::array();
}

// Keyed by NPC id, unlike the settlements' folk, which go by position. On port_plantain, for
// example, "guard" leads to the pair that begins with the closed castle. A hand-laid person can
// thus be added or moved in the table without disturbing the others.
Json Kingdoms::hand_idle(const std::string& id) {
  const Json& h = jget(people()["hand"], id);
  // The fallback is an empty object, not an array, so that a later lookup by NPC id works the same
  // for an unknown island and simply finds nothing.
  return h.is_object() ? h["idle"] : Json::object();
}

// Needs the spec's "id" and, for the idle lines, its "npcs" to be in place already; people added
// afterwards get no lines from this call. Running it twice is harmless, because the second pass
// finds the keys it wrote and leaves them. A "quests" key that is present but empty also counts as
// the island's own word and is not filled.
void Kingdoms::add_people(IslandSpec& spec) {
  // Copied out before the spec is changed, so the id does not depend on a reference into an object
  // that is about to gain a key.
  const std::string id = jstr(spec, "id");
  // What an island's own rows already say stands; the table fills what they leave out.
  if (!spec.contains("quests")) spec["quests"] = hand_quests(id);
  // Fetched once for the whole loop and kept in a named variable, because the pairs looked up
  // below are bound by reference and this copy has to outlive them.
  const Json idle = hand_idle(id);
  // Tests with contains before indexing, so that an island without people does not gain a null
  // "npcs" entry. The pointer stays null then, or when the value is no array, and the loop is
  // skipped. A person whose id the table lacks gets no "idle" key at all, rather than a null one.
  if (Json* npcs = spec.contains("npcs") && spec["npcs"].is_array() ? &spec["npcs"] : nullptr)
    for (Json& n : *npcs)
      if (n.is_object() && !n.contains("idle"))
        if (const Json& pair = jget(idle, jstr(n, "id")); pair.is_array()) n["idle"] = pair;
}

// Two separate lookups share this function. With a quest, npc is ignored and key picks the field:
// mill_meadow, grip and "wait" give the line about rope gloves, while "ask" gives an array of two
// lines. With an empty quest, key is ignored and the NPC's idle pair comes back. The result is a
// copy in both cases.
Json Kingdoms::authored_lines(const std::string& island, const std::string& npc, const std::string& quest,
                              const std::string& key) {
  // The quest's record in the hand-laid or the settlement table.
  if (!quest.empty()) {
    // Stays null when the island is in neither table. It may point past the scope of the
    // references below because the lists themselves live in static tables.
    const Json* list = nullptr;
    // The hand-laid table is asked first, and the settlements only when it has no record for the
    // island. For rimeholm the first lookup finds no object, so the list comes from the settlement
    // quests.
    if (const Json& h = jget(people()["hand"], island); h.is_object()) list = &h["quests"];
    else if (const Json& s = jget(SETTLE_QUESTS(), island); s.is_array()) list = &s;
    // A plain scan that stops at the first matching id, so quest ids must be unique within one
    // island; different islands may reuse one. With two or three quests an island, an index would
    // gain nothing.
    if (list)
      for (const Json& q : *list)
        if (jstr(q, "id") == quest) return jget(q, key.c_str());
    // An unknown quest ends here with null. It does not fall through to the idle lines, so a
    // caller never receives small talk in answer to a question about a quest.
    return Json();
  }
  // An NPC's idle pair: a hand-laid island's table, a settlement's giver or its role NPCs.
  const Json idle = hand_idle(island);
  // For a settlement the idle object is empty, so this test fails and the search moves on. It also
  // moves on for a hand-laid island whose table lacks the NPC; that island has no settlement
  // record either, and the result is null.
  if (const Json& pair = jget(idle, npc); pair_of_lines(pair)) return pair;
  // Reads the whole record from the parsed table instead of the split ones, since both the giver's
  // pair and the folk list may be needed.
  if (const Json& s = jget(people()["settle"], island); s.is_object()) {
    // The giver is compared first, so if a settlement ever used one name for its giver and for a
    // role, the giver's pair would win.
    if (npc == settle_giver(island)) return s["giver"];
    const auto roles = settle_roles(island);
    // Bounded by both lists, so a role without a pair, or a pair without a role, is passed over
    // instead of read out of range. For willowmere, asking for the second role gives index 1, the
    // pair about knots and nets.
    for (size_t r = 0; r < roles.size() && r < s["folk"].size(); ++r)
      if (roles[r] == npc) return s["folk"][r];
  }
  // Null tells the caller that the tables hold nothing for this person, which is different from an
  // empty pair of lines.
  return Json();
}

}  // namespace vt
