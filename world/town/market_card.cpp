// The market's instance side: the trader at his stall and his "Bazaar" card.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/core/time.h"
#include "engine/input/input.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "game/core/ticker.h"
#include "game/rules/item_table.h"
#include "game/rules/monke_height.h"
#include "net/backend.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "ui/cards/held_float.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"
#include "world/town/market.h"
#include "world/town/npc.h"
#include "world/town/role_sign.h"

namespace vt {

namespace {

// Runs the trader: his posed figure, the hat, the rising gold text and the card through which the
// player trades. The card is rebuilt from plain state (tab, list, selection, price, quantity,
// note), so a control changes that state and sets _dirty, and process draws it again while the
// head is near. Controls that need the backend go through _action, which raises _working until the
// answer is in and so keeps two of them from overlapping. Mouse, laser and fingertips all end in
// presses of the same buttons. setup has to run before process does anything with the figure or
// the card.
constexpr Color TAN{0.78f, 0.6f, 0.4f, 1.0f};
constexpr Color HAT_RED{0.72f, 0.1f, 0.1f, 1.0f};
constexpr Color POP{1.0f, 0.86f, 0.3f, 1.0f};
constexpr float LINE = 0.05f;  // the card's line pitch
constexpr int FONT = 26;
constexpr int SMALL = 26;

// Text past 255 characters is cut off. The arguments go straight to snprintf, so strings must be
// passed as c_str() and 64-bit numbers cast to long long to match %lld.
std::string fmt(const char* f, auto... a) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}

std::shared_ptr<StandardMaterial3D> plain(Color c) {
  auto m = StandardMaterial3D::create();
  m->albedo_color = c;
  m->roughness = 0.85f;
  return m;
}

// Each call makes its own mesh and material, so recolouring one part leaves the others alone. The
// position is local to the parent.
MeshInstance3D* solid(Node3D* parent, const char* name, MeshArrays arrays, Color c, const Vec3& at) {
  MeshData d;
  d.add_surface(std::move(arrays));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, plain(c));
  auto* mi = parent->create_child<MeshInstance3D>(name);
  mi->set_mesh(mesh);
  mi->set_position(at);
  return mi;
}

// A top-of-card y for line k (1-based, the layout's line numbers).
float line_y(int k) { return Market::CARD_SIZE.y * 0.5f - 0.04f - float(k - 1) * LINE; }

}  // namespace

Market::Market() : Node3D("Trader") {}
Market::~Market() = default;

// A name over 15 bytes keeps its first 14, loses spaces at the cut and gets a dot, so it never
// exceeds 15: "Enchanted Longbow" becomes "Enchanted Long."
std::string Market::short_name(const std::string& id) {
  std::string name = ItemTable::name_of(id);
  if (name.size() > NAME_CHARS) name = text_trim(name.substr(0, NAME_CHARS - 1)) + ".";
  return name;
}

// "Enchanted Long Sword" and "Enchanted Long Spear" both cut to "Enchanted Long.", so the sword
// tries "Enchanted L. Sword", 18 characters and too long, and then "E. L. Sword", which fits.
std::string Market::row_name(const std::string& id, const std::vector<std::string>& list) {
  const std::string cut = short_name(id);
  bool alike = false;
  for (const std::string& other : list) alike = alike || (other != id && short_name(other) == cut);
  if (!alike) return cut;
  std::vector<std::string> words;
  const std::string name = ItemTable::name_of(id);
  for (size_t i = 0; i < name.size();) {
    // The min turns "no more spaces" into the end of the name, and the test below drops the empty
    // words that doubled spaces would give.
    const size_t j = std::min(name.find(' ', i), name.size());
    if (j > i) words.push_back(name.substr(i, j - i));
    i = j + 1;
  }
  // Words before the last one go to their initials, the last-but-one first, until the name fits.
  for (size_t k = 0; k + 1 < words.size(); ++k) {
    const size_t w = words.size() - 2 - k;
    words[w] = words[w].substr(0, 1) + ".";
    std::string out;
    for (const std::string& x : words) out += (out.empty() ? "" : " ") + x;
    if (out.size() <= NAME_CHARS) return out;
  }
  // Last resort when even dotted initials are too long: the initials are joined without dots, as
  // in "EL Sword", and if that does not fit either it is cut like a short name. A one-word name
  // has no initials and goes straight to the cut.
  std::string initials, last = words.empty() ? name : words.back();
  for (size_t k = 0; k + 1 < words.size(); ++k) initials += words[k].substr(0, 1);
  const std::string out = initials.empty() ? last : initials + " " + last;
  return out.size() <= NAME_CHARS ? out : text_trim(out.substr(0, NAME_CHARS - 1)) + ".";
}

// Turns the reason codes of quotes and orders into the card's note. The side matters only for
// "none". A code not listed here, such as "server" or "offline", gets the last line.
std::string Market::why(const std::string& reason, const std::string& side) {
  if (reason == "have") return "You have none";
  if (reason == "gold") return "Not enough gold";
  if (reason == "none") return side == "sell" ? "No buy orders: post a sell order" : "No sell orders: post a buy order";
  if (reason == "held") return "Market not answering: held safe, settles later";
  if (reason == "slow") return "Easy, matey: too many orders a minute";
  if (reason == "full") return "50 orders open: cancel some first";
  if (reason == "item") return "That can't be traded";
  if (reason == "price" || reason == "qty" || reason == "bad") return "The market won't take that";
  return "Market offline: nothing lost";
}

