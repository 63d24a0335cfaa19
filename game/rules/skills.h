#pragma once
// The two combat skills, sword and bow, over the skill levels of Stats: experience per hit and kill
// and damage scaled by skill level, player level and potions.
#include <string>

#include "engine/core/signal.h"
#include "game/core/event_hub.h"

namespace vt {

class Skills {
 public:
  class Events : public EventHub {
   public:
    Signal<std::string, int> leveled_up;
    void disconnect_all() override { leveled_up.disconnect_all(); }
  };

  static constexpr double SKILL_PCT = 0.01;
  static constexpr double HIT_XP = 1.0;
  static constexpr double KILL_XP = 2.0;
  static constexpr int TRACER_LEVEL = 15;

  // The skill level that holds a combat skill, or empty for an unknown skill.
  static std::string stat(const std::string& skill);
  static int level(const std::string& skill);
  static double mult(const std::string& skill);
  static int scaled(int base, const std::string& skill);
  static int hit(const std::string& skill, bool killed);
  static bool tracer();
  static Events& events();
};

}  // namespace vt
