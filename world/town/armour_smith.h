#pragma once
// ArmourSmith: the hub's crafting table. A grey keeper stands behind a wooden table whose top holds
// a 3 by 3 brass-rimmed bench that mirrors the player's crafting grid. When the player's head comes
// near, three cards open above the table: the bag (with the smelt toggle and the armour), the
// crafting grid with CRAFT and the smelter, and the recipe pager. Stacks are picked up and put down
// by fingertip, controller pointer or mouse; the smelter is the saved table furnace of the stump
// rules on the real clock, so it smelts on while the player is away. The table is this player's
// own: nothing of it goes to the room.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/input/input_event.h"
#include "engine/math/color.h"
#include "game/rules/crafting.h"
#include "game/rules/inventory.h"
#include "ui/cards/ui_laser.h"

namespace vt {

class CraftMerge;
class HeldFloat;
class Label3D;
class MeshInstance3D;
class MonkeAvatar;
class Panel3D;
class UiButton;

class ArmourSmith : public Node3D, public LaserTarget {
 public:
  // Metres unless stated.
  // The cards open while the head is this near the middle of the nearest one, where the smallest
  // text of the cards before it reads in a 1280x720 window (each card is drawn CARD_SCALE times its
  // layout's size).
  static constexpr float SHOW = 1.45f;
  // At the desk a card seen from nearer than SHOW turns to the head, and from nearer than FIT to its
  // middle shrinks about its middle so it looks as from that far straight ahead: whole in a 1280x720
  // window at the desk's 80-degree view and as readable as where the cards open.
  static constexpr float FIT = SHOW;
  static constexpr float CARD_SCALE = 1.4f;
  static constexpr float EYE_Y = 0.5f;
  static constexpr float HIP = 0.17f;
  static constexpr float TABLE_AT = 0.85f;
  static constexpr Vec2 BAG_SIZE{0.92f, 0.7f}, MID_SIZE{0.58f, 0.86f}, REC_SIZE{0.62f, 0.86f};
  // The cards' centre height: the middle card, as drawn, clear of the table top.
  static constexpr float PANEL_Y = HIP + 0.04f + MID_SIZE.y * CARD_SCALE * 0.5f;
  static constexpr float SIDE_OUT = 1.1f;
  static constexpr float TOP_Y = HIP;
  static constexpr float CELL = 0.17f, CELL_PITCH = 0.2f;
  static constexpr float SLOT = 0.085f, PITCH = 0.092f;
  static constexpr int GRID_KEY = 100;
  static constexpr double DOUBLE = 0.35;
  static constexpr int NONE = -1;
  static constexpr int LIST_ROWS = 3;
  // The smallest font of the Crafting Table and Recipes cards: it reads from where the cards open.
  static constexpr int CARD_SMALL = 22;
  // The Bag card's smallest font (slot names and counts, the armour): it stands farther aside, and
  // its corner slots read from straight before it where it opens.
  static constexpr int BAG_SMALL = 24;
  static constexpr float MOUSE_RAY = 6.0f;
  static constexpr float LASER_FROM = 6.0f;
  static constexpr const char* SIGN = "CRAFTING TABLE";
  static constexpr const char* WOOD = "res://assets/textures/wood_128.png";
  static constexpr const char* SAVE_KEY = "smith_hand";
  static constexpr Color BTN{0.86f, 0.78f, 0.6f, 1.0f}, FULL{0.95f, 0.85f, 0.55f, 1.0f},
      GREY{0.62f, 0.6f, 0.57f, 1.0f}, GO{0.66f, 0.82f, 0.52f, 1.0f}, MADE{0.93f, 0.74f, 0.42f, 1.0f};
  static constexpr std::array<const char*, 6> TABS = {"all", "weapons", "armour", "tools", "compact", "other"};
  static constexpr std::array<const char*, 4> FILTERS = {"all", "ready", "locked", "made"};
  static constexpr std::array<const char*, 4> FILTER_NAMES = {"All", "Can make", "Locked", "Made"};

