#pragma once
// Market: the players' bazaar. Its class-wide side sits between the bag and the one shared order
// book: which items trade and under which tab, quotes, instant trades, posting and cancelling
// orders, delivering market mail into the bag, the periodic sync, the save file's "bazaar" section
// and the gold roll of a smashed hub vase. Its instance side is the trader, a tan monkey in a red
// top hat crouched at his stall, and his "Bazaar" card, shown while the player's head is near.
//
// No goods are lost at any moment: what an order takes from the bag is held in a pending job of
// the book, and the backend is asked only once the save holding that job (and the bag without the
// goods) is on disk. A job whose save never landed stays pending and the next sync settles it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/core/pending.h"
#include "engine/input/input_event.h"
#include "engine/math/color.h"
#include "game/rules/inventory.h"
#include "game/rules/order_book.h"
#include "ui/cards/ui_laser.h"

namespace vt {

class Label3D;
class MeshInstance3D;
class MonkeAvatar;
class MonkePlayer;
class Panel3D;
class UiButton;

// What moved from the market's mail into the bag.
struct MailDelivery {
  int64_t gold = 0;
  ItemCounts items;
  bool empty() const { return gold <= 0 && items.empty(); }
};

class Market : public Node3D, public LaserTarget {
 public:
  // ------------------------------------------------------------------ the service
  static constexpr std::array<const char*, 9> TABS = {"materials", "ores",   "plants", "food", "potions",
                                                      "weapons",   "armour", "tools",  "other"};
  static constexpr std::array<const char*, 9> TAB_NAMES = {"Materials", "Ores & Gems", "Wood & Plants",
                                                           "Fish & Food", "Potions",   "Weapons",
                                                           "Armour",      "Tools",     "Other"};
  static constexpr std::array<const char*, 10> ORE_WORDS = {"ore",     "ingot",    "iron", "coal",  "diamond",
                                                            "amethyst", "gem",     "crystal", "geode", "pearl"};
  static constexpr std::array<const char*, 10> PLANT_WORDS = {"wood", "coconut", "palm", "plant", "seed",
                                                              "leaf", "vine",    "herb", "flower", "log"};
  static constexpr std::array<const char*, 5> NOT_TRADED = {"sword", "bow", "axe", "steel_sword", "old_mans_longbow"};
  static constexpr std::array<int, 6> VASE_GOLD_WEIGHTS = {30, 28, 20, 12, 7, 3};
  // Frames an order (or a claim) waits for its save to reach the disk before it waits instead.
  static constexpr int LAND_FRAMES = 600;

  static bool tradeable(const std::string& id);
  static std::string tab_of(const std::string& id);
  static const std::vector<std::string>& items_in(const std::string& tab);
  static bool compacted(const std::string& id);
  static OrderBook* get_book();
  // Forgets the book (the save loader, before it reads a save; tests).
  static void drop_book();
  static BazaarSave to_save();
  static void load_save(const Json& section);
  // Keeps the save file's "bazaar" section with the market (once a process).
  static void keep_save_section();

  static MailDelivery deliver(Inventory* bag);
  static Pending<MailDelivery> sync(Inventory* bag);
  static Pending<MailDelivery> collect_mail(Inventory* bag);
  // BazaarOrderResult {"ok", "n", "gold", "rest", "refunded", "reason"}.
  static Pending<Json> post_order(Inventory* bag, const std::string& id, const std::string& side, int64_t price,
                                  int64_t n = 1, bool ioc = false);
  // BazaarQuote {"ok", "side", "id", "n", "gold", "worst", "reason"}.
  static Pending<Json> quote(Inventory* bag, const std::string& id, const std::string& side, int64_t n = 1);
  static Pending<Json> trade_now(Inventory* bag, const Json& quote);
  static Pending<int> cancel_orders(Inventory* bag, const std::string& id);
  static int vase_gold(std::mt19937& rng);
  static bool sync_running() { return _syncing; }

  // Mail of ids the item table lacks can never go into a bag: it is not counted as waiting, the
  // card names it, and the player may throw it away.
  static ItemCounts stray_mail();
  static int64_t discard_stray();
  // Gold plus units that a delivery could move.
  static int64_t waiting();
  // Asks for a background save once the save game owns the save; its ticket, or 0.
  static uint64_t ask_save();

  // Called with the held job just before the backend is asked to place it (tests stop there).
  static inline std::function<void(const Json& job)> before_place;

  // ------------------------------------------------------------------ the trader
  // The card opens while the head is this near its middle, where its smallest text reads in a
  // 1280x720 window (the card is drawn CARD_SCALE times its layout's size).
  static constexpr float SHOW = 1.45f;
  // At the desk the card, seen from nearer than this to its middle, turns to the head and shrinks so
  // it looks as from this far: the whole card in a 1280x720 window at the desk's 80-degree view.
  static constexpr float FIT = 0.9f;
  static constexpr float CARD_SCALE = 1.3f;
  static constexpr float EYE_Y = 0.59f;
  static constexpr Vec2 CARD_SIZE{0.84f, 0.96f};
  static constexpr int ROWS = 5;
  static constexpr double POLL = 30.0;
  static constexpr double ARM_TIME = 6.0;
  static constexpr size_t NAME_CHARS = 15;
  static constexpr double POP_LAST = 1.2;
  static constexpr float BOB = 0.018f;
  static constexpr float HAT_UP = 0.19f;
  static constexpr float TICK_NEAR = 13.0f;
  static constexpr float MOUSE_RAY = 6.0f;
  static constexpr float LASER_FROM = 6.0f;
  static constexpr double REDRAW = 0.5;
  static constexpr std::array<int64_t, 4> QTYS = {1, 8, 64, -1};
  static constexpr const char* SIGN = "TRADER";
  static constexpr Color SELL{0.93f, 0.62f, 0.5f, 1.0f}, BUY{0.6f, 0.8f, 0.55f, 1.0f}, PAPER{0.86f, 0.78f, 0.6f, 1.0f},
      GREY{0.66f, 0.64f, 0.6f, 1.0f}, YELLOW{1.0f, 0.86f, 0.25f, 1.0f}, LIT{1.0f, 0.93f, 0.7f, 1.0f};

