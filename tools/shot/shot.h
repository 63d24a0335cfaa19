#pragma once
// Pictures of generated content: a scene tree with a sky, a sun at about 40 degrees and a camera,
// rendered offscreen to an image in the flat look. vantorra-shot wraps it; tests use it to picture
// posed models.
#include <memory>
#include <string>

#include "engine/assets/image.h"
#include "engine/core/node3d.h"
#include "engine/core/scene_tree.h"
#include "engine/math/aabb.h"

namespace vt {

class Shot {
 public:
  // Starts the offscreen renderer at size; false (with a log line) when no GL is available.
  bool begin(Vec2i size);
  void end();
  ~Shot() { end(); }

  SceneTree* tree() { return _tree.get(); }
  // Adds a subject under the root and gives it the flat look.
  Node3D* add(std::unique_ptr<Node3D> subject);
  // Frees every subject, so one renderer can picture many models in turn (contact sheets).
  void clear();
  // The camera from a node named `camera` below the subjects when there is one; false otherwise.
  bool use_named_camera(const std::string& camera);
  void look(const Vec3& eye, const Vec3& at, float fov_deg = 40.0f);
  // A three-quarter view from the front (-z) and above that fits every mesh of the subjects.
  void frame_all();
  Image render();

  // Bounds of every mesh instance below root, in world space (rest shapes of skinned meshes).
  static AABB bounds(Node* root);
  // Fraction of pixels that differ from the background, and how many distinct coarse colours the
  // subject shows: the pictures tests check that something is drawn and it is not one flat colour.
  static float coverage(const Image& img, const Color& background);
  static int colour_count(const Image& img, const Color& background);

  static constexpr Color SKY{0.72f, 0.84f, 0.93f, 1.0f};

 private:
  std::unique_ptr<SceneTree> _tree;
  Node3D* _subjects = nullptr;
  class Camera3D* _camera = nullptr;
  bool _running = false;
};

}  // namespace vt