  struct StatusLook {
    const char* status;
    const char* text;
    const char* tag;
    Color colour;
  };
  static const std::array<StatusLook, 4> STATUS;
  static const StatusLook& status_look(const std::string& status);

  ArmourSmith();
  ~ArmourSmith() override;
  std::string class_name() const override { return "ArmourSmith"; }

  // Set before setup by the main scene. Without a bag the cards show empty.
  ObjectRef<Inventory> inventory;
  // The local player's head (world), the rig's VR flag and its haptics; empty: no player near.
  std::function<std::optional<Transform3D>()> head;
  std::function<bool()> vr;
  std::function<void(int hand, float amplitude, float seconds)> pulse;
  // The A/X button of the local controller of a hand (one-item mode for that fingertip, VR only).
  std::function<bool(int hand)> lower_button;
  // The real clock in Unix seconds the smelter runs on (tests move it); empty: Stump::now.
  std::function<double()> clock;
  // Where what the bag and the grid cannot take waits (the interface root's tray); true when taken.
  std::function<bool(const std::string& id, int64_t n)> tray;
  // A stack that was held when the game last saved comes back through this (the bag, else the tray).
  std::function<void(const std::string& id, int64_t n)> give;
  // The floor's height under a point, or none.
  using HeightAt = std::function<std::optional<float>(const Vec3&)>;

  // Public for other tools: the keeper's stand and facing.
  Vec3 ground{0.0f};
  Vec3 facing{0.0f, 0.0f, 1.0f};

  void setup(const Vec3& at, const Vec3& face, HeightAt height_at = {});
  Vec3 table_pos() const { return _table_pos; }
  Vec3 left() const;

  void open(bool on);
  bool card_visible() const;
  bool is_open() const { return _open; }

  // The held stack (empty when the hand is empty); its items are in neither the bag nor the grid.
  ItemStack held;
  bool smelt_mode = false;
  std::string tab = "all";
  std::string filter = "all";
  int cursor = 0;
  std::string selected;

  // Slot keys: bag slot i is i (0..49), grid cell g is GRID_KEY + g.
  static bool is_grid(int key) { return key >= GRID_KEY && key < GRID_KEY + Inventory::GRID_CELLS; }
  static bool is_bag(int key) { return key >= 0 && key < Inventory::SLOTS; }
  static int64_t cap(int key) { return is_grid(key) ? Inventory::GRID_STACK : Inventory::MAX_STACK; }
  ItemStack* cell(int key);

  // The held-stack rules.
  bool pick_up(int key);
  void put_all(int key);
  bool put_one(int key);
  int64_t gather(int key);
  // Puts the held stack back: the bag first, then the grid's cells, then the tray.
  void stow();
  // A tap on a slot (double taps gather, smelt mode feeds the smelter); true when it picked up.
  bool select(int key);
  void pointer(int hand, int over, bool trig, bool btn);

  // CRAFT, TAKE, the armour buttons and the recipes.
  const RecipeRow* make_target() const;
  bool make();
  int64_t take_out();
  void armour_button(const std::string& slot);
  std::vector<const RecipeRow*> recipes_in_tab() const;
  std::vector<std::string> tabs_shown() const;
  std::vector<const RecipeRow*> pager_list() const;
  const RecipeRow* pager_recipe() const;
  Json pager_info() const;
  void pager_step(int d);
  void set_tab(const std::string& t);
  void set_filter(const std::string& f);
  bool tap_recipe(const std::string& id);

  // The smelter.
  double now() const;
  double smelt_left() const;
  std::string countdown_text();
  static std::string time_left_text(double seconds);

  // Laser targets.
  std::optional<Vec3> laser_pick(const Vec3& origin, const Vec3& dir) override;
  void laser_press(const Vec3& hit) override;
  bool wants_laser_hand() const override { return true; }
  void laser_hand(int hand, std::optional<Vec3> hit, bool trigger_held, bool lower_button_held) override;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

