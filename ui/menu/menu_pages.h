#pragma once
// The carried menu's pages and side cards. Each builds its own nodes on the card the menu hands it,
// keeps its own state and draws it; `ThreeMenu` keeps what they share (the cards, the tab row, the
// pointer, hover and drag state, the button list and the paper click) and calls them in turn. The
// centre card shows one of the bag, the quests, the friends and servers, or the collections page by
// the menu's tab; the skills (left), gear (right) and info (above) cards always show.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/math/color.h"
#include "ui/menu/menu_text.h"
#include "ui/menu/menu_well.h"

namespace vt {

class MenuButton;
class ThreeMenu;

// What every page has: the menu it draws for, and the menu's shared pieces.
class MenuPage {
 public:
  explicit MenuPage(ThreeMenu& menu) : m(menu) {}
  virtual ~MenuPage() = default;
  MenuPage(const MenuPage&) = delete;
  MenuPage& operator=(const MenuPage&) = delete;

 protected:
  ThreeMenu& m;
  // A button on parent, counted among the menu's buttons (pointed at, poked, pressed).
  MenuButton* button(Node3D* parent, Vec2 size, const std::string& text, int text_size, const Color& c, Vec2 at,
                     std::function<void()> fn);
  // The paper click, then a redraw: what every page button does after its own work.
  void clicked();
  double clock() const;
};

// The bag page: the 50 slots in a scrolling grid, its scroll bar and the tray of what did not fit.
class BagPage : public MenuPage {
 public:
  using MenuPage::MenuPage;
  Node3D* root = nullptr;
  void build(Node3D* centre);
  // Places the slots for the menu's grid scroll and moves the bar's thumb.
  void layout();
  void draw();
  void paint(const std::function<Color(int target, const std::string& id)>& colour);
  void animate(double dt);

 private:
  std::array<menu_well::Well, 50> _slots;
  menu_well::Well _tray;
  Label3D* _tray_caption = nullptr;
  MeshInstance3D* _bar_track = nullptr;
  MeshInstance3D* _bar_thumb = nullptr;
};

// The skills card: one row per skill (icon, name, level, progress bar) and its scroll bar.
class SkillsCard : public MenuPage {
 public:
  using MenuPage::MenuPage;
  void build(Node3D* left);
  // Places the rows for the menu's skills scroll and moves the bar's thumb.
  void layout();
  void draw();
  // Redraws when the skills changed, and turns the icons.
  void animate(double dt);

 private:
  struct Row {
    Node3D* root = nullptr;
    Node3D* chip = nullptr;
    MeshInstance3D* model = nullptr;
    Label3D* name = nullptr;
    Label3D* level = nullptr;
    MeshInstance3D* fill = nullptr;
    double drawn = -1;
  };
  std::vector<Row> _rows;
  MeshInstance3D* _bar_thumb = nullptr;
  uint64_t _seen = ~uint64_t(0);
};

// The gear card: the six gear slots, the worn gear's stats, the running potion effects and the purse.
class GearCard : public MenuPage {
 public:
  using MenuPage::MenuPage;
  void build(Node3D* right);
  // The item shown in gear slot k: the armour worn there, or the weapon or tool in hand, last used,
  // or first in the bag.
  std::string item(int k) const;
  std::string stats_text() const;
  void draw();
  void draw_effects();
  void paint(const std::function<Color(int target, const std::string& id)>& colour);
  void animate(double dt);

 private:
  std::array<menu_well::Well, 6> _wells;
  Label3D* _stats = nullptr;
  std::array<MeshInstance3D*, 4> _fx_swatch{};
  std::array<Label3D*, 4> _fx_text{};
  Label3D* _purse = nullptr;
};

// The info card above: what the item pointed at (or dragged, or last picked) is and does, and beside
// the tray why it holds anything.
class InfoCard : public MenuPage {
 public:
  using MenuPage::MenuPage;
  void build(Node3D* card, Node3D* bag_page);
  void draw(const std::string& id);
  // The item drawn now ("" for none).
  const std::string& drawn() const { return _drawn; }
  std::string name_text() const;
  std::string note_text() const;
  void animate(double dt);

