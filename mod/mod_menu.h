#pragma once
// ModMenu: the wrist menu. One exists for every player (the main scene hangs it under the
// replication hub), because besides the moderators' button panel over the left palm it computes
// every player's movement tuning from the body scale, its toggles and the potion bonuses (the
// potions, the gloves and the fruit boost call it). Trusted players who are no moderators see only
// its fun page; a player who may not open it never sees it.
//
// Opening: a short tap of X/A in VR, key M in flat mode; keys 1-8 then press the page's buttons, 9
// and 0 turn the pages, and the mouse presses buttons as it presses the cards'. In VR the right
// index fingertip presses them.
//
// Powers that act on other players (vanishing, another size, the ghost look, platforms, super
// hits) reach the room only when the relay verified the moderator's login; elsewhere they act on
// the own game only, and the panel says so.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/input/input_event.h"
#include "engine/math/transform3d.h"
#include "ui/cards/ui_laser.h"

namespace vt {

class FrameHud;
class Label3D;
class MeshInstance3D;
class MonkeNet;
class MonkePlayer;
class PerfLog;
class StaticBody3D;
class CollisionShape3D;
class CPUParticles3D;

// What the menu reaches of features above or beside it; each slot stays empty (the button does
// nothing) until its owner fills it.
struct ModSeams {
  // Gifts: into the bag, what does not fit into the tray. Empty: no bag.
  std::function<void(const std::string& id, int64_t n)> give;
  std::function<int64_t(const std::string& id)> count;  // how many the bag holds
  // The potion spawner: a potion of a kind at the right hand (fun: marked so it cannot be kept).
  std::function<bool(const std::string& kind, bool fun)> give_potion;
  std::function<int(const std::string& kind)> fun_potions_out;  // live fun potions of a kind
  // The raft: its speed and top speed, ludicrous speed, and placing it near the player.
  std::function<std::optional<std::pair<float, float>>()> raft_speed;
  std::function<void(bool on)> set_ludicrous;
  std::function<void()> raft_here;
  // The giant: shown, peaceful, and the requests (refused unless creator).
  std::function<bool()> is_creator;
  std::function<std::optional<bool>()> giant_shown;
  std::function<std::optional<bool>()> giant_peaceful;
  std::function<void(bool on)> giant_request;
  std::function<void(bool slam)> giant_slam;
  // The measuring tools and the testing card of other owners.
  std::function<bool()> replay_active;          // a movement replay runs
  std::function<bool(bool on)> rec_moves;       // start or stop; false: could not start
  std::function<bool()> rec_moves_on;
  std::function<void()> testing_toggle;
  std::function<bool()> testing_open;
  // The renderer's counters for the performance log.
  std::function<void(PerfLog&)> dress_perf_log;
};

class ModMenu : public Node3D, public LaserTarget {
 public:
  // Pages.
  static const std::array<std::vector<std::string>, 5> PAGES;
  static const std::vector<std::string> FUNSIES;
  static const std::vector<std::string> CREATOR;
  static const std::map<std::string, std::string> LABELS;
  static const std::vector<std::string> TOGGLES;
  static const std::vector<std::pair<std::string, int>> GIFT;
  static const std::vector<std::string> GLOVE_GIFT;
  static const std::map<std::string, std::string> FUNSIES_KIND;
  static constexpr double FUNSIES_COOL = 20.0;
  static constexpr int FUNSIES_CAP = 1;
  // Panel geometry (metres, panel-local; times the body scale).
  static constexpr float COL_W = 0.11f, ROW_H = 0.04f, GAP = 0.006f, ARROW_W = 0.026f, TITLE_H = 0.03f;
  static constexpr float GRID_W = 2 * COL_W + GAP;
  static constexpr float PANEL_W = GRID_W + 2 * (ARROW_W + GAP);
  static constexpr float PANEL_H = TITLE_H + 4 * ROW_H + GAP;
  static constexpr float BUTTON_H = 0.034f;
  static constexpr float NOTE_H = 0.014f;  // the line under the grid saying whom the powers reach
  static constexpr float PRESS_DEPTH = 0.03f;
  static constexpr double PRESS_COOL = 0.3;
  static constexpr double OPEN_GUARD = 0.3;
  static constexpr double TAP_MAX = 0.35;
  static constexpr float PALM_LIFT = 0.035f;
  static constexpr float FLAT_AHEAD = 0.42f, FLAT_UP = 0.05f;
  static constexpr float PIXEL = 0.0004f;
  static constexpr double FALL_LIFE = 3.0;
  // Movement and powers.
  static constexpr float GIANT_SCALE = 3.0f;
  static constexpr float TINY_SCALE = 0.4f;
  static constexpr float LONG_ARMS = 2.0f;
  static constexpr float SPIN_DEG = 240.0f;
  static constexpr float ROCKET_SPEED = 14.0f;
  static constexpr float FLY_SPEED = 9.0f;
  // The desk's fly key: F and G are the hands (and so the platforms), Space otherwise jumps.
  static constexpr Key FLAT_FLY_KEY = Key::SPACE;
  static constexpr float PLAT_DROP = 0.09f;
  static constexpr float FADE = 0.65f;

