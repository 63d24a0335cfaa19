#pragma once
// The local list of friends in "friends.json" of the user folder: the friends menu edits it, the
// connection service asks where they play, the stump's guest list admits only them.
#include <string>
#include <vector>

namespace vt {

struct FriendEntry {
  std::string id;    // the account id, or the display name of a player who has none
  std::string name;
  bool operator==(const FriendEntry& o) const { return id == o.id && name == o.name; }
};

class Friends {
 public:
  // The file, relative to the user folder (or an absolute path).
  static inline std::string path = "friends.json";

  static const std::vector<FriendEntry>& list();
  static bool has(const std::string& id);
  // Appends and saves, unless id is empty or listed already.
  static void add(const std::string& id, const std::string& name);
  // Removes the first entry with id and saves; nothing when none has it.
  static void remove(const std::string& id);
  // Where a friend plays, from a room code: "room <code>", "store" or "forest lobby".
  static std::string room_label(const std::string& room);

  // The file's path on disk.
  static std::string file_path();
  // Forgets the cached list (tests; the next use reads the file again).
  static void reset();

 private:
  static void _ensure_loaded();
  static void _save();
  static inline std::vector<FriendEntry> _list;
  static inline std::string _read_from;
  static inline bool _loaded = false;
};

}  // namespace vt
