#pragma once
// Wall torches. HubTorches finds the door of every house of the hub village and fixes a torch on
// each side of it: all handles one instanced draw, all flames another, capsule colliders in one
// body and soft light pools on the ground in front; door torches carry no point lights. build_at
// places the same torches at any list of wall mounts. Torch dresses a hand-placed torch scene with
// the same look and collider and fades its own point light with distance.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"

namespace vt {

class Material;
class Mesh;
class MeshInstance3D;
class Shape3D;
class ShaderMaterial;
class StaticBody3D;

class HubTorches {
 public:
  static constexpr const char* TORCH = "res://assets/models/torch.glb";
  // Where the model is read from (another file in tests of a missing model).
  static inline std::string torch_file = TORCH;
  static constexpr const char* EMBER = "res://world/lights/ember.glsl";
  static constexpr const char* FLAME = "res://world/lights/flame.glsl";
  static constexpr const char* WOOD_TEX = "res://assets/textures/Wood_11-128x128.png";
  static constexpr Color WOOD_TINT{0.55f, 0.4f, 0.3f, 1.0f};
  static constexpr float SIDE = 0.58f, HEIGHT = 0.68f, SCALE = 0.3f, VIEW = 55.0f;
  static constexpr Vec2 FLAME_SIZE{0.9f * SCALE, 1.5f * SCALE};
  static constexpr float FLAME_OFF = 0.6f * SCALE;
  static constexpr float STICK_MID = 0.1f, STICK_LEN = 2.3f, STICK_R = 0.2f;
  static constexpr float POOL_OUT = 0.7f, POOL_R = 2.6f, POOL_STRENGTH = 0.85f;

  // What the torch model gives, read once per process.
  struct Recipe {
    std::shared_ptr<Mesh> mesh;  // the "Cube" mesh with the ember and wood materials; null without a model
    Vec3 mount{0.0f}, fire{0.0f};
    Transform3D cube;
    float lo = 0.0f, hi = 1.0f;
    std::shared_ptr<Material> wood;
  };
  static const Recipe& recipe();
  static std::shared_ptr<Mesh> torch_mesh() { return recipe().mesh; }

  // The door spots of the hub village under view's "Village" (world transforms; -z out of the wall).
  static std::vector<Transform3D> door_spots(Node3D* view);
  // Torches and pools at the village doors; null when there is no village, no door or no model.
  static Node3D* build(Node3D* view);
  // Torches at spots (in parent's coordinates) under a new "HubTorches"; colliders into body, or a
  // new "TorchBodies" under the root. Null (one warning) without the torch model.
  static Node3D* build_at(Node3D* parent, const std::vector<Transform3D>& spots, StaticBody3D* body = nullptr);
  // The light-pool node for door spots, or null.
  static std::unique_ptr<MeshInstance3D> pools(Node3D* root, const std::vector<Transform3D>& spots, StaticBody3D* skip = nullptr);
  static Vec3 flame_base(const Transform3D& spot);
  static std::shared_ptr<Shape3D> stick_shape(float scale);
  static Transform3D stick_xf(const Transform3D& model);
  // The model placement of a torch at a spot.
  static Transform3D placement(const Transform3D& spot);
  // The ember material for a seed, and the flame material for a seed.
  static std::shared_ptr<ShaderMaterial> ember(float seed);
  static std::shared_ptr<ShaderMaterial> flame(float seed);
  // Two crossed quads of size whose centre is raised by lift.
  static std::shared_ptr<Mesh> flame_mesh(const Vec2& size, float lift);
};

// The behaviour of a placed torch scene: children "Model" (the torch model, with "MountPoint",
// "Cube" and "Fire or Light Point") and "Light". It prepares itself once, in its ready step.
class Torch : public Node3D {
 public:
  static constexpr const char* SCENE = "res://world/lights/torch.glb";
  static constexpr float FADE_BEGIN = 22.0f, FADE_LEN = 8.0f, VIEW = 45.0f;

  explicit Torch(std::string name = "Torch");
  std::string class_name() const override { return "Torch"; }
  // A torch holding the placed torch scene's nodes; null with a warning when the scene is missing.
  static std::unique_ptr<Torch> load(const std::string& path = SCENE);

  float seed;  // 0..100, drawn when the torch is made
  bool prepared = false;

 protected:
  void ready() override;
};

}  // namespace vt
