#pragma once
// ScreenPanel: a flat picture drawn on the CPU and shown over one rectangle of the view, for the
// desktop overlays of the spectator and the replay editor. It hangs below the camera it covers;
// the picture is one pixel per window pixel, so mouse positions map onto it directly.
#include <memory>
#include <string>

#include "engine/core/node3d.h"
#include "engine/render/canvas_texture.h"

namespace vt {

class MeshInstance3D;
class ShaderMaterial;

class ScreenPanel : public Node3D {
 public:
  static constexpr const char* SHADER_PATH = "res://mod/screen_panel.glsl";
  static constexpr int PRIORITY = 110;  // over the world, under the hurt vignette

  // A higher priority draws over a lower one: the replay's own line lies under the spectator's
  // overlay (PRIORITY - 1), the replay editor's panel over it (PRIORITY + 1).
  explicit ScreenPanel(std::string name = "ScreenPanel", int priority = PRIORITY);
  std::string class_name() const override { return "ScreenPanel"; }

  // Places the panel at a rectangle of a view of the given size (pixels from the top left) and
  // makes its picture that size. Returns whether the picture was made anew (then it is blank).
  bool place(Vec2 at, Vec2 size, Vec2i view);
  Vec2 at() const { return _at; }
  Vec2 size() const { return _size; }
  bool contains(Vec2 p) const;
  // The picture to draw on (begin, draw, end); none before place.
  CanvasTexture* canvas() const { return _canvas.get(); }
  // Hands the drawn picture to the material (after canvas()->end()).
  void shown_picture();

 private:
  MeshInstance3D* _quad = nullptr;
  std::shared_ptr<ShaderMaterial> _mat;
  std::shared_ptr<CanvasTexture> _canvas;
  Vec2 _at{0.0f}, _size{0.0f};
  Vec2i _view{0, 0};
};

// ScreenTip: the tooltip of the control under a resting pointer. It shows after DELAY seconds of
// game time over the same control, in a small dark box beside the pointer and inside the view, and
// goes as soon as the pointer leaves that control (or the mouse is captured: the caller then
// passes no tip).
class ScreenTip : public ScreenPanel {
 public:
  static constexpr double DELAY = 0.5;
  static constexpr int FONT = 14;
  explicit ScreenTip(std::string name = "Tooltip", int priority = PRIORITY + 2);
  std::string class_name() const override { return "ScreenTip"; }

  // Once a frame: the tip of the control under the pointer ("" for none).
  void update(const std::string& tip, Vec2 pointer, Vec2i view, double dt);
  // The text on show, "" while hidden.
  const std::string& showing() const { return _shown; }

 private:
  std::string _tip, _shown;
  double _rest = 0.0;
};

}  // namespace vt
