#pragma once
// Lanterns: the lamps of one place, hanging from a mount or on wooden posts with an arm. All lamps
// are one instanced draw and all posts another, with one collision body of boxes and one mesh of
// ground pools; a few point lights hop to the lamps nearest the camera, fading out before they
// move and in where they arrive. The glass and the lights brighten at night.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "world/lights/light_pools.h"

namespace vt {

class DayNight;
class Mesh;
class MeshInstance3D;
class OmniLight3D;
class ShaderMaterial;
class StaticBody3D;

class Lanterns : public Node3D {
 public:
  static constexpr const char* MODEL = "res://art/lantern.glb";
  static constexpr const char* SHADER = "res://world/lights/lantern.glsl";
  // Where the model is read from (another file in tests of a missing model).
  static inline std::string model_file = MODEL;
  static constexpr float SIZE = 0.1f, POST_H = 2.3f, ARM = 0.55f;
  static constexpr float REACH = 26.0f, RANGE = 13.0f, ENERGY = 6.0f, DAY = 0.35f, VIEW = 140.0f;
  static constexpr Color WOOD{0.36f, 0.24f, 0.15f, 1.0f};
  static constexpr Vec3 LAMP_BOX{0.2f, 0.36f, 0.2f};
  static constexpr float LAMP_MID = -0.385f, POST_W = 0.16f, ARM_W = 0.1f;
  static constexpr float POOL_R = 3.0f, GATE_POOL_R = 3.6f;
  static constexpr float ASSIGN_EVERY = 0.25f, FADE_RATE = 3.0f, ATTENUATION = 0.45f;
  static constexpr Color LIGHT_COLOUR{1.0f, 0.68f, 0.34f, 1.0f};

  explicit Lanterns(std::string name = "Lanterns");
  ~Lanterns() override;
  std::string class_name() const override { return "Lanterns"; }

  // Set before build.
  DayNight* day_night = nullptr;  // none counts as day
  int pool;                       // point lights: 64 with the "lanterns" switch off, else 2 on mobile, else 4
  bool solid = true;
  PoolGround pool_ground;         // unset: no pools
  float pool_strength = 1.0f;
  Color pool_hue{1, 1, 1, 1};
  std::vector<LightPool> extra_pools;

  void add_post(const Vec3& foot, float yaw = 0.0f);
  void add_hanging(const Vec3& mount, float yaw = 0.0f);
  // Builds everything recorded, once, after all lamps are added.
  void build();

  // Built state.
  std::vector<Transform3D> mounts, posts;
  std::vector<Vec3> spots;  // each lamp's glass point, in the order the lamps were added
  std::vector<OmniLight3D*> lights;
  std::vector<int> serves;     // per light, the lamp it serves or -1
  std::vector<float> levels;   // per light, 0..1
  std::vector<int> wanted;     // the lamps of the last assignment
  std::shared_ptr<ShaderMaterial> _mat;
  float night_level = 0.0f;
  StaticBody3D* body = nullptr;
  MeshInstance3D* pools = nullptr;
  std::map<std::string, int> stats{{"hops", 0}};

  // The shared meshes, built once per process (the lantern mesh is null without its model).
  static std::shared_ptr<Mesh> _lantern_mesh();
  static std::shared_ptr<Mesh> _post_mesh();
  // The colour a model surface of that material name is painted.
  static Color paint(const std::string& material_name);

  // One frame of the lights for a camera at cam (in this node's coordinates).
  void _update(double dt, const Vec3& cam);
  void _assign(const Vec3& cam);

  void process(double dt) override;

 private:
  void _build_body();
  float _since = ASSIGN_EVERY;
  std::vector<bool> _post_lamp;  // per lamp: hangs from a post's arm
};

}  // namespace vt