// Gives an empty string for an empty delivery; callers test empty() first so that their note does
// not end in nothing.
std::string Market::delivered_text(const MailDelivery& d) {
  std::vector<std::string> parts;
  if (d.gold > 0) parts.push_back(fmt("%lld gold", (long long)d.gold));
  for (const auto& [id, n] : d.items) parts.push_back(fmt("%lld %s", (long long)n, ItemTable::name_of(id).c_str()));
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " + " : "") + parts[i];
  return out;
}

// ------------------------------------------------------------------ setup

void Market::setup(const Vec3& at, const Vec3& face, std::function<float(const Vec3&)> height_at) {
  // The spot and the facing come first, because the card and the pose are both placed from them.
  ground = at;
  // The facing has to be flat and of unit length: the sideways directions come from its cross
  // product with straight up, which would vanish for a vertical facing.
  facing = NpcParts::flat_unit(face, Vec3(0, 0, 1));
  _height_at = std::move(height_at);
  if (auto made = MonkeAvatar::create()) {
    _avatar = add_child(std::move(made));
    _avatar->set_name("Figure");
    _avatar->set_fur(TAN);
  }
  _build_hat();
  _build_card();
  _pop = create_child<Label3D>("Pop");
  _pop->font_size = 64;
  _pop->outline_size = 16;
  _pop->modulate_color = POP;
  _pop->billboard = BillboardMode::ENABLED;
  _pop->no_depth_test = true;
  _pop->pixel_size = 0.004f;
  _pop->hide();
  // Runs after the hat is built, since the pose is what puts the hat on the head.
  _pose();
  RoleSign::add(this, ground + Vec3(0, 1.19f, 0), SIGN);
  // Until this is set, process does no more than move the pop text. The list is sorted next and
  // then its first row selected, because _select works on indices into that list.
  _built = true;
  _resort();
  _select(_list.empty() ? -1 : 0);
}

// The hat hangs under the trader, not under the head bone; _pose moves it to the head each time it
// runs.
void Market::_build_hat() {
  _hat = create_child<Node3D>("Hat");
  solid(_hat, "Brim", PrimitiveMeshes::cylinder(0.2f, 0.2f, 0.02f, 24, 1), HAT_RED, Vec3(0));
  solid(_hat, "Crown", PrimitiveMeshes::cylinder(0.09f, 0.11f, 0.12f, 20, 1), HAT_RED, Vec3(0, 0.07f, 0));
}

void Market::_build_card() {
  _card = create_child<Panel3D>("BazaarCard");
  _card->setup_beige(CARD_SIZE);
  const Vec3 right = glm::normalize(glm::cross(facing, Vec3(0, 1, 0)));
  // The height is worked out for the card as drawn, 0.96 * 1.3 = 1.248, not for its layout size.
  const float y = float(MonkeHeight::panel_y(CARD_SIZE.y * CARD_SCALE));
  const Vec3 at = ground + facing * 1.05f + right * 0.55f + Vec3(0, y, 0);
  // The card faces the way the trader does, toward the customer.
  _card_home = Transform3D(Basis::looking_at(-facing) * Basis::from_scale(Vec3(CARD_SCALE)), at);
  _card->set_global_transform(_card_home);
  _card->hide();
}

void Market::enter_tree() {
  set_process(true);
  UiLaser::add(this);
  // Registered only when there is no listener yet; exit_tree sets the number back to 0 so that
  // entering the tree again registers a new one.
  if (!_listener) _listener = Input::add_listener(this, [this](InputEvent& ev) { _mouse_input(ev); }, Input::Pass::INPUT, -1);
  // The two callbacks may be called after the market is gone, so they hold a reference they can
  // test instead of the bare pointer.
  ObjectRef<Market> me(this);
  Ticker::adopt(this, TICK_NEAR, false, [me] { return me.valid() && me->_pop_age < POP_LAST; },
                [me] { return me.valid() ? me->ticker_spot() : Vec3(0.0f); });
}

void Market::exit_tree() {
  UiLaser::remove(this);
  if (_listener) Input::remove_listener(_listener);
  _listener = 0;
}

void Market::go_live() {
  if (_live) return;
  _live = true;
  // Mail that came with the save is handed over first, which needs no backend.
  const MailDelivery d = deliver(inventory.get());
  if (!d.empty()) ask_save();
  SceneTree* t = tree();
  Backend* b = t ? dynamic_cast<Backend*>(t->root()->get_node("Backend")) : nullptr;
  if (!b) return;
  b->status_changed.connect(this, [this](bool on) {
    if (on) _sync_now();
  });
  // The signal reports changes, so a backend that is already online when we connect needs this
  // first sync by hand.
  if (b->online()) _sync_now();
}

void Market::_sync_now() {
  Inventory* bag = inventory.get();
  if (!bag) return;
  Pending<MailDelivery> p = sync(bag);
  ObjectRef<Market> me(this);
  p.then([me](const MailDelivery& d) {
    Market* m = me.get();
    // The answer may come after the market is gone, or while a card action runs. In the second
    // case the note belongs to that action and its own end sorts the list again.
    if (!m || m->_working) return;
    m->_resort();
    if (!d.empty()) m->_note = "Your orders paid out: " + delivered_text(d);
    m->_dirty = true;
  });
}

// ------------------------------------------------------------------ selection

