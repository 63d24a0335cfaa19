#pragma once
// StreamDrone: a third-person camera for streaming. It flies behind and above the local player,
// renders into a picture of its own at most 50 times a second and shows it in a second OS window,
// "Vantorra Drone", which a screen-capture program records by its title. The others in the room
// see a small drone model where the camera is (its pose goes out as the hub's "drone" message).
// The main scene makes one for every game; it can only be switched on when the game was started
// with --stream-drone, and then switches itself on once built. --drone-wide makes the picture
// landscape, --drone-free starts it in free flight (F in its window flips; right mouse turns,
// the wheel sets the speed, W A S D E Q move, Shift triples).
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/input/input_event.h"
#include "engine/math/transform3d.h"

namespace vt {

class Camera3D;
class Mesh;
class MeshInstance3D;
class MonkeAvatar;
class MonkeNet;
class MonkePlayer;
class Node3D;
class SubViewport;
class Window;
struct InputEvent;

class StreamDrone : public Node {
 public:
  static constexpr Vec2i VIEW_SIZE{1080, 1920};
  static constexpr Vec2i WIDE_SIZE{1280, 720};
  static constexpr double FPS = 50.0;
  static constexpr double NET_RATE = 12.0;
  static constexpr uint32_t SELF_LAYER = 1u << 16;
  static constexpr uint32_t TWIN_LAYER = 1u << 17;
  static constexpr uint32_t LOCKOUT_LAYER = 1u << 19;
  static constexpr uint32_t ALL_LAYERS = 0xFFFFF;
  static constexpr uint32_t CAMERA_MASK = (ALL_LAYERS & ~SELF_LAYER & ~LOCKOUT_LAYER) | TWIN_LAYER;
  static constexpr float BACK = 1.9f, UP = 1.2f;
  static constexpr float RAFT_BACK = 3.4f, RAFT_UP = 1.9f;
  static constexpr float GROUND_CLEAR = 1.4f;
  static constexpr float LOOK_DROP = -0.45f;
  static constexpr float SMOOTH_POS = 0.45f, SMOOTH_LOOK = 0.18f, SMOOTH_FREE = 0.25f;
  static constexpr float ORBIT_SPEED = 0.18f;
  static constexpr float WALL_PAD = 0.3f;
  static constexpr float FACE_GAP = 0.05f;  // the least room between the camera and a wall's face
  static constexpr float MAX_FROM_HEAD = 40.0f;
  static constexpr const char* TITLE = "Vantorra Drone";

  explicit StreamDrone(std::string name = "StreamDrone");
  ~StreamDrone() override;
  std::string class_name() const override { return "StreamDrone"; }

  bool allowed = false;  // --stream-drone
  bool free = false;     // free flight
  float free_speed = 4.0f;
  bool orbit = false;
  bool on() const { return _on; }
  bool built() const { return _built; }

  ObjectRef<MonkePlayer> player;
  ObjectRef<Node3D> target;  // followed when there is no player
  ObjectRef<MonkeAvatar> avatar;
  ObjectRef<MonkeNet> net;
  // Whether the player rides the raft (the camera then stays farther back); empty: on foot.
  std::function<bool()> aboard;

  // The picture, camera, window and twin, once.
  void build();
  static Vec2i fit_size(Vec2i screen, bool wide);
  bool toggle();
  void set_on(bool on);
  void set_orbit(bool on);
  // The camera position wanted for a head and orbit yaw, with the wall and ground clearance.
  Vec3 desired(const Transform3D& head, float orbit_yaw) const;
  void step(double dt);
  // A critically damped spring step: [new x, new v].
  static std::pair<Vec3, Vec3> smooth_damp(const Vec3& x, const Vec3& v, const Vec3& to, float time, float dt);
  // A received drone pose is shown only when it is a sane transform near its sender's head.
  static bool pose_ok(const Transform3D& pose, std::optional<Vec3> near = std::nullopt);
  static std::unique_ptr<MeshInstance3D> make_model();
  static std::shared_ptr<Mesh> model_mesh();

  Camera3D* camera() const { return _camera; }
  SubViewport* view() const { return _view; }
  Window* window() const { return _window; }
  MeshInstance3D* twin_mesh() const;
  Node3D* twin() const { return _twin; }
  Vec3 cam_pos() const { return _pos; }
  int renders = 0;
  int sent = 0;
  float orbit_yaw = 0.0f;

  void ready() override;
  void process(double dt) override;
  void exit_tree() override;

 private:
  Transform3D _head() const;
  float _scale() const;
  std::optional<std::pair<Vec3, float>> _ray(const Vec3& from, const Vec3& to) const;
  void _place();
  void _follow(float dt);
  void _fly(float dt);
  void _enter_free();
  void _on_input(InputEvent& ev);
  void _copy_twin();
  void _hide_body(bool hide);
  void _mask_headset();
  void _open_window();
  void _close_window();

  bool _on = false, _built = false;
  SubViewport* _view = nullptr;
  Camera3D* _camera = nullptr;
  Window* _window = nullptr;
  Node3D* _twin = nullptr;
  Vec3 _pos{0.0f}, _vel{0.0f}, _aim{0.0f}, _aim_vel{0.0f};
  float _yaw = 0.0f, _pitch = -0.2f, _yaw_to = 0.0f, _pitch_to = -0.2f;
  Vec3 _goal{0.0f};
  double _frame_t = 0.0, _send_t = 0.0;
  std::vector<std::pair<ObjectRef<Node>, uint32_t>> _saved_layers;
  Vec3 _twin_fur{-1.0f};
  bool _right_held = false;
  // The keys held in the drone's own window: its input never reaches the game's key state.
  std::set<Key> _keys;
  bool _key(Key k) const { return _keys.count(k) > 0; }
};

}  // namespace vt
