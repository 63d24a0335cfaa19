#pragma once
// The card a stump opens in front of one of its furnaces or chests: the bag's smeltable stacks on
// the left, the furnace's IN, COAL (private furnaces only) and OUT trays on the right; or, for a
// chest, the bag's stacks and the chest's slots. It also keeps the smelt countdowns floating over
// the stump's furnaces, which count on whether the card shows or not. Buttons are pressed with the
// controller pointer or the mouse. All furnace rules are the stump's and the furnaces' rules.
//
// The card stands below the world: what it needs of the stump comes through FurnaceSite, which the
// stump fills.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/rules/furnace_logic.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_laser.h"

namespace vt {

class Inventory;

// What the card asks of the stump that owns it.
struct FurnaceSite {
  // The bag; none: the card draws nothing and takes nothing.
  std::function<Inventory*()> bag;
  // The furnaces that show a countdown, in order (placed ones first, the public one last): each
  // node and its record. Empty: no countdowns.
  std::function<std::vector<std::pair<Node3D*, FurnaceRecord*>>()> furnaces;
  // Plays the merge of ore into bars (ids, from, to, product); empty: no show.
  std::function<void(const std::vector<std::string>&, const std::vector<Vec3>&, const Vec3&, const std::string&)> merge;
  // The real clock in Unix seconds; empty: Stump::now.
  std::function<double()> now;
};

class FurnaceCard : public Panel3D, public LaserTarget {
 public:
  static constexpr Vec2 SIZE{0.62f, 0.42f};
  static constexpr int TIMERS = 8;
  static constexpr double TIMER_EVERY = 0.5;
  static constexpr float TIMER_UP = 0.65f;  // metres above a furnace: eye height and a little
  static constexpr float TIMER_PIXEL = 0.0022f;
  static constexpr int LEFT_ROWS = 5;
  static constexpr int CHEST_ROWS = 6;
  static constexpr const char* PUBLIC_TITLE = "PUBLIC FURNACE  (2x, yours only)";
  static constexpr Color SMELTING{1.0f, 0.6f, 0.3f, 1.0f};
  static constexpr Color COLD{0.7f, 0.66f, 0.6f, 1.0f};
  static constexpr Color COAL_BTN{0.45f, 0.45f, 0.48f, 1.0f};
  static constexpr Color OUT_BTN{0.75f, 0.8f, 0.85f, 1.0f};
  static constexpr Color SLOT_BTN{0.8f, 0.7f, 0.55f, 1.0f};
  static constexpr Color READY{0.55f, 1.0f, 0.5f, 1.0f};
  static constexpr Color NEEDS{1.0f, 0.4f, 0.3f, 1.0f};
  static constexpr Color COUNTING{1.0f, 0.85f, 0.3f, 1.0f};

  FurnaceCard() : Panel3D("FurnaceCard") {}
  std::string class_name() const override { return "FurnaceCard"; }

  FurnaceSite site;
  FurnaceRecord* furnace = nullptr;  // the open furnace, or none
  Json* chest = nullptr;             // the open chest piece, or none
  int held = -1;                     // bag index of the selected stack

  void open(FurnaceRecord& record);
  void open_chest(Json& chest_piece);
  void close();
  void refresh();
  // The bag indices the left column offers, in bag order.
  std::vector<int> offered() const;
  // The trays' buttons, once drawn (tests press them as the pointer would).
  UiButton* in_button() const { return _in; }
  UiButton* out_button() const { return _out; }
  UiButton* coal_button() const { return _coal; }
  Label3D* timer(int i) const { return _timers[size_t(i)]; }

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

  std::optional<Vec3> laser_pick(const Vec3& origin, const Vec3& dir) override;
  void laser_press(const Vec3& hit) override;

 private:
  double _now() const;
  void _draw_furnace();
  void _draw_chest();
  void _put();
  void _take();
  void _timers_step();
  Node3D* _timer_parent() const;
  UiButton* _in = nullptr;
  UiButton* _out = nullptr;
  UiButton* _coal = nullptr;
  UiButton* _hovered = nullptr;
  std::array<Label3D*, TIMERS> _timers{};
  double _clock = 0.0;
  bool _bag_hooked = false;
};

}  // namespace vt
