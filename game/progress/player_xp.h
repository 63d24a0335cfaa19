#pragma once
// The player's overall level, 1 to 99, with a fixed reward per level. Every gain is announced on
// `changed`; while the save game owns the stores it listens there and saves the whole file,
// before that the store writes its older "xp.json" itself.
#include <cstdint>
#include <string>

#include "engine/core/json.h"
#include "engine/core/signal.h"
#include "game/core/event_hub.h"

namespace vt {

class PlayerXp {
 public:
  class Events : public EventHub {
   public:
    Signal<> changed;
    Signal<int> leveled_up;
    void disconnect_all() override {
      changed.disconnect_all();
      leveled_up.disconnect_all();
    }
  };

  static constexpr int MAX_LEVEL = 99;
  static constexpr double CURVE_BASE = 40.0;
  static constexpr double CURVE_EXP = 1.5;
  static constexpr double SAVE_DELAY = 3.0;
  // Far beyond any real play, and far from overflowing when gains are added.
  static constexpr int64_t MAX_XP = 1000000000000000LL;

  static int level;
  static int64_t xp;
  static int64_t total;
  static std::string path;  // the legacy file, relative to the user folder
  // Set by the save game while it owns the stores: it saves on `changed`, and the legacy file is
  // left alone.
  static inline bool owned = false;

  static int64_t need(int l);
  static Json reward(int l);
  static std::string reward_text(int l);
  static int bonus(const std::string& key);
  static int add(int64_t amount, bool soon = false);
  static double progress();
  static void load_saved();
  static void flush();
  static Events& events();

  // For the save game: put values in and mark the store loaded.
  static void set_values(int lvl, int64_t x, int64_t tot);
  static Json to_json();
  static bool loaded() { return _loaded; }
  static std::string default_path() { return "xp.json"; }
  // Forgets everything (a new user folder); the next call reads the legacy file again.
  static void reset();

 private:
  static void save();
  static void save_soon();
  static bool _loaded;
  static bool _pending;
  static int _cache_level;
  static int _cache_hp, _cache_dmg, _cache_mine;
};

}  // namespace vt
