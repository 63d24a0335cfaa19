#pragma once
// ShipWheel: the pirate ship's steering wheel on its deck. It steers nothing (the tiller and the
// skipper do): it shows the skipper's steering, and a player's hand can grab its rim and spin it,
// after which it coasts to rest. Active only while the ship form is shown. Frame: x along the axle,
// y up; the wheel turns about its local x.
#include <array>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/aabb.h"

namespace vt {

class Raft;

class ShipWheel : public Node3D {
 public:
  static constexpr float HUB_H = 0.55f;
  static constexpr float R = 0.3f;
  static constexpr float HANDLE = 0.1f;
  static constexpr int SPOKES = 8;
  static constexpr float DAMP = 2.5f;
  static constexpr float FOLLOW = 3.0f;
  static constexpr float GRAB_AXIAL = 0.16f;
  static constexpr float BEHIND_MAST = 0.75f;

  explicit ShipWheel(std::string name = "ShipWheel");
  std::string class_name() const override { return "ShipWheel"; }
  void physics_process(double dt) override;

  Raft* raft = nullptr;
  float spin = 0.0f;
  float vel = 0.0f;
  int hand = -1;

  // On the ship's deck (raft frame), behind the aftmost mast; nothing for an empty deck.
  void seat(const AABB& deck, const std::vector<Vec2>& masts);
  Transform3D hub_xf() const;
  bool can_grab(const Vec3& at) const;
  bool grab(const Vec3& at, int i = 0);
  void drag(const Vec3& at, float dt);
  void let_go();
  Node3D* wheel_node() const { return _wheel; }

 private:
  Vec3 _local(const Vec3& at) const;
  void _turn();
  Node3D* _wheel = nullptr;
  float _last = 0.0f;
  bool _mine = false;
  std::array<bool, 2> _was{false, false};
};

}  // namespace vt