 private:
  Node3D* _body = nullptr;
  menu_well::Well _well;
  Label3D* _name = nullptr;
  Label3D* _desc = nullptr;
  Label3D* _stats = nullptr;
  Label3D* _hint = nullptr;
  Label3D* _note = nullptr;
  MeshInstance3D* _strip = nullptr;
  std::string _drawn = "\x01";
};

// The quests page: new, to do and done, each a list of rows; a row accepts or tracks its quest.
class QuestsPage : public MenuPage {
 public:
  using MenuPage::MenuPage;
  int page = 1;
  void build(Node3D* centre);
  void set_page(int i);
  void press_row(int r);
  void draw();
  std::vector<MenuButton*> rows() const;
  MenuButton* page_button(int k) const;
  std::string crumb() const;

 private:
  Node3D* _root = nullptr;
  Label3D* _crumb = nullptr;
  std::array<MenuButton*, 3> _pages{};
  std::array<MenuButton*, 5> _rows{};
  Label3D* _goal = nullptr;
  std::vector<MenuRow> _shown;
};

// The collections page: the hauls by pages of rows, the chosen one's progress and prize, and its
// rungs one at a time. Its button on the skills card opens it.
class CollectionsPage : public MenuPage {
 public:
  using MenuPage::MenuPage;
  int page = 0;
  std::string chosen;
  int rung = 0;
  std::string rung_of;  // the haul the rung belongs to
  void build(Node3D* centre, Node3D* left);
  void set_page(int i, bool relative = false);
  void press_row(int r);
  void step_rung(int dir);
  void draw();
  std::vector<MenuButton*> rows() const;
  std::string crumb() const;
  void animate(double dt);

 private:
  void _settle_rung();
  void _draw_rung();
  Node3D* _root = nullptr;
  Label3D* _crumb = nullptr;
  std::array<MenuButton*, 2> _arrows{};
  std::array<MenuButton*, 5> _rows{};
  std::array<menu_well::Well, 5> _models;
  Label3D* _sel = nullptr;
  MeshInstance3D* _fill = nullptr;
  Label3D* _prize = nullptr;
  Label3D* _rung_head = nullptr;
  Label3D* _rung_body = nullptr;
  std::array<MenuButton*, 2> _rung_arrows{};
  MenuButton* _open = nullptr;
};

// The friends and servers pages: one list of rows by pages, the friend chosen and what can be done
// with them, the server list and the room's action.
class SocialPage : public MenuPage {
 public:
  using MenuPage::MenuPage;
  int page = 0;
  Json servers = Json::array();
  bool fetching = false;
  bool presence_busy = false;
  std::string chosen;  // the friend selected
  std::string note;    // what became of the last friend action
  void build(Node3D* centre);
  void set_page(int i, bool relative = false);
  std::vector<MenuRow> all_rows() const;
  void refresh_servers();
  void refresh_presence();
  void on_presence_changed();
  void on_invite_sent(const std::string& id, bool ok);
  void on_invite_declined(const std::string& id, const std::string& name);
  void press_row(int r);
  void draw();
  std::vector<MenuButton*> rows() const;
  MenuButton* friend_button(int k) const { return k >= 0 && k < 3 ? _friend[size_t(k)] : nullptr; }
  MenuButton* action_button() const { return _action; }
  std::string crumb() const;

 private:
  void _friend_action(int k);
  Node3D* _root = nullptr;
  Label3D* _crumb = nullptr;
  std::array<MenuButton*, 2> _arrows{};
  std::array<MenuButton*, 5> _rows{};
  std::vector<MenuRow> _shown;
  std::array<MenuButton*, 3> _friend{};
  MenuButton* _action = nullptr;
};

}  // namespace vt
