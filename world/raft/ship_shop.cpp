/*
 * Stands the shop in the world and copies the bag's supercharger and turbo onto the raft, once in
 * setup and again at each bag change, so `inventory` has to be set before setup runs.
 */
#include "world/raft/ship_shop.h"

#include <cmath>

#include "game/rules/inventory.h"
#include "game/rules/voyages.h"
#include "world/raft/raft.h"

namespace vt {

ShipShop::ShipShop(std::string name) : Node3D(std::move(name)) {}

void ShipShop::setup(const Vec3& at, const Vec3& face) {
  Vec3 f(face.x, 0.0f, face.z);
  // A face that is nearly vertical, such as (0, 1, 0), leaves no heading to normalize, so +z is
  // used.
  f = glm::length(f) < 0.1f ? Vec3(0, 0, 1) : glm::normalize(f);
  // Its front (+z) faces along f.
  set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), std::atan2(f.x, f.z)), at));
  if (!inventory) return;
  inventory->changed.connect(this, [this] { sync_upgrades(); });
  sync_upgrades();
  if (ENABLED && Voyages::has_ship())
    if (Raft* r = raft.get()) r->ship = true;
}

bool ShipShop::buy() {
  if (!ENABLED || !inventory) return false;
  if (!Voyages::buy_ship(inventory)) return false;
  if (Raft* r = raft.get()) r->ship = true;
  bought.emit();
  return true;
}

void ShipShop::sync_upgrades() {
  Raft* r = raft.get();
  if (!r || !inventory) return;
  r->set_supercharger(inventory->count("raft_supercharger") > 0);
  r->set_turbo(inventory->count("raft_turbo") > 0);
}

}  // namespace vt
