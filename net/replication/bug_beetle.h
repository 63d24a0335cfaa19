#pragma once
// BugBeetle: the small metal beetle that crawls over a bug hunter's head. Five tiers, each with its
// own shell and trim; horns from tier 4, a glowing gem at tier 5. The head is a superellipsoid (the
// bare head, or the worn helmet's shape); the beetle wanders over its crown in moods of walking and
// pausing, steers away from the face and the underside, and walks on two alternating tripods.
//
// The puppet shows one on every remote player that hunts bugs; the stump's mirror makes one for the
// local player's reflection. Materials and the two meshes (a ball and a stick) are made once for
// all beetles.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "engine/math/transform3d.h"
#include "game/avatar/armour_look.h"

namespace vt {

class Material;
class Mesh;
class MeshInstance3D;

class BugBeetle : public Node3D {
 public:
  static constexpr float LEG_LOD = 8.0f;  // legs and feelers move only while the camera is nearer
  static constexpr Vec3 CENTER{0.0f, -0.022f, 0.1f};
  static constexpr Vec3 RADII{0.122f, 0.128f, 0.122f};
  static constexpr float LIFT = 0.004f;
  static constexpr float POW = 3.0f;
  static constexpr float SIZE = 1.35f;
  static constexpr const char* SHADER = "res://net/replication/beetle.glsl";

  struct Tier {
    const char* name;
    int reports;  // bug reports that reach the tier
  };
  static constexpr std::array<Tier, 5> TIERS{{{"Deckhand Scuttler", 1},
                                               {"Copper Bilgebug", 3},
                                               {"Silver Cutlass Beetle", 5},
                                               {"Golden Doubloon Beetle", 10},
                                               {"Abyssal Kraken Beetle", 20}}};

  // A head shape: a centre and semi-axes in the head's own space (origin at the eyes, x right,
  // y up, forward along -z), or empty for the bare head (CENTER, RADII).
  using HeadShape = ArmourLook::Shape;

  // A point of the head shape and the outward normal there.
  struct SurfacePoint {
    Vec3 point{0.0f};
    Vec3 normal{0.0f, 1.0f, 0.0f};
  };

  // One material of the beetle's table.
  struct Look {
    const char* key;
    Color base;
    float metallic = 0.0f;
    float roughness = 0.5f;
    float rim = 0.0f;  // 0: no rim light
    float rim_tint = 0.0f;
    Color glow{0, 0, 0, 1};
  };
  static const std::array<Look, 12> LOOKS;

  // Seeded at random.
  BugBeetle();
  // Seeded as given (pictures and tests).
  explicit BugBeetle(uint64_t seed);
  ~BugBeetle() override;
  std::string class_name() const override { return "BugBeetle"; }

  // The highest tier whose report count is reached; 0 below one report (and for NaN).
  static int tier_of(double reports);
  // 1 for anything but a finite number; else the number cut to a whole one and held in 1..5.
  static int valid_tier(const Json& value);
  // Takes the tier's shell and trim; horns from tier 4, the gem at tier 5.
  void set_tier(const Json& value);

  // One crawl step, and the beetle placed on the head given in world space.
  void crawl(const Transform3D& head, float body_scale, double dt, float camera_distance = 0.0f,
             const HeadShape& shape = HeadShape());

  static SurfacePoint surface(const Vec3& dir, const Vec3& centre = CENTER, const Vec3& radii = RADII);
  // Whether the beetle may be on that part of the head: off the underside and off the face.
  static bool allowed(const Vec3& dir);

  // The shared materials by key ("shell1".."shell5", "trim1".."trim5", "dark", "gem") and meshes.
  static std::shared_ptr<Material> material(const std::string& key);
  static std::shared_ptr<Mesh> ball();
  static std::shared_ptr<Mesh> stick();

  int tier = 1;

  // Crawl state.
  Vec3 dir{0.0f, 1.0f, 0.0f};        // from the head shape's centre to the beetle
  Vec3 heading{0.0f, 0.0f, -1.0f};   // tangent to the head
  float turn = 0.0f, turn_target = 0.0f;
  float speed = 0.0f, speed_target = 0.035f;
  double mood_left = 0.0;
  double leg_phase = 0.0;
  double time = 0.0;

  // Parts.
  std::vector<MeshInstance3D*> shell_parts;  // wing cases and the neck shield
  std::vector<MeshInstance3D*> trim_parts;   // seam ridge and collar
  std::vector<MeshInstance3D*> horn_parts;
  MeshInstance3D* gem = nullptr;
  std::array<Node3D*, 2> horns{nullptr, nullptr};
  std::array<Node3D*, 2> feelers{nullptr, nullptr};
  std::array<Node3D*, 6> hips{};  // left front, middle, back, then the right ones

 private:
  void _build();
  void _new_mood();
  void _animate(double dt);
  MeshInstance3D* _ball(Node3D* parent, const char* name, const std::string& mat, const Vec3& centre,
                        const Vec3& size);
  MeshInstance3D* _stick(Node3D* parent, const char* name, const std::string& mat, const Vec3& from, const Vec3& to,
                         float thickness);
  Rng _rng;
};

}  // namespace vt
