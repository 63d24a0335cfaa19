#pragma once
// LoadingScreen: covers the view while the main scene builds the world in stages: an opaque
// backdrop, the title, the current stage's text and a gold bar that never moves back. Once the main
// scene says the world is playable and the entry drop has landed, it fades into the world over
// FADE_TIME (taking over from the drop's black cover), logs "[load] ... world in view" and goes.
#include <functional>
#include <memory>
#include <string>

#include "engine/core/node3d.h"
#include "engine/math/color.h"

namespace vt {

class Camera3D;
class JoinDrop;
class Label3D;
class MeshInstance3D;
class StandardMaterial3D;

class LoadingScreen : public Node3D {
 public:
  static constexpr float DIST = 1.6f;
  static constexpr float BAR_W = 1.1f;
  static constexpr float BAR_H = 0.045f;
  static constexpr const char* TITLE = "VANTORRA";
  static constexpr const char* FIRST_TEXT = "Waking up the monke...";
  static constexpr double FADE_TIME = 0.5;

  LoadingScreen();
  std::string class_name() const override { return "LoadingScreen"; }

  // Names itself, becomes a child of the camera, builds the layout and empties the bar.
  void setup(Camera3D* camera);
  // Made as a child of the camera and set up (null without a camera).
  static LoadingScreen* make(Camera3D* camera);
  // The stage text becomes `text`; the bar moves to `fraction` unless it already shows more.
  void step(const std::string& text, double fraction);

  double shown() const { return _shown; }
  // Set by the main scene once the entry drop exists: whether its start-up is finished (the save
  // applied and the world playable). Until it is set the screen stays up.
  std::function<bool()> main;
  ObjectRef<JoinDrop> join_drop;

  Label3D* title() const { return _title; }
  Label3D* stage() const { return _stage; }
  MeshInstance3D* fill() const { return _fill; }

  void process(double dt) override;

 private:
  void _set_bar(double fraction);
  MeshInstance3D* _quad(Node3D* parent, const char* name, Vec2 size, Vec3 at, Color color, int priority);
  Label3D* _label(Node3D* parent, const char* name, const std::string& text, int size, float y, Color color);

  void _veil(float t);

  double _shown = 0.0;
  double _fade = 0.0;  // 0 shown .. 1 gone
  Label3D* _title = nullptr;
  Label3D* _stage = nullptr;
  MeshInstance3D* _fill = nullptr;
};

}  // namespace vt
