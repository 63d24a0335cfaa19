#pragma once
// Computer: the desk where the player changes room, name, turning, microphone, colour and
// graphics. Its keys are pressed by the avatar's index fingertips, by the controller laser, by the
// mouse, and in flat mode by the real keyboard while the player has chosen the desk: a click on its
// screen or keys takes the text focus, Escape or walking away gives it back, and until then the
// keys walk and work the menu and type nothing. The screen is a green terminal with a column of tabs (TerminalTabs holds their logic).
//
// The desk's scene holds a "Model" (uniform scale) with the monitor, the frame mesh "Keyboard" and
// one "Key_<label>" mesh per key, all keys and the frame under one parent, and "Table" and "Chair".
// On set-up the keys are pulled together and spaced, the frame is rebuilt with a well under each
// key, and up to 64 keys are drawn as one mesh that sinks per key through a float array.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "ui/cards/ui_laser.h"
#include "ui/terminal/keyboard_shape.h"
#include "ui/terminal/terminal_tabs.h"

namespace vt {

class AudioPlayer3D;

class Computer : public Node3D, public LaserTarget {
 public:
  static constexpr const char* SCENE = "res://world/computer.glb";
  static constexpr const char* WOOD_TEXTURE = "res://assets/textures/computer_wood.png";
  static constexpr const char* BATCH_SHADER = "res://ui/terminal/keyboard_batch.glsl";
  static constexpr float WOOD_SCALE = 0.375f;
  static constexpr int BATCH_MAX = 64;
  static constexpr float TICK_NEAR = keyboard::ORB_RANGE + 4.5f;
  static constexpr float PRESS_DOWN = 0.05f, PRESS_UP = 0.1f;
  static constexpr float LETTER_PIXEL = 0.0008f;
  static constexpr int ATLAS_CELL_W = 256, ATLAS_CELL_H = 64, ATLAS_COLS = 4;
  static constexpr int ATLAS_FRAMES = 2;  // drawn frames before the atlas is read back
  static constexpr int BODY_PX = 40;
  static constexpr float VALUE_X = 0.21f;
  static constexpr float LINE = 1.1f;
  static constexpr float TEXT_PIXEL = 0.0009f;
  // Flat mode: the real keyboard types while the desk has the text focus and the camera is this
  // close to the keyboard; farther away the focus goes.
  static constexpr float FLAT_TYPE_RANGE = 2.5f;
  static constexpr const char* TITLE = "VANTORRA";
  static constexpr const char* TYPING_TITLE = "TYPING - ESC LEAVES";
  static const Color KEY_COLOUR, LETTER_COLOUR, GREEN, INK, ORB_COLOUR;

  struct Key {
    std::string label;
    MeshInstance3D* mesh = nullptr;
    Label3D* letter = nullptr;
    keyboard::HitBox box;
    float rest_key = 0.0f, rest_letter = 0.0f;
    float letter_depth = 0.0f;  // KEY_DEPTH in the desk's units
    float anim = -1.0f;         // seconds into the press, below 0 when still
    int batch = -1;
  };

  explicit Computer(std::string name = "Computer");
  ~Computer() override;
  std::string class_name() const override { return "Computer"; }

  // The world positions of the local avatar's index fingertips (left, right). Left empty, the
  // first local avatar in the "monke_avatar" group is asked.
  std::function<std::vector<Vec3>()> fingers;

  TerminalTabs tabs;

  // After the desk moved: carries the hit boxes along (old: the desk's world transform before).
  void moved(const Transform3D& old);
  std::optional<Vec3> laser_pick(const Vec3& origin, const Vec3& dir) override;
  void laser_press(const Vec3& hit) override;
  // The key's centre in world space; the desk's position for an unknown label.
  Vec3 key_centre(const std::string& label) const;
  std::vector<Vec3> finger_points() const;
  // Presses a key as a fingertip or the laser does (click, animation, action, redraw).
  void press(const std::string& label);
  // Rebuilds the screen's texts from the tabs.
  void redraw();
  // Takes or gives back the text focus (the real keyboard types here while it is held).
  void set_typing(bool on);
  bool typing() const;

  // Read by tests, pictures and benchmarks.
  const std::map<std::string, Key>& keys() const { return _keys; }
  const std::vector<std::string>& key_order() const { return _order; }
  Vec3 keyboard_centre() const { return _centre; }
  MeshInstance3D* key_batch() const { return _batch; }
  // The letters as one mesh, once the atlas has been read back; null until then (or for good when
  // no picture could be read: the letters stay labels).
  MeshInstance3D* letter_batch() const { return _letters; }
  bool atlas_pending() const { return _atlas_view != nullptr; }
  const std::vector<float>& sink() const { return _sink; }
  Label3D* body() const { return _body; }
  Label3D* values() const { return _values; }
  Label3D* help() const { return _help; }
  Label3D* crumb() const { return _crumb; }
  Label3D* title() const { return _title; }
  MeshInstance3D* orb(int i) const { return _orbs[size_t(i & 1)]; }
  int presses() const { return _presses; }

  void enter_tree() override;
  void ready() override;
  void exit_tree() override;
  void process(double dt) override;
  void physics_process(double dt) override;

 private:
  void _setup();
  void _wood_and_bodies();
  void _tighten(Node3D* model);
  void _register_keys(Node3D* model);
  void _build_screen(Node3D* model);
  void _batch_keys();
  void _make_orbs();
  void _start_atlas();
  void _finish_atlas();
  void _animate(Key& k, float dt);
  void _flat_key(struct InputEvent& ev);

  std::map<std::string, Key> _keys;
  std::vector<std::string> _order;
  std::string _laser_key;
  bool _laser_screen = false;  // the last pick hit the screen, not a key
  float _screen_w = 0.0f, _screen_h = 0.0f;
  Vec3 _centre{0.0f};
  std::vector<float> _sink;
  MeshInstance3D* _batch = nullptr;
  std::shared_ptr<ShaderMaterial> _key_mat_batch, _letter_mat;
  MeshInstance3D* _letters = nullptr;
  class SubViewport* _atlas_view = nullptr;
  Node3D* _atlas_stage = nullptr;
  int _atlas_wait = 0;
  std::shared_ptr<StandardMaterial3D> _key_mat;
  std::array<MeshInstance3D*, 2> _orbs{};
  std::array<float, 2> _orb_alpha{};
  AudioPlayer3D* _click = nullptr;
  Node3D* _screen = nullptr;
  std::array<MeshInstance3D*, 7> _tab_bg{};
  std::array<Label3D*, 7> _tab_name{};
  Label3D *_title = nullptr, *_crumb = nullptr, *_body = nullptr, *_values = nullptr, *_help = nullptr;
  MeshInstance3D* _rule = nullptr;
  bool _set_up = false;
  bool _typing_shown = false;
  int _presses = 0;
  int _input = 0;
};

// Loads the desk's scene and adds the desk under parent at xf; null (with a log line) when the
// scene cannot be read.
Computer* install_computer(Node* parent, const Transform3D& xf);

}  // namespace vt
