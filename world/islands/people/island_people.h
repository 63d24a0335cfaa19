#pragma once
// IslandPeople: one kingdom island's people, the talking NPCs of its spec. They stand where the
// island's layout placed their rows, and give the island's quests one after another through the
// island quest rules: the giver of the current quest is marked while the quest waits to be taken
// or handed in; talking to the giver takes, reminds or pays; anyone else says their idle lines.
// The quests' stages live in the quest state, so the people only route talk and markers.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/core/task.h"
#include "engine/math/color.h"

namespace vt {

class Inventory;
class KingdomIsland;
class MonkeAvatar;
class MonkePlayer;
class QuestNpc;
class RewardPresenter;
class Slice;

class IslandPeople : public Node3D {
 public:
  // The scene's pieces the people speak to and pay through (the start-up fills them).
  struct Host {
    std::function<MonkePlayer*()> player;
    std::function<MonkeAvatar*()> avatar;
    std::function<Inventory*()> bag;
    std::function<RewardPresenter*()> presenter;
    // The talk button (the controller's in VR, E at the desk). Empty: the rig's own.
    std::function<bool()> talk_key;
  };
  static inline Host host;
  // Fills the islands' people builder.
  static void install();

  explicit IslandPeople(KingdomIsland* island);
  std::string class_name() const override { return "IslandPeople"; }

  KingdomIsland* island = nullptr;
  // The island's NPCs by id (the voyage stations find their captains here).
  std::map<std::string, QuestNpc*> npcs;
  // World heights of the NPCs whose rows give "y".
  std::map<std::string, float> fixed_heights;
  // The island quests' version when the markers were last set.
  int markers_version = -1;

  // Builds the NPCs from the layout's spots, a few to a slice, then sets the markers.
  Task build(Slice* sl);
  // The default fur of an NPC: stable across runs and peers.
  static Color npc_fur(const std::string& id);
  // The island's quests not yet completed.
  int open_quests() const;
  // The game-wide id of one of the island's quest records.
  std::string quest_id(const Json& quest) const;
  void talk(const std::string& npc);
  void set_markers();
  // The floor under a world point: a fixed height for that NPC, else the island's.
  float height_at(const Vec3& world, const std::string& npc = "") const;
  // The lines of a record under key ("ask", "wait", "done" of a quest; "idle" of an NPC). A value
  // of the wrong shape falls back to the authored lines, with one line in the log.
  std::vector<std::string> lines(const Json& record, const std::string& key, const std::string& npc,
                                 const std::string& quest) const;
  // The spec's row of an NPC, or null.
  const Json& npc_row(const std::string& id) const;

  void process(double dt) override;

 private:
  bool _awake = false;
  bool _stale = false;
  mutable std::set<std::string> _warned;
};

}  // namespace vt