  Market();
  ~Market() override;
  std::string class_name() const override { return "Market"; }

  // Set by the host before setup.
  MonkePlayer* player = nullptr;
  ObjectRef<Inventory> inventory;
  // The rig's VR flag; empty: the rig's own.
  std::function<bool()> vr;
  // The local player's head (world); empty: the rig's.
  std::function<std::optional<Transform3D>()> head;

  Vec3 ground{0.0f};
  Vec3 facing{0.0f, 0.0f, 1.0f};

  void setup(const Vec3& at, const Vec3& face, std::function<float(const Vec3&)> height_at);
  void go_live();
  void pop_gold(const Vec3& at, int64_t n, const std::string& noun = "gold");
  void show_item(const std::string& id);
  bool card_visible() const;

  // The card's controls.
  void set_tab(const std::string& key);
  void page(int d);
  void set_qty(int64_t q);
  void price_preset(const std::string& kind);
  void instant(const std::string& side);
  void select_row(int row);
  void post(const std::string& side);
  void cancel_mine();
  void collect();
  void discard_mail();
  void nudge_price(int64_t d);
  void redraw();

  // What tests, pictures and benchmarks read.
  const std::string& tab() const { return _tab; }
  const std::vector<std::string>& list() const { return _list; }
  std::string selected() const;
  int first_row() const { return _first; }
  int64_t price() const { return _price; }
  int64_t qty() const { return _qty; }
  const std::string& note() const { return _note; }
  bool working() const { return _working; }
  bool armed(const std::string& side) const;
  Panel3D* card() const { return _card; }
  UiButton* button_labelled(const std::string& starts) const;
  MonkeAvatar* figure() const { return _avatar; }
  Label3D* pop_label() const { return _pop; }
  Node3D* hat() const { return _hat; }
  static std::string why(const std::string& reason, const std::string& side);
  static std::string delivered_text(const MailDelivery& d);
  static std::string short_name(const std::string& id);
  // A row's name among the others of its list: the short name, unless another item's reads the same,
  // then one that keeps the words that tell them apart (the last ones), the first ones cut to initials.
  static std::string row_name(const std::string& id, const std::vector<std::string>& list);

  std::optional<Vec3> laser_pick(const Vec3& origin, const Vec3& dir) override;
  void laser_press(const Vec3& hit) override;
  // Where the distance scheduler measures the trader from: his stand point.
  Vec3 ticker_spot() const { return ground; }

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;

 private:
  // The book's claim of the mail, once the save holding the last claim's answer is on disk: the
  // claim tells the market that answer is stored, so the market hands it out never again.
  static Pending<Json> _claim();
  static Task _claim_task(Pending<Json> out);
  static inline uint64_t _claim_ticket = 0;  // the save holding the last claim's answer; 0: the loaded one
  static Task _sync_task(ObjectRef<Inventory> bag, Pending<MailDelivery> out);
  static Task _collect_task(ObjectRef<Inventory> bag, Pending<MailDelivery> out);
  static Task _post_task(ObjectRef<Inventory> bag, std::string id, std::string side, int64_t price, int64_t n, bool ioc,
                         Pending<Json> out);
  static Task _quote_task(ObjectRef<Inventory> bag, std::string id, std::string side, int64_t n, Pending<Json> out);
  static Task _cancel_task(ObjectRef<Inventory> bag, std::string id, Pending<int> out);
  static void _keep(Task t);
  // Saves the game and answers whether that save reached the disk (true without a save game).
  static Task _land_task(Pending<bool> out);
  static inline bool _syncing = false;

  Task _action(std::function<Pending<Json>()> start, std::function<void(const Json&)> done);
  void _build_card();
  void _build_hat();
  void _resort();
  void _select(int index);
  int64_t _start_price(const std::string& id) const;
  bool _near_frame(const Vec3& head_at);
  void _pose();
  void _fingertips();
  void _mouse_input(InputEvent& ev);
  void _sync_now();
  std::vector<UiButton*> _visible_buttons() const;
  double _now() const { return _clock; }

  // Card state.
  std::string _tab = "materials";
  std::string _sorted_for;
  std::vector<std::string> _list;
  int _first = 0;
  int _sel = -1;
  int64_t _price = 1;
  int64_t _qty = 1;
  std::string _note;
  std::optional<Json> _armed;
  double _armed_until = 0.0;
  bool _working = false;
  double _sync_in = 0.0;
  double _redraw_in = 0.0;
  bool _shown = false;
  bool _dirty = true;

  // Trader state.
  std::function<float(const Vec3&)> _height_at;
  MonkeAvatar* _avatar = nullptr;
  Node3D* _hat = nullptr;
  Panel3D* _card = nullptr;
  // Where the card stands as built; at the desk it is drawn from there fitted to the head.
  Transform3D _card_home;
  Label3D* _pop = nullptr;
  Vec3 _pop_from{0.0f};
  double _pop_age = 1e9;
  double _clock = 0.0;
  bool _live = false;
  bool _built = false;
  int _listener = 0;
  UiButton* _hovered = nullptr;
  std::vector<ObjectRef<MonkeAvatar>> _avatars;
  bool _avatars_taken = false;
  std::vector<Task> _tasks;
};

}  // namespace vt
