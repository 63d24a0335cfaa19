#pragma once
// SeaRamps: fifteen floating jump ramps in five clusters of three on the sea lanes out from the hub.
// Each bobs and tilts on the sea model's swell; when the local raft runs up one, the ramp asks it for
// a ramp kick (the raft decides: too slow, facing away, airborne... it refuses), bursts a splash at
// the kick and sprays behind the skidding raft. Other players' rafts are never kicked here.
// Planned on entering the tree; the shared mesh, the clusters and the spray are built in work-train
// jobs (at once without a train). Main thread only.
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/object.h"
#include "engine/math/transform3d.h"

namespace vt {

class CPUParticles3D;
class Mesh;
class MultiMeshInstance3D;
class Raft;

class SeaRamps : public Node3D {
 public:
  static constexpr float L = 4.6f;
  static constexpr float W = 3.0f;
  static constexpr float H = 0.5f;
  static constexpr float LOW_END = 0.04f;
  static constexpr float MULT = 1.8f;
  static constexpr float TIME = 3.5f;
  static constexpr float FADE_END = 220.0f;
  static constexpr float NEAR = 260.0f;
  static constexpr float COOLDOWN = 1.5f;
  static constexpr float REACH = 8.0f;  // ramps farther than this from the raft are skipped at once

  struct Lane {
    Vec2 from, to;
    float fraction;
  };
  static constexpr std::array<Lane, 5> LANES{{{Vec2(0, 0), Vec2(-1120, -992), 0.3f},
                                              {Vec2(0, 0), Vec2(-672, 528), 0.5f},
                                              {Vec2(0, 0), Vec2(528, -752), 0.5f},
                                              {Vec2(0, 0), Vec2(1312, 704), 0.3f},
                                              {Vec2(0, 0), Vec2(224, 1248), 0.5f}}};
  struct Place {
    float along, side, sign;
  };
  static constexpr std::array<Place, 3> LAYOUT{{{0, 0, 1}, {28, 9, 1}, {14, -12, -1}}};

  struct Ramp {
    Vec3 pos;  // centre at height 0
    Vec3 dir;  // the way a raft must travel to run up it
    float yaw = 0.0f;
    float phase = 0.0f;
    int cluster = 0, i = 0;
    float cd = 0.0f;
  };
  struct Cluster {
    Vec3 centre;
    MultiMeshInstance3D* mmi = nullptr;
    std::array<int, 3> ramps{};
  };

  explicit SeaRamps(std::string name = "SeaRamps");
  std::string class_name() const override { return "SeaRamps"; }
  void enter_tree() override;
  void process(double dt) override;
  void physics_process(double dt) override;

  // Where the local raft comes from while none is known (the owner fills it; empty: no raft).
  std::function<Raft*()> raft_of;
  ObjectRef<Raft> raft;

  std::vector<Ramp> ramps;
  std::vector<Cluster> clusters;
  bool built = false;
  int asks = 0;  // how often a raft was asked for a kick (for tests)

  // The fifteen ramps in lane order, and the clusters' centres.
  static std::vector<Ramp> plan(std::vector<Cluster>* clusters = nullptr);
  // The ramp's one shared mesh: planks, stringers, lip, posts, brace, barrels, hoops and pennants.
  static std::shared_ptr<Mesh> ramp_mesh();
  // The instance transform of a ramp at sea time t, relative to its cluster's centre.
  static Transform3D ramp_pose(const Ramp& r, const Vec3& centre, double t);
  // Poses every built cluster within NEAR of a point (horizontally); returns how many.
  int pose_near(const Vec3& at, double t);
  // Whether a raft at rel (raft minus ramp centre) lies in the ramp's trigger zone.
  static bool in_zone(const Ramp& r, const Vec3& rel);

  CPUParticles3D* skid_spray() const { return _skid; }
  CPUParticles3D* kick_splash() const { return _kick; }

 private:
  void _build_mesh();
  void _build_cluster(int c);
  void _build_spray();
  std::shared_ptr<Mesh> _mesh;
  CPUParticles3D* _skid = nullptr;
  CPUParticles3D* _kick = nullptr;
  bool _planned = false;
};

}  // namespace vt
