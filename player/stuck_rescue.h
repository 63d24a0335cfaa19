#pragma once
// StuckRescue: moves the player to the nearest free floor when the body has been wedged in static
// geometry for two seconds, and offers the floor searches the safe teleports use: the floors of one
// vertical column, the nearest standable floor around a point, and a spot that is always usable.
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/node.h"
#include "engine/math/vec.h"

namespace vt {

class MonkePlayer;
class Shape3D;

class StuckRescue : public Node {
 public:
  static constexpr float STUCK_TIME = 2.0f;
  static constexpr float SHRINK = 0.8f;
  static constexpr float SEARCH_R = 14.0f;
  static constexpr float HEADROOM = 0.6f;
  static constexpr float LAND_REACH = 40.0f;
  static constexpr int LAND_HITS = 8;
  static constexpr float WALKABLE = 0.6f;  // least upward share of a floor's normal

  StuckRescue();
  ~StuckRescue() override;
  std::string class_name() const override { return "StuckRescue"; }

  MonkePlayer* player = nullptr;

  // Whether the shrunken body capsule centred there overlaps static world geometry.
  bool overlapping(const Vec3& centre);
  // The standable floor in the column through at whose head height is nearest to at's height.
  std::optional<Vec3> land(const Vec3& at);
  // The nearest standable floor within SEARCH_R around from.
  std::optional<Vec3> find_safe(const Vec3& from);
  // land, else find_safe, else at itself.
  Vec3 safe_spot(const Vec3& at);
  void rescue();
  // Distances of the body, from the rig's capsule.
  float foot() const;
  Vec3 stand_head(const Vec3& floor_point) const;
  Vec3 body_centre(const Vec3& head) const;
  float stuck_time() const { return _stuck_t; }

  void physics_process(double dt) override;

 private:
  void _floors(const Vec3& at, std::vector<Vec3>& out);
  std::shared_ptr<Shape3D> _capsule;
  std::vector<Vec3> _column;  // reused
  float _stuck_t = 0.0f;
};

}  // namespace vt