  // What tests, pictures and benchmarks read.
  Panel3D* bag_card() const { return _cards[0]; }
  Panel3D* mid_card() const { return _cards[1]; }
  Panel3D* rec_card() const { return _cards[2]; }
  CraftMerge* merge() const { return _merge; }
  CraftMerge* bench_merge() const { return _bench_merge; }
  Label3D* countdown_label() const { return _countdown; }
  Label3D* footer() const { return _footer; }
  MonkeAvatar* keeper() const { return _keeper; }
  HeldFloat* chip() const { return _chip; }
  Node3D* table() const { return _table; }
  MeshInstance3D* bench_icon(int g) const { return _bench_icons[size_t(g)]; }
  // The button of a slot key on its card, or null while the card is not laid out.
  UiButton* slot_button(int key) const;
  UiButton* button_labelled(const std::string& starts) const;
  std::string card_signature(int card) const;
  int layouts() const { return _layouts; }
  // Lays every stale card out at once (tests and pictures; the game does one a frame).
  void relayout_now();
  void mark_dirty() { _dirty = true; }

 private:
  struct Ptr {
    bool trig = false, btn = false;
    int source = NONE;
    std::set<int> laid;
  };
  struct Keyed {
    UiButton* button;
    int key;
  };
  void _build();
  void _build_table(const HeightAt& height_at);
  void _build_bench();
  void _build_keeper();
  void _changed();
  void _show_chip();
  void _mirror();
  void _lay(int card);
  void _lay_bag();
  void _lay_mid();
  void _lay_rec();
  std::string _sig(int card) const;
  std::string _smelt_sig() const;
  void _pose_keeper();
  void _near_step(const Vec3& head_at);
  void _fingertips();
  void _mouse_step();
  void _mouse_input(InputEvent& ev);
  UiButton* _under_mouse(std::optional<Vec3>* hit) const;
  int _key_of(const UiButton* b) const;
  std::vector<UiButton*> _visible_buttons() const;
  Vec3 _button_front(const UiButton* b, float ahead) const;
  Transform3D _card_xf(const Vec3& at) const;
  ItemCounts _have() const;
  Json _save_held() const;
  void _load_held(const Json& v);

  Vec3 _table_pos{0.0f};
  bool _open = false;
  bool _dirty = true;
  double _time = 0.0;
  int _layouts = 0;
  std::array<Panel3D*, 3> _cards{nullptr, nullptr, nullptr};
  // Where the cards stand as built; at the desk they are drawn from there fitted to the head.
  std::array<Transform3D, 3> _card_home{};
  std::array<std::string, 3> _laid_sig;
  std::array<bool, 3> _laid{false, false, false};
  std::vector<int> _stale;
  std::vector<int> _to_open;
  std::array<std::vector<Keyed>, 3> _keys;
  std::array<Ptr, 3> _ptr;
  int _last_key = NONE;
  double _last_t = -1e9;
  bool _last_picked = false;
  std::map<int, int> _tapped_frame;  // key -> frame a pointer's trigger tapped it
  int _frame = 0;
  UiButton* _hovered = nullptr;
  std::string _smelt_seen;
  CraftMerge* _merge = nullptr;
  CraftMerge* _bench_merge = nullptr;
  HeldFloat* _chip = nullptr;
  Label3D* _countdown = nullptr;
  Label3D* _footer = nullptr;
  MonkeAvatar* _keeper = nullptr;
  Node3D* _table = nullptr;
  Node3D* _bench = nullptr;
  std::array<MeshInstance3D*, 9> _bench_icons{};
  std::array<Label3D*, 9> _bench_counts{};
  std::vector<ObjectRef<MonkeAvatar>> _avatars;
  std::vector<ObjectRef<MonkeAvatar>> _close_avatars;
  bool _avatars_taken = false;
  std::map<const MonkeAvatar*, std::array<UiButton*, 2>> _inside;
  ObjectRef<Inventory> _watched;
  bool _built = false;
  std::array<bool, 2> _mouse_down{false, false};
  int _listener = 0;
  bool _section = false;
};

}  // namespace vt
