#pragma once
// CustomKit: the harbour pieces (buildings, props and walkway pieces) of one baked kit file, each
// one mesh whose vertices name a material layer, all drawn with one shared atlas material. Static
// only; the kit loads once per process, on the main thread (the warm-up calls `material`). After
// that, has/mesh/is_prop/aabb/boxes only read and are safe on worker threads; a worker that comes
// before the warm-up gets an error line and empty answers, never a load of its own.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/math/aabb.h"
#include "engine/math/transform3d.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"

namespace vt {

class Shape3D;

class CustomKit {
 public:
  static constexpr const char* KIT_PATH = "res://world/kit/custom_kit.glb";
  static constexpr const char* TEX_PATH = "res://world/kit/custom_kit_tex.png";
  static constexpr const char* SHADER_PATH = "res://world/kit/custom_kit.glsl";
  static constexpr float PROP_VIEW = 80.0f;

  static const std::array<const char*, 14> LAYERS;
  static const std::array<const char*, 12> BUILDINGS;
  static const std::array<const char*, 10> PROPS;
  static const std::array<const char*, 19> WALKWAYS;
  static const std::array<const char*, 2> ROUND;
  struct Dens {
    const char* layer;
    float per_m;
  };
  static const std::array<Dens, 3> WORLD_DENS;

  struct Box {
    Transform3D xf;  // centre and orientation in the piece's frame
    Vec3 size;       // full size
    std::string kind;
  };
  struct ShapeRow {
    Transform3D xf;
    std::shared_ptr<Shape3D> shape;
    std::string kind;
  };

  static bool has(const std::string& piece);
  static std::shared_ptr<Mesh> mesh(const std::string& piece);
  static bool is_prop(const std::string& piece);
  static AABB aabb(const std::string& piece);
  static std::vector<Box> boxes(const std::string& piece);
  static std::shared_ptr<ShaderMaterial> material();
  // A node for the piece: its "Mesh" and, with collide, one "Body_<kind>" per surface kind. put adds
  // it under parent and returns it (null, with an error line, without a parent); unattached hands
  // it to the caller.
  static Node3D* put(Node* parent, const std::string& piece, const Transform3D& xf, bool collide = true);
  static std::unique_ptr<Node3D> unattached(const std::string& piece, const Transform3D& xf, bool collide = true);
  // The layer's number in LAYERS, or -1.
  static int layer_of(const std::string& layer);

  // Box metadata: [transform as basis columns x, y, z and origin (12 numbers), size, kind].
  static bool box_from_json(const Json& j, Box& out);
  // Points the kit at another file and forgets everything loaded (tests and tools; main thread).
  static void use_kit(const std::string& path);

  static std::vector<ShapeRow> _shapes_of(const std::string& piece);
};

}  // namespace vt
