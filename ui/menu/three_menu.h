#pragma once
// ThreeMenu: the carried menu. Three parchment cards side by side (skills, a tabbed centre card,
// gear) and an info card above, opened in front of the head, turning to face the player and
// closing when the player walks away. Lasers, fingertips and the mouse all reduce to one flat point
// in the unfolded card plane that drives one pointer state machine: press, hold to lift, drag and
// drop, tap and double tap, and scroll grabs. The pages and side cards (menu_pages.h) own their
// nodes and state; the menu owns the cards, the tab row, the pointer state they share, and calls
// them to draw and animate.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "game/rules/inventory.h"
#include "ui/menu/menu_kit.h"
#include "ui/menu/menu_pages.h"
#include "ui/menu/menu_text.h"

namespace vt {

class Camera3D;
class MonkeUi;

class ThreeMenu : public Node3D {
 public:
  // Geometry, in card units (metres at body scale 1).
  static constexpr float W = 0.5f, H = 0.48f, LW = 0.27f, RW = 0.32f, GAP = 0.012f, FOLD = 0.3f;
  static constexpr float LX = -0.397f, RX = 0.422f;
  static constexpr float DIST = 0.77f, DROP = 0.07f, LEAVE = 1.1f, LASER_GAP = 0.12f, LASER_LEN = 3.0f;
  static constexpr float HOVER_DEPTH = 0.08f, POKE_DEPTH = 0.014f;
  static constexpr double HOLD = 0.25, DOUBLE = 0.35;
  // At the desk the view tips toward a menu opened out of its reach until the menu is whole in
  // view, this far inside the view's top and bottom edges (radians), at this rate (1/s).
  static constexpr float VIEW_MARGIN = 0.035f, LEVEL_RATE = 14.0f;
  // Target codes.
  static constexpr int TRAY_ID = -1, NONE = -2, BAR_GRID = -10, BAR_STATS = -11, STATS_AREA = -12, EQ = 100;
  // Bag page.
  static constexpr float SLOT = 0.068f, STEP = 0.078f, GBAR_X = 0.2f, TRAY = 0.07f;
  static constexpr int VIS_ROWS = 4;
  static constexpr Vec2 GRID_AT{-0.18f, 0.13f}, TRAY_AT{0.15f, -0.19f};
  // Skills card.
  static constexpr float ROW_H = 0.07f, STATS_TOP = 0.185f, SBAR_X = 0.115f;
  static constexpr float BAR_L = -0.062f, BAR_W = 0.13f, BAR_H = 0.013f;
  static constexpr int VIS_STATS = 6;
  // Gear card.
  static constexpr float EQ_S = 0.068f;
  static constexpr int FX_ROWS = 4, Q_ROWS = 5, C_ROWS = 5, S_ROWS = 5;
  static constexpr std::array<const char*, 7> TABS = {"BAG", "QUESTS", "WHEEL", "HELP", "FRIENDS", "SERVERS", "COLLECTIONS"};
  static constexpr std::array<const char*, 4> TAB_NAMES = {"Bag", "Quests", "Friends", "Servers"};
  static constexpr std::array<int, 4> TAB_BTN = {0, 1, 4, 5};
  static constexpr std::array<const char*, 3> Q_PAGES = {"New", "To do", "Done"};
  static const std::array<const char*, 18> WEAPON_LIST;
  static const std::array<const char*, 17> TOOL_LIST;
  struct GearSlot {
    const char* placeholder;
    Vec2 at;
    const char* armour;  // the armour slot it shows, or null for weapon and tool
  };
  static const std::array<GearSlot, 6> EQUIP;

  ThreeMenu();
  ~ThreeMenu() override;
  std::string class_name() const override { return "ThreeMenu"; }

  MonkeUi* ui = nullptr;
  Signal<std::string> picked;

  bool open = false;
  int tab = 0;

  // Pointer state, read by tests and the benchmarks.
  Vec2 ptr{0, 0};
  int hover_target = NONE;
  int press_target = NONE;
  double held_t = 0;
  int grab = 0, cand = 0;
  bool dragging = false;
  int drag_from = NONE;
  int over = NONE;
  ItemPair drag_item;
  int hand = -1;
  bool mouse_down = false;
  // A press that no frame has shown the pointer yet, and a release that waits for it: a click
  // whose press and release come in one frame is still a press for one frame, then a release.
  bool press_unseen = false, release_due = false;
  double gscroll = 0, gscroll_to = 0, sscroll = 0, sscroll_to = 0;
  int picked_target = NONE;
  double tap_t = -1e9;
  int clicks = 0;  // paper clicks played

