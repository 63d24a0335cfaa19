#pragma once
// Experience in eight skills on one shared curve, levels 1 to 99. Kept in "stats.json" of the user
// folder, written in the background at most every few seconds and synchronously at quit.
#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/math/color.h"

namespace vt {

struct SkillDef {
  const char* id;
  const char* name;
  double per_min;
  const char* icon;
  Color color;
};

class Stats {
 public:
  static constexpr double STEP_MIN = 2.0;
  static constexpr double CURVE_B = 22.0;
  static constexpr int MAX_LEVEL = 99;
  static constexpr double SAVE_GAP = 5.0;
  static constexpr int VERSION = 1;
  static const std::array<SkillDef, 8> DEFS;

  static void add(const std::string& id, double amount = 1.0);
  static double value(const std::string& id);
  static double unit(const std::string& id);
  static double steps(int level);
  static double xp_for(const std::string& id, int level);
  static int level(const std::string& id);
  static double progress(const std::string& id);
  static void save_async();
  // Synchronous final write, for quitting and for the main scene leaving: nothing gained since the
  // last background write is lost. True when there was nothing to write or the write landed.
  static bool save_now();
  static uint64_t changed_at() { return _changed_at; }
  static std::string path();
  // Forgets the loaded values so the next call reads the file again (a new user folder).
  static void reset();

 private:
  static void ensure_loaded();
  static std::string text();
  static std::unordered_map<std::string, double> _values;
  static uint64_t _changed_at;
  static bool _loaded;
  static bool _unsaved;
  static int64_t _last_write_ms;
  static uint64_t _gains;  // gains so far; a write carries the count it was made at
  static std::shared_ptr<std::atomic<uint64_t>> _landed;  // the count of the newest write on disk
};

}  // namespace vt
