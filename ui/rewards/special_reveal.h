#pragma once
// SpecialReveal: up to three dropped treasures shown in the world at once. Each hops out of where
// it dropped, hovers above the ground in a thin pillar of light with sparks, and goes into the bag
// when the player grabs it, walks far away or after a while; then one copy flies to the chest and
// it is revealed. A treasure is revealed only once the player really has it.
#include <array>
#include <optional>
#include <string>

#include "engine/core/node3d.h"
#include "engine/math/vec.h"

namespace vt {

class AudioPlayer3D;
class CPUParticles3D;
class Inventory;
class MeshInstance3D;
class RewardFx;
class StandardMaterial3D;

class SpecialReveal : public Node3D {
 public:
  static constexpr int SLOTS = 3;
  static constexpr double POP_T = 0.6;
  static constexpr float HOVER = 0.38f;
  static constexpr float SIZE = 0.17f;
  static constexpr float GRAB = 0.35f;
  static constexpr double AUTO_T = 14.0;
  static constexpr float FAR = 18.0f;
  static constexpr float BEAM_H = 3.2f;
  static constexpr uint32_t FLOOR_LAYER = 1;

  struct TreasureSlot {
    std::string id;
    double t = 0.0;
    Vec3 from{0.0f};
    Vec3 to{0.0f};
    Inventory* inv = nullptr;
    bool live = false;
    MeshInstance3D* treasure = nullptr;
    MeshInstance3D* pillar = nullptr;
    std::shared_ptr<StandardMaterial3D> pillar_mat;
    CPUParticles3D* sparks = nullptr;
    AudioPlayer3D* sound = nullptr;
  };

  explicit SpecialReveal(std::string name = "SpecialReveal") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "SpecialReveal"; }

  RewardFx* fx = nullptr;
  int collected = 0;
  int fanfares = 0;  // fanfares started since the start

  void build(RewardFx* owner);
  bool drop(const std::string& id, const Vec3& at, Inventory* bag, std::optional<Vec3> towards = std::nullopt,
            bool quiet = false);
  bool collect(int slot, bool by_hand = false, bool due_to_time = false);
  void step(double dt);
  int free_slot() const;
  const TreasureSlot& slot(int i) const { return _slots[size_t(i)]; }

 private:
  std::array<TreasureSlot, SLOTS> _slots;
  std::array<bool, 2> _grip_was{false, false};
};

}  // namespace vt