  void enter_tree() override;
  void exit_tree() override;
  void ready() override;
  void process(double dt) override;

  void show_menu(bool on);
  void set_tab(int i);
  void redraw();
  bool click_at(Camera3D* cam, Vec2 screen, Vec2 view);
  void mouse_button(bool pressed);
  void press_cell(int i);
  void carry_follow(const Transform3D& d);
  bool pointer(Vec2 p, bool down, double dt);
  std::optional<Vec2> card_point(Camera3D* cam, Vec2 screen, Vec2 view) const;
  MenuButton* button_at(const Vec3& world) const;
  std::vector<MenuButton*> live_buttons() const;
  bool laser_frame(int hand, const std::pair<Vec2, Vec3>& hit, float trigger, double dt);
  void poke_frame(const std::array<Vec3, 2>& tips, const std::array<bool, 2>& grips, double dt);

  // Bag, gear and skills.
  static int grid_rows();
  static int grid_max();
  static int stats_max();
  int slot_at(Vec2 p) const;
  Vec2 slot_pos(int i) const;
  bool slot_shown(int i) const;
  void scroll_grid(double rows, bool instant = false);
  void scroll_stats(double rows, bool instant = false);
  std::string item_in(int target) const;
  bool holds_item(int target) const;

  // The pages and side cards.
  BagPage& bag() const { return *_bag; }
  SkillsCard& skills() const { return *_skills; }
  GearCard& gear() const { return *_gear; }
  InfoCard& info() const { return *_info; }
  QuestsPage& quests() const { return *_quests; }
  CollectionsPage& collections() const { return *_collections; }
  SocialPage& social() const { return *_social; }
  // The connection service's signals, connected by whoever owns it (the friends page answers).
  void on_presence_changed();
  void on_invite_sent(const std::string& id, bool ok);
  void on_invite_declined(const std::string& id, const std::string& name);

  bool is_card_tab() const { return tab == 1 || tab == 4 || tab == 5 || tab == 6; }
  // A world point as a flat card point and its depth in front of its card (nearest card).
  std::pair<Vec2, float> flat_of(const Vec3& world) const;
  static bool on_cards(Vec2 p, float margin);
  // The label texts shown, for tests and pictures.
  std::string crumb_text() const;
  std::string info_name_text() const;
  std::vector<std::string> row_texts() const;
  std::vector<MenuButton*> row_buttons() const;
  MenuButton* tab_button(int t) const;
  MenuButton* close_button() const { return _close; }
  MenuButton* friend_button(int k) const;
  MenuButton* action_button() const;
  MenuButton* page_button(int k) const;
  std::string note_text() const;
  Node3D* card(int i) const;  // 0 centre, 1 left, 2 right, 3 info

 private:
  friend class MenuPage;
  struct Vis;
  std::unique_ptr<Vis> _v;
  std::unique_ptr<BagPage> _bag;
  std::unique_ptr<SkillsCard> _skills;
  std::unique_ptr<GearCard> _gear;
  std::unique_ptr<InfoCard> _info;
  std::unique_ptr<QuestsPage> _quests;
  std::unique_ptr<CollectionsPage> _collections;
  std::unique_ptr<SocialPage> _social;
  MenuButton* _close = nullptr;
  bool _built = false;
  bool _ptr_was_down = false;
  double _grab_y = 0, _grab_scroll = 0;
  double _clock = 0;
  double _fx_t = 0;
  Vec3 _anchor{0};
  float _yaw = 0;
  double _anim_t = -1;
  float _pitch_left = 0;  // what the desk view has still to tip toward the opened menu
  bool _closing = false;
  int _laser_hand = -1;
  MenuButton* _laser_button = nullptr;
  std::array<bool, 2> _trigger_was{false, false};
  std::vector<std::pair<MenuButton*, bool>> _poke_in;

  MenuButton* _button(Node3D* parent, Vec2 size, const std::string& text, int text_size, const Color& c, Vec2 at,
                      std::function<void()> fn);
  void _build();
  void _place();
  void _cancel();
  void _lift();
  void _drop(int target);
  void _tap(int target);
  void _paint();
  void _click();
  void _place_chip();
  float _pitch_to_whole() const;
  void _buzz(int hand, double amp, double secs);
  std::string _info_target() const;
  std::optional<std::pair<Vec2, Vec3>> _ray_cards(const Vec3& from, const Vec3& dir, bool unbounded) const;
  void _animate(double dt);
  void _vr_frame(double dt);
  void _mouse_frame(double dt);
};

}  // namespace vt
