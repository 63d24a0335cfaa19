/*
 * Declares one set of static state, shared by the whole process and meant for the local player;
 * other bodies bring their own PotionFx to soak() and splash(). Size and brews expire separately,
 * so tick() here ends only the size and leaves the timed effects to PotionFx.
 */
#pragma once
// Potion rules and the local player's potion state: size potions in doublings and timed brews.
// Nothing here is saved; a restart ends every potion.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/math/vec.h"
#include "game/rules/potion_fx.h"

namespace vt {

class SceneTree;

class Potions {
 public:
  static constexpr const char* GIANT = "potion_giant";
  static constexpr const char* SMALL = "potion_small";
  static constexpr const char* SPEED = "potion_speed";
  static constexpr const char* LOWGRAV = "potion_lowgrav";
  static constexpr const char* BOTTLE = "bottle_empty";
  // Goes with the size limits below: three doublings make 8.0 and three halvings 0.125, so raising
  // this alone would add layers that don't change the size.
  static constexpr int MAX_LAYERS = 3;
  static constexpr double MIN_SIZE = 0.125;
  static constexpr double MAX_SIZE = 8.0;
  static constexpr double DURATION = 120.0;
  static constexpr double DAMAGE_MULT = 2.0;
  static constexpr double STRENGTH_MULT = 1.5;
  // Upper limit on what damage_mult() returns, after its factors are multiplied.
  static constexpr double MAX_DAMAGE_MULT = 1.5;
  static constexpr double GIANT_JUMP = 0.35;
  static constexpr double SPEED_JUMP = 0.35;
  static constexpr double SPEED_CAP = 0.6;
  static constexpr double SPLASH_R = 3.0;
  static constexpr double SPAWN_EVERY = 300.0;

  // The size potions, in this order.
  static constexpr std::array<const char*, 2> IDS = {GIANT, SMALL};

  struct EffectInfo {
    const char* id;
    const char* name;
    Color color;
  };
  static const std::array<EffectInfo, 3> EFFECTS;
  static const EffectInfo* effect_info(const std::string& id);

  // What each brew gives: effects and their seconds.
  struct BrewEffect {
    const char* effect;
    double seconds;
  };
  struct Brew {
    const char* id;
    std::vector<BrewEffect> effects;
  };
  static const std::array<Brew, 2> BREWS;

  static PotionFx mine;
  // GIANT, SMALL or empty for normal size; drink() keeps it in step with the sign of layers.
  static std::string kind;
  static int layers;
  // Clock time at which the size ends; it has no meaning while kind is empty.
  static double until;
  // Added to speed_bonus() as it stands; no timer ends it, only clear() or a new value.
  static double glove_speed;
  static std::function<void(double)> on_drink;

  static double clock();
  static bool is_potion(const std::string& id);
  static bool is_brew(const std::string& id);
  static double scale_target();
  static int stack(int n, const std::string& id);
  static double damage_mult();
  static bool low_gravity();
  static double speed_bonus();
  static double cap_bonus();
  static void soak(PotionFx& fx, const std::string& brew);
  static int splash(SceneTree* tree, const Vec3& at, const std::string& brew, double radius = SPLASH_R);
  static double drink(const std::string& id);
  static bool tick();
  static void clear();
  static double elastic(double t);

 private:
  static int effective_layers();
};

}  // namespace vt
