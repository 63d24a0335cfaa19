#pragma once
// HurtVignette: a full-view overlay on the player's camera. A red edge that grows as hit points
// fall, a short pulse on every hit (strongest on the side the hit came from, kept on that side as
// the view turns), a black fade while the player dies and respawns, and a pale edge during a ghost
// death. The health record drives it; it keeps no rules about health itself.
#include <memory>
#include <optional>

#include "engine/core/node3d.h"
#include "game/rules/health_vignette.h"

namespace vt {

class MeshInstance3D;
class ShaderMaterial;

class HurtVignette : public Node3D, public HealthVignette {
 public:
  static constexpr const char* SHADER_PATH = "res://ui/loading/hurt_vignette.glsl";
  static constexpr double PULSE = 0.35;  // seconds a hit's pulse lasts
  static constexpr int PRIORITY = 120;

  HurtVignette();
  std::string class_name() const override { return "HurtVignette"; }

  // The red edge's strength for a health fraction: 0 at full health, rising steeply as it falls.
  static float strength_for(double fraction);

  void set_state(double hp_fraction, double fade) override;
  bool has_ghost() const override { return true; }
  void set_ghost(bool on) override;
  void flash() override;
  void flash_from(const Vec3& from) override;

  float strength = 0.0f;
  double flash_t = 0.0;
  float black = 0.0f;
  bool ghost = false;
  // Where the last hit came from (world), while its pulse lasts; none for a hit from nowhere.
  std::optional<Vec3> hit_from;

  // The side of the view a world point lies toward: x right, y ahead (up on the screen), a unit
  // vector, or zero when it is straight above or below.
  Vec2 side_of(const Vec3& from) const;

  MeshInstance3D* overlay() const { return _overlay; }
  const std::shared_ptr<ShaderMaterial>& material() const { return _mat; }

  void process(double dt) override;

 private:
  void _apply();
  MeshInstance3D* _overlay = nullptr;
  std::shared_ptr<ShaderMaterial> _mat;
};

}  // namespace vt
