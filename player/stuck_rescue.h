#pragma once
// StuckRescue: moves the player to the nearest free floor when the body has been wedged in static
// geometry for two seconds, frees a body that the player's input has asked to move for two seconds
// while it stayed where it was, and offers the floor searches the safe teleports use: the floors of one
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
  // Asked to move, a body that stays within this of where it was for STUCK_TIME counts as pinned.
  static constexpr float PINNED_MOVE = 0.25f;

  StuckRescue();
  ~StuckRescue() override;
  std::string class_name() const override { return "StuckRescue"; }

  MonkePlayer* player = nullptr;

  // Whether the shrunken body capsule centred there overlaps static world geometry.
  bool overlapping(const Vec3& centre);
  // The standable floor in the column through at whose head height is nearest to at's height.
  std::optional<Vec3> land(const Vec3& at);
  // The nearest standable floor within SEARCH_R around from, leaving out the columns nearer than
  // `apart` to it (seen from above).
  std::optional<Vec3> find_safe(const Vec3& from, float apart = 0.0f);
  // land, else find_safe, else at itself.
  Vec3 safe_spot(const Vec3& at);
  void rescue();
  // A body the input asked to move and that stayed put: the hands' contacts are dropped, and a body
  // with no way out along the ground (every side blocked within a body width) moves to the nearest
  // standable floor at least a body width away. True when it moved.
  bool unpin();
  // Whether the body could move a body width along the ground in any of eight directions.
  bool way_out();
  // Distances of the body, from the rig's capsule.
  float foot() const;
  Vec3 stand_head(const Vec3& floor_point) const;
  Vec3 body_centre(const Vec3& head) const;
  float stuck_time() const { return _stuck_t; }
  float pinned_time() const { return _pinned_t; }

  void physics_process(double dt) override;

 private:
  void _floors(const Vec3& at, std::vector<Vec3>& out);
  std::shared_ptr<Shape3D> _capsule;
  std::vector<Vec3> _column;  // reused
  float _stuck_t = 0.0f;
  float _pinned_t = 0.0f;
  Vec3 _pinned_at{0.0f};
};

}  // namespace vt
