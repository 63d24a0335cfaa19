#pragma once
// ReplayEditor: the desktop tool for making a film from a spectator replay. It takes over the
// keys, the mouse and the playback clock of the spectator's replay player and places the
// spectator's camera: free flight, following a chosen player with adjustable settings, or through
// that player's eyes. Camera keys laid on the replay's time line play as a camera path (a smooth
// curve between camera keys, cuts at follow keys). The keys live in "<replay>.cam.json" beside the
// replay, written after every change.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/input/input_event.h"
#include "engine/math/transform3d.h"

namespace vt {

class Camera3D;
class RemoteMonke;
class ReplayEditorPanel;
class Spectator;
class SpectatorReplay;

struct FollowParams {
  float dist = 4.5f, height = 0.4f, yaw = 0.0f, pitch = 20.0f, rot = 1.0f, smooth = 0.5f, look = 0.15f, fov = 70.0f;
  static constexpr std::array<const char*, 8> KEYS = {"dist", "height", "yaw", "pitch", "rot", "smooth", "look", "fov"};
  float get(const std::string& key) const;
  bool set(const std::string& key, float value);
  Json to_json() const;
  // DEFAULTS overlaid with the numbers of an object.
  static FollowParams from_json(const Json& j);
  bool operator==(const FollowParams&) const = default;
};

struct CameraKey {
  double t = 0.0;
  bool follow = false;  // "follow" or "cam"
  Vec3 pos{0.0f};
  Quat rot{1.0f, 0.0f, 0.0f, 0.0f};
  float fov = 70.0f;
  int peer = 0;
  FollowParams params;
  Json to_json() const;
  static std::optional<CameraKey> from_json(const Json& j);
};

class ReplayEditor : public Node {
 public:
  enum Mode { FREE = 0, FOLLOW = 1, EYES = 2 };
  static constexpr std::array<double, 8> SPEEDS = {-4.0, -2.0, -1.0, -0.5, 0.5, 1.0, 2.0, 4.0};
  static constexpr double SEEK = 10.0;
  static constexpr float MOUSE = 0.0025f;
  static constexpr const char* CAM_EXT = ".cam.json";
  static constexpr int VERSION = 1;

  ReplayEditor();
  ~ReplayEditor() override;
  std::string class_name() const override { return "ReplayEditor"; }

  static ReplayEditor* attach(Spectator* spec);
  // An editor over a replay player alone (no spectator): the keys, the path and the transport.
  void bind(SpectatorReplay* player, const std::string& cam_path);

  // Queries.
  std::vector<int> peers() const;
  std::string name_of(int peer) const;
  double length() const;
  double speed() const { return SPEEDS[size_t(speed_i)]; }
  double now() const;

  // Transport.
  void seek(double time);
  void toggle_play();
  void play_dir(int d);
  void set_speed_i(int i);
  void reverse();
  void step_frame(int d);
  void advance(double dt);

  // Camera.
  void set_mode(Mode m);
  void follow_n(int n);
  void set_param(const std::string& key, float value);
  static Transform3D follow_pose(const Vec3& focus, float heading, const FollowParams& p);
  static float smooth_rate(float s);
  int seg_at(double time) const;
  struct Pose {
    Transform3D xf;
    float fov = 70.0f;
  };
  std::optional<Pose> path_pose(double time) const;
  void tick(double dt);

  // Keys.
  void add_key(bool follow_key = false);
  void update_key();
  void delete_key();
  void move_key(int index, double time);
  void select_key(int index, bool jump = true);
  void jump_key(int d);
  void set_path(bool on);
  void set_ease(float e);
  bool save_keys();
  bool load_keys();
  std::string cam_json() const;

  // Input and overlays.
  bool key(Key k, bool repeat, bool shift);
  void look(Vec2 motion);
  void wheel(int d);
  void set_captured(bool on);
  void toggle_hud();
  std::string status_text() const;
  static std::string clock(double seconds);

  Spectator* spec = nullptr;
  SpectatorReplay* replay = nullptr;
  Camera3D* cam = nullptr;
  Mode mode = FREE;
  int follow_peer = 0;
  FollowParams params;
  bool playing = true;
  int speed_i = 5;
  float free_speed = 10.0f;
  std::vector<CameraKey> keys;
  int sel = -1;
  bool path_on = false;
  float path_ease = 0.5f;
  bool hud = true;
  std::string cam_file;
  ReplayEditorPanel* panel = nullptr;
  // The keys held for flying (tests set their own).
  std::function<bool(Key)> held;

  void enter_tree() override;
  void exit_tree() override;

 private:
  void _sort();
  void _changed();
  void _follow_cam(int peer, const FollowParams& p, double dt);
  void _eyes_cam(int peer, double dt);
  void _eyes_off();
  void _free_fly(double dt);
  RemoteMonke* _puppet(int peer) const;
  Transform3D _cam_xf() const;
  float _cam_fov() const;
  void _set_cam(const Transform3D& xf, float fov);
  std::optional<Vec3> _free_pos;
  float _free_yaw = 0.0f, _free_pitch = 0.0f;
  Vec3 _focus{0.0f};
  float _heading = 0.0f;
  bool _snap = true;
  int _seg = -2, _seg_peer = -1;
  int _eyes_peer = -1;
  Quat _eyes_rot{1, 0, 0, 0};
  Vec3 _eyes_pos{0.0f};
  int _listener = 0;
  // Without a camera (tests), the camera's pose lives here.
  Transform3D _own_xf;
  float _own_fov = 70.0f;
};

}  // namespace vt
