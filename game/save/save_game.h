#pragma once
// All of the player's progress in one file, "savegame.json" in the user folder, with ".tmp" (the
// write in progress) and ".bak" (the previous save) beside it. Class-wide loader, snapshot and
// writer; one node of the class under the main scene runs the autosave clock and saves on close,
// pause and focus loss.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/math/vec.h"
#include "game/rules/inventory.h"
#include "game/save/save_section.h"

namespace vt {

class Node3D;
class SceneTree;

// The save file's dictionary.
using SaveData = Json;

class SaveGame : public Node {
 public:
  static constexpr int VERSION = 3;
  static constexpr double AUTOSAVE = 60.0;
  static constexpr double OPEN_TOP = 150.0;
  static constexpr double OPEN_BOTTOM = -60.0;
  static constexpr double OPEN_R = 4000.0;
  static constexpr int BAG_SLOTS = 50;
  static constexpr int GRID_CELLS = 9;
  static constexpr int64_t BAG_STACK = 64;
  static constexpr int64_t GRID_STACK = 999;
  static constexpr int64_t MAX_PURSE = Inventory::PURSE_CAP;  // what the bag can hold

  std::string class_name() const override { return "SaveGame"; }

  static std::string path;       // the file in use (user folder path or file-system path)
  static std::string main_path;  // what the main scene loads at start-up
  static bool owns;
  static Json bag;    // array of slot records
  static int64_t purse;
  static Json grid;   // array of cell records
  static std::map<std::string, std::string> armour;
  static std::string tool_pick;
  static int64_t giant_kills;
  static std::optional<Vec3> pos;
  static Inventory* inventory;  // the game's one bag once restored; see bag_alive()
  static ObjectRef<Node3D> player;
  static bool resume_at_dock;

  // Registered by the stores that own the sections "cosmetics", "stump", "collections", "bazaar".
  // A section without an owner is kept as loaded, so a save never holds less than it read.
  static void register_section(const std::string& key, SaveSection section);
  static void unregister_section(const std::string& key);

  static void load_all(const std::string& p = "savegame.json");
  static SaveData snapshot();
  static bool save_now();
  static void save_async();
  static bool open_world(const Vec3& at);
  static bool away(SceneTree* tree);
  static void restore_bag(Inventory* inv);
  static SaveGame* start(Node* parent, Inventory* inv, Node3D* who);
  static Vec3 nearest_dock(const Vec3& at, const Vec3& home);
  static std::optional<Vec3> launch_point(const Vec3& home);

  // The older per-system giant count file, "giant_slime.json": its "high_kills", never below 0.
  static int64_t legacy_giant_count();
  // The hub's slime field reports a new giant count. While the save game owns the stores it keeps
  // the count (at least 0) and saves at once, returning true; before that it returns false and the
  // field writes its own older file.
  static bool set_giant_kills(int64_t n);
  // The file-system path of a save path (user folder relative names are resolved there).
  static std::string file_path(const std::string& p);
  // Reads a save file with the loader's rules: an object, with a version or a known key.
  static std::optional<Json> read_file(const std::string& fs_path);
  // Writes text through p.tmp, checks it reads back, keeps the previous good save as p.bak.
  static bool validated_write(const std::string& fs_path, const std::string& text);
  static Json upgrade(const Json& data);
  static std::string fix_id(const std::string& id);
  // Back to a state with no save loaded (a new user folder).
  static void reset();
  // The bag while it still exists (the raw field may outlive it).
  static Inventory* bag_alive() { return _inventory_ref.is(inventory) ? inventory : nullptr; }

  void enter_tree() override { set_process(true); }
  void process(double dt) override;
  void notification(int what) override;
  void exit_tree() override;
  double clock = 0.0;

 private:
  static void apply(const Json& data);
  static void migrate();
  // Sections of a readable save that hold the wrong kind of value are taken from the backup
  // where it holds them whole; returns the keys taken.
  static std::vector<std::string> repair_from_backup(Json& data, const std::string& bak_path);
  static void final_save();
  static inline ObjectRef<Inventory> _inventory_ref;
  static std::map<std::string, SaveSection>& sections();
  static std::map<std::string, Json>& kept_sections();
};

}  // namespace vt
