/*
 * Turns drinks and splashes into state that the multipliers and bonuses read on demand. Size
 * potions go through drink() into kind, layers and until, which tick() ends together; brews go
 * through soak() into a PotionFx, the player's own or that of each body a splash reaches.
 */
#include "game/rules/potions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "game/rules/has_potion_fx.h"

namespace vt {

PotionFx Potions::mine;
std::string Potions::kind;
int Potions::layers = 0;
double Potions::until = 0.0;
double Potions::glove_speed = 0.0;
std::function<void(double)> Potions::on_drink;

const std::array<Potions::EffectInfo, 3> Potions::EFFECTS = {{
    {"speed", "Speed", Color(1.0f, 0.85f, 0.2f)},
    {"lowgrav", "Low Gravity", Color(0.6f, 0.4f, 0.95f)},
    {"strength", "Strength", Color(0.95f, 0.35f, 0.3f)},
}};

const std::array<Potions::Brew, 2> Potions::BREWS = {{
    {SPEED, {{"speed", 90.0}}},
    {LOWGRAV, {{"lowgrav", 75.0}, {"strength", 75.0}}},
}};

const Potions::EffectInfo* Potions::effect_info(const std::string& id) {
  for (const auto& e : EFFECTS)
    if (id == e.id) return &e;
  return nullptr;
}

double Potions::clock() { return Time::ticks_sec(); }

bool Potions::is_potion(const std::string& id) { return id == GIANT || id == SMALL; }

bool Potions::is_brew(const std::string& id) {
  for (const auto& b : BREWS)
    if (id == b.id) return true;
  return false;
}

// Signed doublings: above zero is bigger, below is smaller. A kind set while layers is 0 counts as
// one step its way.
int Potions::effective_layers() {
  if (kind.empty()) return 0;
  if (layers != 0) return layers;
  return kind == GIANT ? 1 : -1;
}

double Potions::scale_target() {
  if (kind.empty()) return 1.0;
  return std::clamp(std::pow(2.0, effective_layers()), MIN_SIZE, MAX_SIZE);
}

int Potions::stack(int n, const std::string& id) {
  return std::clamp(id == GIANT ? n + 1 : n - 1, -MAX_LAYERS, MAX_LAYERS);
}

// The cap applies to the product: giant alone is 2.0 and giant with strength 3.0, and both come
// out at 1.5.
double Potions::damage_mult() {
  double m = (kind == GIANT ? DAMAGE_MULT : 1.0) * (mine.has("strength") ? STRENGTH_MULT : 1.0);
  return std::min(MAX_DAMAGE_MULT, m);
}

bool Potions::low_gravity() { return mine.has("lowgrav"); }

double Potions::speed_bonus() {
  return (kind == GIANT ? GIANT_JUMP : 0.0) + glove_speed + (mine.has("speed") ? SPEED_JUMP : 0.0);
}

double Potions::cap_bonus() { return mine.has("speed") ? SPEED_CAP : 0.0; }

void Potions::soak(PotionFx& fx, const std::string& brew) {
  for (const auto& b : BREWS)
    if (brew == b.id)
      for (const auto& e : b.effects) fx.apply(e.effect, e.seconds);
}

int Potions::splash(SceneTree* tree, const Vec3& at, const std::string& brew, double radius) {
  if (!tree) return 0;
  // A point or reach that is not a real number must soak nobody: every distance test against it
  // fails, and a failed "too far" test would otherwise soak every body in the world.
  if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z) || !std::isfinite(radius) || radius < 0.0)
    return 0;
  int n = 0;
  for (Node* node : tree->nodes_in_group("potion_bodies")) {
    auto* body = dynamic_cast<Node3D*>(node);
    auto* soakable = dynamic_cast<HasPotionFx*>(node);
    if (!body || !soakable || !body->is_inside_tree()) continue;
    // Written as a negated "within reach" so that a body whose own position is not a number is
    // skipped, not soaked.
    if (!(glm::length(body->global_position() - at) <= radius)) continue;
    soak(soakable->potion_fx(), brew);
    ++n;
  }
  return n;
}

double Potions::drink(const std::string& id) {
  if (is_brew(id)) {
    soak(mine, id);
    return scale_target();
  }
  if (!is_potion(id)) return scale_target();
  // Both are read before layers and kind change, because they are worked out from them.
  double from = scale_target();
  int start = effective_layers();
  layers = stack(start, id);
  // Opposite potions cancel: a small one on a single giant layer gives 0, so kind empties and the
  // size is normal at once.
  kind = layers > 0 ? GIANT : (layers < 0 ? SMALL : "");
  // One timer covers the whole stack, so another size potion restarts all layers at 120 s, even
  // when the stack is already at its limit.
  until = clock() + DURATION;
  // Called after the new state is set: the argument is the old scale, and scale_target() already
  // gives the new one.
  if (on_drink) on_drink(from);
  return from;
}

bool Potions::tick() {
  if (kind.empty() || clock() < until) return false;
  kind.clear();
  layers = 0;
  return true;
}

void Potions::clear() {
  mine.clear();
  kind.clear();
  layers = 0;
  until = 0.0;
  glove_speed = 0.0;
}

// Easing from 0 to 1 that overshoots and settles: at t = 0.15 it is about 1.35. The ends are
// returned exactly, since the formula only comes close to them.
double Potions::elastic(double t) {
  if (t <= 0.0) return 0.0;
  if (t >= 1.0) return 1.0;
  return std::pow(2.0, -10.0 * t) * std::sin((10.0 * t - 0.75) * (2.0 * std::numbers::pi / 3.0)) + 1.0;
}

}  // namespace vt
