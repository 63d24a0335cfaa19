#pragma once
// ReplayEditorPanel: the replay editor's desktop overlay: the status line at the top left, the
// scrolling side panel on the right (transport, camera, follow settings, keyframes, time of day)
// and the timeline strip across the bottom, where the play head is scrubbed and keys are picked
// and dragged. Every control calls the editor or the spectator; the panel keeps no state of its
// own beyond its controls, and it is refreshed from the editor. No control takes keyboard focus.
#include <array>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/input/input_event.h"
#include "engine/math/color.h"

namespace vt {

class ReplayEditor;
class ScreenPanel;
class ScreenTip;

class ReplayEditorPanel : public Node3D {
 public:
  static constexpr float PANEL_W = 380.0f;
  static constexpr Color C_ACCENT{1.0f, 0.82f, 0.25f, 1.0f};
  static constexpr Color C_FOLLOW{0.35f, 0.85f, 1.0f, 1.0f};
  static constexpr Color C_BG{0.07f, 0.08f, 0.1f, 0.9f};
  static constexpr float STRIP_H = 84.0f;
  static constexpr float MARKER_NEAR = 7.0f;
  struct Slider {
    const char* key;
    const char* label;
    float lo, hi, step;
    const char* tip;
  };
  static constexpr std::array<Slider, 8> SLIDERS = {{
      {"dist", "Distance", 0.8f, 30.0f, 0.1f, "Follow distance (m). Scroll wheel while following."},
      {"height", "Height", -2.0f, 10.0f, 0.05f, "Extra camera height above the orbit (m)."},
      {"yaw", "Orbit", -180.0f, 180.0f, 1.0f, "Orbit round the player (deg, 0 = behind). Mouse X while following."},
      {"pitch", "Pitch", -30.0f, 85.0f, 1.0f, "Angle above the player (deg). Mouse Y while following."},
      {"rot", "Rotation follow", 0.0f, 1.0f, 0.01f, "0 = fixed world angle, 1 = locked behind their heading."},
      {"smooth", "Smoothing", 0.0f, 1.0f, 0.01f, "Camera lag: 0 = rigid, 1 = very floaty."},
      {"look", "Look height", -1.0f, 3.0f, 0.05f, "Where the camera aims, above their head (m)."},
      {"fov", "FOV", 20.0f, 120.0f, 1.0f, "Field of view (deg), every camera mode."},
  }};
  static constexpr const char* HELP =
      "H hide HUD   RMB / Esc mouse   Space play   Up/Down speed   R reverse\n"
      ", . frame   Left/Right 10 s   Home/End   K key   G follow key\n"
      "PgUp/PgDn keys   P path   F free/follow   1-9 player";

  explicit ReplayEditorPanel(ReplayEditor* editor);
  std::string class_name() const override { return "ReplayEditorPanel"; }

  // The timeline's geometry on a strip of width w.
  static float x_of(double t, float w, double length);
  static double t_of(float x, float w, double length);
  // Seconds between ticks: the first of 1, 5, 10, 30, 60, 120, 300, 600 at least 70 px apart.
  static double tick_spacing(float w, double length);
  // The first key (time order) whose marker is within 7 px of x, or -1.
  int key_near(float x) const;
  static std::string value_text(const std::string& key, float v);
  // A slider value snapped to its step within its range.
  static float snapped(const Slider& s, float v);
  // Text sizes: the help text's, and the status line's largest and least.
  static constexpr int HELP_SIZE = 11;
  static constexpr int STATUS_SIZE = 20, STATUS_LEAST = 11;
  // The text broken into lines no wider than width at that size, at its "   " group gaps and
  // then at blanks; a word wider than the width keeps a line of its own.
  static std::string wrapped(const std::string& text, float width, int size);
  // The largest status-line size from STATUS_SIZE down to STATUS_LEAST at which text fits width.
  static int status_size(const std::string& text, float width);
  // Where the play head's clock of width label_w starts on a strip w wide: right of the head,
  // or left of it where it would run past the strip's end.
  static float head_label_x(float head, float label_w, float w);

  // Refreshes (the editor calls these after changes).
  void refresh_transport();
  void refresh_tod();
  void refresh_sliders();
  void refresh_all();
  // Once a frame while the overlay is shown: the status line, the strip and the tooltip.
  void frame(double dt = 0.0);
  // The tooltip of whatever lies under a view position ("" for none).
  std::string tip_at(Vec2 p) const;
  static constexpr const char* STRIP_TIP =
      "Drag to scrub. Click a key marker to select it, drag it to move it.\nYellow = camera key, blue = follow key.";
  ScreenTip* tooltip() const { return _tip; }
  // Mouse events on the panel or the strip: true when one of them took it.
  bool input(const InputEvent& ev);

  // What a refresh set quietly, and the strip's drag state (tests read these).
  bool quiet = false;
  int dragging = -1;
  bool scrubbing = false;
  float scroll = 0.0f;
  float tod_slider = 0.5f;
  float strip_w() const;

  // One clickable control of the side panel, in panel pixels (before scrolling).
  struct Control {
    enum Kind { BUTTON, SLIDER, ENTRY, SWITCH, LABEL, TITLE, TEXT } kind;
    std::string id;
    float x, y, w, h;
    std::string text;
    bool on = false;
    float value = 0.0f;  // sliders: 0..1 along the track
    Color color{0.92f, 0.92f, 0.92f, 1.0f};
    std::string tip;  // shown when the pointer rests on the control
  };
  std::vector<Control> layout() const;
  void press(const std::string& id, float along = 0.0f);

 private:
  void _place();
  void _draw_side();
  void _draw_strip();
  void _draw_status();
  ReplayEditor* _ed;
  ScreenPanel* _status = nullptr;
  ScreenPanel* _side = nullptr;
  ScreenPanel* _strip = nullptr;
  ScreenTip* _tip = nullptr;
  Vec2i _view{0, 0};
  std::string _status_text;
  bool _side_dirty = true;
  std::string _slider_held;
  float _content_h = 0.0f;
};

}  // namespace vt
