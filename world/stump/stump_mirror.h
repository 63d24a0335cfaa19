#pragma once
// StumpMirror ("StumpMirror"): a standing mirror inside the stump that shows the player's own monke
// with its armour, cosmetics and fur, and, for a bug hunter, the beetle of its tier crawling over
// its head (seen only in the mirror). It draws a small off-screen picture from the player's eye
// reflected behind the glass, only while the player stands in front of it, near, and looks at it;
// otherwise the view does not draw at all.
//
// Layers: the player's own body and worn pieces sit on SELF_LAYER (seen by the player's cameras,
// not by the mirror); the twin and the mirror's beetle on MIRROR_LAYER (seen by the mirror only);
// the glass on GLASS_LAYER, which the mirror's camera leaves out.
#include <memory>
#include <optional>

#include "engine/core/node3d.h"
#include "engine/math/transform3d.h"
#include "world/stump/stump_site.h"

namespace vt {

class BugBeetle;
class Camera3D;
class MeshInstance3D;
class MonkeAvatar;
class MonkeNet;
class MonkePlayer;
class SubViewport;

class StumpMirror : public Node3D, public StumpFixture {
 public:
  static constexpr uint32_t SELF_LAYER = 1u << 16;
  static constexpr uint32_t MIRROR_LAYER = 1u << 17;
  static constexpr uint32_t GLASS_LAYER = 1u << 15;
  static constexpr uint32_t VIEW_MASK = (1u << 0) | (1u << 4) | MIRROR_LAYER;
  static constexpr Vec2i RES{256, 384};
  static constexpr Vec2 GLASS{0.5f, 0.75f};
  static constexpr float GLASS_Y = 0.52f;
  static constexpr float NEAR = 4.0f;
  static constexpr float FACING = 0.25f;
  static constexpr float FRONT = 0.12f;  // the head must be this far in front of the glass
  static constexpr float FAR = 14.0f;
  static constexpr float ANGLE = 215.0f;  // degrees about the stump's axis
  static constexpr float OUT = 0.8f;      // of the stump's radius
  static constexpr Color TINT{0.92f, 0.95f, 1.0f, 1.0f};

  StumpMirror() : Node3D("StumpMirror") {}
  ~StumpMirror() override;
  std::string class_name() const override { return "StumpMirror"; }

  StumpSite* site = nullptr;
  MonkePlayer* player = nullptr;
  MonkeAvatar* avatar = nullptr;
  MonkeNet* net = nullptr;
  // The head the mirror follows; empty: the player's head.
  std::function<std::optional<Transform3D>()> head;

  // Makes the mirror under the site, places it and queues its four builds on the work train (at
  // once without one).
  static StumpMirror* install(StumpSite* site, MonkePlayer* player, MonkeAvatar* avatar, MonkeNet* net);

  void place() override;
  // Whether a head (world transform) sees the glass: in front, near, and looking at it.
  bool wants(const Transform3D& head) const;
  // The mirror's camera for a head: its transform, and its frustum (size and offset at one metre)
  // and near plane, so the picture is the reflection the eye would see.
  struct Aim {
    Transform3D xf;
    float size = 0.75f;
    Vec2 offset{0.0f};
    float near = 0.05f;
  };
  Aim aim_for(const Vec3& eye) const;
  bool beetle_on() const;
  bool active() const { return _active; }
  // How many pictures the view has been asked to draw (benchmarks and tests read it).
  int64_t renders() const { return _renders; }

  void build_frame();
  void build_view();
  void build_twin();
  void build_beetle();

  SubViewport* view() const { return _view; }
  Camera3D* camera() const { return _cam; }
  MonkeAvatar* twin() const { return _twin; }
  BugBeetle* beetle() const { return _beetle; }
  MeshInstance3D* glass() const { return _glass; }

  void process(double dt) override;

 private:
  std::optional<Transform3D> _head() const;
  Transform3D _glass_xf() const;
  void _self_layer();
  void _pose_twin();
  SubViewport* _view = nullptr;
  Camera3D* _cam = nullptr;
  MonkeAvatar* _twin = nullptr;
  BugBeetle* _beetle = nullptr;
  MeshInstance3D* _glass = nullptr;
  bool _active = false;
  int64_t _renders = 0;
};

}  // namespace vt
