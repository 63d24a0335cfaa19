#pragma once
// WebProfile: the player's time at play, kept in "played.json" of the user folder, and the public
// profile record that the game sends to the dedicated server to show beside the player's name.
#include <array>
#include <optional>
#include <string>

#include "engine/core/json.h"

namespace vt {

class Inventory;

class WebProfile {
 public:
  static constexpr double SAVE_GAP = 30.0;  // seconds of play between saves of the file
  static constexpr int VERSION = 1;

  static inline double played = 0.0;
  static inline std::string last_held;  // the item the player was last seen holding
  // The file, relative to the user folder (or an absolute path).
  static inline std::string path = "played.json";

  // What the profile reads of the sword and the bow.
  struct SwordGear {
    bool owned = false;
    std::string held_id;  // the item in the sword's place
    int holder = -1;      // the hand holding it, -1 when none
  };
  struct BowGear {
    std::string skin;  // the bow's item id
    int holder = -1;
  };
  // From any sword or bow object with those fields (null gives none).
  template <class S>
  static std::optional<SwordGear> sword_gear(const S* s) {
    if (!s) return std::nullopt;
    return SwordGear{static_cast<bool>(s->owned), std::string(s->held_id), static_cast<int>(s->holder)};
  }
  template <class B>
  static std::optional<BowGear> bow_gear(const B* b) {
    if (!b) return std::nullopt;
    return BowGear{std::string(b->skin), static_cast<int>(b->holder)};
  }

  // Called every frame of play with the frame time.
  static void tick(double delta);
  // Writes the play-time file now.
  static void save();
  // [held, hip]: item ids or empty strings.
  static std::array<std::string, 2> gear_of(const std::optional<SwordGear>& sword, const std::optional<BowGear>& bow);
  // The public profile record. Without a bag, the save game's bag (or its loaded values) is used.
  static Json profile(const Inventory* inv = nullptr, const std::string& held = "", const std::string& hip = "");

  static std::string file_path();
  // Forgets everything read (tests; the next use reads the file again).
  static void reset();

 private:
  static void _ensure_loaded();
  static inline bool _loaded = false;
  static inline bool _broken = false;  // the file could not be read: keep it until there is play to write
  static inline double _unsaved = 0.0;
};

}  // namespace vt
