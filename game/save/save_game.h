#pragma once
// All of the player's progress in one file, "savegame.json" in the user folder, with ".tmp" (the
// write in progress) and ".bak" (the previous save) beside it. Class-wide loader, snapshot and
// writer; one node of the class under the main scene runs the autosave clock and saves on close,
// pause and focus loss.
//
// When the game writes: a store's change only marks the save dirty (`request_save`); the one
// snapshot is taken at the end of the frame, once every change of several steps made in it (take
// and give, pay and advance) is whole. Quitting, pausing (the headset taken off), focus loss and
// the autosave write at once.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/math/vec.h"
#include "game/save/save_section.h"

namespace vt {

class Inventory;
class Node3D;
class SceneTree;

// The save file's dictionary.
using SaveData = Json;

class SaveGame : public Node {
 public:
  static constexpr int VERSION = 3;
  static constexpr double AUTOSAVE = 60.0;
  // The largest count the file's reals carry exactly; the giant count stops there.
  static constexpr int64_t MAX_COUNT = int64_t(1) << 53;

  std::string class_name() const override { return "SaveGame"; }

  static std::string path;       // the file in use (user folder path or file-system path)
  static std::string main_path;  // what the main scene loads at start-up
  static bool owns;
  // The bag's five keys ("bag", "purse", "grid", "armour", "tool") as the file held them, retired
  // ids renamed. Carried unread until a bag takes them (`restore_bag`): the bag alone reads them.
  // While a bag is alive every snapshot refreshes them from it.
  static Json held_bag;
  static int64_t giant_kills;
  static std::optional<Vec3> pos;
  static ObjectRef<Node3D> player;
  static bool resume_at_dock;

  // Registered by the stores that own the sections "cosmetics", "stump", "collections", "bazaar".
  // A section without an owner is kept as loaded, so a save never holds less than it read.
  static void register_section(const std::string& key, SaveSection section);
  static void unregister_section(const std::string& key);

  // Whether a store that the save file absorbs (experience, quest records, cosmetics) was pointed
  // at a file of its own: the main scene then loads no save, and each store keeps its own file.
  static bool stores_pointed_away();
  static void load_all(const std::string& p = "savegame.json");
  static SaveData snapshot();
  // Writes the snapshot now (the load, quitting, pausing, focus loss).
  static bool save_now();
  // Marks the save dirty and returns the ticket of the save that will hold the change: the
  // snapshot is taken at the end of the frame and written in the background (at once when no
  // frame loop runs). `landed` (ticket) turns true once that save, or a later one (which holds all
  // it held), is on disk; `write_failed` once the newest write since then failed. Callers that
  // must not go on before their change is on disk wait on these.
  static uint64_t request_save();
  // Whether a change waits for the end-of-frame snapshot.
  static bool dirty();
  // Takes the waiting snapshot now and queues its write (the end of the frame; tests).
  static void save_dirty();
  static bool landed(uint64_t ticket);
  static bool write_failed(uint64_t ticket);
  static bool away(SceneTree* tree);
  static void restore_bag(Inventory* inv);
  // Runs fn once the loaded bag is in the game's bag: at once when it is (or when the save game
  // does not own the stores), else right after `restore_bag`. What a section hands back into the
  // bag goes through this, or the restore would write the loaded bag over it.
  static void after_bag_restored(std::function<void()> fn);
  static SaveGame* start(Node* parent, Inventory* inv, Node3D* who);
  static std::optional<Vec3> launch_point(const Vec3& home);
  // The game's one bag once restored, while it still exists.
  static Inventory* bag() { return _bag.get(); }

  // The hub's slime field reports a new giant count. While the save game owns the stores it keeps
  // the count (at least 0) and marks the save dirty, returning true; before that it returns false and the
  // field writes its own older file.
  static bool set_giant_kills(int64_t n);
  // Back to a state with no save loaded (a new user folder).
  static void reset();

  void enter_tree() override { set_process(true); }
  void process(double dt) override;
  void notification(int what) override;
  void exit_tree() override;
  double clock = 0.0;

 private:
  // The file-system path of a save path (user folder relative names are resolved there).
  static std::string file_path(const std::string& p);
  // Reads a save file with the loader's rules: an object, with a version or a known key.
  static std::optional<Json> read_file(const std::string& fs_path);
  // Writes text through p.tmp, checks it reads back, keeps the previous good save as p.bak.
  static bool validated_write(const std::string& fs_path, const std::string& text);
  // Puts a checked copy in place of the file, keeping the previous good file as the backup.
  static bool move_into_place(const std::string& copy, const std::string& file);
  static Json upgrade(const Json& data);
  // The older per-system giant count file, "giant_slime.json": its "high_kills", never below 0.
  static int64_t legacy_giant_count();
  static void apply(const Json& data);
  static void migrate();
  // Sections of a readable save (of any version) that hold the wrong kind of value, or numbers
  // this game never writes, are taken from the backup where it holds them sound.
  struct Repair {
    std::vector<std::string> faults;   // what is wrong, one text a fault
    std::vector<std::string> damaged;  // the damaged keys
    std::vector<std::string> taken;    // those taken from the backup
  };
  static Repair repair_from_backup(Json& data, const std::string& bak_path);
  // Snapshots now and queues the write under the ticket.
  static void write_in_background(uint64_t ticket);
  // Whether the save game owns the progress stores: it marks the save dirty on their `changed` and fills
  // the item rules' slots for the player's progress and the bag.
  static void set_owns(bool on);
  static void final_save();
  static inline ObjectRef<Inventory> _bag;
  static inline bool _bag_restored = false;
  static inline std::vector<std::function<void()>> _after_restore;
  static std::map<std::string, SaveSection>& sections();
  static std::map<std::string, Json>& kept_sections();
};

}  // namespace vt
