#pragma once
// Crate: a wooden crate of the building kit that a fast hand or blade smashes for 1 to 3 fruit of
// one kind; it stands whole again 150 s later once the player is 18 m away. Its rolls come from its
// place, so a crate gives the same sequence in every run. What the bag cannot take waits in the tray;
// a crate broken with no bag to give into keeps its loot for the next break. Local only.
#include <array>
#include <map>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/node3d.h"
#include "engine/math/aabb.h"
#include "engine/math/rng.h"
#include "ui/rewards/reward_seams.h"
#include "world/loot/vase.h"

namespace vt {

class AudioPlayer3D;
class Inventory;
class Material;
class Mesh;
class MeshInstance3D;
class RewardFx;
class StaticBody3D;

class Crate : public Node3D {
 public:
  static constexpr float BREAK_SPEED = 1.3f;
  static constexpr float REACH = 0.07f;
  static constexpr double COME_BACK = 150.0;
  static constexpr float AWAY = 18.0f;
  static constexpr float TEST_WITHIN = 3.0f;
  static constexpr const char* SFX = "assets/sfx/crate_break.wav";
  static constexpr float VOLUME = -14.0f;
  static constexpr std::array<const char*, 3> LOOT{"orange", "green", "banana"};

  explicit Crate(std::string name = "Crate");
  ~Crate() override;
  std::string class_name() const override { return "Crate"; }

  MonkePlayer* player = nullptr;
  MonkeSword* sword = nullptr;
  Inventory* inventory = nullptr;
  RewardFx* reward_fx = nullptr;
  RewardTray tray;  // where fruit the bag cannot take waits
  bool broken = false;
  StaticBody3D* body = nullptr;

  // Builds from a kit piece by name, or from a mesh and its surface kinds; materials by kind.
  bool setup(const std::string& piece, const Transform3D& xf, const std::map<std::string, std::shared_ptr<Material>>& materials);
  bool setup_mesh(std::shared_ptr<Mesh> mesh, const std::vector<std::string>& kinds, const Transform3D& xf,
                  const std::map<std::string, std::shared_ptr<Material>>& materials);
  // Breaks the crate and gives its loot: the count, 0 when already broken.
  int smash();
  bool inside(const Vec3& p) const;
  const AABB& box() const { return _box; }
  // Loot rolled by a break that had no bag to go into; given with the next break that has one.
  int64_t kept() const { return _kept_n; }
  const std::string& kept_kind() const { return _kept_id; }

  void enter_tree() override;
  void physics_process(double dt) override;
  void step(double dt);

 private:
  MeshInstance3D* _mesh = nullptr;
  AudioPlayer3D* _sfx = nullptr;
  AABB _box;
  double _t = 0.0;
  Rng _rng;
  std::array<std::optional<Vec3>, BreakPoints::MOST> _last{};
  std::string _kept_id;
  int64_t _kept_n = 0;
};

}  // namespace vt
