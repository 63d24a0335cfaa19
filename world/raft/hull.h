#pragma once
// HullDamage: the six damage spots along a raft's hull, three on each side (0..2 starboard, +z;
// 3..5 port; each side from aft to fore). A strike cracks a spot and a second one holes it; the hull's
// hit points, from the spots' depths, slow the raft, sink its model and decide whether it is
// swamped. Three fast knocks of a hand on a damaged spot nail a plank over it. Only the hull of the
// local player's own raft decides (`authority`); a remote copy's hull mirrors the owner's through
// the packed state (`pack` / `net_apply`), and a knock on it is only announced (`knocked`).
//
// The raft makes it as its child "Hull"; the spots hang on the raft's model, so they tilt, sink and
// shake with it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/rng.h"

namespace vt {

class AudioPlayer3D;
class CPUParticles3D;
class MeshInstance3D;
class Raft;

class HullDamage : public Node3D {
 public:
  static constexpr int SPOTS = 6;
  static constexpr int MAX_HP = 100;
  static constexpr int HIT = 18;
  static constexpr int MAX_DEPTH = 2;
  static constexpr int KNOCKS = 3;
  static constexpr float KNOCK_SPEED = 1.1f;
  static constexpr float KNOCK_R = 0.3f;
  static constexpr float KNOCK_CD = 0.2f;
  static constexpr float SINK = 0.22f;
  static constexpr float SLOW_HOLED = 0.8f;
  static constexpr float SLOW_SWAMPED = 0.35f;
  static constexpr float CREAK_MIN = 4.5f, CREAK_MAX = 8.0f;
  static constexpr float SHIP_UNDER = 0.12f;
  static constexpr int64_t PACK_MASK = 262143;  // the 18 bits of a packed hull

  explicit HullDamage(std::string name = "Hull");
  std::string class_name() const override { return "HullDamage"; }
  void physics_process(double dt) override;

  Raft* raft = nullptr;
  bool authority = true;
  std::array<int, SPOTS> depth{};
  std::array<int, SPOTS> knocks{};
  std::array<int, SPOTS> patched_on{};
  Vec2 jolt{0.0f};
  // The controllers' haptic pulse (hand, strength 0..1, seconds), filled by the combat installation;
  // process-wide, empty until then.
  static std::function<void(int hand, float amp, float secs)> fx;
  // The local player's peer id, credited with the repairs of local knocks.
  static int local_id;

  void build();
  bool built() const { return _built; }
  void place();
  // The ship hull's half-width at (x, y) on a side (+1 or -1) about the deck's middle c, from its
  // triangles in the raft's frame: the farthest hit of a ray across from that side, or the raft's
  // own deck depth with room to spare when the ray meets nothing.
  static float half_width(const std::vector<Vec3>& tris, float x, float y, float c, float side, float deck_depth);
  Vec3 spot_world(int i) const;
  Vec3 spot_out(int i) const;
  int hp() const;
  bool cracked() const { return hp() < MAX_HP; }
  int state() const;
  float speed_mult() const;
  float sink() const;
  int target_spot(const Vec3& from);
  int strike(int i);
  bool knock(int i, int pid = 0);
  int64_t pack() const;
  void net_apply(int64_t v, bool fx_on = true);
  void reset();
  void creak(float db = -6.0f);

  Signal<int> knocked;
  Signal<int, int> patched;

  // The spot's parts, for tests and pictures.
  struct Spot {
    Node3D* node = nullptr;
    MeshInstance3D* crack = nullptr;
    MeshInstance3D* hole = nullptr;
    MeshInstance3D* plank = nullptr;
    CPUParticles3D* leak = nullptr;
  };
  const std::array<Spot, SPOTS>& spots() const { return _spots; }
  // The knock test of one hand at its grip point (skipped while the hand's cool-down runs).
  void _hand(int h, const Vec3& at, float dt);

 private:
  void _refresh();
  void _hit_fx(int i, bool big);
  void _knock_fx(int i);
  void _patch_fx(int i);
  void _buzz(float amp, float secs);
  bool _local_aboard() const;
  int _side(int i) const { return i < 3 ? 1 : -1; }

  bool _built = false;
  std::array<Spot, SPOTS> _spots{};
  CPUParticles3D* _splash = nullptr;
  CPUParticles3D* _chips = nullptr;
  AudioPlayer3D *_crack_s = nullptr, *_splash_s = nullptr, *_creak_s = nullptr, *_knock_s = nullptr;
  float _creak_in = -1.0f;
  float _groan = 6.0f;
  std::array<float, 2> _cool{0.0f, 0.0f};
  std::array<std::optional<Vec3>, 2> _prev{};
  Rng _rng{4242};
};

}  // namespace vt
