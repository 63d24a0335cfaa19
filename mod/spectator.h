#pragma once
// Spectator: a desktop run of the game turned into a watching station for moderators. The local
// body is switched off and hidden; a camera of its own follows the players of a live room (joined
// as a watcher the players do not see) or of a recorded replay, in three modes (FOLLOW, FREE,
// CINEMATIC), with an automatic director, time-of-day presets, a hint line and a status line. A
// live watch rejoins by itself after a failure, hops away from an empty room and is always
// recorded; a replay is always opened in the replay editor, which then owns the keys and the mouse.
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/input/input_event.h"
#include "engine/math/vec.h"

namespace vt {

class Camera3D;
class DayNight;
class JoinDrop;
class MonkePlayer;
class Net;
class RemoteMonke;
class ReplayEditor;
class ScreenPanel;
class ScreenTip;
class SpectatorReplay;

class Spectator : public Node3D {
 public:
  enum Mode { FOLLOW = 0, FREE = 1, CINEMATIC = 2 };
  using Puppets = std::map<int, RemoteMonke*>;

  static constexpr float FOLLOW_SMOOTH = 7.0f;
  static constexpr float HEADING_SMOOTH = 1.6f;
  static constexpr float DIST_MIN = 1.2f, DIST_MAX = 30.0f;
  static constexpr float CINE_SPEED = 0.14f;
  static constexpr float MOUSE = 0.0025f;
  static constexpr double RETRY = 5.0;
  static constexpr double EMPTY_HOP = 10.0;
  static constexpr double DIRECTOR_SHOT = 25.0;
  struct TimePreset {
    const char* name;
    float value;
  };
  static constexpr std::array<TimePreset, 5> TIMES = {{{"DAWN", 0.26f}, {"DAY", 0.42f}, {"DUSK", 0.74f}, {"NIGHT", 0.0f}, {"LIVE", -1.0f}}};
  static constexpr int LIVE = 4;
  static constexpr std::array<const char*, 3> MODE_NAMES = {"FOLLOW", "FREE CAM", "CINEMATIC"};
  static constexpr const char* HINT =
      "1-9 follow player   Tab next   F free fly   C cinematic   mouse orbit / look   scroll zoom / speed   Shift fast\n"
      "[ ] time of day   R find busiest room   Esc free mouse   H hide UI";
  static constexpr const char* TITLE = "Vantorra - Spectator";
  static constexpr Vec2i WINDOW{1920, 1080};
  static constexpr const char* SLIDER_TIP = "Time of day (midnight .. noon .. midnight)";

  // Process-wide: this run spectates; the replay file it plays (empty: a live room).
  static inline bool on = false;
  static inline std::string replay_path;
  // The program found a spectator replay among its arguments: the run spectates it.
  static inline bool replay_given = false;

  Spectator();
  ~Spectator() override;
  std::string class_name() const override { return "Spectator"; }

  // "--spectator" among the game's own arguments or the platform's.
  static bool wanted();
  // Whether this account may watch live rooms. The moderator check is a seam its owner fills;
  // while it is empty the connection service's moderator list is asked for the account's id.
  static bool allowed();
  static inline std::function<bool()> access;
  static std::string room_arg(const std::vector<std::string>& args);
  static std::string room_arg();
  static std::string room_name(const std::string& code);
  // The window's size and its offset in the usable area (the size given with --resolution wins).
  static Vec2i window_size(Vec2i usable, bool size_given);
  static Vec2i window_offset(Vec2i usable, Vec2i size);
  static void setup_window();
  // The heading of a puppet (NaN when it looks almost straight up or down).
  static float heading_of(const RemoteMonke* r);

  // What the main scene hands over when it attaches the spectator.
  struct Parts {
    MonkePlayer* player = nullptr;
    Node3D* avatar = nullptr;
    Node3D* sword = nullptr;
    Node3D* bow = nullptr;
    DayNight* day_night = nullptr;
    JoinDrop* join_drop = nullptr;
    std::function<Puppets()> net;  // the room's puppets
    std::optional<Vec3> spawn;     // the hub's spawn point, when the hub exists
  };
  static Spectator* attach(Node* main, const Parts& parts);

  // Fields (see the class comment).
  MonkePlayer* player = nullptr;
  Node3D* avatar = nullptr;
  Node3D* sword = nullptr;
  Node3D* bow = nullptr;
  DayNight* day_night = nullptr;
  std::function<Puppets()> net;
  Net* link = nullptr;  // the connection service of a live watch (none for a replay)
  Vec3 home{0.0f, 3.0f, 0.0f};
  Camera3D* cam = nullptr;
  Mode mode = FOLLOW;
  int target = 0;
  int time_i = LIVE;
  float orbit_yaw = 0.0f, orbit_pitch = 0.38f;
  float dist = 4.5f;
  float free_speed = 10.0f;
  bool auto_rejoin = true;
  bool auto_director = false;
  SpectatorReplay* recorder = nullptr;
  SpectatorReplay* replay = nullptr;
  ReplayEditor* editor = nullptr;
  Node3D* ui = nullptr;
  float slider = 0.5f;  // the time bar's slider, 0..1

  // Operations.
  void follow(int n);
  void set_mode(Mode m);
  void set_time(int i);
  void step_time(int d) { set_time(time_i + d); }
  void slider_moved(float value);
  void toggle_ui();
  void rejoin();
  std::vector<RemoteMonke*> targets() const;
  RemoteMonke* current() const;
  Puppets puppets() const { return net ? net() : Puppets{}; }
  std::string status_text() const;
  std::string time_name() const;
  bool key(Key k);
  void look(Vec2 motion);
  void zoom(int d);
  void tick(double dt);
  void director(double dt);
  void watch_connection(bool someone, double dt);
  // The orbit placement: the camera round the focus at yaw, pitch and distance, pulled in by walls.
  void place_orbit(float yaw, float pitch, float d, double dt);
  void free_fly(double dt);
  void refresh_bar();
  void refresh_ui();
  // The tooltip of the overlay's control under a view position ("" for none), and the tooltip.
  std::string tip_at(Vec2 p) const;
  ScreenTip* tooltip() const { return _tip; }
  bool joining() const { return _joining; }
  bool given_up() const { return _given_up; }
  Vec3 focus() const { return _focus; }
  float heading() const { return _heading; }
  float cam_dist() const { return _cam_dist; }
  // The keys held for flying; the window's keys where there is a display (tests set their own).
  std::function<bool(Key)> held;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  void _build_ui();
  void _draw_ui();
  bool _on_click(Vec2 p);
  Vec3 _focus{0.0f};
  float _heading = 0.0f;
  float _cam_dist = 4.5f;
  bool _snap = true;
  float _free_yaw = 0.0f, _free_pitch = 0.0f;
  float _cine_yaw = 0.0f;
  double _cine_clock = 0.0;
  double _retry = RETRY;
  double _empty = 0.0;
  bool _joining = false;
  bool _given_up = false;
  int _last_peer = 0;
  double _director = 0.0;
  int _director_n = 0;
  bool _quiet = false;
  int _listener = 0;
  ScreenPanel* _hint = nullptr;
  ScreenPanel* _status = nullptr;
  ScreenPanel* _bar = nullptr;
  ScreenTip* _tip = nullptr;
  std::string _drawn_status;
  std::string _drawn_bar;
  Vec2i _view{0, 0};
  bool _sliding = false;

 public:
  // The bar's controls, in panel pixels: the five buttons, then the slider.
  static constexpr float BAR_W = 600.0f, BAR_H = 44.0f, BUTTON_W = 58.0f, SLIDER_W = 280.0f;
};

}  // namespace vt