void Market::_resort() {
  const std::vector<std::string>& ids = items_in(_tab);
  const std::string keep = selected();
  OrderBook* book = get_book();
  // Items that others are selling come first, then those that others want to buy, then the rest.
  // The sort is stable, so the item table's order holds within each group.
  auto rank = [book](const std::string& id) {
    if (book->best_ask_other(id) > 0) return 0;
    if (book->best_bid_other(id) > 0) return 1;
    return 2;
  };
  _list = ids;
  std::stable_sort(_list.begin(), _list.end(), [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  _sorted_for = _tab;
  // Sorting moves rows, so the selection is found again by its id and the page follows it: index 7
  // with 5 rows a page gives a first row of 5. With nothing selected the page stays put.
  if (!keep.empty()) {
    auto it = std::find(_list.begin(), _list.end(), keep);
    if (it != _list.end()) {
      _sel = int(it - _list.begin());
      _first = _sel / ROWS * ROWS;
    }
  }
}

// An empty string means no selection, and the actions below test for it before they use the id.
std::string Market::selected() const {
  return _sel >= 0 && _sel < int(_list.size()) ? _list[size_t(_sel)] : std::string();
}

// An item without a usable price in the book starts at 1.
int64_t Market::_start_price(const std::string& id) const { return std::max<int64_t>(1, get_book()->price(id)); }

void Market::_select(int index) {
  // An index outside the list clears the selection and leaves the price alone. An offer still held
  // cannot be confirmed then, because armed() compares its id with the selected one.
  if (index < 0 || index >= int(_list.size())) {
    _sel = -1;
    return;
  }
  if (index == _sel) return;  // the same row again keeps its offer and the price set for it
  _armed.reset();
  _sel = index;
  _price = _start_price(_list[size_t(index)]);
}

void Market::set_tab(const std::string& key) {
  if (std::find_if(TABS.begin(), TABS.end(), [&](const char* t) { return key == t; }) == TABS.end()) return;
  _tab = key;
  // The selection is cleared before the sort, or the old tab's item would be looked up in the new
  // list. It also makes the _select(0) below count as a new choice and set a price.
  _sel = -1;
  _resort();
  _first = 0;
  _note.clear();
  _armed.reset();
  _select(_list.empty() ? -1 : 0);
  _dirty = true;
}

void Market::page(int d) {
  // Rounds up, and an empty list still has one page: 11 items give (11 + 4) / 5 = 3 pages.
  const int pages = std::max(1, (int(_list.size()) + ROWS - 1) / ROWS);
  const int now = std::clamp(_first / ROWS + d, 0, pages - 1);
  _first = now * ROWS;
  // A selection left behind on another page moves to the first row of this one, which also drops
  // the offer and sets a new starting price.
  if (_sel >= 0 && (_sel < _first || _sel >= _first + ROWS)) _select(std::min(_first, int(_list.size()) - 1));
  _dirty = true;
}

void Market::set_qty(int64_t q) {
  // Only the listed amounts are accepted; -1 stands for all. The offer is dropped because it was
  // quoted for the old amount.
  if (std::find(QTYS.begin(), QTYS.end(), q) == QTYS.end()) return;
  _qty = q;
  _armed.reset();
  _dirty = true;
}

void Market::select_row(int row) {
  // The row counts from the top of the page on show, so what it means depends on _first when the
  // button is pressed.
  const int i = _first + row;
  if (i < 0 || i >= int(_list.size())) return;
  _select(i);
  _note.clear();
  _dirty = true;
}

void Market::show_item(const std::string& id) {
  if (!tradeable(id)) return;
  set_tab(tab_of(id));
  auto it = std::find(_list.begin(), _list.end(), id);
  if (it == _list.end()) return;
  _select(int(it - _list.begin()));
  _first = _sel / ROWS * ROWS;
  Inventory* bag = inventory.get();
  // Written last, because set_tab clears the note. Without a bag the count reads 0.
  _note = fmt("%s: you have %lld", ItemTable::name_of(id).c_str(), (long long)(bag ? bag->count(id) : 0));
  _dirty = true;
}

void Market::nudge_price(int64_t d) {
  // A waiting offer is left alone here: it carries its own price from the quote and does not use
  // this one.
  _price = std::clamp<int64_t>(_price + d, OrderBook::MIN_PRICE, OrderBook::MAX_PRICE);
  _dirty = true;
}

void Market::price_preset(const std::string& kind) {
  const std::string id = selected();
  if (id.empty()) return;
  OrderBook* book = get_book();
  int64_t p = 0;
  if (kind == "sell") {
    const int64_t ask = book->best_ask(id);
    if (ask <= 0)
      _note = "Nobody is selling yet: set your own price";
    else
      p = ask > 1 ? ask - 1 : ask;
  } else if (kind == "buy") {
    const int64_t bid = book->best_bid(id);
    if (bid <= 0)
      _note = "Nobody is buying yet: set your own price";
    else
      p = bid + 1;
  } else {
    p = book->price(id);
    if (p <= 0) _note = "No orders yet: set your own price";
  }
  // The price changes only if the book had something to go by; otherwise the note set above stays
  // and the old price is kept. A best ask of 12 gives 11 and a best bid of 9 gives 10, while an
  // ask of 1 stays at 1.
  if (p > 0) {
    _price = std::clamp<int64_t>(p, OrderBook::MIN_PRICE, OrderBook::MAX_PRICE);
    _note.clear();
  }
  _dirty = true;
}

bool Market::armed(const std::string& side) const {
  // An offer counts only for its own side and item and until its time runs out, so choosing
  // another row is enough to turn a second tap back into a first one.
  return _armed && jstr(*_armed, "side") == side && jstr(*_armed, "id") == selected() && _clock < _armed_until;
}

// ------------------------------------------------------------------ the four backend actions

Task Market::_action(std::function<Pending<Json>()> start, std::function<void(const Json&)> done) {
  // The buttons that start an action return at once while this is set. It must be cleared on the
  // way out whatever the answer was, so a refusal has to arrive as a result in r.
  _working = true;
  _dirty = true;
  const Json r = co_await start();
  // Cleared before done runs, so the callback already sees the card as free. The sort comes after
  // it because the trade may have changed who is selling.
  _working = false;
  done(r);
  _resort();
  _dirty = true;
}

void Market::instant(const std::string& side) {
  Inventory* bag = inventory.get();
  const std::string id = selected();
  if (!bag || id.empty() || _working) return;
  std::erase_if(_tasks, [](const Task& t) { return t.done(); });
  ObjectRef<Inventory> bref(bag);
  // The first tap asks for a quote and the second, while that quote is still armed, trades on it.
  if (armed(side)) {
    // Copied out because _armed is reset on the next line, which also keeps one quote from being
    // traded twice.
    const Json offer = *_armed;
    _armed.reset();
    _note = side == "sell" ? "Selling..." : "Buying...";
    _tasks.push_back(_action([bref, offer] { return trade_now(bref.get(), offer); },
                             [this, offer, side, id](const Json& r) {
                               if (!jbool(r, "ok", false)) {
                                 _note = why(jstr(r, "reason"), side);
                               } else if (jint(r, "n") <= 0) {
                                 _note = "Too late: those orders are gone";
                               } else {
                                 _note = fmt("%s %lld %s for %lld gold", side == "sell" ? "Sold" : "Bought",
                                             (long long)jint(r, "n"), ItemTable::name_of(id).c_str(),
                                             (long long)jint(r, "gold"));
                                 // The order takes what it can at once, so fewer units may trade
                                 // than were offered: 8 offered and 5 traded shows 3 back.
                                 const int64_t back = jint(offer, "n") - jint(r, "n");
                                 if (back > 0) _note += fmt(" (%lld back: the market moved)", (long long)back);
                               }
                             }));
    return;
  }
  _note = "Asking the market...";
  const int64_t n = _qty;
  _tasks.push_back(_action([bref, id, side, n] { return quote(bref.get(), id, side, n); },
                           [this, side, id](const Json& q) {
                             if (!jbool(q, "ok", false)) {
                               _armed.reset();
                               _note = why(jstr(q, "reason"), side);
                               return;
                             }
                             _armed = q;
                             // Measured on the market's own clock, which process moves forward, so
                             // the six seconds count only while the trader is being processed.
                             _armed_until = _clock + ARM_TIME;
                             const char* verb = side == "sell" ? "Sell" : "Buy";
                             _note = fmt("%s %lld %s for %lld gold? Tap %s again", verb, (long long)jint(q, "n"),
                                         ItemTable::name_of(id).c_str(), (long long)jint(q, "gold"), verb);
                           }));
}

void Market::post(const std::string& side) {
  Inventory* bag = inventory.get();
  const std::string id = selected();
  if (!bag || id.empty() || _working) return;
  int64_t n = _qty;
  // All means the whole stock for a sell and what the purse can pay for a buy: 100 gold at a price
  // of 12 gives 8. The max keeps the division away from zero.
  if (n < 0) n = side == "sell" ? bag->count(id) : bag->purse / std::max<int64_t>(1, _price);
  n = std::min(n, OrderBook::MAX_QTY);
  // Stops here without asking the market, so _dirty has to be set by hand; the other way out has
  // _action do it.
  if (n <= 0) {
    _note = why(side == "sell" ? "have" : "gold", side);
    _dirty = true;
    return;
  }
  _armed.reset();
  _note = "Posting...";
  std::erase_if(_tasks, [](const Task& t) { return t.done(); });
  ObjectRef<Inventory> bref(bag);
  // Copied so that the note names the price that was posted even if the player changes it while
  // waiting.
  const int64_t price = _price;
  _tasks.push_back(_action([bref, id, side, price, n] { return post_order(bref.get(), id, side, price, n, false); },
                           [this, id, side, price, n](const Json& r) {
                             const std::string name = ItemTable::name_of(id);
                             // These two numbers choose the note: with 10 posted, 10 filled and 0
                             // left traded at once, 4 filled and 6 left did both, and 0 filled is
                             // a plain open order.
                             const long long filled = jint(r, "n"), rest = jint(r, "rest");
                             if (!jbool(r, "ok", false))
                               _note = why(jstr(r, "reason"), side);
                             else if (filled > 0 && rest <= 0)
                               _note = fmt("Traded at once: %s %lld %s for %lld gold", side == "sell" ? "sold" : "bought",
                                           filled, name.c_str(), (long long)jint(r, "gold"));
                             else if (filled > 0)
                               _note = fmt("Traded %lld at once; order placed: %s %lld %s @ %lld", filled, side.c_str(),
                                           rest, name.c_str(), (long long)price);
                             else
                               _note = fmt("Order placed: %s %lld %s @ %lld", side.c_str(), (long long)n, name.c_str(),
                                           (long long)price);
                           }));
}

void Market::cancel_mine() {
  Inventory* bag = inventory.get();
  const std::string id = selected();
  if (!bag || id.empty() || _working) return;
  _note = "Cancelling...";
  std::erase_if(_tasks, [](const Task& t) { return t.done(); });
  ObjectRef<Inventory> bref(bag);
  _tasks.push_back(_action(
      [bref, id] {
        // _action works with Json answers only, so the count is passed on through a second
        // Pending.
        Pending<Json> out;
        cancel_orders(bref.get(), id).then([out](const int& n) mutable { out.set(Json(n)); });
        return out;
      },
      [this](const Json& r) {
        const int n = r.is_number() ? r.get<int>() : 0;
        if (n > 0)
          _note = fmt("Cancelled %d order%s: the goods are back", n, n == 1 ? "" : "s");
        else
          _note = get_book()->offline ? "Market offline: nothing lost" : "No orders to cancel";
      }));
}

void Market::collect() {
  Inventory* bag = inventory.get();
  if (!bag || _working) return;
  _note = "Collecting...";
  std::erase_if(_tasks, [](const Task& t) { return t.done(); });
  ObjectRef<Inventory> bref(bag);
  _tasks.push_back(_action(
      [bref] {
        // The delivery travels through _action as Json, an object of id and count, and the
        // callback below builds it up again to word the note.
        Pending<Json> out;
        collect_mail(bref.get()).then([out](const MailDelivery& d) mutable {
          Json items = Json::object();
          for (const auto& [id, n] : d.items) items[id] = n;
          out.set(Json{{"gold", d.gold}, {"items", items}});
        });
        return out;
      },
      [this](const Json& r) {
        MailDelivery d;
        d.gold = jint(r, "gold");
        const Json& items = jget(r, "items");
        if (items.is_object())
          for (auto it = items.begin(); it != items.end(); ++it) d.items[it.key()] = jas_int(it.value(), 0);
        if (!d.empty())
          _note = "Collected " + delivered_text(d);
        else
          _note = get_book()->offline ? "Market offline: try again soon" : "Nothing to collect";
      }));
}

void Market::discard_mail() {
  // Runs at once without the backend, so it does not go through _action. It waits for a running
  // action to end, since that action may be delivering from the same mail and owns the note.
  if (_working) return;
  const int64_t n = discard_stray();
  _note = n > 0 ? fmt("Threw away %lld unknown item%s", (long long)n, n == 1 ? "" : "s") : "Nothing to throw away";
  _dirty = true;
}

// ------------------------------------------------------------------ drawing

UiButton* Market::button_labelled(const std::string& starts) const {
  // Finds the first button on show whose label begins with the given text; rfind from position 0
  // is a prefix test.
  if (!_card) return nullptr;
  for (UiButton* b : _card->buttons())
    if (b->visible() && !b->parked() && b->label().rfind(starts, 0) == 0) return b;
  return nullptr;
}

void Market::redraw() {
  if (!_card) return;
  // An expired offer is dropped before drawing, so "Sure?" falls back to "Sell" or "Buy" at the
  // first redraw after its time.
  if (_armed && _clock >= _armed_until) _armed.reset();
  Panel3D* p = _card;
  // Everything on the card is made anew below, so no item may be expected to last from one draw to
  // the next.
  p->clear_items();
  const Vec2 sz = CARD_SIZE;
  // The layout is centred on 0: with a width of 0.84 the text runs from -0.39 to 0.39, which is
  // why the right-hand columns below can use -left.
  const float left = -sz.x * 0.5f + 0.03f, width = sz.x - 0.06f;
  Inventory* bag = inventory.get();
  OrderBook* book = get_book();
  // 1-2. Title and gold.
  p->text("Bazaar", Vec2(0, line_y(1)), 40);
  std::string gold = fmt("Gold: %lld", (long long)(bag ? bag->purse : 0));
  if (book->offline)
    gold += "   (Market offline)";
  else if (_working)
    gold += "   ...";
  p->text(gold, Vec2(0.0f, line_y(2)), FONT, Label3D::HAlign::LEFT, width);
  // 3-4. Tabs.
  for (size_t i = 0; i < TABS.size(); ++i) {
    // Nine tabs in two lines, five and then four, each line filling the full 0.78: the buttons are
    // 0.156 and 0.195 wide before their gap.
    const bool first_row = i < 5;
    const int per = first_row ? 5 : 4;
    const float w = width / float(per);
    const float x = left + w * (float(first_row ? i : i - 5) + 0.5f);
    const std::string key = TABS[i];
    p->button(TAB_NAMES[i], Vec2(x, line_y(first_row ? 3 : 4)), Vec2(w - 0.008f, LINE * 0.85f),
              key == _tab ? LIT : PAPER, [this, key] { set_tab(key); }, SMALL);
  }
  // 5. Header.
  p->text("item        you get / you pay     you own", Vec2(0.0f, line_y(5)), FONT, Label3D::HAlign::LEFT, width);
  // 6-10. Rows and the pager.
  const int pages = std::max(1, (int(_list.size()) + ROWS - 1) / ROWS);
  for (int r = 0; r < ROWS; ++r) {
    const float y = line_y(6 + r);
    const int i = _first + r;
    if (i < int(_list.size())) {
      const std::string& id = _list[size_t(i)];
      std::string rp = "-";
      // The price at which others sell is shown first, bare, as what the player would pay; only
      // without one is the best bid of others shown, marked "sell". A dash means neither.
      if (int64_t a = book->best_ask_other(id); a > 0)
        rp = fmt("%lldg", (long long)a);
      else if (int64_t b = book->best_bid_other(id); b > 0)
        rp = fmt("sell %lldg", (long long)b);
      const std::string label = fmt("%s%s  %s  x%lld", i == _sel ? ">" : " ", row_name(id, _list).c_str(), rp.c_str(),
                                    (long long)(bag ? bag->count(id) : 0));
      // The icon has a column of its own inside the card's edge, left of the name: it stands a little
      // before the paper, so from where the card opens (often beside it) it must keep clear of the
      // edge by more than its own half width.
      const float nw = 0.395f, nx = left + 0.085f + nw * 0.5f;
      UiButton* nb = p->button(label, Vec2(nx, y), Vec2(nw, LINE * 0.85f), PAPER,
                               [this, r] { select_row(r); }, SMALL);
      if (MeshInstance3D* icon = Panel3D::icon_on(nb, 0.045f)) {
        icon->set_mesh(HeldFloat::item_mesh(id));
        // The item's display pose tipped back toward the reader, left of its name.
        const Basis pose = Basis::from_euler_yxz(Vec3(-0.32f, 0.0f, 0.0f)) * HeldFloat::turn(id, 0.0f, r) *
                           Basis::from_scale(Vec3(0.038f));
        icon->set_transform(Transform3D(pose, Vec3(-nw * 0.5f - 0.035f, 0.0f, 0.004f)));
      }
      // The colour hints whether an instant trade has somebody on the other side. A grey button
      // can still be pressed and then gets its answer from the quote.
      const bool bids = book->best_bid_other(id) > 0, asks = book->best_ask_other(id) > 0;
      const bool sel = i == _sel;
      // Pressing first selects the row. On the row already selected that keeps the offer, so the
      // second tap confirms it; on another row it drops the offer and instant asks for a new
      // quote.
      p->button(sel && armed("sell") ? "Sure?" : "Sell", Vec2(nx + nw * 0.5f + 0.065f, y), Vec2(0.11f, LINE * 0.85f),
                bids ? SELL : GREY, [this, r] {
                  select_row(r);
                  instant("sell");
                }, SMALL);
      p->button(sel && armed("buy") ? "Sure?" : "Buy", Vec2(nx + nw * 0.5f + 0.185f, y), Vec2(0.11f, LINE * 0.85f),
                asks ? BUY : GREY, [this, r] {
                  select_row(r);
                  instant("buy");
                }, SMALL);
    }
    // A narrow column at the right edge, drawn along with the rows: up on the first, the page
    // number on the third, down on the last.
    const float px = sz.x * 0.5f - 0.045f;
    if (r == 0)
      p->button("^", Vec2(px, y), Vec2(0.05f, LINE * 0.85f), PAPER, [this] { page(-1); }, FONT);
    else if (r == ROWS - 1)
      p->button("v", Vec2(px, y), Vec2(0.05f, LINE * 0.85f), PAPER, [this] { page(1); }, FONT);
    else if (r == 2)
      p->text(fmt("%d/%d", _first / ROWS + 1, pages), Vec2(px, y), SMALL);
  }
  // 11. Summary.
  const std::string id = selected();
  std::string summary;
  if (_list.empty()) {
    // The tab's shown name sits at the same index as its key, so the two arrays must keep the same
    // order. The search always finds something, because set_tab refuses keys that are not in TABS.
    const auto t = std::find_if(TABS.begin(), TABS.end(), [&](const char* k) { return _tab == k; });
    summary = fmt("Nothing in %s yet", TAB_NAMES[size_t(t - TABS.begin())]);
  } else if (!id.empty()) {
    summary = ItemTable::name_of(id) + ": ";
    summary += book->has_orders(id)
                   ? fmt("best buy %lld / sell %lld", (long long)book->best_bid(id), (long long)book->best_ask(id))
                   : std::string("No orders");
    const Json mine = book->own_orders(id);
    if (!mine.empty()) {
      summary += " | mine:";
      for (const auto& o : mine)
        summary += fmt(" %s %lldx%lld", jstr(o, "side").c_str(), (long long)jint(o, "n"), (long long)jint(o, "p"));
    }
  }
  p->text(summary, Vec2(0.0f, line_y(11)), SMALL, Label3D::HAlign::LEFT, width);
  // 12. Amount.
  p->text("Amount", Vec2(left + 0.06f, line_y(12)), FONT);
  for (size_t k = 0; k < QTYS.size(); ++k) {
    const int64_t q = QTYS[k];
    p->button(q < 0 ? std::string("All") : std::to_string(q), Vec2(left + 0.2f + 0.15f * float(k), line_y(12)),
              Vec2(0.13f, LINE * 0.85f), q == _qty ? LIT : PAPER, [this, q] { set_qty(q); }, SMALL);
  }
  // 13. Price.
  const float bw = 0.1f;
  p->button("-10", Vec2(left + bw * 0.5f, line_y(13)), Vec2(bw, LINE * 0.85f), PAPER, [this] { nudge_price(-10); }, SMALL);
  p->button("-", Vec2(left + bw * 1.55f, line_y(13)), Vec2(bw, LINE * 0.85f), PAPER, [this] { nudge_price(-1); }, SMALL);
  p->text(fmt("Your price: %lld", (long long)_price), Vec2(0, line_y(13)), FONT);
  p->button("+", Vec2(-left - bw * 1.55f, line_y(13)), Vec2(bw, LINE * 0.85f), PAPER, [this] { nudge_price(1); }, SMALL);
  p->button("+10", Vec2(-left - bw * 0.5f, line_y(13)), Vec2(bw, LINE * 0.85f), PAPER, [this] { nudge_price(10); }, SMALL);
  // 14. Presets.
  const float w3 = width / 3.0f;
  p->button("Best sell -1", Vec2(left + w3 * 0.5f, line_y(14)), Vec2(w3 - 0.01f, LINE * 0.85f), SELL,
            [this] { price_preset("sell"); }, SMALL);
  p->button("Match best", Vec2(0, line_y(14)), Vec2(w3 - 0.01f, LINE * 0.85f), PAPER, [this] { price_preset("match"); },
            SMALL);
  p->button("Best buy +1", Vec2(-left - w3 * 0.5f, line_y(14)), Vec2(w3 - 0.01f, LINE * 0.85f), BUY,
            [this] { price_preset("buy"); }, SMALL);
  // 15. Posting.
  const float w2 = width / 2.0f;
  p->button("Post sell order", Vec2(left + w2 * 0.5f, line_y(15)), Vec2(w2 - 0.01f, LINE * 0.85f), SELL,
            [this] { post("sell"); }, SMALL);
  p->button("Post buy order", Vec2(-left - w2 * 0.5f, line_y(15)), Vec2(w2 - 0.01f, LINE * 0.85f), BUY,
            [this] { post("buy"); }, SMALL);
  // 16. Cancel, collect, and mail nobody can take.
  const int64_t wait = waiting();
  const ItemCounts stray = stray_mail();
  // The line has two buttons 0.39 wide, or three of 0.26 when there is unknown mail to discard;
  // the centres below follow from this width.
  const float w16 = stray.empty() ? w2 : width / 3.0f;
  p->button("Cancel my orders", Vec2(left + w16 * 0.5f, line_y(16)), Vec2(w16 - 0.01f, LINE * 0.85f), PAPER,
            [this] { cancel_mine(); }, SMALL);
  p->button(wait > 0 ? fmt("Collect (%lld waiting)", (long long)wait) : std::string("Collect"),
            Vec2(left + w16 * 1.5f, line_y(16)), Vec2(w16 - 0.01f, LINE * 0.85f), YELLOW, [this] { collect(); }, SMALL);
  if (!stray.empty()) {
    int64_t n = 0;
    for (const auto& [k, c] : stray) n += c;
    p->button(fmt("Discard %lld unknown", (long long)n), Vec2(left + w16 * 2.5f, line_y(16)),
              Vec2(w16 - 0.01f, LINE * 0.85f), GREY, [this] { discard_mail(); }, SMALL);
  }
  // 17. The note; unknown mail is named while it waits.
  std::string note = _note;
  // The names appear only while no other note is set, so the outcome of an action is not hidden by
  // them.
  if (!stray.empty() && note.empty()) {
    note = "Mail of unknown items:";
    for (const auto& [k, c] : stray) note += fmt(" %lld %s", (long long)c, k.c_str());
  }
  p->text(note, Vec2(0.0f, line_y(17)), SMALL, Label3D::HAlign::LEFT, width);
}

std::vector<UiButton*> Market::_visible_buttons() const {
  std::vector<UiButton*> out;
  // A hidden card gives no buttons, so neither the mouse nor the laser can press one on it.
  if (!card_visible()) return out;
  for (UiButton* b : _card->buttons())
    if (b->visible() && !b->parked()) out.push_back(b);
  return out;
}

bool Market::card_visible() const { return _card && _card->visible(); }

// ------------------------------------------------------------------ the frame

void Market::pop_gold(const Vec3& at, int64_t n, const std::string& noun) {
  // The text is made in setup, and a call before that does nothing. An amount of 0 or less reads
  // "no gold" instead of a number.
  if (!_pop) return;
  _pop->text = n > 0 ? fmt("+%lld %s", (long long)n, noun.c_str()) : "no " + noun;
  _pop_from = at + Vec3(0, 0.4f, 0);
  _pop_age = 0.0;
  _pop->set_global_position(_pop_from);
  _pop->show();
  // The trader may be resting far from the player, so he is woken to move the text; the check
  // given to the Ticker in enter_tree holds until it has faded.
  if (is_inside_tree()) Ticker::wake(this);
}

void Market::_pose() {
  if (!_avatar) return;
  const double ms = double(Time::ticks_msec());
  // The head rises and sinks by 0.018 around its height, one full swing in about 2.6 seconds.
  const Vec3 eye = ground + Vec3(0, EYE_Y + BOB * float(std::sin(ms * 0.0024)), 0);
  const Transform3D head = NpcParts::head(eye, facing);
  const Vec3 side = glm::normalize(glm::cross(facing, Vec3(0, 1, 0)));
  std::array<Transform3D, 2> hands;
  for (int h = 0; h < 2; ++h) {
    Vec3 at = ground + side * (h == 0 ? -0.3f : 0.3f) + facing * 0.22f;
    // Each hand asks for the ground at its own spot, so both rest on a slope; without a height
    // function the trader's own ground level is used.
    at.y = (_height_at ? _height_at(at) : ground.y) + 0.05f;
    hands[size_t(h)] = NpcParts::hand(h, at, facing);
  }
  _avatar->pose(head, hands);
  if (_hat) {
    // The bone is read after the figure has been posed, so the hat follows this frame's head.
    // Without a skeleton or head bone the wanted head transform stands in.
    Transform3D bone = head;
    if (Skeleton3D* sk = _avatar->skeleton; sk && _avatar->head_bone() >= 0)
      bone = sk->global_transform() * sk->bone_global_pose(_avatar->head_bone());
    Vec3 up = bone.basis.y();
    // A bone axis of almost no length cannot be normalized, so straight up is used.
    up = glm::length(up) > 1e-4f ? glm::normalize(up) : Vec3(0, 1, 0);
    _hat->set_global_transform(Transform3D(Basis::looking_at(-facing, up), bone.origin + up * HAT_UP));
  }
}

void Market::_fingertips() {
  if (!is_inside_tree() || !_card) return;
  if (!_avatars_taken) {
    _avatars_taken = true;
    for (Node* n : tree()->nodes_in_group(MonkeAvatar::GROUP))
      if (auto* a = dynamic_cast<MonkeAvatar*>(n); a && a != _avatar) _avatars.emplace_back(a);
  }
  const Vec3 centre = _card->global_position();
  const bool in_vr = vr ? vr() : (player && player->vr);
  std::vector<Vec3> tips;
  for (const auto& ref : _avatars) {
    MonkeAvatar* a = ref.get();
    // A cheap first test: a figure farther away than 0.6 plus its own reach cannot touch the card,
    // so its fingertips are not worked out.
    if (!a || glm::length(a->global_position() - centre) > 0.6f + a->tip_reach()) continue;
    // At the desk the own hands ride with the view: there the mouse presses.
    if (a->is_self && !in_vr) continue;
    for (int h = 0; h < 2; ++h) {
      const Vec3 tip = a->index_tip(h);
      if (glm::length(tip - centre) <= 0.6f) tips.push_back(tip);
    }
  }
  if (!tips.empty()) _card->poke(tips, 0.6f);
}

void Market::_mouse_input(InputEvent& ev) {
  if (!card_visible() || (vr ? vr() : (player && player->vr))) return;
  // Rolling up goes back a page and rolling down goes on. The event is marked as handled so that
  // other listeners can tell it has been used.
  if (ev.type == InputEvent::Type::MOUSE_WHEEL && !ev.handled && ev.wheel.y != 0.0f) {
    page(ev.wheel.y > 0.0f ? -1 : 1);
    ev.handled = true;
    return;
  }
  if (ev.handled || !ev.is_mouse_button(MouseButton::LEFT) || !ev.pressed) return;
  Vec3 from, dir;
  if (!UiButton::mouse_ray(this, from, dir)) return;
  UiButton* best = UiLaser::nearest_button(_visible_buttons(), from, dir, MOUSE_RAY).button;
  // A click that hits no button stays unhandled and is left to the rest of the game.
  if (!best) return;
  best->click();
  ev.handled = true;
}

bool Market::_near_frame(const Vec3& head_at) {
  // Measured from where the card stands as built, so a card fitted to the head stays open.
  const Vec3 at = _card ? _card_home.origin : ground + Vec3(0, EYE_Y, 0);
  return glm::length(head_at - at) < SHOW;
}

void Market::process(double dt) {
  _clock += dt;
  // 1. The pop text rises and fades.
  if (_pop && _pop->visible()) {
    _pop_age += dt;
    _pop->set_global_position(_pop_from + Vec3(0, 0.5f * float(_pop_age), 0));
    Color c = POP;
    // Solid for the first third and then fading evenly: still 1 at 0.4 seconds, 0.5 at 0.8 and 0
    // at 1.2.
    c.a = std::clamp(1.5f - 1.5f * float(_pop_age / POP_LAST), 0.0f, 1.0f);
    _pop->modulate_color = c;
    if (_pop_age >= POP_LAST) _pop->hide();
  }
  if (!_built || !_avatar) return;
  std::optional<Transform3D> h;
  if (head)
    h = head();
  else if (player && player->is_inside_tree())
    h = player->head_transform();
  // Without a known head nothing more is done this frame, and the card stays as it was.
  if (!h) return;
  // 3. Show or hide by the head's distance; every approach syncs at once.
  const bool near = _near_frame(h->origin);
  // Runs only when the head crosses the limit. Setting the sync clock to 0 makes the block below
  // sync in this same frame when the player arrives.
  if (near != _shown) {
    _shown = near;
    _card->set_visible(near);
    for (UiButton* b : _card->buttons()) b->set_process(near && !b->parked());
    if (!near) UiLaser::move_hover(_hovered, nullptr);
    _sync_in = 0.0;
    if (near) redraw();
  }
  if (near) {
    // 3b. At the desk the card keeps whole in the window however near the player stands, and reads
    // over his hands and what they hold; a headset's player leans back, his fingers press the card
    // where it stands, and a hand before it stays before it.
    const bool in_vr = vr ? vr() : (player && player->vr);
    // The fit is worked out from the built place each frame, not from where the card is now, so
    // the turning and shrinking do not pile up.
    const Transform3D xf =
        in_vr ? _card_home : Panel3D::desk_fit(_card_home.origin, _card_home.basis.z(), h->origin, FIT) * _card_home;
    if (!(xf == _card->global_transform())) _card->set_global_transform(xf);
    _card->set_over_hands(!in_vr);
    // 4. Sync and redraw on their clocks.
    _sync_in -= dt;
    if (_sync_in <= 0.0) {
      _sync_in = POLL;
      _sync_now();
    }
    _redraw_in -= dt;
    // Redraws on the clock pick up book changes that nobody flagged; _dirty brings the next one
    // forward.
    if (_redraw_in <= 0.0 || _dirty) {
      _dirty = false;
      _redraw_in = REDRAW;
      redraw();
    }
    // 5. Turn toward the player.
    Vec3 to(h->origin.x - ground.x, 0.0f, h->origin.z - ground.z);
    // A head almost straight above him gives no direction to turn to. Otherwise he closes 4% of
    // the gap each frame, and the card does not turn with him because its place was fixed in
    // setup.
    if (glm::length(to) > 0.1f) {
      Vec3 f = facing + (glm::normalize(to) - facing) * 0.04f;
      f.y = 0.0f;
      if (glm::length(f) > 1e-3f) facing = glm::normalize(f);
    }
  }
  // 6. The pose; 7. fingertip pokes.
  _pose();
  if (near) _fingertips();
}

std::optional<Vec3> Market::laser_pick(const Vec3& origin, const Vec3& dir) {
  // Out of range the pick ends before the hover is touched. Within range the hover follows the
  // button found, and none found clears it.
  if (!card_visible() || glm::length(origin - _card->global_position()) > LASER_FROM) return std::nullopt;
  const UiLaser::ButtonPick pick = UiLaser::nearest_button(_visible_buttons(), origin, dir);
  UiLaser::move_hover(_hovered, pick.button);
  return pick.hit;
}

void Market::laser_press(const Vec3&) {
  // Presses the button the last laser_pick left hovered and ignores the hit point, so a pick has
  // to come before the press.
  if (_hovered && card_visible()) _hovered->click();
}

}  // namespace vt