  ModMenu();
  ~ModMenu() override;
  std::string class_name() const override { return "ModMenu"; }

  // The local player's menu while it is in the scene (the potions and the testing card call it).
  static inline ModMenu* local = nullptr;

  MonkeNet* net = nullptr;
  MonkePlayer* player = nullptr;
  ModSeams seams;

  // Toggles.
  bool platforms = false, fly = false, noclip = false, vanish = false, giant = false, tiny = false, long_arms = false,
       spin = false, speed = false, ghost = false, low_grav = false, mars_grav = false, no_cap = false,
       ludicrous = false;

  // The menu.
  bool open = false;
  int page = 0;
  bool logged = false;
  FrameHud* frame_hud = nullptr;
  PerfLog* perf_log = nullptr;

  bool funsies_only() const;
  std::vector<std::vector<std::string>> pages() const;
  std::vector<std::string> page_ids() const;
  std::string title_text() const;
  std::string label_of(const std::string& id) const;  // the shown label, with ON/OFF and waits
  bool is_toggle(const std::string& id) const;
  void press(const std::string& id);
  void set_open(bool on);
  void toggle() { set_open(!open); }
  bool is_on(const std::string& id) const;
  void x_input(bool down, double dt);
  std::string try_press_at(const Vec3& world);
  std::string button_at(const Vec2& local) const;
  // Where a button sits on the panel (centre and size, panel-local).
  std::optional<std::pair<Vec2, Vec2>> button_rect(const std::string& id) const;
  // The line under the title when the powers do not reach the room; empty when they do.
  std::string reach_note() const;
  double funsies_wait(const std::string& id) const;
  int funsies_out(const std::string& kind) const;
  bool give_funsies(const std::string& id);
  void give_potion(const std::string& kind);
  void give_items();
  void give_gloves();
  void give_ship();
  void give_raft_part(const std::string& id);
  std::string raft_speed_text() const;
  void end_potion();
  void pop_confetti();
  void reset_all();
  // The relay no longer grants this account moderator powers (it said "mod" false, as when the
  // account was taken off its list): the powers that act on others and that it now refuses are
  // turned off, here and for the room (vanishing, another size, the ghost look, platforms).
  void lose_room_powers();
  void refresh();
  // The panel's pose now (VR: over the left palm; flat: before the eyes).
  Transform3D panel_pose() const;
  static Transform3D palm_transform(const Transform3D& hand, const Vec3& head, float scale);

  // Movement tuning (every player).
  float scale_factor() const;
  void _apply_move();
  void _apply_scale();
  void _send_fx();
  Node3D* _my_avatar() const;
  void apply_fly(double dt);
  void set_ludicrous(bool on);
  static Transform3D plat_transform(const Transform3D& hand, int hand_index);
  // The platform's look: a new mesh node sharing one box and one translucent material.
  static std::unique_ptr<MeshInstance3D> plat_mesh();
  static std::shared_ptr<class Mesh> plat_shape_mesh();
  Node3D* platform_of(int hand) const { return _plat_shown[size_t(hand)]; }
  // Whether an effect others see may be sent (the relay verified this moderator).
  bool reaches_room() const;

  // LaserTarget (the mouse in flat mode, the lasers in VR).
  std::optional<Vec3> laser_pick(const Vec3& origin, const Vec3& dir) override;
  void laser_press(const Vec3& hit) override;

  void enter_tree() override;
  void exit_tree() override;
  void physics_process(double dt) override;
  void process(double dt) override;

 private:
  struct Button {
    MeshInstance3D* quad = nullptr;
    Label3D* label = nullptr;
    Vec2 centre{0.0f}, size{0.0f};
  };
  void _build_panel();
  void _place_panel();
  void _fingertip(double dt);
  void _flat_key(int key_index);
  void _send_log();
  void _fade();
  void _platforms_tick();
  void _make_plat_pool();
  void _spawn_plat(int hand);
  void _drop_plat(int hand);
  bool _grip(int hand) const;
  void _spin(double dt);
  void _set_noclip(bool on);
  void _set_long_arms(bool on);

  Node3D* _panel = nullptr;
  MeshInstance3D* _back = nullptr;
  Label3D* _title = nullptr;
  Label3D* _note = nullptr;
  std::vector<std::string> _built;
  std::map<std::string, Button> _buttons;
  MeshInstance3D* _orb = nullptr;
  CPUParticles3D* _confetti = nullptr;
  std::vector<std::pair<Node3D*, double>> _falling;
  bool _refused_said = false;
  double _cool = 0.0;
  double _since_open = 0.0;
  bool _finger_in = false;
  bool _x_down = false;
  double _x_held = 0.0;
  std::map<std::string, double> _fun_pressed;
  uint32_t _saved_mask = 0;
  bool _mask_saved = false;
  std::array<StaticBody3D*, 2> _plat_pool{nullptr, nullptr};
  std::array<Node3D*, 2> _plat_shown{nullptr, nullptr};
  int _keys = 0;
};

}  // namespace vt
