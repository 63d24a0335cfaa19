#pragma once
// MonkeUi: the interface root. It owns the player's bag, the carried menu and the item wheel, reads
// the buttons and keys that open them, and turns the use of an item into what the item does (the
// equip dispatch). Every gift to the player goes through `give`; what does not fit in the bag
// waits in the tray until there is room, so nothing given is ever lost.
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/input/input_event.h"
#include "game/rules/inventory.h"
#include "ui/menu/menu_text.h"
#include "ui/menu/ui_seams.h"
#include "ui/menu/wheel_gesture.h"

namespace vt {

class ThreeMenu;
class ItemWheel;
class UiLaser;
class InviteToast;

class MonkeUi : public Node {
 public:
  static constexpr const char* STILTS = "hand_stilts";

  MonkeUi();
  ~MonkeUi() override;
  std::string class_name() const override { return "MonkeUi"; }

  // Filled by the main scene before the root enters the tree (the sword and bow may come later).
  UiRig rig;
  UiWorld world;
  UiNet net;
  UiSword* sword = nullptr;
  UiBow* bow = nullptr;

  std::unique_ptr<Inventory> bag;
  Inventory* inventory = nullptr;
  WheelGesture gesture;
  ThreeMenu* menu = nullptr;
  ItemWheel* wheel = nullptr;
  UiLaser* laser = nullptr;     // the shared controller pointer; off while the menu is open
  InviteToast* invite = nullptr;  // its answer slots are the connection service's to fill
  std::set<std::string> seen;
  std::vector<std::string> first_seen;
  std::deque<ItemPair> pending;
  std::string last_weapon;
  // Why items wait in the tray, shown on the menu's info card; empty when nothing waits.
  std::string tray_note;

  Signal<std::string> equipped;
  Signal<std::vector<std::string>> unlocked;

  void enter_tree() override;
  void exit_tree() override;
  void ready() override;
  void process(double dt) override;

  void open_menu(bool on);
  // The rows of a list the menu shows: "QUESTS" gives the quest rows of the menu's quest page.
  std::vector<MenuRow> rows(const std::string& list) const;
  void give(const std::string& id, int64_t n = 1);
  bool place_pending(int slot);
  void flush_pending();
  void equip_slot(int wheel_slot);
  void equip(const std::string& id);
  void set_stilts(bool on);
  bool wear(const std::string& id);
  bool take_off(const std::string& slot);
  void put_away(const std::string& id);
  bool holding(const std::string& id) const;
  void buzz(int hand, double amp, double secs);
  void step_wheel(Vec2 stick, bool click, double dt);
  void refresh();
  // Flat-mode keys and the left mouse button; marks what it used as handled. While the wheel key is
  // held with the pointer captured, mouse motion points at a wedge instead of turning the view.
  void flat_input(InputEvent& ev);
  // The flat-mode mouse offset from the view's centre while the wheel key is held.
  void flat_wheel_follow(Vec2 offset_px);
  // How far the captured pointer's motion may lead from the wheel's middle, in pixels: moving back
  // toward another wedge turns the choice at once.
  static constexpr float WHEEL_LEAD_PX = 150.0f;
  int64_t pending_count(const std::string& id) const;
  bool stilts_worn() const;

 private:
  void _emit_unlocked();
  void _place_wheel();
  void _stow_sword();
  void _stow_bow();
  void _bag_bow();
  void _blade(const std::string& id);
  void _note_tray();
  bool _y_was = false;
  bool _q_down = false;
  Vec2 _wheel_lead{0.0f};  // the captured pointer's motion since the wheel key went down
  bool _unlock_queued = false;
  bool _stilts = false;
  int _input_id = -1;
};

}  // namespace vt
