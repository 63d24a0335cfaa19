#pragma once
// WeaponFx: the look of a held weapon or bow in motion. A child of the weapon (or bow) that shows an
// item's particles while it swings fast enough and its idle sparkles while it is held, and, for the
// five gem swords, a glowing ribbon trail between the blade's base and tip over the last frames and
// a flare value for the blade's shader. The table FX holds the look of 22 items; the master switch
// ENABLED is off, so only the rows marked `on` (the gem swords) emit. Its particles and trail live
// in world space. Main thread only.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/node3d.h"
#include "engine/math/color.h"

namespace vt {

class CPUParticles3D;
class Mesh;
class MeshInstance3D;
class ShaderMaterial;

class WeaponFx : public Node3D {
 public:
  static constexpr Vec3 BLADE{0.02f, 0.15f, 0.02f};
  static constexpr int TRAIL_N = 14;
  static constexpr Vec3 TRAIL_BASE{0.0f, 0.075f, 0.0f};
  static constexpr float TRAIL_JUMP = 1.5f;
  static constexpr float FLARE_FROM = 1.5f;
  static constexpr float FLARE_FULL = 6.0f;
  static constexpr float FLARE_RISE = 14.0f;
  static constexpr float FLARE_FALL = 3.0f;
  static constexpr float TRAIL_SHOW = 0.02f;
  static constexpr int FPS = 30;  // simulation ticks a second of the one-colour rows
  static constexpr bool ENABLED = false;
  static constexpr const char* TRAIL_SHADER = "res://sword/trail.glsl";

  struct Idle {
    std::string shape;
    Color col, col2;
    int n = 0;
    float life = 1.0f, v = 0.0f, g = 0.0f, size = 0.01f;
  };
  struct Row {
    Color col;
    int n = 0;
    float life = 0.5f, v = 0.0f, g = 0.0f, size = 0.01f, min = 0.0f;
    float streak = 1.0f;
    std::optional<Vec3> ext, at;
    std::string shape;
    std::optional<Color> col2;
    float spin = 0.0f;
    std::optional<Idle> idle;
    bool on = false;
  };
  static const std::map<std::string, Row>& FX();

  WeaponFx();
  ~WeaponFx() override;
  std::string class_name() const override { return "WeaponFx"; }

  std::string item;
  bool glows = false;
  float flare = 0.0f;
  // Where the blade's tip lies in the owner's space (the held weapon's TIP).
  Vec3 tip_local{0.0f, 0.344f, 0.0f};

  void set_item(const std::string& id);
  // Emitters on or off, flare and trail, from the owner's swing speed and whether it is held.
  void tick(float speed, bool held, double dt = 1.0 / 72.0);

  bool swing_showing() const;
  bool idle_showing() const;
  bool trail_showing() const;
  const std::array<Vec3, TRAIL_N>& trail_base() const { return _base; }
  const std::array<Vec3, TRAIL_N>& trail_tip() const { return _tip; }
  CPUParticles3D* swing_emitter() const { return _swing; }
  CPUParticles3D* idle_emitter() const { return _idle; }
  MeshInstance3D* trail_node() const { return _trail; }

  // The strip of TRAIL_N pairs every trail shares.
  static std::shared_ptr<Mesh> trail_mesh();
  // Forgets the shared meshes and material (tests).
  static void reset();

 private:
  void _dress(CPUParticles3D* e, const Row& row, bool is_idle);
  void _trail_step();
  const Row* _row() const;
  CPUParticles3D* _swing = nullptr;
  CPUParticles3D* _idle = nullptr;
  MeshInstance3D* _trail = nullptr;
  std::shared_ptr<ShaderMaterial> _trail_mat;
  std::array<Vec3, TRAIL_N> _base{}, _tip{};
  bool _rings_reset = true;
  bool _has_idle = false;
};

}  // namespace vt
