#pragma once
// LeaveBeams: a column of warm light that shoots down from the sky to the spot where another player
// has just left the room, flashes as it lands and fades within about two seconds. Four beams, made
// once and reused; a fifth within their time restarts the oldest. The hub owns one and fires it.
#include <array>
#include <memory>
#include <string>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/math/vec.h"

namespace vt {

class MeshInstance3D;
class Mesh;
class StandardMaterial3D;

class LeaveBeams : public Node3D {
 public:
  static constexpr int POOL = 4;
  static constexpr float HEIGHT = 400.0f;
  static constexpr float CORE_R = 0.35f;
  static constexpr float HALO_R = 1.6f;
  static constexpr double SHOOT = 0.25;  // the time to reach the ground
  static constexpr double LIFE = 2.0;    // the fade after it
  static constexpr Color COLOR{1.0f, 0.92f, 0.55f, 1.0f};
  static constexpr float CORE_ALPHA = 1.0f;
  static constexpr float HALO_ALPHA = 0.35f;
  static constexpr float CULL_MARGIN = 16384.0f;

  struct Part {
    MeshInstance3D* node = nullptr;
    std::shared_ptr<StandardMaterial3D> material;
    float radius = 0.0f;
    float strength = 1.0f;
  };
  struct Beam {
    double age = -1.0;  // -1 while idle
    Vec3 foot{0.0f};
    Part core, halo;
    bool idle() const { return age < 0.0; }
  };

  // What a beam looks like at an age: how far down it reaches (0.02..1), its fade, and its flash.
  struct Look {
    float reach = 0.02f;
    float fade = 1.0f;
    float flash = 1.0f;
  };

  LeaveBeams();
  ~LeaveBeams() override;
  std::string class_name() const override { return "LeaveBeams"; }

  // Starts a beam at a foot point: the first idle one, else the oldest running one.
  void fire(const Vec3& foot);
  static Look look_at(double age);
  // The shared open cylinder (height 1, 8 sides).
  static std::shared_ptr<Mesh> tube();

  const std::array<Beam, POOL>& beams() const { return _beams; }
  int running() const;

  void process(double dt) override;

 private:
  void _place(Beam& b);
  std::array<Beam, POOL> _beams;
};

}  // namespace vt
