#pragma once
// What the reward effects need of the rig above them: the head, the body and the hands. The main
// scene fills the slots; an empty slot gives the neutral answer (no player, no grips).
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "engine/math/transform3d.h"
#include "engine/math/vec.h"

namespace vt {

struct RewardRig {
  std::function<Transform3D()> head;                      // head transform; forward is -z
  std::function<Vec3()> body;                             // the body's position; empty: no player
  std::function<std::optional<std::array<bool, 2>>()> grips;  // nullopt: the rig reports no grips
  std::function<std::optional<Transform3D>(int)> hand;    // a hand's pose, 0 left, 1 right
  std::function<bool()> vr;                               // false when empty
  std::function<void(int, double, double)> pulse;         // hand, amplitude, seconds

  bool present() const { return bool(body); }
  bool is_vr() const { return vr && vr(); }
};

// Where a gift that did not fit into the bag waits until there is room; returns whether it took it.
using RewardTray = std::function<bool(const std::string& id, int64_t n)>;

}  // namespace vt
