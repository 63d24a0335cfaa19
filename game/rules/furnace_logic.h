#pragma once
// Furnaces worked on the real clock: public furnaces keep one simple record per player key, and
// private ones burn coal while they smelt a queue of ore. Every look advances a record to the
// time given first, so smelting goes on while the game is closed.
#include <cstdint>
#include <memory>
#include <string>

#include "game/rules/stump.h"

namespace vt {
class Label3D;
}

namespace vt {

class FurnaceLogic {
 public:
  static constexpr double COAL_BURN = 40.0;
  static constexpr const char* COAL = "coal";
  static inline std::string me = "local";

  static bool is_public(const FurnaceRecord& record);
  // The player's simple record inside a public furnace, created when missing.
  static FurnaceRecord& slot(FurnaceRecord& record, const std::string& pid = "");
  static ItemStack input(FurnaceRecord& record, const std::string& pid = "");
  static ItemStack output(FurnaceRecord& record, const std::string& pid = "");
  static bool smelting(FurnaceRecord& record, const std::string& pid = "");
  static void advance(FurnaceRecord& record, double t, const std::string& pid = "");
  static bool put(Inventory& bag, FurnaceRecord& record, int bag_slot, double t, const std::string& pid = "");
  static int64_t take(Inventory& bag, FurnaceRecord& record, double t, const std::string& pid = "");
  static double time_left(FurnaceRecord& record, double t, const std::string& pid = "");
  static std::string timer_text(FurnaceRecord& record, double t, const std::string& pid = "");
  // A floating countdown label ("SmeltTimer"), 1.8 m above its parent, hidden until it has text.
  static std::unique_ptr<Label3D> make_label();
  // Sets a countdown label's text; an empty text hides it.
  static void show_text(Label3D& label, const std::string& text);
};

}  // namespace vt
