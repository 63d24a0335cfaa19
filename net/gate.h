#pragma once
// Lockout: keeps the player out of the game until the backend answers and this build is at least the
// minimum build the backend publishes, and closes play again when the connection has been lost for
// DROP_AFTER seconds (and a probe that asked again failed too: one late answer closes nothing) or a
// relay refuses this client's version. While closed, a box around the head
// shows the state's text and the camera sees nothing but the box, the avatar and two fingertip marks.
//
// It knows the rig and the avatar only through what its owner hands it (the room above fills the
// slots), so the connection layer never reaches up into the player's room.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/net/http_client.h"

namespace vt {

class Camera3D;
class Label3D;
class MeshInstance3D;
class StandardMaterial3D;

class Lockout : public Node3D {
 public:
  enum class State { CONNECTING, OK, OUTDATED, OFFLINE };

  static constexpr int BUILD = 1;
  static constexpr double CHECK_TIMEOUT = 8.0;
  static constexpr double PING_EVERY = 5.0;
  static constexpr double HTTP_EVERY = 120.0;
  static constexpr double DROP_AFTER = 10.0;
  static constexpr double AUTO_RETRY = 4.0;
  static constexpr double BACKEND_WAIT = 4.0;
  static constexpr double RETRY_PAUSE = 1.0;
  static constexpr uint32_t LAYER = 1u << 19;
  static constexpr float HALF = 1.4f;
  static constexpr float BUTTON_W = 0.34f, BUTTON_H = 0.14f, BUTTON_D = 0.08f;
  static constexpr float BUTTON_GROW = 0.03f;
  static constexpr const char* LOG_PATH = "lockout.log";

  static const char* text_of(State s);
  static Color color_of(State s);
  static const char* state_name(State s);
  // The reason text of an HTTP client failure.
  static std::string reason_of(HttpError e, int result = 0);
  // The published minimum build in an app_config answer: the first row's "value" as a whole number
  // (a number or a text), else 0.
  static int64_t min_of(int status, const std::string& body);

  Lockout();
  ~Lockout() override;
  std::string class_name() const override { return "Lockout"; }

  Signal<> passed;

  State state = State::CONNECTING;
  bool open = false;
  bool started = false;
  std::string reason;
  int probes = 0;

  // Set by the owner before the gate enters the tree: the rig (its physics step is stopped while
  // play is closed), the avatar (drawn inside the box), the camera the rig looks through.
  Node3D* player = nullptr;
  Node3D* avatar = nullptr;
  Camera3D* camera = nullptr;
  // The avatar's two index fingertips, when the owner can tell them.
  std::function<std::optional<std::array<Vec3, 2>>()> tips;
  // The two hand positions (set later by the owner).
  std::function<std::array<Vec3, 2>()> hands;
  // Called before the gate rebuilds the game's scene on a second pass: the owner saves everything
  // that is not on disk yet, so the reload loses nothing.
  std::function<void()> before_reload;

  // Shorter waits for tests; the game keeps the constants.
  double check_timeout = CHECK_TIMEOUT;
  double retry_pause = RETRY_PAUSE;
  double backend_wait = BACKEND_WAIT;

  // Solo play without a backend: the gate opens at once (and says so once).
  bool solo = false;

  Task check(std::shared_ptr<State> out = nullptr);
  void lock(State s);
  void retry();
  bool busy() const { return _busy; }
  // Past DROP_AFTER without proof, the longest play stays open while a late answer and the probe
  // that asks again run their course (their waits for the backend's key and their time-outs).
  double decide_within() const;
  double clock() const { return _clock; }
  bool box_shown() const;
  Label3D* reason_label() const { return _reason_label; }
  const std::vector<Label3D*>& face_labels() const { return _faces; }
  MeshInstance3D* button() const { return _button; }
  // Whether a point lies inside the retry button (grown a little on every side).
  bool inside_button(const Vec3& p) const;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  struct Probe {
    bool reachable = false;
    int64_t min = 0;
    int code = 0;
    std::string reason;
  };
  Task _probe(std::shared_ptr<Probe> out);
  Task _background_probe();
  void _proven();
  void _build_box();
  void _hide_box();
  void _show_box();
  void _show(State s);
  void _pass();
  // To the console and to "lockout.log" unless echo is false: the probes that repeat every few
  // seconds are written when their outcome changes, so the file does not grow by their repeats.
  void _log(const std::string& msg, bool echo = true);
  std::string _last_outcome;  // the last probe's outcome said on the console
  void _take_camera();
  void _give_camera_back();
  void _centre();
  std::vector<Vec3> _hand_points() const;
  Task _wait(double seconds);

  std::unique_ptr<HttpClient> _http;
  std::shared_ptr<int> _flight;  // the request in flight, to cancel
  double _clock = 0.0;
  double _last_proof = 0.0;
  double _live_t = 0.0, _http_t = 0.0, _retry_t = 0.0;
  int _failed = 0;          // probes in a row that failed since the last proof
  double _failed_at = 0.0;  // when the last of them failed
  bool _busy = false;
  bool _was_inside = false;
  bool _built = false;
  Camera3D* _cam = nullptr;
  Camera3D* _own_cam = nullptr;
  std::optional<uint32_t> _saved_mask;
  int _input = 0;
  Node3D* _box = nullptr;
  std::unique_ptr<Node> _box_parked;  // the box while hidden, out of the tree
  MeshInstance3D* _cube = nullptr;
  std::shared_ptr<StandardMaterial3D> _cube_mat;
  std::vector<Label3D*> _faces;
  MeshInstance3D* _button = nullptr;
  Label3D* _reason_label = nullptr;
  std::array<MeshInstance3D*, 2> _marks{nullptr, nullptr};
  std::vector<Task> _tasks;
};

}  // namespace vt
