#pragma once
// PhysicsSolverWorld: answers the locomotion's world queries on the physics world, the way the
// player rig needs them: one collision mask, the rig's own body left out, one sphere shape reused
// for every sphere query, and contacts on the far side of one-sided surfaces (the underside of
// terrain) skipped so hands and head never catch on them.
#include <memory>
#include <vector>

#include "engine/physics/physics_server.h"
#include "player/solver_world.h"

namespace vt {

class PhysicsSolverWorld : public SolverWorld {
 public:
  explicit PhysicsSolverWorld(uint32_t mask = 1);

  uint32_t mask;
  // Bodies every query ignores (the rig's own body).
  std::vector<BodyId> exclude;

  WorldHit sphere_cast(const Vec3& origin, float radius, const Vec3& direction, float distance) override;
  WorldHit ray_cast(const Vec3& origin, const Vec3& direction, float distance) override;
  bool has_depenetrate() const override { return true; }
  Vec3 depenetrate(const Vec3& pos, float radius) override;
  bool has_phasing() const override { return true; }
  bool phasing(bool was_ghost, const Vec3& from, const Vec3& to, float radius) override;
  // Whether, seen from center along toward, the nearest surface within reach is a back face (or
  // the inside of a solid).
  bool behind_face(const Vec3& center, const Vec3& toward, float reach);

 private:
  int _pairs(const Vec3& at, float radius, Vec3* pairs);
  // A ray from `from` along direction on the mask, the excluded bodies left out; false for a
  // non-finite or empty ray.
  bool _ray_query(const Vec3& from, const Vec3& direction, float distance, RayQuery& q) const;
  std::shared_ptr<Shape3D> _sphere;
  std::vector<BodyId> _skip;  // reused: exclusions of one sphere cast
};

}  // namespace vt
