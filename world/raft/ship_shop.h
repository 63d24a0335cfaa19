#pragma once
// ShipShop: where the player would buy the raft's pirate-ship form, beside the old man. The purchase
// is switched off (ENABLED), so its card never shows and `buy` always refuses. What is live in every
// build: the raft's supercharger and turbo follow the bag (fitted exactly while it holds one).
#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"

namespace vt {

class Inventory;
class Raft;

class ShipShop : public Node3D {
 public:
  static constexpr bool ENABLED = false;
  static constexpr float SHOW = 3.0f;

  explicit ShipShop(std::string name = "ShipShop");
  std::string class_name() const override { return "ShipShop"; }

  Inventory* inventory = nullptr;
  ObjectRef<Raft> raft;

  // Stands the shop at `at` facing along the flat part of `face` (+z when that is short), follows the
  // bag's changes and syncs the raft's upgrades once now. Without a bag it neither follows nor syncs.
  void setup(const Vec3& at, const Vec3& face);
  // Refused while the purchase is switched off, or when the bag cannot pay or the ship is owned.
  bool buy();
  bool card_visible() const { return false; }
  // The supercharger and the turbo as the bag has them.
  void sync_upgrades();
  Signal<> bought;
};

}  // namespace vt
