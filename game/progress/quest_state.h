#pragma once
// The one store of quest progress and small saved world facts: per quest id a stage that moves
// forward and a dictionary of flags. Every change is announced on the hub; while the save game owns
// the stores it listens there and saves the whole file, before that the store writes its older
// "quests.json" at once.
#include <map>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/signal.h"
#include "game/core/event_hub.h"

namespace vt {

struct QuestEntry {
  int stage = 0;
  Json flags = Json::object();
  Json to_json() const;
  // Any value: a wrong-typed stage reads 0, flags that are not an object read {}.
  static QuestEntry from_json(const Json& j);
  bool operator==(const QuestEntry& o) const { return stage == o.stage && flags == o.flags; }
};

class QuestState {
 public:
  class Events : public EventHub {
   public:
    Signal<std::string> changed;
    void disconnect_all() override { changed.disconnect_all(); }
  };

  static int stage(const std::string& id);
  static bool advance(const std::string& id, int s, bool force = false);
  static Json flag(const std::string& id, const std::string& key, const Json& def = false);
  static void set_flag(const std::string& id, const std::string& key, const Json& value = true);
  static Events& events();

  // Open to the save game and the testing panel.
  static std::map<std::string, QuestEntry>& records();
  static Json records_json();
  // Fills the table from a "quests" value (save file or legacy file) and marks it loaded.
  static void load_json(const Json& quests);
  // What in a "quests" value is not what this store writes (a record that is not an object, a
  // stage that is not a whole number from 0 to MAX_STAGE, flags that are not an object), one text
  // each; empty when it is sound.
  static std::vector<std::string> faults(const Json& quests);
  static constexpr int64_t MAX_STAGE = 1000;
  static bool loaded() { return _loaded; }
  static void set_loaded(bool on) { _loaded = on; }
  static std::string path;  // the legacy file
  // Set by the save game while it owns the stores: it saves on `changed`, and the legacy file is
  // left alone.
  static inline bool owned = false;
  static std::string default_path();
  // Forgets everything (a new user folder); the next call reads the legacy file again.
  static void reset();

 private:
  static void ensure_loaded();
  static void save();
  static std::map<std::string, QuestEntry> _records;
  static bool _loaded;
};

}  // namespace vt
