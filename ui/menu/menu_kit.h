#pragma once
// The menu's own drawing pieces: flat coloured plates, texts, press buttons and item icons. Every
// piece is made once; redraws only change colours, texts and visibility.
#include <functional>
#include <memory>
#include <string>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "ui/cards/ui_button.h"

namespace vt {

namespace menu_colour {
inline const Color INK{0.22f, 0.15f, 0.09f, 1};
inline const Color PAPER{0.93f, 0.87f, 0.72f, 1};
inline const Color PAPER_RIM{0.55f, 0.38f, 0.2f, 1};
inline const Color CREAM{0.98f, 0.95f, 0.87f, 1};
inline const Color TAN{0.84f, 0.76f, 0.6f, 1};
inline const Color GREEN{0.66f, 0.82f, 0.52f, 1};
inline const Color GOLD{1.0f, 0.85f, 0.4f, 1};
inline const Color RED{0.9f, 0.58f, 0.48f, 1};
inline const Color BAR_GREEN{0.42f, 0.74f, 0.3f, 1};
inline const Color PINK{1.0f, 0.62f, 0.86f, 1};
inline const Color PURPLE{0.2f, 0.09f, 0.28f, 1};
inline const Color SEL{0.97f, 0.74f, 0.46f, 1};
}  // namespace menu_colour


// Metres per font pixel of every menu text.
constexpr float MENU_PX = 0.00085f;

std::shared_ptr<Mesh> plate_mesh(Vec2 size);
// A flat coloured plate facing +Z; its colour is its own material's.
MeshInstance3D* add_plate(Node* parent, Vec2 size, const Color& c, Vec3 at, int priority = 0);
void set_plate_colour(MeshInstance3D* plate, const Color& c);
Label3D* add_text(Node* parent, const std::string& text, int size, Vec3 at, const Color& c,
                  Label3D::HAlign align = Label3D::HAlign::CENTER, float wrap_width = 0.0f);

// How much of a scrolled list's row shows (0 gone, 1 whole) when it stands r rows below the top of
// a window of `visible` rows: rows fold away over the half row beyond either edge.
double row_fold(double r, int visible);
// Moves a scroll bar's thumb down its track (top to bottom, at x) for a list of `rows` rows of
// which `visible` show, scrolled by `scroll` of at most `max`; hidden when nothing scrolls.
void place_scroll_thumb(MeshInstance3D* thumb, float x, float top, float bottom, int visible, int rows, int max,
                        double scroll);

// A menu button: the card kit's button (on the interface layer while shown, with its cooldown),
// with the few calls the menu's pages make on it.
class MenuButton : public UiButton {
 public:
  MenuButton(Vec2 size, const std::string& text, int text_size, const Color& c);
  std::string class_name() const override { return "MenuButton"; }

  Vec2 size;
  std::function<void()> on_press;
  bool shown() const { return _shown; }
  // Shown buttons are drawn and hit (layer and visibility together); hidden ones neither.
  void set_shown(bool on);
  void set_colour(const Color& c) { set_color(c); }
  // Cut to what a row can hold, so a name of any length never runs off the card.
  static constexpr size_t MAX_TEXT = 64;
  void set_text(const std::string& t);
  std::string text() const { return label(); }
  void set_hover(bool on) { hover(on); }
  void press() { click(); }
  // A world point within the button's box (and `depth_margin` of its face).
  bool holds(const Vec3& world, float depth_margin = 0.03f) const;
  Label3D* text_label() const { return _label; }

 private:
  bool _shown = true;
};

}  // namespace vt
