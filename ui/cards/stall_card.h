#pragma once
// The stump's market card: buy building pieces for gold on the "shop" page and place, turn and
// remove them on the stump floor's cells with a cursor on the "build" page. Building is switched
// off in this build (the stump rules refuse to sell or place while it is), so the stump makes no
// stall; the card stands ready for when it is switched on. Pressed with the controller pointer or
// the mouse. What it needs of the stump comes through StallSite, which the stump fills.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/transform3d.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_laser.h"

namespace vt {

class Inventory;

struct StallSite {
  std::function<Inventory*()> bag;
  std::function<bool()> build_mode;
  std::function<std::string()> build_kind;
  std::function<void(bool on, const std::string& kind)> set_build_mode;
  std::function<void(int dx, int dz)> move_cursor;
  std::function<bool()> place;
  std::function<bool()> rotate;
  std::function<bool()> remove;
  // The player's head, for showing the card only near it; empty or none: always shown.
  std::function<std::optional<Vec3>()> head;
};

class StallCard : public Panel3D, public LaserTarget {
 public:
  static constexpr Vec2 SIZE{0.7f, 0.5f};
  static constexpr float SHOW = 3.0f;
  static constexpr Color ON_PAGE{0.9f, 0.8f, 0.5f, 1.0f};
  static constexpr Color OFF{0.7f, 0.66f, 0.6f, 1.0f};
  static constexpr Color BUILDING{0.6f, 0.9f, 0.5f, 1.0f};
  static constexpr Color GOODS{0.85f, 0.78f, 0.62f, 1.0f};
  static constexpr Color ARROW{0.75f, 0.75f, 0.8f, 1.0f};
  static constexpr Color ROTATE{0.8f, 0.8f, 0.6f, 1.0f};
  static constexpr Color REMOVE{0.9f, 0.6f, 0.5f, 1.0f};

  StallCard() : Panel3D("StallCard") {}
  std::string class_name() const override { return "StallCard"; }

  StallSite site;
  std::string page = "shop";

  // "minion_slime" reads "Minion Slime".
  static std::string kind_label(const std::string& kind);
  // The kinds with pieces bought and not yet placed, in the pending table's order.
  std::vector<std::string> owned() const;
  void refresh();
  void set_page(const std::string& p);
  void toggle_build();
  bool buy(const std::string& kind);
  void next_kind();
  // Runs a building hook, moves on to the next owned kind when this one ran out, redraws.
  void act(const std::function<bool()>& hook);
  UiButton* button_labelled(const std::string& text) const;
  int refreshes() const { return _refreshes; }

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;
  std::optional<Vec3> laser_pick(const Vec3& origin, const Vec3& dir) override;
  void laser_press(const Vec3& hit) override;

 private:
  std::string _signature() const;
  std::string _sig;
  UiButton* _hovered = nullptr;
  int _refreshes = 0;
  bool _made = false;
};

}  // namespace vt
