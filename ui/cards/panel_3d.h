#pragma once
// A world-space card of parchment: pooled texts, rounded coloured patches and buttons that its
// owner clears and redraws whenever the content changes. Nodes are reused from one drawing to the
// next: the n-th item of a kind in a drawing reuses the n-th of that kind in the one before, and
// spares that a drawing did not take are hidden at the end of the frame.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/input/input_event.h"
#include "engine/math/color.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "ui/cards/ui_button.h"

namespace vt {

class Panel3D : public Node3D {
 public:
  static constexpr uint32_t UI_LAYER = 128;  // every button; interface mouse rays test this alone
  static constexpr float PX = 0.0009f;        // metres per font pixel
  static constexpr Color BEIGE{0.93f, 0.87f, 0.74f, 1.0f};
  static constexpr Color INK{0.27f, 0.19f, 0.12f, 1.0f};
  static constexpr float RADIUS = 0.025f;       // patches by default
  static constexpr float CARD_RADIUS = 0.015f;  // a card's patches
  static constexpr float FRAME_GROW = 0.024f;
  static constexpr int TEXT_WIDTH = 500;  // default wrap width of a label, font pixels
  static constexpr const char* KIND = "kind";
  static constexpr const char* SHADER_PATH = "res://ui/cards/rounded_panel.glsl";

  // Every card is in this group, so a reader of the view can find the cards before it.
  static constexpr const char* CARDS = "cards";

  explicit Panel3D(std::string name = "Panel3D") : Node3D(std::move(name)) { add_to_group(CARDS); }
  std::string class_name() const override { return "Panel3D"; }

  Vec2 size{0.6f, 0.4f};

  // The parchment backing: a dark wood frame 3 mm behind and a paper sheet 2 mm behind the plane.
  void setup_beige(Vec2 panel_size);

  // The shared pixel font (when it exists) and nearest filtering.
  static void pixel_font(Label3D* label);
  // A new rounded patch, casting no shadow; the caller adds it.
  static std::unique_ptr<MeshInstance3D> rounded_quad(Vec2 size, Color fill, Vec3 position = Vec3(0.0f),
                                                      float radius = RADIUS);
  static void reshape_quad(MeshInstance3D* patch, Vec2 size, Color fill, float radius);
  // The parameters a patch shows (for callers and tests); zero size for a node that is no patch.
  struct PatchLook {
    Vec2 size{0.0f};
    Color fill, rim;
    float radius = 0;
  };
  static PatchLook patch_look(const MeshInstance3D* patch);

  // Adders of the present drawing.
  MeshInstance3D* card(Vec2 size, Vec2 position, Color fill, float z = 0.0005f);
  Label3D* text(const std::string& t, Vec2 position, int font = 28,
                Label3D::HAlign alignment = Label3D::HAlign::CENTER, float width = 0.0f);
  UiButton* button(const std::string& t, Vec2 position, Vec2 size, Color colour, std::function<void()> callback,
                   int font = 28);
  // The button's item icon of size s, made once and kept; placed and shown on every call.
  static MeshInstance3D* icon_on(UiButton* button, float s);

  // The fingertip press every card shares: each tip within `reach` of the card's centre tests the
  // buttons in order with poke_test, and the first that has a tip inside ends the testing. Returns
  // that button, or null.
  UiButton* poke(const std::vector<Vec3>& fingertips, float reach);
  // The flat-mode press: on a left-button press that nothing handled yet, a mouse ray of `length`
  // metres on the interface layer; a hit on one of this card's buttons clicks it and handles the
  // event. Returns whether it did.
  bool mouse_press(InputEvent& ev, float length);

  // At the desk a station's card seen from nearer than `fit` metres (from its middle, `pivot`)
  // would spill out of the window: it turns about its middle toward the head (in yaw and pitch) and
  // shrinks about it by the head's distance over `fit`, so from the head it looks as it does from
  // `fit` straight ahead, whole and readable, and keeps its place beside the others. `normal` is the
  // way the card faces as built. It turns from `turn` metres on (`fit` when less), fully at
  // FIT_TURNED of it. The transform to put before the card's built transform; the turn and scale
  // move in steps, so the buttons' shapes are not rebuilt on every small step of the player.
  static Transform3D desk_fit(const Vec3& pivot, const Vec3& normal, const Vec3& head, float fit, float turn = 0.0f);
  static constexpr float FIT_LEAST = 0.2f;   // the smallest shrink, for a head at the card
  static constexpr float FIT_TURNED = 0.75f;  // of `turn`, where a card faces the head fully

  // Parks every item of the present drawing; owners call it first in every redraw.
  void clear_items();
  std::vector<UiButton*> buttons() const;
  std::vector<Node3D*> items() const;
  // Parked nodes per kind (tests and benchmarks read the pool's size).
  size_t spare_count(const std::string& kind) const;

 private:
  enum Pool { CARD, TEXT, BUTTON };
  Node3D* _take(Pool pool);
  void _hide_spares();
  std::vector<ObjectRef<Node3D>> _items;
  std::array<std::vector<ObjectRef<Node3D>>, 3> _spares;
  bool _hide_queued = false;
};

}  // namespace vt
